"""`cmake --install` puts the package into <prefix>/lib/python3/dist-packages,
where Debian's interpreter imports it without the build tree."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("QUARRIN_BUILD_DIR")


@pytest.mark.skipif(BUILD is None, reason="run by ctest, which names the build folder")
def test_installed_package_imports_and_works(tmp_path):
    prefix = tmp_path / "prefix"
    installed = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "python"],
                               capture_output=True, text=True, check=False)
    assert installed.returncode == 0, installed.stderr
    package = prefix / "lib" / "python3" / "dist-packages" / "quarrin"
    names = sorted(os.listdir(package))
    assert names[:3] == ["__init__.py", "__init__.pyi", "__main__.py"] and names[4:] == ["py.typed"]
    assert names[3].startswith("_quarrin.cpython-") and names[3].endswith(".so")
    script = ("import quarrin, sys\n"
              "assert quarrin.__file__.startswith(sys.argv[1]), quarrin.__file__\n"
              "data = b'installed ' * 100\n"
              "assert quarrin.decompress(quarrin.compress(data)) == data\n"
              "print(quarrin.__version__)\n")
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(package.parent)
    ran = subprocess.run([sys.executable, "-c", script, str(package.parent)], env=environment, cwd=tmp_path,
                         capture_output=True, text=True, check=False)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip().startswith("2.")
