#!/bin/sh
# Fails when the shared library given exports a defined name without the
# prefix of the public header (the version node itself is no function).
set -eu
library=${1:?usage: check_exports.sh LIBRARY}
exported=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//')
[ -n "$exported" ] || { echo "$library exports nothing" >&2; exit 1; }
stray=$(printf '%s\n' "$exported" | grep -v '^quarrin_' || true)
if [ -n "$stray" ]; then
  echo "$library exports names outside the API:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) names exported, all quarrin_*"
