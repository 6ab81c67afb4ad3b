"""Writing: the name rules and the entry limit refused with the archive still
usable, file failures as OSError, and archives left as Quarrin leaves a run
that fails when they are not closed."""

import gc
import io
import os

import pytest

import quarrin
from conftest import run_quarrin, run_unquarrin

UNFINISHED_HEADER = bytes([0, 1, 0, 1])

# (arcname, code page) refused before anything of the entry is written.
REFUSED_NAMES = [
    ("", None),
    ("nul\0.txt", None),
    ("thirteen.txt1", None),
    ("é" * 7, None),  # 14 bytes in UTF-8
    ("snow☃.txt", "cp437"),
    ("\udcff\udcfe", "ascii"),
]


@pytest.mark.parametrize("arcname, codepage", REFUSED_NAMES)
def test_refused_name_leaves_the_archive_usable(tmp_path, arcname, codepage):
    source = tmp_path / "source.txt"
    source.write_bytes(b"repeat " * 100)
    buffer = io.BytesIO()
    with quarrin.Archive(buffer, "w", threshold=1, codepage=codepage) as archive:
        archive.writestr("first.txt", b"first " * 50)
        for refused in (lambda: archive.writestr(arcname, b"x" * 500), lambda: archive.write(source, arcname)):
            with pytest.raises(ValueError) as raised:
                refused()
            assert not isinstance(raised.value, quarrin.BadArchive)
        archive.write(source)
    # The refusals left no trace: the archive is that of the two entries.
    expected = io.BytesIO()
    with quarrin.Archive(expected, "w", threshold=1) as archive:
        archive.writestr("first.txt", b"first " * 50)
        archive.writestr("source.txt", b"repeat " * 100)
    assert buffer.getvalue() == expected.getvalue()


def test_twelve_bytes_and_bytes_names_are_taken(tmp_path):
    path = tmp_path / "names.qar"
    with quarrin.Archive(path, "w") as archive:
        archive.writestr("twelve.bytes", b"1")
        archive.writestr(b"\x81BER.TXT", b"2")
        archive.writestr("text.txt", "a str, written as UTF-8: é")
    with quarrin.Archive(path) as archive:
        assert [info.raw_name for info in archive.infolist()] == [b"twelve.bytes", b"\x81BER.TXT", b"text.txt"]
        assert archive.read("text.txt") == "a str, written as UTF-8: é".encode()
        # An entry's info gives its name to a new archive.
        copy = io.BytesIO()
        with quarrin.Archive(copy, "w") as other:
            for info in archive.infolist():
                other.writestr(info, archive.read(info))
    assert copy.getvalue() == path.read_bytes()


def test_entry_limit_refuses_one_more_and_the_archive_stays_usable(tmp_path):
    path = tmp_path / "full.qar"
    with quarrin.Archive(path, "w") as archive:
        for index in range(quarrin.MAX_ENTRIES):
            archive.writestr(f"{index}", b"")
        with pytest.raises(ValueError, match="20000"):
            archive.writestr("one.more", b"x")
    with quarrin.Archive(path) as archive:
        assert len(archive.namelist()) == quarrin.MAX_ENTRIES
        assert archive.namelist()[-1] == f"{quarrin.MAX_ENTRIES - 1}"


def assert_unfinished(path):
    data = path.read_bytes()
    assert data[:4] == UNFINISHED_HEADER
    with pytest.raises(quarrin.BadArchive, match="unfinished"):
        quarrin.Archive(path)
    tested = run_unquarrin("-t", path)
    assert tested.returncode == 1 and b"unfinished" in tested.stderr


def test_archive_left_by_an_exception_is_unfinished_as_quarrins(tmp_path):
    # As a Quarrin run that fails leaves it: the provisional header, the
    # entries written so far, and no directory.
    path = tmp_path / "broken.qar"
    with pytest.raises(RuntimeError):
        with quarrin.Archive(path, "w", threshold=1) as archive:
            archive.writestr("kept.txt", b"kept " * 40)
            archive.writestr("too.txt", b"too")
            raise RuntimeError("stop")
    assert_unfinished(path)
    finished = io.BytesIO()
    with quarrin.Archive(finished, "w", threshold=1) as archive:
        archive.writestr("kept.txt", b"kept " * 40)
        archive.writestr("too.txt", b"too")
    assert path.read_bytes() == UNFINISHED_HEADER + finished.getvalue()[4:-2 * 18]


