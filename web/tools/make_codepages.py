#!/usr/bin/env python3
"""Writes codepages.js: the DOS code pages the page offers, each byte's
Unicode code point as the system's iconv converts it (null for a byte the
code page leaves undefined).  Run it from web/ to regenerate the file."""
import subprocess

CODE_PAGES = ["CP437", "CP737", "CP850", "CP852", "CP855", "CP857", "CP860", "CP861",
              "CP862", "CP863", "CP864", "CP865", "CP866", "CP869"]


def code_point(code_page, byte):
    converted = subprocess.run(["iconv", "-f", code_page, "-t", "UTF-32LE"], input=bytes([byte]),
                               capture_output=True)
    if converted.returncode != 0 or len(converted.stdout) != 4:
        return None
    return int.from_bytes(converted.stdout, "little")


def main():
    lines = ["// codepages.js: made by tools/make_codepages.py from iconv; do not edit.",
             "// Each DOS code page as the Unicode code point of each of its 256 bytes,",
             "// null for a byte that the code page leaves undefined.",
             "self.QUARRIN_CODE_PAGES = {"]
    for code_page in CODE_PAGES:
        points = [code_point(code_page, byte) for byte in range(256)]
        shown = ",".join("null" if point is None else str(point) for point in points)
        lines.append(f"  {code_page}: [{shown}],")
    lines.append("};")
    with open("codepages.js", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
