#!/usr/bin/env python3
"""Growth with the file: CPU time of whole `marbleton check` runs on 10, 30 and 100 MB files.

Each file is many short statements: selects with and without WHERE, a `SELECT *`, an UPDATE
without WHERE, and every few statements a suppression marker, some of them malformed (no space
after the colon) so that they bring a warning. Every size is run with three command lines,

    marbleton check FILE
    marbleton check --analysis precise FILE
    marbleton check --dialect postgres --analysis precise FILE

by two binaries (OLD NEW), alternated run by run, and the median CPU time (user + system, as the
kernel accounted it to the child) is printed per size, with the growth: the time's ratio to the
first size's, divided by the ratio of the sizes (1.0 is linear, above 1 faster than linear).

    bench/size_scaling.py OLD NEW [--sizes 10,30,100] [--runs 3] [--timeout 300] [--command NAME]

A run of OLD that reaches --timeout seconds of CPU is stopped and shown as "over N s"; OLD is
not run again at that size or above for that command line. At the largest size OLD runs once
(--old-runs-at-largest). The files are written once under BENCH_DATA
(/tmp/marbleton-bench by default) in size-scaling/.
"""
import argparse
import os
import pathlib
import resource
import signal
import statistics
import subprocess
import sys
import time

COMMANDS = [
    ("check", []),
    ("check precise", ["--analysis", "precise"]),
    ("check postgres precise", ["--dialect", "postgres", "--analysis", "precise"]),
]


def statements(megabytes, marker_every, malformed_every):
    """The text of a file of about MEGABYTES * 10^6 bytes of short statements."""
    target = megabytes * 1000 * 1000
    parts, size, i, markers = [], 0, 0, 0
    while size < target:
        n = str(i)
        block = [
            f"SELECT id, name FROM users{n} WHERE id = {n};\n",
            f"SELECT id, total FROM orders{n};\n",
            f"SELECT * FROM items{n} WHERE k = {n};\n",
            f"UPDATE accounts{n} SET flag = 1;\n",
        ]
        if i % marker_every == 0:
            markers += 1
            if markers % malformed_every == 0:
                # No space after the colon: a near miss, reported as a warning.
                block.insert(2, "-- marbleton:disable=SELECT_STAR\n")
            elif markers % 2 == 0:
                block.insert(2, "-- marbleton: disable-next-statement=SELECT_STAR\n")
            else:
                block[1] = block[1][:-1] + " -- marbleton: disable-statement=MISSING_WHERE\n"
        text = "".join(block)
        parts.append(text)
        size += len(text)
        i += 1
    return "".join(parts)


def file_of(directory, megabytes, marker_every, malformed_every):
    path = directory / f"statements-{megabytes}mb-m{marker_every}-w{malformed_every}.sql"
    if not path.exists():
        tmp = path.with_suffix(f".{os.getpid()}.tmp")
        tmp.write_text(statements(megabytes, marker_every, malformed_every))
        tmp.rename(path)
    return path


def cpu_seconds(argv, timeout):
    """CPU seconds (user + system) of one run of argv, or None when it reached TIMEOUT CPU
    seconds (or four times that of wall time) and was stopped."""

    def limit():
        # The kernel stops the child at the CPU limit; the wall-clock guard below is for a
        # child that waits instead of computing.
        resource.setrlimit(resource.RLIMIT_CPU, (timeout, timeout + 5))

    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=limit)
    deadline = time.monotonic() + 4 * timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            break
        if time.monotonic() > deadline:
            child.kill()
            os.wait4(child.pid, 0)
            return None
        time.sleep(0.02)
    child.returncode = 0  # reaped here; keep Popen from waiting for it again
    seconds = usage.ru_utime + usage.ru_stime
    if os.WIFSIGNALED(status) and os.WTERMSIG(status) in (signal.SIGXCPU, signal.SIGKILL):
        return None
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        sys.exit(f"{' '.join(argv)} exited with {code}")
    return seconds


def shown(value, timeout):
    return f"over {timeout} s" if value is None else f"{value:.3f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old", help="the binary before the change")
    parser.add_argument("new", help="the binary after the change")
    parser.add_argument("--sizes", default="10,30,100", help="file sizes in MB")
    parser.add_argument("--runs", type=int, default=3, help="runs of each binary per case")
    parser.add_argument("--old-runs-at-largest", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=300, help="CPU seconds per run at most")
    parser.add_argument("--command", action="append", choices=[c for c, _ in COMMANDS],
                        help="run only this command line (repeatable; default: all three)")
    parser.add_argument("--marker-every", type=int, default=4,
                        help="a marker every N blocks of four statements")
    parser.add_argument("--malformed-every", type=int, default=32,
                        help="every Nth marker is malformed")
    args = parser.parse_args()
    commands = [c for c in COMMANDS if not args.command or c[0] in args.command]

    sizes = [int(s) for s in args.sizes.split(",")]
    binaries = {"old": str(pathlib.Path(args.old).resolve()),
                "new": str(pathlib.Path(args.new).resolve())}
    directory = pathlib.Path(os.environ.get("BENCH_DATA", "/tmp/marbleton-bench")) / "size-scaling"
    directory.mkdir(parents=True, exist_ok=True)
    files = {mb: file_of(directory, mb, args.marker_every, args.malformed_every) for mb in sizes}
    for mb, path in files.items():
        print(f"{mb} MB: {path} ({path.stat().st_size} bytes)")
    print(f"runs per case: {args.runs} (old at {sizes[-1]} MB: {args.old_runs_at_largest}), "
          f"alternated; CPU time (user + system) of the child, median")
    print(f"cpus: {os.cpu_count()}, load average: {os.getloadavg()[0]:.1f}")

    # median[command][binary][size]: seconds, or None when a run went over the limit.
    results = {name: {b: {} for b in binaries} for name, _ in commands}
    for name, options in commands:
        stopped = {b: False for b in binaries}
        for mb in sizes:
            samples = {b: [] for b in binaries}
            over = {b: stopped[b] for b in binaries}
            for run in range(args.runs):
                for b, binary in binaries.items():
                    if over[b]:
                        continue
                    if b == "old" and mb == sizes[-1] and run >= args.old_runs_at_largest:
                        continue
                    seconds = cpu_seconds([binary, "check", *options, str(files[mb])],
                                          args.timeout)
                    if seconds is None:
                        over[b] = stopped[b] = True
                    else:
                        samples[b].append(seconds)
            for b in binaries:
                results[name][b][mb] = None if over[b] else statistics.median(samples[b])
            print(f"  {name:24} {mb:4} MB  old {shown(results[name]['old'][mb], args.timeout):>12}"
                  f"  new {shown(results[name]['new'][mb], args.timeout):>10}", flush=True)

    print()
    print("growth: seconds / seconds at the first size / size ratio (1.0 = linear)")
    for name, _ in commands:
        print(f"{name}:")
        for b in binaries:
            first = results[name][b][sizes[0]]
            cells = []
            for mb in sizes:
                value = results[name][b][mb]
                if value is None:
                    cells.append(f"{mb} MB over {args.timeout} s")
                elif first is None or first == 0:
                    cells.append(f"{mb} MB {value:.3f} s")
                else:
                    cells.append(f"{mb} MB {value:.3f} s ({value / first / (mb / sizes[0]):.2f})")
            print(f"  {b}: " + ", ".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
