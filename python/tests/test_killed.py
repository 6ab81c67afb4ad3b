"""What Quarrin leaves when it is killed by SIGKILL right after a write to
the archive, or right after it changes the archive's length: the finished
archive byte for byte, or one the module refuses as unfinished, by path and
by file object alike, as unquarrin -t calls it."""

import io
import os
import signal
import subprocess

import pytest

import quarrin
from conftest import QUARRIN, run_unquarrin

FAULT_INTERPOSER = os.environ.get("QUARRIN_FAULT_INTERPOSER", "")

pytestmark = pytest.mark.skipif(not FAULT_INTERPOSER,
                                reason="the fault interposer needs Linux's C library and a build without sanitizers")


def run_quarrin_under_fault(folder, threshold, call, at, log):
    """Quarrin on every file of `folder` into out.qar beside it; with `at`
    above 0, killed right after the at-th `call` on the archive."""
    environment = dict(os.environ, LD_PRELOAD=FAULT_INTERPOSER, QUARRIN_FAULT_CALL=call,
                       QUARRIN_FAULT_AT=str(at), QUARRIN_FAULT_MODE="kill",
                       QUARRIN_FAULT_FILE="out.qar", QUARRIN_FAULT_LOG=str(log))
    arguments = [QUARRIN, str(folder / "*"), "out.qar", *([threshold] if threshold else [])]
    return subprocess.run(arguments, cwd=folder.parent, env=environment, capture_output=True, check=False)


def calls_counted(log):
    return int(next(line for line in log.read_text().splitlines() if line.startswith("calls "))[len("calls "):])


@pytest.mark.parametrize("threshold", [None, "-1"], ids=["stored", "compressed"])
@pytest.mark.parametrize("call", ["write", "truncate"])
def test_a_killed_run_leaves_the_finished_archive_or_an_unfinished_one(tmp_path, inputs, threshold, call):
    folder, contents = inputs
    log = tmp_path / "count.log"
    assert run_quarrin_under_fault(folder, threshold, call, 0, log).returncode == 0
    archive = tmp_path / "out.qar"
    finished = archive.read_bytes()
    calls = calls_counted(log)
    assert calls >= 1
    for n in range(1, calls + 1):
        killed = run_quarrin_under_fault(folder, threshold, call, n, tmp_path / f"killed{n}.log")
        assert killed.returncode == -signal.SIGKILL, n
        left = archive.read_bytes()
        if left == finished:
            with quarrin.Archive(archive) as whole:
                assert whole.testarchive() is None
                assert {name: whole.read(name) for name in whole.namelist()} == contents
            continue
        for source in (archive, io.BytesIO(left)):
            with pytest.raises(quarrin.BadArchive, match="unfinished"):
                quarrin.Archive(source)
        tested = run_unquarrin("-t", archive)
        assert tested.returncode == 1 and b"unfinished" in tested.stderr, n
