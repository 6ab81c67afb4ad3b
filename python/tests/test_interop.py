"""Archives made by Quarrin read in Python, and archives written in Python
byte for byte Quarrin's and sound for unquarrin."""

import io

import pytest

import quarrin
from conftest import run_quarrin, run_unquarrin

# Quarrin's third argument, and the threshold that Archive takes for it.
THRESHOLDS = [("-1", 1), ("-100", 100), ("-0", 0), ("-4999", 4999), ("--5", -5)]


@pytest.mark.parametrize("argument, threshold", THRESHOLDS)
def test_quarrins_archive_reads_whole(quarrin_archive, inputs, argument, threshold):
    _, contents = inputs
    path = quarrin_archive(argument)
    with quarrin.Archive(path) as archive:
        assert archive.namelist() == sorted(contents)
        position = 4
        for info in archive.infolist():
            data = contents[info.filename]
            compressed = 0 < (threshold & 0xFFFFFFFF) < len(data)
            assert info.compress_type == (quarrin.LZSS if compressed else quarrin.STORED), info.filename
            assert info.raw_name == info.filename.encode()
            assert info.header_offset == position
            position += info.compress_size
            assert info.file_size == len(data)
            assert archive.read(info) == data
            with archive.open(info.filename) as stream:
                assert stream.read() == data
        assert archive.testarchive() is None


@pytest.mark.parametrize("argument, threshold", THRESHOLDS)
@pytest.mark.parametrize("threads", [1, 2, 8])
def test_written_archive_is_quarrins(tmp_path, quarrin_archive, inputs, argument, threshold, threads):
    folder, contents = inputs
    expected = quarrin_archive(argument).read_bytes()
    by_path = tmp_path / "python.qar"
    with quarrin.Archive(by_path, "w", threshold=threshold, threads=threads) as archive:
        for name in sorted(contents):
            archive.write(folder / name)
    assert by_path.read_bytes() == expected
    # The same entries from memory, into a file object.
    buffer = io.BytesIO()
    with quarrin.Archive(buffer, "w", threshold=threshold, threads=threads) as archive:
        for name in sorted(contents):
            archive.writestr(name, contents[name])
    assert buffer.getvalue() == expected


def test_unquarrin_finds_pythons_archive_sound(tmp_path, inputs):
    folder, contents = inputs
    path = tmp_path / "python.qar"
    with quarrin.Archive(path, "w", threshold=1) as archive:
        for name in sorted(contents):
            archive.write(folder / name)
    tested = run_unquarrin("-t", path)
    assert tested.returncode == 0, tested.stderr
    assert tested.stdout.endswith(f"{path}: sound, {len(contents)} entries\n".encode())
    out = tmp_path / "out"
    assert run_unquarrin("-q", "-d", out, path).returncode == 0
    for name, data in contents.items():
        assert (out / name).read_bytes() == data


def test_compress_gives_the_stream_of_an_archives_first_entry(quarrin_archive, inputs):
    _, contents = inputs
    with quarrin.Archive(quarrin_archive("-1")) as archive:
        first = next(info for info in archive.infolist() if info.compress_type == quarrin.LZSS)
        with open(archive.filename, "rb") as raw:
            raw.seek(first.header_offset)
            stream = raw.read(first.compress_size)
    data = contents[first.filename]
    for threads in (1, 2, 8):
        assert quarrin.compress(data, threads=threads) == stream
    assert quarrin.decompress(stream) == data


@pytest.mark.parametrize("data", [b"", b"a", b"abcabcabc" * 1000, bytes(range(256)) * 40, bytearray(b"xyz" * 99)])
def test_compress_and_decompress_round_trip(data):
    assert quarrin.decompress(quarrin.compress(data, threads=2)) == data
    assert quarrin.decompress(memoryview(quarrin.compress(data))) == data


def test_buffers_that_are_not_contiguous_are_refused():
    for call in (quarrin.compress, quarrin.decompress):
        with pytest.raises(ValueError, match="contiguous"):
            call(memoryview(b"abcdef")[::2])
    with pytest.raises(TypeError):
        quarrin.compress("a str is not bytes")


def test_archive_of_no_entries(tmp_path):
    # Quarrin that matches nothing leaves the provisional header alone, which
    # reads as unfinished, as unquarrin -t reports it; a writer closed with no
    # entry writes an archive of none.
    (tmp_path / "empty").mkdir()
    path = tmp_path / "none.qar"
    assert run_quarrin(tmp_path / "empty" / "*", path, cwd=tmp_path).returncode == 0
    with pytest.raises(quarrin.BadArchive, match="unfinished"):
        quarrin.Archive(path)
    with quarrin.Archive(tmp_path / "python.qar", "w"):
        pass
    assert (tmp_path / "python.qar").read_bytes() == bytes([0, 0, 0, 1])
    with quarrin.Archive(tmp_path / "python.qar") as archive:
        assert archive.namelist() == []
        assert archive.testarchive() is None
