"""What the tests of the quarrin package share: the built tools, a varied
set of files to archive, and archives made by Quarrin from them."""

import os
import random
import subprocess

import pytest

QUARRIN = os.environ.get("QUARRIN_PATH", "Quarrin")
UNQUARRIN = os.environ.get("UNQUARRIN_PATH", "unquarrin")


def run_quarrin(pattern, archive, threshold=None, cwd=None):
    """Runs Quarrin (in `cwd`, where it leaves its adr.txt) and gives its
    completed process; `threshold` is its third argument as written."""
    arguments = [QUARRIN, str(pattern), str(archive)]
    if threshold is not None:
        arguments.append(threshold)
    return subprocess.run(arguments, cwd=cwd, capture_output=True, check=False)


def run_unquarrin(*arguments, cwd=None):
    return subprocess.run([UNQUARRIN, *map(str, arguments)], cwd=cwd, capture_output=True, check=False)


def varied_contents():
    """Inputs that take the coder's different paths: empty, one byte,
    text that repeats, zeros, bytes that do not compress, and a larger text
    whose matches reach across the ring."""
    generator = random.Random(23)
    words = b"the ring remembers what the window saw and the tree finds it again ".split()
    text = b" ".join(generator.choice(words) for _ in range(60000))
    return {
        "a_empty.bin": b"",
        "b_one.bin": b"x",
        "c_repeat.txt": b"abcabcabcabc" * 200,
        "d_zeros.bin": bytes(5000),
        "e_noise.bin": generator.randbytes(3000),
        "f_text.txt": text,
        "g_short.txt": b"Hello, archive.\n",
    }


@pytest.fixture
def inputs(tmp_path):
    """A folder of varied files, their names in Quarrin's (byte-wise) order."""
    folder = tmp_path / "inputs"
    folder.mkdir()
    contents = varied_contents()
    for name, data in contents.items():
        (folder / name).write_bytes(data)
    return folder, contents


@pytest.fixture
def quarrin_archive(tmp_path, inputs):
    """make(threshold) -> the path of Quarrin's archive of the inputs, made
    with that third argument."""
    folder, _ = inputs
    made = {}

    def make(threshold="-1"):
        if threshold not in made:
            work = tmp_path / f"quarrin{len(made)}"
            work.mkdir()
            archive = work / "made.qar"
            result = run_quarrin(folder / "*", archive, threshold, cwd=work)
            assert result.returncode == 0, result.stdout + result.stderr
            made[threshold] = archive
        return made[threshold]

    return make


def archive_bytes(entries):
    """An archive of (name bytes, flag, data bytes) as the format lays it out,
    for damaged and unusual archives that no writer makes."""
    body = b"".join(data for _, _, data in entries)
    directory = b"".join(name.ljust(13, b"\0")[:13] + bytes([flag]) + len(data).to_bytes(4, "little", signed=True)
                         for name, flag, data in entries)
    return len(entries).to_bytes(2, "little") + b"\x00\x01" + body + directory
