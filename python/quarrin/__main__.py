"""python3 -m quarrin: list, test, extract and create archives, as
python3 -m zipfile does.

    python3 -m quarrin -l ARCHIVE              list the entries
    python3 -m quarrin -t ARCHIVE              test the archive
    python3 -m quarrin -e ARCHIVE DIR          extract every entry into DIR
    python3 -m quarrin -c ARCHIVE FILE...      create ARCHIVE of the FILEs
        [--threshold N]                        compressing those larger than N

Exit status: 0 when done, 1 for a damaged archive or an entry that failed,
2 for a wrong command line.
"""

import argparse
import os
import sys

import quarrin

PROGRAM = "python3 -m quarrin"


def _parse(arguments):
    parser = argparse.ArgumentParser(prog=PROGRAM, description="List, test, extract and create Quarrin archives.")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("-l", "--list", metavar="ARCHIVE", help="list the entries of ARCHIVE")
    action.add_argument("-t", "--test", metavar="ARCHIVE", help="test ARCHIVE and its entries")
    action.add_argument("-e", "--extract", nargs=2, metavar=("ARCHIVE", "DIR"), help="extract ARCHIVE into DIR")
    action.add_argument("-c", "--create", nargs="+", metavar=("ARCHIVE", "FILE"),
                        help="create ARCHIVE of the FILEs, each under its base name")
    parser.add_argument("--threshold", type=int, metavar="N",
                        help="with -c: compress the files larger than N bytes (0, the default, stores all)")
    parser.add_argument("-O", "--codepage", metavar="CODEPAGE",
                        help="names in the archive are in this code page (a Python codec: cp437, cp850, ...)")
    options = parser.parse_args(arguments)
    if options.threshold is not None and options.create is None:
        parser.error("--threshold goes with -c only")
    if options.create is not None and len(options.create) < 2:
        parser.error("-c needs an archive and at least one file")
    if options.codepage is not None:
        import codecs
        try:
            codecs.lookup(options.codepage)
        except LookupError:
            parser.error(f"unknown code page: {options.codepage}")
    return options


def _list(archive):
    for info in archive.infolist():
        kind = "compressed" if info.compress_type == quarrin.LZSS else "stored"
        print(f"{info.filename:<12}  {kind:<10}  {info.compress_size:>12}  {info.file_size:>12}")


def _test(archive, name):
    bad = archive.testarchive()
    if bad is not None:
        print(f"{PROGRAM}: {name}: {bad!r} is damaged or its name is refused", file=sys.stderr)
        return 1
    print(f"{name}: sound, {len(archive.infolist())} entries")
    return 0


def _run(options):
    if options.create is not None:
        name, files = options.create[0], options.create[1:]
        with quarrin.Archive(name, "w", threshold=options.threshold or 0, codepage=options.codepage) as archive:
            for file in files:
                archive.write(file)
        return 0
    name = options.list or options.test or options.extract[0]
    with quarrin.Archive(name, codepage=options.codepage) as archive:
        if options.list is not None:
            _list(archive)
            return 0
        if options.test is not None:
            return _test(archive, name)
        archive.extractall(options.extract[1])
        return 0


def main(arguments=None):
    """Runs the command line on `arguments` (sys.argv[1:] by default) and
    gives the exit status."""
    options = _parse(arguments)
    try:
        return _run(options)
    except OSError as error:
        where = error.filename if error.filename is not None else ""
        print(f"{PROGRAM}: {os.fsdecode(where)}: {error.strerror or error}", file=sys.stderr)
    except ValueError as error:  # BadArchive included
        print(f"{PROGRAM}: {error}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
