"""Python threads: one archive read by many at once, archives written and
streams compressed side by side, and calls that wait on a file without the
GIL, so that other threads run meanwhile."""

import io
import os
import threading
from concurrent.futures import ThreadPoolExecutor

import quarrin

THREADS = 8


def test_threads_read_one_archive_at_once(tmp_path, quarrin_archive, inputs):
    _, contents = inputs
    path = quarrin_archive("-1")
    with open(path, "rb") as raw:
        in_memory = io.BytesIO(raw.read())
    for source in (path, in_memory):
        with quarrin.Archive(source) as archive:
            def read_every_way(turn):
                name = sorted(contents)[turn % len(contents)]
                with archive.open(name) as stream:
                    streamed = stream.read()
                folder = tmp_path / f"out{turn}"
                archive.extract(name, folder)
                return (archive.read(name), streamed, (folder / name).read_bytes(),
                        archive.testarchive()) == (contents[name],) * 3 + (None,)

            with ThreadPoolExecutor(THREADS) as pool:
                assert all(pool.map(read_every_way, range(4 * THREADS)))


def test_threads_write_archives_and_compress_side_by_side(inputs):
    folder, contents = inputs

    def archive_of_inputs(threads):
        buffer = io.BytesIO()
        with quarrin.Archive(buffer, "w", threshold=1, threads=threads) as archive:
            for name in sorted(contents):
                archive.write(folder / name)
        return buffer.getvalue()

    expected = archive_of_inputs(1)
    text = contents["f_text.txt"]
    stream = quarrin.compress(text, threads=1)
    with ThreadPoolExecutor(THREADS) as pool:
        archives = list(pool.map(archive_of_inputs, [1, 2, 8] * 3))
        streams = list(pool.map(lambda threads: quarrin.compress(text, threads=threads), [1, 2, 8] * 3))
        decoded = list(pool.map(quarrin.decompress, streams))
    assert archives == [expected] * len(archives)
    assert streams == [stream] * len(streams)
    assert decoded == [text] * len(decoded)


def wait_for_fifo_peer(tmp_path, call, peer):
    """Runs `call(fifo)` on a thread, which blocks in the library opening the
    FIFO until `peer(fifo)`, run on this thread, opens its other end: this
    thread runs only if the call waits without the GIL (otherwise the test
    hangs until ctest stops it)."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    outcome = []

    def run():
        try:
            outcome.append(call(fifo))
        except (OSError, ValueError) as error:
            outcome.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    peer(fifo)
    thread.join()
    return outcome


def test_writer_waits_for_its_file_without_the_gil(tmp_path):
    got = []

    def read_it(fifo):
        with open(fifo, "rb") as end:
            got.append(end.read())

    def write_archive(fifo):
        archive = quarrin.Archive(fifo, "w")
        archive.writestr("a.txt", b"through a pipe")
        archive._abandon()

    outcome = wait_for_fifo_peer(tmp_path, write_archive, read_it)
    assert outcome == [None]
    assert got == [bytes([0, 1, 0, 1]) + b"through a pipe"]


def test_reader_waits_for_its_file_without_the_gil(tmp_path):
    def write_it(fifo):
        # The reader gives up on a pipe it cannot seek, maybe before this writes.
        try:
            with open(fifo, "wb") as end:
                end.write(b"not an archive that can be read through a pipe")
        except BrokenPipeError:
            pass

    outcome = wait_for_fifo_peer(tmp_path, quarrin.Archive, write_it)
    assert len(outcome) == 1 and isinstance(outcome[0], (OSError, ValueError))
