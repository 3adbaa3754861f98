"""What a big sheet costs: the interpreter lock given up while the filter
reads, memory that does not grow with the rows read, the cell limit; and
the package as cmake --install leaves it."""

import gc
import os
import signal
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

import fcsfilter

from conftest import PACKAGE_BUILD_DIR


def test_another_thread_runs_while_the_filter_reads(sheets, monkeypatch):
    # Opening scans the whole sheet in one call into the extension (from
    # disk, which takes longer). Holding the lock through it would stop the
    # other thread dead for that time.
    monkeypatch.setattr(fcsfilter, "_IN_MEMORY_UP_TO", 0)
    stamps = []
    stop = threading.Event()

    def spin():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 100 == 0:
                stamps.append(time.monotonic())

    thread = threading.Thread(target=spin)
    thread.start()
    try:
        time.sleep(0.02)
        start = time.monotonic()
        fcsfilter.open(sheets / "big.fcs").close()
        end = time.monotonic()
    finally:
        stop.set()
        thread.join()
    margin = (end - start) / 5
    inside = [s for s in stamps if start + margin < s < end - margin]
    assert inside, "no progress in %.3f s of reading" % (end - start)


def test_threads_share_a_sheet_and_close_stops_them(sheets):
    # Walks of one sheet from several threads take turns on its stream; a
    # close from another thread ends them with ValueError, never a crash.
    sheet = fcsfilter.open(sheets / "big.fcs")
    counts, errors = [], []

    def walk(first_col):
        try:
            counts.append(sum(1 for _ in sheet.rows(columns=(first_col, 19))))
            for _ in range(100):
                for _ in sheet.rows():
                    pass
        except ValueError as e:
            errors.append(str(e))

    threads = [threading.Thread(target=walk, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    while len(counts) < 4 and any(t.is_alive() for t in threads):
        time.sleep(0.01)
    sheet.close()
    for t in threads:
        t.join()
    assert counts == [20001] * 4
    assert errors == ["I/O operation on a closed sheet"] * 4


def _rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_memory_stays_flat_while_iterating(sheets, monkeypatch):
    # From disk, so that nothing the size of the file is held either. The
    # 20001 rows kept as Python objects would take some 13 MB. The first
    # rows fill the interpreter's free lists; from then on nothing grows.
    monkeypatch.setattr(fcsfilter, "_IN_MEMORY_UP_TO", 0)
    with fcsfilter.open(sheets / "big.fcs") as sheet:
        rows = sheet.rows()
        before = _rss()
        most = before
        tracemalloc.start()
        try:
            for count, row in enumerate(rows, 1):
                if count == 5000:
                    settled, _ = tracemalloc.get_traced_memory()
                    tracemalloc.reset_peak()
                if count % 500 == 0:
                    most = max(most, _rss())
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    assert count == 20001
    assert peak - settled < 64 << 10, "Python objects grew by %d bytes" % (peak - settled)
    assert most - before < 4 << 20, "the process grew by %d bytes" % (most - before)


def test_the_cell_limit_stops_a_huge_scan(sheets):
    # A header can declare 32768 x 32768 cells while the file holds one.
    with pytest.raises(fcsfilter.CellLimitError, match="cell limit of 10000000 cells, at row 305 "):
        fcsfilter.open(sheets / "huge.fcs")
    with pytest.raises(fcsfilter.CellLimitError,
                       match=r"^stopped at the cell limit of 1000 cells, at row 50 of a sheet of 20 "
                             r"columns; raise the limit with max_cells=N$"):
        fcsfilter.open(sheets / "big.fcs", max_cells=1000)
    with fcsfilter.open(sheets / "big.fcs", max_cells=None) as sheet:
        assert sheet.last_row == 20000


def test_ctrl_c_stops_a_long_scan(sheets):
    # Without a limit the scan of huge.fcs visits a billion cells; the
    # interpreter must still see the signal.
    script = "import fcsfilter; fcsfilter.open(%r, max_cells=None)" % str(sheets / "huge.fcs")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_BUILD_DIR))
    child = subprocess.Popen([sys.executable, "-c", script], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(1)
        assert child.poll() is None, child.communicate()
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=10)
    finally:
        child.kill()
    assert "KeyboardInterrupt" in err


