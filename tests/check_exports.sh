#!/bin/sh
# Fails when the shared library given (libquarrin.so, or quarrin.dll, whose
# export table mingw's objdump reads) exports a defined name without the
# prefix of the public header (the version node itself is no function).
set -eu
library=${1:?usage: check_exports.sh LIBRARY}
case $library in
  *.dll)
    # The names of a DLL's export table, as objdump lists them.
    exported=$(${OBJDUMP:-x86_64-w64-mingw32-objdump} -p "$library" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p') ;;
  *)
    exported=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//') ;;
esac
[ -n "$exported" ] || { echo "$library exports nothing" >&2; exit 1; }
stray=$(printf '%s\n' "$exported" | grep -v '^quarrin_' || true)
if [ -n "$stray" ]; then
  echo "$library exports names outside the API:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) names exported, all quarrin_*"
