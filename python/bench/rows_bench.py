"""Figures for the Python package: how long opening (the scan), reading
every row and to_pandas take, and how much the process grows, for each sheet
named. Prints; asserts nothing.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/rows_bench.py \
        [--fcsview build/tools/fcsview/fcsview] SHEET...
    (build/python/tests/make_sheets DIR writes DIR/big.fcs, 400 000 cells)

With --fcsview, to_pandas (and open + to_pandas, and read_sheet, which
opens too) is put beside its peer, `fcsview --to csv | pandas.read_csv`, on
the same sheet (the best of three runs each), and its
peak of traced memory (numpy's arrays included) beside the frame's size.
"""

import io
import subprocess
import sys
import time
import tracemalloc

import fcsfilter


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def measure(path, in_memory):
    fcsfilter._IN_MEMORY_UP_TO = 64 << 20 if in_memory else -1
    start = time.perf_counter()
    sheet = fcsfilter.open(path)
    opened = time.perf_counter()
    before = rss()
    most = before
    rows = 0
    for rows, _ in enumerate(sheet, 1):
        if rows % 1000 == 0:
            most = max(most, rss())
    read = time.perf_counter()
    cells = rows * len(sheet.columns)
    where = "memory" if in_memory else "disk"
    print("%s (%s): %d rows x %d columns" % (path, where, rows, len(sheet.columns)))
    print("  open (scan)   %7.3f s  %5.1f M cells/s" % (opened - start, cells / (opened - start) / 1e6))
    print("  every row     %7.3f s  %5.1f M values/s, the process grew %.1f MB while reading"
          % (read - opened, cells / (read - opened) / 1e6, (most - before) / 1e6))
    if in_memory and pandas is not None:
        taken = best(sheet.to_pandas)
        print("  to_pandas     %7.3f s  %5.1f M values/s" % (taken, cells / taken / 1e6))
        tracemalloc.start()
        frame = sheet.to_pandas()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        size = frame.memory_usage(deep=True).sum()
        print("  to_pandas memory: peak %.1f MB for a frame of %.1f MB (%.2fx)"
              % (peak / 1e6, size / 1e6, peak / size))
        if fcsview is not None:
            def peer():
                csv = subprocess.run([fcsview, "--no-progress", "--to", "csv", path],
                                     capture_output=True, check=True).stdout
                return pandas.read_csv(io.BytesIO(csv), index_col=0)
            theirs = best(peer)
            print("  fcsview --to csv | pandas.read_csv %7.3f s: to_pandas %.2fx as fast"
                  % (theirs, theirs / taken))
            opened = best(lambda: fcsfilter.open(path).to_pandas())
            print("  open + to_pandas %7.3f s: %.2fx as fast as the peer" % (opened, theirs / opened))
            whole = best(lambda: fcsfilter.read_sheet(path))
            print("  read_sheet       %7.3f s: %.2fx as fast as the peer" % (whole, theirs / whole))
    sheet.close()


def best(run, times=3):
    taken = []
    for _ in range(times):
        start = time.perf_counter()
        run()
        taken.append(time.perf_counter() - start)
    return min(taken)


try:
    import pandas
except ImportError:
    pandas = None
args = sys.argv[1:]
fcsview = None
if args[:1] == ["--fcsview"]:
    fcsview, args = args[1], args[2:]
for name in args:
    measure(name, True)
    measure(name, False)
