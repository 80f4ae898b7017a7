#!/usr/bin/env bash
# Generates the benchmark inputs under /tmp (once; they are deterministic) and runs the static
# analysis benchmark on them. Extra arguments go to the benchmark program, for example
# --benchmark_filter=analyze_query.
set -euo pipefail
cd "$(dirname "$0")/.."
generator="${MARBLETON_GEN_CORPUS:-../shared/bench/gen_corpus.py}"
data="${MARBLETON_BENCH_DATA:-/tmp/marbleton-bench}"
mkdir -p "$data"
if [ ! -f "$data/corpus/.gen_corpus.json" ]; then
  python3 "$generator" --out "$data/corpus" --clean --files 1000 --seed 42
fi
if [ ! -f "$data/huge_50mb.sql" ]; then
  python3 "$generator" --huge "$data/huge_50mb.sql" --huge-mb 50
fi
scripts/build build >/dev/null
exec build/bench/analyze_bench --corpus="$data/corpus" --huge="$data/huge_50mb.sql" "$@"
