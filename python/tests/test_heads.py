"""A source told by its header before the rest is read: a device or a
stream of no sheet is checked at its header, and a file larger than any
sheet with its header is refused without reading it."""

import errno
import os
import subprocess
import sys

import pytest

import fcsfilter

from conftest import PACKAGE_BUILD_DIR

# The farthest the filter reads at all, and the padding a sheet may have.
_MOST = (1 << 31) - 1 + 512 + (1 << 20)


def _limited(script):
    """Runs the script in a child with 1 GiB of address space and a minute:
    a source read on past its header would run out."""
    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    env = dict(os.environ, PYTHONPATH=str(PACKAGE_BUILD_DIR))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         timeout=60, preexec_fn=limit)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def test_an_endless_device_is_checked_at_its_header():
    out = _limited(
        "import fcsfilter\n"
        "for source in ('/dev/zero', open('/dev/zero', 'rb')):\n"
        "    print(fcsfilter.check(source)['status'])\n")
    assert out == ["not-a-sheet", "not-a-sheet"]


def test_a_file_larger_than_any_sheet_with_its_header_is_refused(budget, tmp_path):
    path = tmp_path / "huge.SS"
    path.write_bytes(budget.read_bytes())
    os.truncate(path, _MOST + 1)
    for attempt in (fcsfilter.check, fcsfilter.open):
        with pytest.raises(OSError) as caught:
            attempt(path)
        assert caught.value.errno == errno.EFBIG
        assert caught.value.strerror == ("the file holds %d bytes, more than any sheet with its "
                                         "header (%d at most)" % (_MOST + 1, _MOST))
