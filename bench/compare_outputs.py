#!/usr/bin/env python3
"""Runs the same commands with two marbleton binaries over the benches' corpora and compares
what each printed (standard output, standard error, exit status).

For a refactoring, every output must stay the same; for a fix, only the outputs the fix is meant
to change may differ, and the listing says which commands those are.

    bench/compare_outputs.py OLD_BINARY NEW_BINARY [--corpus DIR]... [--show N] [--jobs N]

Default corpora: bench/accuracy/corpus, bench/migrations, examples and the SQL fixtures under
tests/fixtures. Per SQL file it runs tables, lineage, explain, risk, guard, simulate and the
review (text, JSON, SARIF, compact, GitHub), in both analyses and all three dialects; per corpus
the --dir review, check and analyze --json; and pr-review in every form on a git repository made
from the corpus (a base commit, then a head that edits, appends to, removes and adds files).
Prints one line per differing command (the first N in full with a diff) and the counts; exits
1 when anything differs.
"""
import argparse
import concurrent.futures
import difflib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_CORPORA = ["bench/accuracy/corpus", "bench/migrations", "examples", "tests/fixtures"]
ANALYSES = ["text", "precise"]
DIALECTS = ["generic", "athena", "postgres"]


def file_commands(path):
    for analysis in ANALYSES:
        for dialect in DIALECTS:
            common = ["--analysis", analysis, "--dialect", dialect]
            yield ["tables", path] + common
            yield ["lineage", path] + common
            yield ["explain", path] + common
            yield ["risk", path] + common
            yield ["guard", path, "--max-risk", "medium"] + common
            yield ["simulate", path] + common
            yield ["--static-only", "--file", path] + common
            yield ["--static-only", "--file", path, "--json"] + common
            for form in ["sarif", "compact", "github"]:
                yield ["--static-only", "--file", path, "--format", form] + common


def corpus_commands(directory, files):
    for analysis in ANALYSES:
        for dialect in DIALECTS:
            common = ["--analysis", analysis, "--dialect", dialect]
            yield ["--static-only", "--dir", directory] + common
            yield ["--static-only", "--dir", directory, "--json"] + common
            yield ["--static-only", "--dir", directory, "--format", "sarif"] + common
            yield ["check"] + files + common
            yield ["check", "--format", "compact"] + files + common
            yield ["analyze", directory, "--json"] + common
            yield ["analyze", directory] + common


def pr_commands():
    for analysis in ANALYSES:
        for dialect in DIALECTS:
            common = ["--analysis", analysis, "--dialect", dialect]
            base = ["pr-review", "--base", "main", "--head", "HEAD"]
            yield base + common
            yield base + ["--ci"] + common
            yield base + ["--markdown"] + common
            yield base + ["--cost-diff"] + common
            yield base + ["--json"] + common
            for form in ["sarif", "compact", "github"]:
                yield base + ["--format", form] + common


def run(binary, args, cwd):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(cwd), "LC_ALL": "C",
           "GIT_CONFIG_NOSYSTEM": "1"}
    done = subprocess.run([binary] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


def git(cwd, *args):
    subprocess.run(["git", "-c", "user.name=bench", "-c", "user.email=bench@example.com"] +
                   list(args), cwd=cwd, check=True, capture_output=True)


def make_repository(workdir, sql_files):
    """A git repository whose main holds the corpus and whose head changes part of it."""
    repo = workdir / "repo"
    repo.mkdir()
    git(repo, "init", "-q", "-b", "main")
    for index, source in enumerate(sql_files):
        target = repo / "sql" / f"{index:04d}_{source.name}"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "base")
    git(repo, "checkout", "-q", "-b", "head")
    files = sorted((repo / "sql").iterdir())
    for index, path in enumerate(files):
        kind = index % 4
        if kind == 0:
            path.write_text(path.read_text(errors="replace") + "\nDELETE FROM audit_log;\n")
        elif kind == 1:
            path.write_text(path.read_text(errors="replace").replace("WHERE", "WHERE 1 = 1 AND", 1))
        elif kind == 2 and index % 8 == 2:
            path.unlink()
    (repo / "sql" / "new_query.sql").write_text("SELECT * FROM events CROSS JOIN users;\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "head")
    return repo


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--corpus", action="append")
    parser.add_argument("--show", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    old = str(pathlib.Path(options.old).resolve())
    new = str(pathlib.Path(options.new).resolve())

    with tempfile.TemporaryDirectory(prefix="marbleton-compare-") as temp:
        workdir = pathlib.Path(temp)
        jobs = []
        all_files = []
        for number, corpus in enumerate(options.corpus or DEFAULT_CORPORA):
            source = (ROOT / corpus) if not pathlib.Path(corpus).is_absolute() else pathlib.Path(corpus)
            copy = workdir / f"corpus{number}"
            shutil.copytree(source, copy, ignore=shutil.ignore_patterns("node_modules"))
            files = sorted(p for p in copy.rglob("*.sql") if p.is_file())
            all_files += files
            relative = [str(p.relative_to(workdir)) for p in files]
            for path in relative:
                jobs += [(args, workdir) for args in file_commands(path)]
            jobs += [(args, workdir) for args in corpus_commands(copy.name, relative)]
        repo = make_repository(workdir, all_files)
        jobs += [(args, repo) for args in pr_commands()]

        def compare(job):
            args, cwd = job
            return args, run(old, args, cwd), run(new, args, cwd)

        same = 0
        different = []
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            for args, a, b in pool.map(compare, jobs):
                if a == b:
                    same += 1
                else:
                    different.append((args, a, b))

    for number, (args, a, b) in enumerate(different):
        print("differs: marbleton " + " ".join(args))
        if number < options.show:
            if a[0] != b[0]:
                print(f"  exit status {a[0]} -> {b[0]}")
            for name, x, y in (("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
                if x != y:
                    diff = difflib.unified_diff(x.decode(errors="replace").splitlines(),
                                                y.decode(errors="replace").splitlines(),
                                                f"old {name}", f"new {name}", lineterm="", n=1)
                    for line in list(diff)[:40]:
                        print("  " + line)
    print(f"{same + len(different)} commands: {same} identical, {len(different)} different")
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