def test_cmake_install_gives_a_working_package(budget, tmp_path):
    build = PACKAGE_BUILD_DIR.parent
    if not (build / "CMakeCache.txt").exists():
        pytest.skip("the package was not imported from a build tree")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                   check=True, capture_output=True)
    packages = [p.parent for p in prefix.glob("lib/**/fcsfilter/__init__.py")]
    assert len(packages) == 1
    script = (
        "import fcsfilter\n"
        "print(fcsfilter.__file__)\n"
        "print(fcsfilter.open(%r).to_pandas().shape)\n"
        "print(sorted({l.split()[-1] for l in open('/proc/self/maps') if 'libfcs' in l}))\n"
        % str(budget))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(packages[0].parent)
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    assert out[0] == str(packages[0] / "__init__.py")
    assert out[1] == "(10, 5)"
    # The extension carries the filter and the host: it loads no library of ours.
    assert out[2] == "[]", "the installed package loads %s" % out[2]


@pytest.fixture
def switching_gc():
    """Collections at almost every allocation, each running Python code, so
    that a thread that allocates may give way to another there (as a
    finalizer of other code's garbage makes it)."""
    threshold = gc.get_threshold()
    def callback(phase, info):
        time.sleep(0)
    gc.set_threshold(5)
    gc.callbacks.append(callback)
    yield
    gc.callbacks.remove(callback)
    gc.set_threshold(*threshold)


def test_one_rows_iterator_from_several_threads(sheets, switching_gc):
    # While one thread reads the next batch or builds a row, the others'
    # next() raises ValueError as a generator's does; every row still comes
    # out once, whole.
    with fcsfilter.open(sheets / "big.fcs") as sheet:
        expected = list(sheet.rows(rows=(0, 5000)))
        rows = sheet.rows(rows=(0, 5000))
        got, errors = [], set()

        def take():
            while True:
                try:
                    got.append(next(rows))
                except StopIteration:
                    return
                except ValueError as e:
                    errors.add(str(e))
                    time.sleep(0.001)  # let the reading thread go on

        threads = [threading.Thread(target=take) for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert sorted(got, key=lambda row: row[0] or "") == sorted(expected, key=lambda row: row[0] or "")
    assert errors <= {"generator already executing"}


def _limited(script, tmp_path):
    """Runs the script in a child with 2 GiB of address space and a minute:
    a source read without limits would take the machine's memory."""
    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    env = dict(os.environ, PYTHONPATH=str(PACKAGE_BUILD_DIR), TMPDIR=str(tmp_path))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         timeout=60, preexec_fn=limit)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def test_an_endless_device_is_refused_at_its_header(tmp_path):
    out = _limited(
        "import fcsfilter\n"
        "print(fcsfilter.identify('/dev/zero'))\n"
        "print(fcsfilter.identify(open('/dev/zero', 'rb')))\n"
        "for source in ('/dev/zero', open('/dev/zero', 'rb')):\n"
        "    try:\n"
        "        fcsfilter.open(source)\n"
        "    except fcsfilter.FormatError:\n"
        "        print('FormatError')\n", tmp_path)
    assert out == ["False", "False", "FormatError", "FormatError"]


def test_a_stream_is_read_up_to_256_mib(budget, tmp_path):
    # A sheet's header followed by zeros without end: from a fifo and from
    # a file object, refused at 256 MiB as fcsview refuses it.
    fifo = tmp_path / "endless.fifo"
    os.mkfifo(fifo)
    out = _limited(
        "import errno, fcsfilter, io, threading\n"
        "head = open(%r, 'rb').read()\n"
        "class Endless(io.RawIOBase):\n"
        "    sent = 0\n"
        "    def readable(self):\n"
        "        return True\n"
        "    def readinto(self, b):\n"
        "        n = min(len(b), len(head) - self.sent) if self.sent < len(head) else len(b)\n"
        "        b[:n] = head[self.sent:self.sent + n] if self.sent < len(head) else bytes(n)\n"
        "        self.sent += n\n"
        "        return n\n"
        "def feed():\n"
        "    try:\n"
        "        with open(%r, 'wb') as f:\n"
        "            f.write(head)\n"
        "            while True:\n"
        "                f.write(bytes(1 << 20))\n"
        "    except BrokenPipeError:\n"
        "        pass\n"
        "threading.Thread(target=feed, daemon=True).start()\n"
        "for source in (%r, io.BufferedReader(Endless())):\n"
        "    try:\n"
        "        fcsfilter.open(source)\n"
        "    except OSError as e:\n"
        "        print(e.errno == errno.EFBIG, e.strerror)\n" % (str(budget), str(fifo), str(fifo)),
        tmp_path)
    limit = ("True more than 256 MiB, the most read from standard input, a fifo or a device; "
             "save it to a file and name that")
    assert out == [limit, limit]
    assert not list(tmp_path.glob("fcsview-*")), "the spooled input is left behind"
