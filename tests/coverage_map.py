#!/usr/bin/env python3
"""The library's code that no test reached, from a coverage build's counters.

Usage: tests/coverage_map.py BUILD_FOLDER [--exceptions]

BUILD_FOLDER is a build configured with -DQUARRIN_COVERAGE=ON whose tests
have run.  For each source file of lib/ and support/ (headers included, as
the library's objects compiled them), it prints the lines that never ran
(consecutive ones of a function as one range) and the lines that ran with a
branch never taken, as `file:line: what` in the order of the file.  A branch
taken only when an exception unwinds (a call that threw) is left out unless
--exceptions is given: nearly every call that allocates has one.

Only gcov itself is needed, from the g++ that built the folder.
"""
import argparse
import json
import os
import subprocess
import sys
from collections import defaultdict

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAPPED_FOLDERS = ("lib/", "support/")


def counter_files(build):
    """Every object's counters: the library's, and the tests' and tools' own,
    which hold their copies of the library's inline code."""
    for root, folders, names in os.walk(os.path.abspath(build)):
        folders.sort()
        for name in sorted(names):
            if name.endswith(".gcda"):
                yield os.path.join(root, name)


def mapped_name(path):
    """The source's path from the repository's root, or None outside lib/ and support/."""
    relative = os.path.relpath(os.path.realpath(path), SOURCE_ROOT)
    return relative if relative.startswith(MAPPED_FOLDERS) else None


def gather(build):
    """{file: {line: [(count, [branch counts], [branch is for an exception])]}}:
    every copy of each line, over every object and every function made of
    it (a template's instances, an inline function's copies)."""
    found = defaultdict(lambda: defaultdict(list))
    for counters in counter_files(build):
        report = subprocess.run(["gcov", "--json-format", "--stdout", "--branch-probabilities", counters],
                                cwd=build, check=True, capture_output=True, text=True).stdout
        for document in report.splitlines():
            if not document.strip():
                continue
            for source in json.loads(document)["files"]:
                name = mapped_name(os.path.join(build, source["file"]))
                if name is None:
                    continue
                for line in source["lines"]:
                    found[name][line["line_number"]].append((line["count"],
                                                             [branch["count"] for branch in line["branches"]],
                                                             [branch["throw"] for branch in line["branches"]]))
    return found


def source_lines(name):
    try:
        with open(os.path.join(SOURCE_ROOT, name), encoding="utf-8") as source:
            return source.read().splitlines()
    except OSError:
        return []


def merged_line(copies):
    """(count, [branch counts], [branch is for an exception]) of a line, its
    copies added up, so that a branch that any copy took is taken."""
    count, branches, throws = copies[0]
    for other_count, other_branches, other_throws in copies[1:]:
        count += other_count
        if len(other_branches) == len(branches):
            branches = [a + b for a, b in zip(branches, other_branches)]
        elif sum(map(bool, other_branches)) > sum(map(bool, branches)):
            # Copies compiled differently: the one that took the most stands for the line.
            branches, throws = other_branches, other_throws
    return count, branches, throws


def unreached(found, with_exceptions):
    """For each file, its findings in line order: (first line, last line, what)."""
    for name in sorted(found):
        findings = []
        never_run = None
        for number in sorted(found[name]):
            count, branches, throws = merged_line(found[name][number])
            if count == 0:
                if never_run is not None and never_run[1] == number - 1:
                    never_run[1] = number
                    continue
                if never_run is not None:
                    findings.append((never_run[0], never_run[1], "never run"))
                never_run = [number, number]
                continue
            relevant = [taken for taken, throw in zip(branches, throws) if with_exceptions or not throw]
            untaken = relevant.count(0)
            if untaken:
                findings.append((number, number, "%d of %d branches never taken" % (untaken, len(relevant))))
        if never_run is not None:
            findings.append((never_run[0], never_run[1], "never run"))
        if findings:
            yield name, sorted(findings)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--exceptions", action="store_true",
                        help="also list branches taken only when an exception unwinds")
    options = parser.parse_args()
    if not any(counter_files(options.build)):
        sys.exit("%s holds no counters: configure it with -DQUARRIN_COVERAGE=ON and run its tests" % options.build)
    for name, findings in unreached(gather(options.build), options.exceptions):
        text = source_lines(name)
        for first, last, what in findings:
            where = "%s:%d" % (name, first) if first == last else "%s:%d-%d" % (name, first, last)
            shown = text[first - 1].strip() if first <= len(text) else ""
            print("%s: %s: %s" % (where, what, shown))


if __name__ == "__main__":
    main()
