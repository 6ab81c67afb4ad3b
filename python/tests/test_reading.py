"""Reading with zipfile's manners: the directory, entries by name or info,
streams, file objects, names given twice, code pages, a closed archive."""

import io

import pytest

import quarrin
from conftest import archive_bytes


def test_entry_info_describes_each_entry(quarrin_archive, inputs):
    _, contents = inputs
    with quarrin.Archive(quarrin_archive("-100")) as archive:
        info = archive.getinfo("f_text.txt")
        assert info.compress_type == quarrin.LZSS
        assert info.compress_size < len(contents["f_text.txt"])
        assert info.file_size == len(contents["f_text.txt"])
        assert not info.is_dir()
        assert "f_text.txt" in repr(info) and "LZSS" in repr(info)
        assert [i.filename for i in archive.infolist()] == archive.namelist()
        with pytest.raises(KeyError, match="nothing.txt"):
            archive.getinfo("nothing.txt")
        with pytest.raises(KeyError):
            archive.read("nothing.txt")


@pytest.mark.parametrize("piece", [1, 7, 4096, 1 << 20])
def test_stream_gives_the_entry_in_pieces_of_any_size(quarrin_archive, inputs, piece):
    _, contents = inputs
    with quarrin.Archive(quarrin_archive("-1")) as archive:
        for name, data in contents.items():
            with archive.open(name) as stream:
                got = bytearray()
                while chunk := stream.read(piece):
                    got += chunk
                assert got == data, name
                assert stream.read() == b""


def test_stream_of_an_entry_larger_than_its_buffers(tmp_path):
    # Several input pieces and several output fills of the decoder.
    data = b"".join(i.to_bytes(4, "little") * 3 for i in range(200000))
    buffer = io.BytesIO()
    with quarrin.Archive(buffer, "w", threshold=1) as archive:
        archive.writestr("big.bin", data)
    buffer.seek(0)
    with quarrin.Archive(buffer) as archive:
        assert archive.getinfo("big.bin").compress_size > 64 * 1024
        with archive.open("big.bin") as stream:
            assert stream.read() == data


def test_archive_in_a_file_object_at_an_offset(quarrin_archive):
    path = quarrin_archive("-1")
    with quarrin.Archive(path) as by_path:
        expected = {name: by_path.read(name) for name in by_path.namelist()}
    with open(path, "rb") as raw:
        wrapped = io.BytesIO(b"a prefix that is not the archive" + raw.read())
    wrapped.seek(len(b"a prefix that is not the archive"))
    with quarrin.Archive(wrapped) as archive:
        assert {name: archive.read(name) for name in archive.namelist()} == expected
    with open(path, "rb") as raw, quarrin.Archive(raw) as archive:
        assert archive.filename == str(path)
        assert archive.testarchive() is None


def test_names_given_twice_mean_the_last_entry(tmp_path):
    data = archive_bytes([(b"same.txt", 0, b"older"), (b"other", 0, b"x"), (b"same.txt", 0, b"newer")])
    with quarrin.Archive(io.BytesIO(data)) as archive:
        assert archive.namelist() == ["same.txt", "other", "same.txt"]
        assert archive.read("same.txt") == b"newer"
        first = archive.infolist()[0]
        assert archive.read(first) == b"older"
        archive.extractall(tmp_path)
        assert (tmp_path / "same.txt").read_bytes() == b"newer"
        archive.extract(first, tmp_path)
        assert (tmp_path / "same.txt").read_bytes() == b"older"


# (code page, raw name, filename)
NAMES = [
    (None, b"plain.txt", "plain.txt"),
    (None, b"\x81BER.TXT", "\udc81BER.TXT"),
    ("cp437", b"\x81BER.TXT", "üBER.TXT"),
    ("cp850", b"\x9b.TXT", "ø.TXT"),
    ("cp866", b"\x8f\xe0\xa8.TXT", "При.TXT"),
]


@pytest.mark.parametrize("codepage, raw, filename", NAMES)
def test_names_through_a_code_page(tmp_path, codepage, raw, filename):
    data = archive_bytes([(raw, 0, b"data")])
    with quarrin.Archive(io.BytesIO(data), codepage=codepage) as archive:
        [info] = archive.infolist()
        assert (info.filename, info.raw_name) == (filename, raw)
        assert archive.read(filename) == b"data"
        assert archive.extract(filename, tmp_path) == str(tmp_path / filename)
    assert (tmp_path / filename).read_bytes() == b"data"
    # Written back through the same code page, the name is the same bytes.
    written = io.BytesIO()
    with quarrin.Archive(written, "w", codepage=codepage) as archive:
        archive.writestr(filename, b"data")
    assert written.getvalue() == data


def test_unknown_code_page():
    with pytest.raises(LookupError):
        quarrin.Archive(io.BytesIO(archive_bytes([])), codepage="no-such-codepage")


def test_closed_archive_refuses_every_call(quarrin_archive):
    archive = quarrin.Archive(quarrin_archive("-1"))
    info = archive.infolist()[-1]
    stream = archive.open(info)
    archive.close()
    archive.close()
    calls = [archive.namelist, archive.infolist, archive.testarchive, lambda: archive.getinfo(info.filename),
             lambda: archive.read(info), lambda: archive.open(info), lambda: archive.extractall(),
             lambda: info.file_size, stream.read, lambda: archive.writestr("x", b"")]
    for call in calls:
        with pytest.raises(ValueError):
            call()
    assert "closed" in repr(archive)


def test_wrong_mode_and_entries_of_another_archive(quarrin_archive):
    with pytest.raises(ValueError, match="mode"):
        quarrin.Archive(quarrin_archive("-1"), "a")
    with quarrin.Archive(quarrin_archive("-1")) as one, quarrin.Archive(quarrin_archive("-1")) as other:
        with pytest.raises(ValueError, match="another archive"):
            one.read(other.infolist()[0])
        with pytest.raises(ValueError):
            one.open(one.infolist()[0], "w")
        with pytest.raises(ValueError, match="reading, not writing"):
            one.writestr("x", b"")