def test_archive_never_closed_warns_and_is_unfinished(tmp_path):
    path = tmp_path / "forgotten.qar"
    archive = quarrin.Archive(path, "w")
    archive.writestr("a.txt", b"a")
    with pytest.warns(ResourceWarning, match="forgotten.qar"):
        del archive
        gc.collect()
    assert_unfinished(path)


def test_missing_and_unreadable_files_are_os_errors(tmp_path):
    path = tmp_path / "a.qar"
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as raised:
        with quarrin.Archive(path, "w") as archive:
            archive.write(missing)
    assert raised.value.errno == 2
    assert raised.value.filename == str(missing)
    assert_unfinished(path)
    with pytest.raises(OSError) as raised:
        quarrin.Archive(tmp_path / "no" / "such" / "folder.qar", "w")
    assert raised.value.filename == str(tmp_path / "no" / "such" / "folder.qar")
    with pytest.raises(IsADirectoryError):
        with quarrin.Archive(io.BytesIO(), "w") as archive:
            archive.write(tmp_path, "folder")


def test_paths_that_are_not_utf_8(tmp_path):
    folder = os.fsencode(tmp_path) + b"/\xff folder"
    os.mkdir(folder)
    source = folder + b"/\xfe.bin"
    with open(source, "wb") as file:
        file.write(b"bytes of a file whose path is not UTF-8")
    archive_path = folder + b"/\xfd.qar"
    with quarrin.Archive(archive_path, "w") as archive:
        archive.write(source)
        archive.write(os.fsdecode(source), "again.bin")
    with quarrin.Archive(os.fsdecode(archive_path)) as archive:
        assert [info.raw_name for info in archive.infolist()] == [b"\xfe.bin", b"again.bin"]
        archive.extractall(folder)
    with pytest.raises(FileNotFoundError) as raised:
        with quarrin.Archive(io.BytesIO(), "w") as archive:
            archive.write(folder + b"/\xfc missing")
    assert os.fsencode(raised.value.filename) == folder + b"/\xfc missing"


def test_failed_write_stays_failed(tmp_path):
    class FullFile(io.BytesIO):
        def write(self, data):
            if self.tell() > 100:
                raise OSError(28, "No space left on device")
            return super().write(data)

    archive = quarrin.Archive(FullFile(), "w")
    archive.writestr("first", b"x" * 200)
    for call in (lambda: archive.writestr("second", b"y"), archive.close):
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == 28


@pytest.mark.parametrize("threshold, argument", [(2 ** 32 - 1, "-4294967295"), (-1, "--1"), (99, "x99")])
def test_threshold_is_an_unsigned_32_bit_number(tmp_path, threshold, argument):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "t.txt").write_bytes(b"t" * 100)
    expected = tmp_path / "q.qar"
    assert run_quarrin(tmp_path / "in" / "*", expected, argument, cwd=tmp_path).returncode == 0
    buffer = io.BytesIO()
    with quarrin.Archive(buffer, "w", threshold=threshold) as archive:
        archive.write(tmp_path / "in" / "t.txt")
    assert buffer.getvalue() == expected.read_bytes()


@pytest.mark.parametrize("settings", [{"threshold": 2 ** 32}, {"threshold": -2 ** 31 - 1}, {"threads": -1}])
def test_settings_out_of_range(settings):
    with pytest.raises(ValueError):
        quarrin.Archive(io.BytesIO(), "w", **settings)


def test_writing_archive_refuses_reading():
    with quarrin.Archive(io.BytesIO(), "w") as archive:
        for call in (archive.namelist, archive.testarchive, lambda: archive.read("x")):
            with pytest.raises(ValueError, match="writing, not reading"):
                call()
    with pytest.raises(ValueError, match="closed"):
        archive.writestr("late", b"")
