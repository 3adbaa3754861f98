"""Figures for the Python package: how long opening (the scan), reading
every row and to_pandas take, and how much the process grows, for each sheet
named. Prints; asserts nothing.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/rows_bench.py SHEET...
    (build/python/tests/make_sheets DIR writes DIR/big.fcs, 400 000 cells)
"""

import sys
import time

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
    if in_memory:
        try:
            start = time.perf_counter()
            sheet.to_pandas()
            print("  to_pandas     %7.3f s" % (time.perf_counter() - start))
        except ImportError:
            pass
    sheet.close()


for name in sys.argv[1:]:
    measure(name, True)
    measure(name, False)
