#!/usr/bin/env python3
"""Cost of the postgres dialect: the precise analysis with and without the migration rules.

`marbleton --analysis precise [--dialect postgres] analyze CORPUS --json` over the standard
corpus (20,000 files, seed 42), the two alternating, RUNS timed runs each; prints the median CPU
time (user + system of the child) and wall time of each, and the ratio of the CPU medians.

    bench/pg_dialect_speed.py               # build/marbleton, corpus under /tmp
    bench/pg_dialect_speed.py --runs 7

Environment: MARBLETON (the binary), GEN_CORPUS (the corpus generator), BENCH_DATA (where the
generated corpus lives; reused when present).
"""

import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from precise_speed import REPO, ensure_corpus  # noqa: E402


def timed(argv):
    """(CPU seconds, wall seconds) of one run of `argv`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    # analyze exits 0 or with a gate status; anything above 2 is a failure.
    if result.returncode > 2:
        sys.exit(f"{' '.join(argv)} failed with status {result.returncode}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    marbleton = os.environ.get("MARBLETON", str(REPO / "build" / "marbleton"))
    generator = pathlib.Path(os.environ.get("GEN_CORPUS", "/work/shared/bench/gen_corpus.py"))
    data = pathlib.Path(os.environ.get("BENCH_DATA", "/tmp/marbleton-bench"))
    corpus = data / "std-20000-42"
    ensure_corpus(generator, corpus, 20000, 42)

    variants = {
        "precise": [marbleton, "--analysis", "precise", "analyze", str(corpus), "--json"],
        "precise + postgres": [marbleton, "--analysis", "precise", "--dialect", "postgres",
                               "analyze", str(corpus), "--json"],
    }
    # Warm the page cache once, then alternate so both see the same machine load.
    timed(variants["precise"])
    cpu = {name: [] for name in variants}
    wall = {name: [] for name in variants}
    for _ in range(args.runs):
        for name, argv in variants.items():
            c, w = timed(argv)
            cpu[name].append(c)
            wall[name].append(w)
    for name in variants:
        print(f"{name:20} cpu {statistics.median(cpu[name]):7.3f} s   "
              f"wall {statistics.median(wall[name]):7.3f} s   ({args.runs} runs)")
    ratio = statistics.median(cpu["precise + postgres"]) / statistics.median(cpu["precise"])
    print(f"ratio (cpu medians): {ratio:.3f}")


if __name__ == "__main__":
    main()
