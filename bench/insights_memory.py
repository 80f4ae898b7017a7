#!/usr/bin/env python3
"""Peak memory of the lineage and explain commands on queries with very many projections.

Writes each query shape at the given size (64 MB by default) to a temporary directory, runs the
built binary on it once per command, and prints the peak resident set size next to the sizes
of the input and of the report, with the ratio of peak memory to input bytes.

    bench/insights_memory.py [--binary build/marbleton] [--mb 64] [--shape columns ...]

The goal: peak memory near the size of the report plus a few copies of the query, instead of
dozens of bytes per byte of query for the records of every projection.
"""
import argparse
import os
import subprocess
import sys
import tempfile

SHAPES = {
    # name: (head, repeated piece, tail)
    "columns": ("select ", "a, ", "b from t"),
    "qualified": ("select ", "o.amount, ", "o.id from orders o join customers c on o.c = c.id"),
    "aliased": ("select ", "o.amount * 2 as doubled, ", "1 from orders o"),
    "aggregates": ("select ", "sum(o.n) total, ", "o.id from orders o group by o.id"),
}


def write_query(path, shape, size):
    head, piece, tail = SHAPES[shape]
    count = max(0, (size - len(head) - len(tail)) // len(piece))
    with open(path, "w", encoding="utf-8") as out:
        out.write(head)
        chunk = piece * 65536
        written = 0
        while written + 65536 <= count:
            out.write(chunk)
            written += 65536
        out.write(piece * (count - written))
        out.write(tail)


def peak_of(argv):
    """Runs argv alone in a child and returns (peak RSS in bytes, stdout size, exit status)."""
    # A fresh Python child per run, so the peak of one run does not hide the next one's.
    probe = (
        "import resource, subprocess, sys\n"
        "p = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)\n"
        "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024\n"
        "print(peak, len(p.stdout), p.returncode)\n"
    )
    result = subprocess.run([sys.executable, "-c", probe] + argv, check=True,
                            stdout=subprocess.PIPE, text=True)
    peak, out_size, status = result.stdout.split()
    return int(peak), int(out_size), int(status)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(root, "build", "marbleton"))
    parser.add_argument("--mb", type=float, default=64)
    parser.add_argument("--shape", action="append", choices=sorted(SHAPES))
    args = parser.parse_args()
    shapes = args.shape or list(SHAPES)
    size = int(args.mb * 1e6)

    print(f"{'command':8} {'shape':11} {'input MB':>9} {'report MB':>10} {'peak MB':>8} "
          f"{'peak/input':>10}")
    with tempfile.TemporaryDirectory(prefix="marbleton-memory-") as tmp:
        for shape in shapes:
            path = os.path.join(tmp, shape + ".sql")
            write_query(path, shape, size)
            input_size = os.path.getsize(path)
            for command in ("lineage", "explain"):
                peak, out_size, status = peak_of([args.binary, command, path])
                if status != 0:
                    print(f"{command} {shape}: exit status {status}", file=sys.stderr)
                    return 1
                print(f"{command:8} {shape:11} {input_size / 1e6:9.1f} {out_size / 1e6:10.1f} "
                      f"{peak / 1e6:8.0f} {peak / input_size:10.1f}")
            os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
