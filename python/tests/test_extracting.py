"""Extraction: the names refused before anything is written, existing files
and symbolic links replaced, and nothing half-written left behind."""

import io
import os

import pytest

import quarrin
from conftest import archive_bytes

# Names that unquarrin refuses to create, as a sound archive may hold them.
REFUSED = [b"/etc", b"../up", b"a/b", b"a\\b", b".", b"..", b"dir/"]


@pytest.mark.parametrize("name", REFUSED)
def test_refused_name_raises_before_anything_is_written(tmp_path, name):
    data = archive_bytes([(b"fine.txt", 0, b"fine"), (name, 0, b"evil")])
    out = tmp_path / "out"
    with quarrin.Archive(io.BytesIO(data)) as archive:
        shown = os.fsdecode(name)
        with pytest.raises(ValueError, match="refused") as raised:
            archive.extract(shown, out)
        assert repr(shown) in str(raised.value)
        # extractall checks every selected name first: not even fine.txt is made.
        with pytest.raises(ValueError, match="refused"):
            archive.extractall(out)
        assert not out.exists() or os.listdir(out) == []
        assert archive.testarchive() == shown
        archive.extractall(out, members=["fine.txt"])
    assert os.listdir(out) == ["fine.txt"]


def test_name_that_is_not_in_the_code_page_is_refused(tmp_path):
    data = archive_bytes([(b"\x81BER.TXT", 0, b"data")])
    with quarrin.Archive(io.BytesIO(data), codepage="ascii") as archive:
        [name] = archive.namelist()
        with pytest.raises(ValueError, match="code page ascii"):
            archive.extract(name, tmp_path)
        assert archive.testarchive() == name
        assert archive.read(name) == b"data"
    assert os.listdir(tmp_path) == []


def test_extract_makes_the_folder_and_gives_the_path(tmp_path, quarrin_archive, inputs):
    _, contents = inputs
    out = tmp_path / "made" / "on" / "the way"
    with quarrin.Archive(quarrin_archive("-1")) as archive:
        assert archive.extract("c_repeat.txt", out) == str(out / "c_repeat.txt")
        archive.extractall(out)
    assert sorted(os.listdir(out)) == sorted(contents)
    for name, data in contents.items():
        assert (out / name).read_bytes() == data


def test_extract_into_the_current_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with quarrin.Archive(io.BytesIO(archive_bytes([(b"here.txt", 0, b"here")]))) as archive:
        assert archive.extract("here.txt") == str(tmp_path / "here.txt")
        archive.extractall()
    assert (tmp_path / "here.txt").read_bytes() == b"here"


def test_existing_file_and_symbolic_link_are_replaced_never_followed(tmp_path):
    data = archive_bytes([(b"file.txt", 0, b"new file"), (b"link.txt", 0, b"new link")])
    out = tmp_path / "out"
    out.mkdir()
    (out / "file.txt").write_bytes(b"an old file, longer than the new one")
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"must stay")
    (out / "link.txt").symlink_to(outside)
    with quarrin.Archive(io.BytesIO(data)) as archive:
        archive.extractall(out)
    assert (out / "file.txt").read_bytes() == b"new file"
    assert not (out / "link.txt").is_symlink()
    assert (out / "link.txt").read_bytes() == b"new link"
    assert outside.read_bytes() == b"must stay"
    assert sorted(os.listdir(out)) == ["file.txt", "link.txt"]


def test_files_are_made_with_the_umasks_mode(tmp_path):
    old = os.umask(0o027)
    try:
        with quarrin.Archive(io.BytesIO(archive_bytes([(b"m.txt", 0, b"m")]))) as archive:
            archive.extract("m.txt", tmp_path)
    finally:
        os.umask(old)
    assert (tmp_path / "m.txt").stat().st_mode & 0o777 == 0o640


def test_failed_extraction_leaves_the_old_file_and_no_temporary(tmp_path):
    data = archive_bytes([(b"cut.bin", 1, b"\x03ab\x05")])
    (tmp_path / "cut.bin").write_bytes(b"the file before")
    with quarrin.Archive(io.BytesIO(data)) as archive:
        with pytest.raises(quarrin.BadArchive):
            archive.extractall(tmp_path)
    assert os.listdir(tmp_path) == ["cut.bin"]
    assert (tmp_path / "cut.bin").read_bytes() == b"the file before"


def test_a_folder_in_the_entrys_place_is_an_os_error(tmp_path):
    (tmp_path / "taken").mkdir()
    with quarrin.Archive(io.BytesIO(archive_bytes([(b"taken", 0, b"x")]))) as archive:
        with pytest.raises(OSError):
            archive.extract("taken", tmp_path)
    assert os.listdir(tmp_path) == ["taken"]
    assert os.listdir(tmp_path / "taken") == []


def test_extraction_folder_that_is_a_file(tmp_path):
    (tmp_path / "plain").write_bytes(b"")
    with quarrin.Archive(io.BytesIO(archive_bytes([(b"x", 0, b"x")]))) as archive:
        with pytest.raises(OSError) as raised:
            archive.extractall(tmp_path / "plain")
    assert raised.value.errno is not None
