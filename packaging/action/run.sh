#!/usr/bin/env bash
# The GitHub Action's run step: one marbleton command in the working directory.
#
#   MARBLETON_COMMAND  "review" (the default review, no subcommand) or a command name such as
#                      pr-review, analyze, risk or guard
#   MARBLETON_ARGS     the command's arguments, one per line (blank lines are skipped); no
#                      shell expansion or quoting applies, so a value may hold spaces
#   MARBLETON_SUMMARY  "true": also append the output to the job summary ($GITHUB_STEP_SUMMARY)
#
# The exit status is marbleton's, so its gates (--fail-on, guard, pr-review --ci) fail the job.
set -euo pipefail
command="${MARBLETON_COMMAND:-review}"

argv=(marbleton)
if [ "$command" != "review" ]; then
  argv+=("$command")
fi
while IFS= read -r line || [ -n "$line" ]; do
  if [ -n "$line" ]; then
    argv+=("$line")
  fi
done <<<"${MARBLETON_ARGS:-}"

echo "Running: ${argv[*]}" >&2
if [ "${MARBLETON_SUMMARY:-false}" = "true" ] && [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then
  status=0
  output="$("${argv[@]}")" || status=$?
  printf '%s\n' "$output"
  printf '%s\n' "$output" >>"$GITHUB_STEP_SUMMARY"
  exit "$status"
fi
exec "${argv[@]}"
