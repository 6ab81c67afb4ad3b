"""The README's Python script, run as it is written there, from a folder
that holds the examples as the source folder does."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from conftest import run_quarrin

README = Path(os.environ.get("QUARRIN_README", Path(__file__).parents[2] / "README.md"))
EXAMPLES = Path(os.environ.get("QUARRIN_EXAMPLES", Path(__file__).parents[2] / "examples"))


def test_readme_script_runs_as_written(tmp_path):
    section = README.read_text(encoding="utf-8").split("## In Python\n", 1)[1].split("\n## ", 1)[0]
    script, printed = re.findall(r"^```(?:python)?\n(.*?)^```$", section, re.S | re.M)[:2]
    (tmp_path / "example.py").write_text(script, encoding="utf-8")
    (tmp_path / "examples").mkdir()
    for example in EXAMPLES.glob("*.txt"):
        shutil.copy(example, tmp_path / "examples")
    ran = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True, check=False)
    assert (ran.returncode, ran.stderr) == (0, "")
    assert ran.stdout == printed
    # The archive is Quarrin's, and the files come back whole.
    assert run_quarrin(tmp_path / "examples" / "*.txt", tmp_path / "quarrin.qar", "-100", cwd=tmp_path).returncode == 0
    assert (tmp_path / "ex.qar").read_bytes() == (tmp_path / "quarrin.qar").read_bytes()
    for example in EXAMPLES.glob("*.txt"):
        assert (tmp_path / "restored" / example.name).read_bytes() == example.read_bytes()
