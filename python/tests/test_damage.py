"""Every bad input raises BadArchive, naming the archive, the entry where
one is concerned, and the offset of the fault."""

import io
import os

import pytest

import quarrin
from conftest import archive_bytes

GOOD = archive_bytes([(b"one.txt", 0, b"first"), (b"two.txt", 0, b"second")])
DIRECTORY = 4 + len(b"first") + len(b"second")


def record_changed(data, index, at, value):
    """`data` with byte `at` of directory record `index` set to `value`."""
    position = DIRECTORY + 18 * index + at
    return data[:position] + bytes([value]) + data[position + 1:]


# (case, archive bytes, words of the reason, entry named, offset of the fault)
STRUCTURE_FAULTS = [
    ("empty file", b"", "too short", None, 0),
    ("half a header", b"\x01\x00", "too short", None, 0),
    ("not an archive", b"PK\x03\x04" + bytes(30), "version word", None, 2),
    ("unfinished", b"\x00\x01\x00\x01" + b"the entries so far", "unfinished", None, 0),
    ("directory cut", GOOD[:-5], "", None, None),
    ("name with no NUL", GOOD[:DIRECTORY] + b"x" * 13 + GOOD[DIRECTORY + 13:], "", "record 0", DIRECTORY),
    ("empty name", record_changed(GOOD, 1, 0, 0), "", "record 1", DIRECTORY + 18),
    ("flag 2", record_changed(GOOD, 0, 13, 2), "", "record 0", DIRECTORY),
    ("negative size", record_changed(GOOD, 1, 17, 0x80), "", "record 1", DIRECTORY + 18),
    ("sizes that do not add up", record_changed(GOOD, 0, 14, 6), "", None, None),
    ("bytes after the directory", GOOD + b"\0", "", None, None),
]


@pytest.mark.parametrize("case, data, reason, entry, offset", STRUCTURE_FAULTS, ids=[c[0] for c in STRUCTURE_FAULTS])
@pytest.mark.parametrize("how", ["path", "file object"])
def test_structure_fault_raises_bad_archive(tmp_path, case, data, reason, entry, offset, how):
    path = tmp_path / "bad.qar"
    path.write_bytes(data)
    with pytest.raises(quarrin.BadArchive) as raised:
        if how == "path":
            quarrin.Archive(path)
        else:
            quarrin.Archive(io.BytesIO(data))
    error = raised.value
    assert isinstance(error, ValueError)
    message = str(error)
    assert reason in message
    if how == "path":
        assert message.startswith(str(path))
        assert error.filename == str(path)
    if entry is not None:
        assert entry in message
    if offset is not None:
        assert error.offset == offset
    assert f"offset {error.offset}" in message


def test_a_sound_archive_of_the_table_opens():
    with quarrin.Archive(io.BytesIO(GOOD)) as archive:
        assert archive.namelist() == ["one.txt", "two.txt"]
        assert archive.read("two.txt") == b"second"


# Streams that end inside an item: a flag byte with no item after it, half a
# reference, a reference's first byte after literals.
CUT_STREAMS = [b"\xff", b"\x00\x01", b"\x03ab\x05"]


@pytest.mark.parametrize("stream", CUT_STREAMS)
def test_cut_stream_is_bad_in_every_way_to_read_it(tmp_path, stream):
    data = archive_bytes([(b"good.txt", 0, b"fine"), (b"cut.bin", 1, stream)])
    end = 4 + 4 + len(stream)
    path = tmp_path / "cut.qar"
    path.write_bytes(data)
    with quarrin.Archive(path) as archive:
        info = archive.getinfo("cut.bin")
        attempts = {
            "read": lambda: archive.read("cut.bin"),
            "file_size": lambda: info.file_size,
            "open": lambda: archive.open(info).read(),
            "small reads": lambda: (lambda stream: [stream.read(1) for _ in range(40)])(archive.open(info)),
            "extract": lambda: archive.extract("cut.bin", tmp_path / "out"),
        }
        for how, attempt in attempts.items():
            with pytest.raises(quarrin.BadArchive) as raised:
                attempt()
            assert raised.value.entry == "cut.bin", how
            assert raised.value.offset == end, how
            assert f"cut.bin, offset {end}" in str(raised.value), how
        assert archive.testarchive() == "cut.bin"
        assert archive.read("good.txt") == b"fine"
    # The extraction left nothing, under the entry's name or any other.
    assert os.listdir(tmp_path / "out") == []
    with pytest.raises(quarrin.BadArchive):
        quarrin.decompress(stream)


def test_bytes_before_a_cut_come_out_of_a_stream(tmp_path):
    # Literals "ab" and then half a reference: the stream gives "ab" before it fails.
    data = archive_bytes([(b"cut.bin", 1, b"\x03ab\x05")])
    with quarrin.Archive(io.BytesIO(data)) as archive:
        stream = archive.open("cut.bin")
        assert stream.read(2) == b"ab"
        with pytest.raises(quarrin.BadArchive):
            stream.read()


def test_archive_read_from_a_file_object_that_fails(tmp_path):
    # The file object's own exception comes out of every call that reads
    # through it, and the archive still works once the file does.
    class FailingFile(io.BytesIO):
        failing = False

        def read(self, size=-1):
            if self.failing:
                raise OSError(5, "the disk is gone")
            return super().read(size)

    data = archive_bytes([(b"one.txt", 0, b"first"), (b"two.bin", 1, quarrin.compress(b"second" * 50))])
    file = FailingFile(data)
    with quarrin.Archive(file) as archive:
        file.failing = True
        for attempt in (lambda: archive.read("one.txt"), lambda: archive.open("two.bin").read(),
                        lambda: archive.getinfo("two.bin").file_size, archive.testarchive):
            with pytest.raises(OSError, match="the disk is gone"):
                attempt()
        file.failing = False
        assert archive.read("two.bin") == b"second" * 50
    with pytest.raises(OSError, match="the disk is gone"):
        file.failing = True
        quarrin.Archive(file)
