"""A program that uses the package with type hints, which mypy --strict
checks against the package's stubs (test_packaging.py). Run, it prints the
sample's numbers of January (not its dates or times), after checking its
structure; quarter() is checked, not run (it needs pandas)."""

import sys
from typing import Iterator, Optional

import fcsfilter


def january(path: str) -> Iterator[float]:
    with fcsfilter.open(path, strict=True, encoding="cp437", max_cells=None) as sheet:
        labels: list[Optional[str]] = [c.label for c in sheet.columns]
        assert labels[1] == "Jan 1995"
        for row in sheet.rows(rows=(1, None), columns=range(1, 2)):
            value = row[0]
            if isinstance(value, float):  # not a date, a time, a text or empty
                yield value


def quarter(path: str) -> float:
    frame = fcsfilter.read_sheet(path, header=0, index_col="Notes", usecols=[4, 5], nrows=6)
    return float(frame["Quarter"].sum())


def main() -> int:
    path = sys.argv[1]
    if not fcsfilter.identify(path):
        return 1
    report: fcsfilter.CheckReport = fcsfilter.check(path)
    faults: list[fcsfilter.Fault] = report["faults"]
    if report["status"] != "ok" or faults or report["cellsAffected"]:
        return 4
    try:
        print(" ".join("%g" % v for v in january(path)))
    except fcsfilter.DamagedSheetError as e:
        print(e, file=sys.stderr)
        return 4
    return 0


if __name__ == "__main__":
    sys.exit(main())
