"""Shared fixtures: the sample sheets of examples/ and the sheets that
make_sheets (built beside the package, python/tests/make_sheets in the build
tree, or named by FCSFILTER_MAKE_SHEETS) writes.

Run from the source tree with the built package on the path:
    PYTHONPATH=build/python /usr/bin/python3 -m pytest python/tests
"""

import os
import pathlib
import subprocess

import pytest

try:
    import fcsfilter
except ImportError as e:  # pragma: no cover - a setup mistake, said plainly
    raise pytest.UsageError(
        "fcsfilter cannot be imported (%s): put the built package on the path, "
        "PYTHONPATH=build/python" % e)

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE_DIR / "examples"
# The build tree the package was imported from (build/python/fcsfilter).
PACKAGE_BUILD_DIR = pathlib.Path(fcsfilter.__file__).resolve().parents[1]


@pytest.fixture(scope="session")
def sheets(tmp_path_factory):
    """The folder of the sheets make_sheets writes."""
    tool = os.environ.get("FCSFILTER_MAKE_SHEETS") or PACKAGE_BUILD_DIR / "tests" / "make_sheets"
    if not pathlib.Path(tool).exists():
        pytest.fail("make_sheets is not built (%s); set FCSFILTER_MAKE_SHEETS" % tool)
    folder = tmp_path_factory.mktemp("sheets")
    subprocess.run([str(tool), str(folder)], check=True)
    return folder


@pytest.fixture
def budget():
    return EXAMPLES / "budget.SS"
