#!/bin/sh
# Runs the library's example (built in the tree) on the examples in a
# scratch folder: it must list Quarrin's archive, give its first entry and
# make the archive that Quarrin makes of the same files.
# Run as: library_example_check.sh EXAMPLE QUARRIN EXAMPLES_DIR
set -eu
example=$1 quarrin=$2 examples=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$quarrin" "$examples/*.txt" ex.qar -100 >/dev/null
"$example" ex.qar made.qar "$examples/hello.txt" "$examples/poem.txt" >first 2>listing
cmp made.qar ex.qar
cmp first "$examples/hello.txt"
grep -q '^poem\.txt *compressed *180$' listing
echo "the example lists, extracts and makes Quarrin's archive"
