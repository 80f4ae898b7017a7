#!/usr/bin/env python3
"""Speed of the precise analysis against the text analysis, measured in the same run.

1. `marbleton --analysis A analyze CORPUS --json` over the standard corpus (20,000 files, seed
   42), the two analyses alternating, RUNS timed runs each; prints the medians and their ratio.
2. `marbleton --analysis A risk FILE` on single huge queries of growing size (up to 100 MB by
   default), both analyses; prints seconds and MB/s per size, so linearity shows as a flat MB/s.

    bench/precise_speed.py                      # build/marbleton, inputs under /tmp
    bench/precise_speed.py --runs 3 --sizes 1,10,100
    bench/precise_speed.py --runs 15 --pin 1       # every run on CPU 1: steadier figures

Environment: MARBLETON (the binary), GEN_CORPUS (the corpus generator), BENCH_DATA (where the
generated inputs live; reused when present).
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parent.parent


def ensure_corpus(generator, corpus, files, seed):
    marker = corpus / ".gen_corpus.json"
    try:
        info = json.loads(marker.read_text())
        if info.get("files") == files and info.get("seed") == seed:
            return
    except (OSError, ValueError):
        pass
    corpus.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, str(generator), "--out", str(corpus), "--files", str(files),
                    "--seed", str(seed), "--clean"], check=True, stdout=subprocess.DEVNULL)


def ensure_huge(generator, path, megabytes):
    if path.exists():
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, str(generator), "--huge", str(path), "--huge-mb",
                    str(megabytes)], check=True, stdout=subprocess.DEVNULL)


PIN_CPU = None  # --pin: the one CPU every measured run is kept on


def pinned():
    if PIN_CPU is not None:
        os.sched_setaffinity(0, {PIN_CPU})


def measured(argv):
    """Wall seconds, CPU seconds (user + system) and peak resident kB of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=pinned)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    # analyze and risk exit 0 or with a gate status; anything above 2 is a failure.
    if code > 2 or code < 0:
        sys.exit(f"{' '.join(argv)} failed with status {code}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def timed(argv):
    return measured(argv)[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,10,50,100", help="huge query sizes in MB")
    parser.add_argument("--skip-corpus", action="store_true")
    parser.add_argument("--skip-huge", action="store_true")
    parser.add_argument("--pin", type=int, metavar="CPU",
                        help="run every measured command on this one CPU (less noise from the "
                             "worker threads moving between CPUs on a shared machine)")
    args = parser.parse_args()
    global PIN_CPU
    PIN_CPU = args.pin

    marbleton = os.environ.get("MARBLETON", str(REPO / "build" / "marbleton"))
    generator = pathlib.Path(os.environ.get("GEN_CORPUS",
                                            REPO.parent / "shared" / "bench" / "gen_corpus.py"))
    if not pathlib.Path(generator).exists():
        generator = pathlib.Path("/work/shared/bench/gen_corpus.py")
    data = pathlib.Path(os.environ.get("BENCH_DATA", "/tmp/marbleton-bench"))
    analyses = ["text", "precise"]

    if not args.skip_corpus:
        corpus = data / "std-20000-42"
        ensure_corpus(generator, corpus, 20000, 42)
        times = {a: [] for a in analyses}
        cpu = {a: [] for a in analyses}
        peak = {a: 0 for a in analyses}
        # Warm the page cache once, then alternate so both analyses see the same machine load.
        timed([marbleton, "analyze", str(corpus), "--json"])
        for _ in range(args.runs):
            for analysis in analyses:
                wall, used, rss = measured([marbleton, "--analysis", analysis, "analyze",
                                            str(corpus), "--json"])
                times[analysis].append(wall)
                cpu[analysis].append(used)
                peak[analysis] = max(peak[analysis], rss)
        medians = {a: statistics.median(times[a]) for a in analyses}
        cpu_medians = {a: statistics.median(cpu[a]) for a in analyses}
        print(f"corpus {corpus} ({args.runs} runs each, median seconds)")
        for analysis in analyses:
            runs = " ".join(f"{t:.3f}" for t in times[analysis])
            print(f"  {analysis:8} {medians[analysis]:.3f}   [{runs}]   "
                  f"cpu {cpu_medians[analysis]:.3f}   peak {peak[analysis]} kB")
        print(f"  precise / text = {medians['precise'] / medians['text']:.2f} (wall), "
              f"{cpu_medians['precise'] / cpu_medians['text']:.2f} (cpu)")
        # Each precise run against the text run just before it: a machine whose speed drifts
        # during the benchmark (other tenants of a VM) moves both of a pair alike.
        paired = statistics.median(p / t for t, p in zip(cpu["text"], cpu["precise"]))
        print(f"  median of the {args.runs} paired cpu ratios = {paired:.2f}")

    if not args.skip_huge:
        print("huge single query: seconds (MB/s)")
        for size in [int(s) for s in args.sizes.split(",") if s]:
            path = data / f"huge_{size}mb.sql"
            ensure_huge(generator, path, size)
            megabytes = path.stat().st_size / 1e6
            row = [f"  {megabytes:8.1f} MB"]
            for analysis in analyses:
                best = min(timed([marbleton, "--analysis", analysis, "risk", str(path)])
                           for _ in range(max(1, min(args.runs, 3))))
                row.append(f"{analysis} {best:7.3f} s ({megabytes / best:7.1f} MB/s)")
            print("   ".join(row))


if __name__ == "__main__":
    main()
