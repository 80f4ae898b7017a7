#!/usr/bin/env python3
"""Start-up cost: CPU time of `marbleton risk` on a one-line file, against /bin/true.

Runs both programs alternately (so that both see the same machine load), each RUNS times, and
prints the median user+system CPU time of each, as the kernel accounted it to the child. The
goal is a median of at most 5 ms for marbleton; --check makes a miss exit with status 1.

    bench/startup.py [--binary build/marbleton] [--runs 50] [--check]
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

GOAL_MS = 5.0
QUERY = "SELECT id, total FROM orders WHERE id = 42;\n"


def cpu_ms(argv, cwd):
    """CPU time (user + system) of one run of argv, in milliseconds; fails on a bad status."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=null,
                                 stderr=subprocess.PIPE)
    stderr = child.stderr.read()
    child.stderr.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} exited with {child.returncode}: {stderr.decode(errors='replace')}")
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(root / "build" / "marbleton"))
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--check", action="store_true", help="exit 1 when the goal is missed")
    args = parser.parse_args()

    binary = str(pathlib.Path(args.binary).resolve())
    with tempfile.TemporaryDirectory(prefix="marbleton-startup-") as work:
        # An empty working directory: no marbleton.toml is found, as on a plain CI checkout.
        pathlib.Path(work, "q.sql").write_text(QUERY)
        marbleton = [binary, "risk", "q.sql"]
        true = ["/bin/true"]
        # One warm-up each, so that the first measured run does not pay for a cold page cache.
        cpu_ms(marbleton, work)
        cpu_ms(true, work)
        ours, baseline = [], []
        for _ in range(args.runs):
            ours.append(cpu_ms(marbleton, work))
            baseline.append(cpu_ms(true, work))

    ours_ms = statistics.median(ours)
    true_ms = statistics.median(baseline)
    met = ours_ms <= GOAL_MS
    print(f"runs:                 {args.runs}")
    print(f"marbleton risk q.sql: {ours_ms:.2f} ms CPU (median)")
    print(f"/bin/true:            {true_ms:.2f} ms CPU (median)")
    print(f"difference:           {ours_ms - true_ms:.2f} ms")
    print(f"goal <= {GOAL_MS:.0f} ms:          {'met' if met else 'MISSED'}")
    return 0 if met or not args.check else 1


if __name__ == "__main__":
    sys.exit(main())
