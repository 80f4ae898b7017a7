#!/usr/bin/env bash
# Throughput of `marbleton analyze` over a generated repository of 20,000 SQL files, measured
# against reading the same files with cat. Prints both medians and their ratio.
#
#   bench/analyze_dir.sh            # uses build/marbleton and a tree under /tmp
#
# Environment: MARBLETON (the binary), GEN_CORPUS (the corpus generator), CORPUS_DIR (where the
# tree lives; reused when it was generated with the same settings), RUNS (timed runs of each).
set -euo pipefail
repo_dir="$(cd "$(dirname "$0")/.." && pwd)"
marbleton="${MARBLETON:-$repo_dir/build/marbleton}"
gen_corpus="${GEN_CORPUS:-$repo_dir/../shared/bench/gen_corpus.py}"
corpus="${CORPUS_DIR:-${TMPDIR:-/tmp}/marbleton-bench/std-20000-42}"
runs="${RUNS:-7}"
files=20000
seed=42

if [[ ! -x "$marbleton" ]]; then
  echo "no marbleton binary at $marbleton (build first, or set MARBLETON)" >&2
  exit 1
fi

# Regenerate only when the tree is missing or was made with other settings.
if ! python3 - "$corpus/.gen_corpus.json" "$files" "$seed" <<'PY' 2>/dev/null; then
import json, sys
marker = json.load(open(sys.argv[1]))
ok = marker.get("files") == int(sys.argv[2]) and marker.get("seed") == int(sys.argv[3]) \
    and marker.get("profile") == "standard"
sys.exit(0 if ok else 1)
PY
  mkdir -p "$(dirname "$corpus")"
  python3 "$gen_corpus" --out "$corpus" --files "$files" --seed "$seed" --clean >&2
fi

read_all() {
  find "$corpus" -name '*.sql' -print0 | xargs -0 cat >/dev/null
}
analyze() {
  "$marbleton" analyze "$corpus" --json >/dev/null
}

# Seconds taken by one run of the given function, with nanosecond resolution.
time_once() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Warm the page cache (and check that analyze succeeds) before timing anything.
read_all
read_all
analyze

cat_times=()
analyze_times=()
for ((i = 0; i < runs; i++)); do
  cat_times+=("$(time_once read_all)")
  analyze_times+=("$(time_once analyze)")
done
cat_us=$(printf '%s\n' "${cat_times[@]}" | median)
analyze_us=$(printf '%s\n' "${analyze_times[@]}" | median)

bytes=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sql_bytes"])' \
  "$corpus/.gen_corpus.json")
awk -v c="$cat_us" -v a="$analyze_us" -v b="$bytes" -v n="$files" -v r="$runs" 'BEGIN {
  printf "corpus: %d files, %.1f MB; medians of %d runs, warm cache\n", n, b / 1e6, r
  printf "cat:     %.3f s (%.0f MB/s)\n", c / 1e6, b / c
  printf "analyze: %.3f s (%.0f MB/s)\n", a / 1e6, b / a
  printf "ratio analyze/cat: %.2f\n", a / c
}'
