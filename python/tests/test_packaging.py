"""The package as Python users get it: a wheel built offline that works in
a fresh virtual environment, its metadata and type information, and an
ImportError that says which interpreter the extension is for."""

import importlib.util
import os
import pathlib
import platform
import shutil
import subprocess
import sys

import pytest

import fcsfilter

from conftest import PACKAGE_BUILD_DIR, SOURCE_DIR

TYPED_USE = pathlib.Path(__file__).with_name("typed_use.py")


def test_the_public_names_and_errors():
    names = {}
    exec("from fcsfilter import *", names)
    assert "open" not in names and names["read_sheet"] is fcsfilter.read_sheet
    assert all(hasattr(fcsfilter, n) for n in fcsfilter.__all__)
    assert callable(fcsfilter.open)  # still there by its full name
    for error in (fcsfilter.FormatError, fcsfilter.DamagedSheetError):
        assert issubclass(error, fcsfilter.Error) and issubclass(error, ValueError)
    assert issubclass(fcsfilter.CellLimitError, fcsfilter.Error)
    # help() tells of the ways in, the checker and the rescue.
    import pydoc
    text = pydoc.render_doc(fcsfilter, renderer=pydoc.plaintext)
    for said in ("read_sheet(source)", "check() gives the checker's record", "read rescued",
                 "rescue=False", "DamagedSheetError are also ValueError", "usecols"):
        assert said in text, said


def test_the_import_error_names_the_interpreter_the_extension_is_for(tmp_path):
    package = tmp_path / "fcsfilter"
    shutil.copytree(pathlib.Path(fcsfilter.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    (extension,) = package.glob("_core*.so")
    extension.rename(package / "_core.cpython-399-x86_64-linux-gnu.so")
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    run = subprocess.run([sys.executable, "-c", "import fcsfilter"], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 1
    message = run.stderr.strip().splitlines()[-1]
    assert message.startswith("ImportError: fcsfilter: the extension was built for "
                              "CPython 3.99 (x86_64-linux-gnu), and this is CPython %s (%s)"
                              % (platform.python_version(), sys.executable)), message


# pandas as Debian has it carries no type information: its frames are Any,
# as a program using it says in its own configuration.
MYPY_CONFIG = "[mypy]\n[mypy-pandas,pandas.*]\nignore_missing_imports = True\n"


def run_mypy(tmp_path, script):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (Debian: mypy)")
    config = tmp_path / "mypy.ini"
    config.write_text(MYPY_CONFIG)
    env = dict(os.environ, MYPYPATH=str(PACKAGE_BUILD_DIR))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--config-file", str(config), str(script)],
                          env=env, capture_output=True, text=True, cwd=tmp_path)


def test_the_typed_use_checks_against_the_stubs(tmp_path):
    run = run_mypy(tmp_path, TYPED_USE)
    assert run.returncode == 0, run.stdout + run.stderr


def test_mypy_catches_a_mistyped_key_and_a_positional_option(tmp_path):
    script = tmp_path / "typo.py"
    script.write_text(
        "import fcsfilter\n"
        "print(fcsfilter.check('budget.SS')['stauts'])\n"
        "fcsfilter.open('budget.SS', True)\n"
        "fcsfilter.read_sheet('budget.SS', header='0')\n")
    run = run_mypy(tmp_path, script)
    assert run.returncode == 1
    errors = [line for line in run.stdout.splitlines() if ": error: " in line]
    assert len(errors) == 3, run.stdout
    assert 'TypedDict "CheckReport" has no key "stauts"' in errors[0]
    assert errors[1].startswith("typo.py:3:") and errors[2].startswith("typo.py:4:")


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel, built offline from python/ with the interpreter of the tests."""
    if importlib.util.find_spec("build") is None:
        pytest.skip("the build module is not installed (Debian: python3-build)")
    work = tmp_path_factory.mktemp("wheel")
    env = dict(os.environ, FCSFILTER_BUILD_DIR=str(work / "build"))
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                    "--outdir", str(work / "dist"), str(SOURCE_DIR / "python")],
                   env=env, check=True, capture_output=True)
    (made,) = (work / "dist").glob("fcsfilter-*.whl")
    return made


def test_the_wheel_works_in_a_fresh_virtual_environment(wheel, budget, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", str(wheel)],
                   check=True)
    # Nothing of the build tree or the system's packages in reach.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    script = (
        "import importlib.metadata as m, fcsfilter\n"
        "print(m.version('fcsfilter'), fcsfilter.__version__, m.metadata('fcsfilter')['License'])\n"
        "print(fcsfilter.__file__)\n"
        "with fcsfilter.open(%r) as sheet:\n"
        "    print(next(sheet.rows(rows=1)))\n" % str(budget))
    out = subprocess.run([python, "-c", script], cwd=tmp_path, env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    assert out[0] == "%s %s MIT" % (fcsfilter.__version__, fcsfilter.__version__)
    assert out[1].startswith(str(venv) + "/")
    assert out[2] == "(Label('Rent'), 850.0, 850.0, 850.0, 2550.0, 'due on the 1st')"

    used = subprocess.run([python, str(TYPED_USE), str(budget)], cwd=tmp_path, env=env,
                          check=True, capture_output=True, text=True)
    assert used.stdout == "850 61.4 23.5 312.8 0 1247.7 0.05 4\n"
    # The installed wheel carries its type information (py.typed, stubs).
    if importlib.util.find_spec("mypy") is not None:
        run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                              "--python-executable", python, str(TYPED_USE)],
                             cwd=tmp_path, env=env, capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr
