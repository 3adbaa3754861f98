"""to_pandas: header from the column labels, index from the row labels,
dates as datetime64."""

import datetime
import os
import subprocess
import sys

import pytest

import fcsfilter

from conftest import PACKAGE_BUILD_DIR

pandas = pytest.importorskip("pandas")


def test_budget_into_pandas(budget):
    with fcsfilter.open(budget) as sheet:
        frame = sheet.to_pandas()
    assert list(frame.columns) == ["Jan 1995", "Feb 1995", "Mar 1995", "Quarter", "Notes"]
    assert list(frame.index) == ["Rent", "Electricity", "Telephone", "Groceries", "Car insurance",
                                 "Total", "Savings rate", "Paid on", "Reminder at", "Payments"]
    assert all(type(v) is str for v in list(frame.columns) + list(frame.index))
    assert frame.loc["Rent", "Quarter"] == 2550.0
    assert frame["Quarter"].dtype == "float64" and pandas.isna(frame.loc["Paid on", "Quarter"])
    # Columns of mixed kinds are objects; their dates are datetime64 values.
    assert frame.loc["Paid on", "Jan 1995"] == pandas.Timestamp("1995-01-03")
    assert isinstance(frame.loc["Paid on", "Jan 1995"], pandas.Timestamp)
    assert frame.loc["Reminder at", "Mar 1995"] == datetime.time(14, 15)
    assert frame.loc["Groceries", "Notes"] == "Café Müller: £12 a week"
    assert frame.loc["Electricity", "Notes"] is None


def test_a_column_of_dates_is_datetime64(sheets):
    with fcsfilter.open(sheets / "values.fcs") as sheet:
        dates = sheet.to_pandas(rows=(1, 4), columns=1)
        far = sheet.to_pandas(rows=(1, 5), columns=1)
        everything = sheet.to_pandas()
    assert str(dates["Date"].dtype) == "datetime64[ns]" and dates.shape == (4, 1)
    assert list(dates["Date"]) == [pandas.Timestamp(d) for d in
                                   ("1900-01-01", "1899-12-31", "1899-12-30", "1995-01-03")]
    # 9999-12-31 is beyond datetime64[ns]: objects, Timestamps where they can be.
    assert far["Date"].dtype == object
    assert list(far["Date"]) == list(dates["Date"]) + [datetime.date(9999, 12, 31)]
    assert everything["Date"].dtype == object
    assert list(everything.columns) == ["Date", "Time", "Other"]
    assert list(everything.index) == [None] * 8


def test_unlabelled_columns_take_the_generic_name(sheets):
    with fcsfilter.open(sheets / "trimmed.fcs") as sheet:
        frame = sheet.to_pandas()
    assert list(frame.columns) == ["C1", "Price", "C3"]
    assert list(frame.index) == ["Tea", "Milk", None, None]
    assert frame["Price"].tolist()[1] == 2.25


def test_a_sheet_with_nothing_in_it_gives_an_empty_frame(sheets):
    with fcsfilter.open(sheets / "empty.fcs") as sheet:
        assert sheet.to_pandas().shape == (0, 0)


def test_python_c_reads_the_budget_into_pandas(budget, tmp_path):
    # As the README shows it, from a folder that is not the source tree.
    script = (
        "import fcsfilter\n"
        "with fcsfilter.open(%r) as sheet:\n"
        "    frame = sheet.to_pandas()\n"
        "print(frame.loc['Total', 'Quarter'], frame.shape)\n" % str(budget))
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_BUILD_DIR))
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True).stdout
    assert out == "4154.75 (10, 5)\n"
