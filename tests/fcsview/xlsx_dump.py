"""Prints a workbook's first sheet as JSON for the fcsview tests: its extent,
each cell that holds a value (value, Python type, number format, bold) and
the column widths. Dates and times are given in ISO 8601."""
import datetime
import json
import sys

import openpyxl


def plain(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    return value


def main(path):
    sheet = openpyxl.load_workbook(path).worksheets[0]
    cells = {}
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            cells[cell.coordinate] = {
                "value": plain(cell.value),
                "type": type(cell.value).__name__,
                "format": cell.number_format,
                "bold": bool(cell.font.b),
            }
    widths = {letter: dim.width for letter, dim in sheet.column_dimensions.items()}
    json.dump({"max_row": sheet.max_row, "max_column": sheet.max_column,
               "cells": cells, "widths": widths}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
