#!/usr/bin/python3
"""The Python package's speed on one sheet, for scripts/bench.sh.

    PYTHONPATH=BUILD/python python_speed.py SHEET FCSVIEW

Prints one line: "to_pandas=S csv_read_csv=S rows_cells_per_s=N
frame_mb=M peak_mb=P": the best of three runs of Sheet.to_pandas(), of
`fcsview --to csv SHEET | pandas.read_csv` (index and header as
to_pandas gives them), the cells a second rows() hands over, the frame's
memory and the growth of the process's peak memory while to_pandas ran.
"""
import resource
import subprocess
import sys
import time

import fcsfilter
import pandas


def best(run, times=3):
    out = None
    fastest = float("inf")
    for _ in range(times):
        start = time.perf_counter()
        out = run()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest, out


def main():
    sheet, fcsview = sys.argv[1], sys.argv[2]

    def via_csv():
        csv = subprocess.Popen([fcsview, "--no-progress", "--to", "csv", sheet],
                               stdout=subprocess.PIPE)
        frame = pandas.read_csv(csv.stdout, index_col=0)
        csv.wait()
        return frame

    def cells():
        with fcsfilter.open(sheet) as s:
            return sum(len(row) for row in s.rows())

    peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with fcsfilter.open(sheet) as s:
        to_pandas, frame = best(s.to_pandas)
    peak_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    csv_time, _ = best(via_csv)
    rows_time, count = best(cells)
    frame_mb = frame.memory_usage(deep=True).sum() / 2**20
    print(f"to_pandas={to_pandas:.4f} csv_read_csv={csv_time:.4f} "
          f"rows_cells_per_s={count / rows_time:.0f} frame_mb={frame_mb:.1f} "
          f"peak_mb={(peak_after - peak_before) / 1024:.1f}")


if __name__ == "__main__":
    main()
