#!/usr/bin/python3
"""Checks that a tool's CSV holds ROWS lines of COLS fields each (a sheet
break or empty lines at the end are allowed), so that no tool is timed
doing nothing. Prints nothing and exits 0 when it does.

    check_csv.py FILE.csv ROWS COLS
"""
import csv
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    path, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        lines = [r for r in csv.reader(f)]
    while lines and all(not field.strip("\f") for field in lines[-1]):
        lines.pop()
    bad = [i for i, r in enumerate(lines) if len(r) != cols]
    if len(lines) != rows or bad:
        first = bad[0] if bad else None
        sys.exit(f"{path}: {len(lines)} rows (expected {rows}), "
                 f"{len(bad)} rows not of {cols} fields"
                 + (f", e.g. line {first + 1} with {len(lines[first])}" if bad else ""))


if __name__ == "__main__":
    main()
