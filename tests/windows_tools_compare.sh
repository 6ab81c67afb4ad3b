#!/usr/bin/env bash
# The Windows tools under Wine against the Linux build's tools, on the same
# folders: Quarrin.exe writes the archive and the console text that Quarrin
# writes, byte for byte, with the same status; unquarrin.exe lists, tests and
# extracts as unquarrin does (its text compared apart from line endings and
# the backslashes of Windows's paths) and extracts the same files.  The
# folders hold stored and compressed files under several thresholds, several
# compressed entries in one archive, names that start with a dot and names
# beyond ASCII, a few thousand small files, and a 64 MB file compressible and
# not, compressed on every processor.  No two names differ only in case, and
# no file is hidden by an attribute: there the two systems' searches differ
# by design.
# Run as: windows_tools_compare.sh WINDOWS_BUILD LINUX_BUILD
set -euo pipefail

windows=$(cd "${1:?usage: windows_tools_compare.sh WINDOWS_BUILD LINUX_BUILD}" && pwd)
linux=$(cd "${2:?usage: windows_tools_compare.sh WINDOWS_BUILD LINUX_BUILD}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
for tool in "$linux/Quarrin" "$linux/unquarrin" "$windows/Quarrin.exe" "$windows/unquarrin.exe"; do
  [ -x "$tool" ] || { echo "windows_tools_compare: $tool is not built" >&2; exit 1; }
done
export WINEPREFIX=${WINEPREFIX:-$windows/wine-prefix} WINEDEBUG=-all
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "windows_tools_compare: $*" >&2
  failures=$((failures + 1))
}

# The folders, generated: the same bytes on every run.
python3 - "$scratch/folders" "$repo/examples" <<'GENERATE'
import os, random, sys

root, examples = sys.argv[1], sys.argv[2]
words = [b"int ", b"return ", b"struct ", b"(void)", b";\n", b"  ", b"const ", b"char* ",
         b"#include ", b"<stdio.h>\n", b"x", b"y", b"0", b"1", b"{\n", b"}\n"]

def words_text(size, seed):
    generator = random.Random(seed)
    chunks, length = [], 0
    while length < size:
        chunk = b"".join(generator.choices(words, k=4096))
        chunks.append(chunk)
        length += len(chunk)
    return b"".join(chunks)[:size]

def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)

def write(folder, name, data):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, folder, name), "wb") as out:
        out.write(data)

for name in ("hello.txt", "poem.txt"):
    with open(os.path.join(examples, name), "rb") as source:
        write("mixed", name, source.read())
write("mixed", "empty", b"")
write("mixed", "one", b"x")
write("mixed", "Spaces.TXT", b" " * 50000)
write("mixed", ".dotted", words_text(5000, 1))
write("mixed", ".d", b"dot")
for i, size in enumerate((17, 600, 4096, 4097, 20000, 150000)):
    write("mixed", "words%d.c" % i, words_text(size, 10 + i))
for i, size in enumerate((100, 3000, 70000)):
    write("mixed", "noise%d.bin" % i, random_bytes(size, 20 + i))
write("mixed", "Mixed.Case", words_text(9000, 3) + random_bytes(900, 4) + words_text(9000, 3))
# Names beyond ASCII, which reach Quarrin.exe's search and unquarrin.exe's
# files through UTF-16.
write("mixed", "caf\u00e9.txt", "caf\u00e9 au lait ".encode() * 200)
write("mixed", "\u00fc", b"u")

for i in range(3000):
    size = (i * 37) % 300
    write("many", "f%04d.%s" % (i, "txt" if i % 3 else "bin"),
          words_text(size, 1000 + i) if i % 3 else random_bytes(size, 1000 + i))

write("text64", "words.big", words_text(64 << 20, 64))
write("noise64", "noise.big", random_bytes(64 << 20, 65))
GENERATE

# Runs one tool of each build in its own folder with the same arguments,
# from the folder where the data lie in ./data; keeps each one's output,
# errors and status under NAME in both.
run_both() {
  local name=$1 tool=$2
  shift 2
  local side status
  for side in linux windows; do
    status=0
    if [ "$side" = linux ]; then
      (cd "$scratch/$side" && "$linux/$tool" "$@" </dev/null >"$name.out" 2>"$name.err") || status=$?
    else
      # A UTF-8 locale, in which Wine can give a file any name.
      (cd "$scratch/$side" && LC_ALL=C.UTF-8 wine "$windows/$tool.exe" "$@" </dev/null >"$name.out" 2>"$name.err") ||
        status=$?
    fi
    echo "$status" >"$scratch/$side/$name.status"
  done
}

# Text that unquarrin prints: Windows's line endings and path separators
# taken out.
plain_text() {
  sed -e 's/\r$//' -e 's|\\|/|g' "$1"
}

same_bytes() {
  local name=$1 what
  for what in "$name.out" "$name.err" "$name.status"; do
    cmp -s "$scratch/linux/$what" "$scratch/windows/$what" || fail "$what differs: $(diff <(od -c "$scratch/linux/$what" | head -20) <(od -c "$scratch/windows/$what" | head -20) | head -20)"
  done
}

same_text() {
  local name=$1 what
  for what in "$name.out" "$name.err" "$name.status"; do
    diff <(plain_text "$scratch/linux/$what") <(plain_text "$scratch/windows/$what") >/dev/null ||
      fail "$what differs: $(diff <(plain_text "$scratch/linux/$what") <(plain_text "$scratch/windows/$what") | head -20)"
  done
}

# Archives `folder` with the threshold given (or none) in both, compares the
# archives and the console, then unquarrin's list, test and extraction.
compare_folder() {
  local folder=$1 threshold=${2:-} name
  name=$folder${threshold:+$threshold}
  rm -rf "$scratch/linux" "$scratch/windows"
  mkdir -p "$scratch/linux" "$scratch/windows"
  ln -s "$scratch/folders/$folder" "$scratch/linux/data"
  ln -s "$scratch/folders/$folder" "$scratch/windows/data"
  run_both "$name-quarrin" Quarrin 'data/*' "$name.qar" ${threshold:+"$threshold"}
  same_bytes "$name-quarrin"
  if ! cmp -s "$scratch/linux/$name.qar" "$scratch/windows/$name.qar"; then
    fail "$name.qar: Quarrin.exe wrote another archive ($(cmp "$scratch/linux/$name.qar" "$scratch/windows/$name.qar" 2>&1 || true))"
    return
  fi
  run_both "$name-list" unquarrin -l "$name.qar"
  same_text "$name-list"
  run_both "$name-test" unquarrin -t "$name.qar"
  same_text "$name-test"
  run_both "$name-extract" unquarrin -d out "$name.qar"
  same_text "$name-extract"
  diff -r "$scratch/linux/out" "$scratch/windows/out" >/dev/null ||
    fail "$name.qar: unquarrin.exe extracted other files: $(diff -rq "$scratch/linux/out" "$scratch/windows/out" | head -5)"
  echo "windows_tools_compare: $name: the same archive, output and files"
}

for threshold in "" -0 -1 -1000 -100000; do
  compare_folder mixed "$threshold"
done
compare_folder many -100
compare_folder text64 -1
compare_folder noise64 -1

if [ "$failures" -gt 0 ]; then
  echo "windows_tools_compare: $failures differences" >&2
  exit 1
fi
