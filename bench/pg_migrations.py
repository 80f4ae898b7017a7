#!/usr/bin/env python3
"""The PostgreSQL migration rules over a migration corpus, and their agreement with squawk.

    bench/pg_migrations.py                       # build/bench/pg_migration_bench, bench/migrations
    bench/pg_migrations.py --quiet               # totals only
    bench/pg_migrations.py --squawk /tmp/squawk/node_modules/.bin/squawk

Prints each file's findings (line:column rule), each rule's total, and with --squawk a table per
rule: findings of both tools counted per file, how many agree, and the files where they differ.
squawk is a dedicated PostgreSQL migration linter from the npm registry
(`npm install --prefix /tmp/squawk squawk-cli`); it is a reference only, never part of the build.
"""

import argparse
import collections
import json
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent

RULES = [
    "PG_INDEX_WITHOUT_CONCURRENTLY",
    "PG_DROP_INDEX_WITHOUT_CONCURRENTLY",
    "PG_COLUMN_TYPE_CHANGE",
    "PG_ADD_COLUMN_VOLATILE_DEFAULT",
    "PG_ADD_COLUMN_NOT_NULL_NO_DEFAULT",
    "PG_SET_NOT_NULL",
    "PG_CONSTRAINT_WITHOUT_NOT_VALID",
    "PG_UNIQUE_WITHOUT_INDEX",
    "PG_DROP_COLUMN",
    "PG_DROP_TABLE",
    "PG_RENAME",
    "PG_DYNAMIC_SQL",
    "PG_UNCALLED_ROUTINE_HAZARD",
    "PG_MISSING_LOCK_TIMEOUT",
]

# squawk's rules that look for the same hazard as one of ours.
SQUAWK_RULES = {
    "require-concurrent-index-creation": "PG_INDEX_WITHOUT_CONCURRENTLY",
    "require-concurrent-index-deletion": "PG_DROP_INDEX_WITHOUT_CONCURRENTLY",
    "changing-column-type": "PG_COLUMN_TYPE_CHANGE",
    "adding-field-with-default": "PG_ADD_COLUMN_VOLATILE_DEFAULT",
    "adding-required-field": "PG_ADD_COLUMN_NOT_NULL_NO_DEFAULT",
    "adding-not-nullable-field": "PG_SET_NOT_NULL",
    "adding-foreign-key-constraint": "PG_CONSTRAINT_WITHOUT_NOT_VALID",
    "constraint-missing-not-valid": "PG_CONSTRAINT_WITHOUT_NOT_VALID",
    "disallowed-unique-constraint": "PG_UNIQUE_WITHOUT_INDEX",
    "adding-serial-primary-key-field": "PG_UNIQUE_WITHOUT_INDEX",
    "ban-drop-column": "PG_DROP_COLUMN",
    "ban-drop-table": "PG_DROP_TABLE",
    "ban-truncate-cascade": "PG_DROP_TABLE",
    "renaming-column": "PG_RENAME",
    "renaming-table": "PG_RENAME",
    "require-lock-timeout": "PG_MISSING_LOCK_TIMEOUT",
}


def our_findings(binary, corpus):
    out = subprocess.run([str(binary), f"--findings={corpus}"], check=True, capture_output=True,
                         text=True).stdout
    files = []
    findings = collections.defaultdict(list)
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 1:
            files.append(parts[0])
        else:
            findings[parts[0]].append((int(parts[1]), int(parts[2]), parts[3]))
    return files, findings


def squawk_findings(squawk, corpus, files, pg_version):
    result = subprocess.run([squawk, "--reporter", "json", f"--pg-version={pg_version}", *files],
                            cwd=corpus, capture_output=True, text=True)
    if not result.stdout.strip():
        sys.exit(f"squawk printed nothing (status {result.returncode}): {result.stderr}")
    found = collections.defaultdict(set)
    unmapped = collections.Counter()
    for item in json.loads(result.stdout):
        rule = SQUAWK_RULES.get(item["rule_name"])
        if rule is None:
            unmapped[item["rule_name"]] += 1
            continue
        # squawk counts lines from 0; two of its rules may report one statement (a foreign key
        # without NOT VALID), so one hit per rule and line.
        found[item["file"]].add((item["line"] + 1, rule))
    return found, unmapped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=REPO / "build/bench/pg_migration_bench")
    parser.add_argument("--corpus", default=REPO / "bench/migrations")
    parser.add_argument("--squawk", help="path of the squawk binary, for the comparison")
    parser.add_argument("--pg-version", default="16.0")
    parser.add_argument("--quiet", action="store_true", help="totals only")
    args = parser.parse_args()

    files, findings = our_findings(args.binary, args.corpus)
    totals = collections.Counter(rule for hits in findings.values() for _, _, rule in hits)
    if not args.quiet:
        for name in files:
            hits = findings.get(name, [])
            print(name + ("" if hits else "  (no findings)"))
            for line, column, rule in hits:
                print(f"  {line}:{column} {rule}")
        print()
    print(f"{len(files)} files, {sum(totals.values())} findings, "
          f"{sum(1 for name in files if findings.get(name))} files with findings")
    for rule in RULES:
        print(f"  {rule:36} {totals[rule]:4}")

    if not args.squawk:
        return
    theirs, unmapped = squawk_findings(args.squawk, args.corpus, files, args.pg_version)
    print(f"\nAgreement with squawk (--pg-version={args.pg_version}), counted per file and rule:")
    print(f"  {'rule':36} {'ours':>5} {'squawk':>6} {'agree':>6}  files that differ "
          "(ours/squawk)")
    for rule in RULES:
        ours_total = theirs_total = agreed = 0
        differing = []
        for name in files:
            ours = sum(1 for _, _, r in findings.get(name, []) if r == rule)
            their = sum(1 for _, r in theirs.get(name, set()) if r == rule)
            ours_total += ours
            theirs_total += their
            agreed += min(ours, their)
            if ours != their:
                differing.append(f"{name} {ours}/{their}")
        print(f"  {rule:36} {ours_total:5} {theirs_total:6} {agreed:6}  " +
              ("; ".join(differing) or "-"))
    print("\nsquawk rules with no counterpart here: " +
          ", ".join(f"{name} {count}" for name, count in unmapped.most_common()))


if __name__ == "__main__":
    main()
