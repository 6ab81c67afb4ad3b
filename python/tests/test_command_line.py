"""python3 -m quarrin: its four modes, its statuses and its refusals."""

import subprocess
import sys

import pytest

from conftest import archive_bytes, run_quarrin


def module(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "quarrin", *map(str, arguments)], cwd=cwd,
                          capture_output=True, text=True, check=False)


def test_create_list_test_extract(tmp_path, inputs, quarrin_archive):
    folder, contents = inputs
    path = tmp_path / "cli.qar"
    files = [folder / name for name in sorted(contents)]
    created = module("-c", path, *files, "--threshold", "1")
    assert (created.returncode, created.stdout, created.stderr) == (0, "", "")
    assert path.read_bytes() == quarrin_archive("-1").read_bytes()

    listed = module("-l", path)
    assert listed.returncode == 0
    lines = listed.stdout.splitlines()
    assert [line.split()[0] for line in lines] == sorted(contents)
    assert lines[0].split() == ["a_empty.bin", "stored", "0", "0"]
    text = next(line.split() for line in lines if line.startswith("f_text.txt"))
    assert text[1] == "compressed" and int(text[3]) == len(contents["f_text.txt"]) > int(text[2])

    tested = module("-t", path)
    assert (tested.returncode, tested.stdout) == (0, f"{path}: sound, {len(contents)} entries\n")

    extracted = module("-e", path, tmp_path / "out")
    assert extracted.returncode == 0
    for name, data in contents.items():
        assert (tmp_path / "out" / name).read_bytes() == data


def test_threshold_is_taken_as_it_is(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "t.txt").write_bytes(b"t" * 100)
    for threshold, argument in (("99", "-99"), ("100", "-100"), ("-1", "--1"), ("0", "-0")):
        path = tmp_path / f"python{threshold}.qar"
        assert module("-c", path, tmp_path / "in" / "t.txt", "--threshold", threshold).returncode == 0
        assert run_quarrin(tmp_path / "in" / "*", tmp_path / "q.qar", argument, cwd=tmp_path).returncode == 0
        assert path.read_bytes() == (tmp_path / "q.qar").read_bytes(), threshold


# (archive bytes, mode) that fail with status 1 and a message.
FAILURES = [
    (archive_bytes([(b"cut.bin", 1, b"\xff")]), "-t"),
    (archive_bytes([(b"cut.bin", 1, b"\xff")]), "-l"),
    (archive_bytes([(b"cut.bin", 1, b"\xff")]), "-e"),
    (archive_bytes([(b"../up", 0, b"x")]), "-t"),
    (archive_bytes([(b"../up", 0, b"x")]), "-e"),
    (b"not an archive", "-l"),
    (b"\x00\x01\x00\x01", "-t"),
]


@pytest.mark.parametrize("data, mode", FAILURES)
def test_damaged_archive_or_failed_entry_is_status_1(tmp_path, data, mode):
    path = tmp_path / "bad.qar"
    path.write_bytes(data)
    arguments = [mode, path] + ([tmp_path / "out"] if mode == "-e" else [])
    result = module(*arguments)
    assert result.returncode == 1
    assert result.stderr.startswith("python3 -m quarrin: ")
    assert not (tmp_path / "out" / "cut.bin").exists()


def test_missing_files_are_status_1(tmp_path):
    missing = module("-l", tmp_path / "missing.qar")
    assert missing.returncode == 1 and "missing.qar" in missing.stderr
    unreadable = module("-c", tmp_path / "new.qar", tmp_path / "missing.txt")
    assert unreadable.returncode == 1 and "missing.txt" in unreadable.stderr


@pytest.mark.parametrize("arguments", [
    [], ["-l"], ["-l", "a", "b"], ["-e", "a"], ["-c", "a"], ["-l", "a", "-t", "b"], ["-x", "a"],
    ["-l", "a", "--threshold", "5"], ["-c", "a", "b", "--threshold", "many"], ["-O", "no-such-page", "-l", "a"],
])
def test_wrong_command_line_is_status_2(arguments):
    result = module(*arguments)
    assert result.returncode == 2, result
    assert "usage:" in result.stderr


def test_code_page_names(tmp_path):
    path = tmp_path / "dos.qar"
    path.write_bytes(archive_bytes([(b"\x81BER.TXT", 0, b"dos")]))
    listed = module("-O", "cp437", "-l", path)
    assert listed.stdout.split()[0] == "üBER.TXT"
    assert module("-O", "cp437", "-e", path, tmp_path / "out").returncode == 0
    assert (tmp_path / "out" / "üBER.TXT").read_bytes() == b"dos"
