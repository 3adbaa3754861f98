#!/usr/bin/python3
"""Writes the cells of bench_make_sheet's CELLS.tsv as a .xls (BIFF8) with
xlwt, for the peers that read that format instead of ours.

    write_xls.py CELLS.tsv OUT.xls
"""
import sys

import xlwt


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    book = xlwt.Workbook()
    sheet = book.add_sheet("sheet", cell_overwrite_ok=False)
    with open(sys.argv[1]) as cells:
        for line in cells:
            row, col, kind, value = line.rstrip("\n").split("\t", 3)
            sheet.write(int(row), int(col), float(value) if kind == "n" else value)
    book.save(sys.argv[2])


if __name__ == "__main__":
    main()
