"""read_sheet: a DataFrame as pandas' own readers give one of the same
sheet converted by fcsview (read_excel of its workbook, read_csv of its
CSV), and options checked as a pandas user expects."""

import datetime
import math
import subprocess
import warnings

import pytest

import fcsfilter

from conftest import PACKAGE_BUILD_DIR

pandas = pytest.importorskip("pandas")
FCSVIEW = PACKAGE_BUILD_DIR.parent / "tools" / "fcsview" / "fcsview"


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """The sample converted by the build's fcsview: {"csv": path, "xlsx": path}."""
    if not FCSVIEW.exists():
        pytest.skip("fcsview is not built beside the package (%s)" % FCSVIEW)
    folder = tmp_path_factory.mktemp("converted")
    budget = PACKAGE_BUILD_DIR.parents[1] / "examples" / "budget.SS"
    subprocess.run([str(FCSVIEW), "--no-progress", "--to", "csv,xlsx", "-d", str(folder),
                    str(budget)], check=True, capture_output=True)
    return {kind: folder / ("budget." + kind) for kind in ("csv", "xlsx")}


# read_sheet's defaults, which pandas' readers are given to compare: the
# column labels as header, the row labels as index.
DEFAULTS = {"header": 0, "index_col": 0}
OPTIONS = [
    {},
    {"header": None, "index_col": None},
    {"header": 0, "index_col": None, "nrows": 4},
    {"usecols": [0, 4, 5]},
    {"usecols": ["Quarter", "Jan 1995"], "index_col": None},
    {"usecols": lambda name: name != "Notes", "index_col": "Quarter"},
    {"header": 2, "index_col": 0},
    {"header": 0, "index_col": 0, "nrows": 0},
]


@pytest.mark.parametrize("options", OPTIONS)
def test_it_equals_read_excel_of_fcsviews_workbook(budget, converted, options):
    pytest.importorskip("openpyxl")
    frame = fcsfilter.read_sheet(budget, **options)
    excel = pandas.read_excel(converted["xlsx"], **dict(DEFAULTS, **options))
    # read_excel makes whole numbers int64; a sheet's numbers are doubles.
    excel = excel.astype({c: "float64" for c, t in excel.dtypes.items() if t == "int64"})
    if excel.index.dtype == "int64" and frame.index.dtype == "float64":
        excel.index = excel.index.astype("float64")
    pandas.testing.assert_frame_equal(frame, excel, check_exact=True)


# Not the header of numbers: a CSV's names are texts.
@pytest.mark.parametrize("options", [o for o in OPTIONS if o.get("header") != 2])
def test_it_has_the_dtypes_and_labels_of_read_csv_of_fcsviews_csv(budget, converted, options):
    frame = fcsfilter.read_sheet(budget, **options)
    csv = pandas.read_csv(converted["csv"], keep_default_na=False, na_values=[""],
                          **dict(DEFAULTS, **options))
    assert list(frame.dtypes) == list(csv.dtypes)
    pandas.testing.assert_index_equal(frame.columns, csv.columns)
    pandas.testing.assert_index_equal(frame.index, csv.index, exact="equiv")
    # Values as the CSV writes them: numbers shortest, dates and times as text.
    def text(v):
        if isinstance(v, float):
            return "%.15g" % v
        if isinstance(v, pandas.Timestamp):
            return v.strftime("%Y-%m-%d")
        if isinstance(v, datetime.time):
            return v.strftime("%H:%M:%S")
        return v
    for column in frame.columns:
        ours, theirs = frame[column].tolist(), csv[column].tolist()
        assert [None if pandas.isna(v) else text(v) for v in ours] == \
               [None if pandas.isna(v) else text(v) for v in theirs], column


def test_empty_columns_are_float64_nan_and_dates_datetime64(sheets):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        trimmed = fcsfilter.read_sheet(sheets / "trimmed.fcs", nrows=2)
        values = fcsfilter.read_sheet(sheets / "values.fcs", nrows=4, index_col=None)
    # Column 3 holds a number only in row 4; column 1 nothing with a label.
    assert list(trimmed.columns) == ["Unnamed: 1", "Price", "Unnamed: 3"]
    assert list(trimmed.dtypes) == ["float64"] * 3
    assert math.isnan(trimmed.loc["Milk", "Unnamed: 3"])
    with fcsfilter.open(sheets / "trimmed.fcs") as sheet:
        assert sheet.to_pandas(rows=(1, 2))["C3"].dtype == "float64"
    assert str(values["Date"].dtype) == "datetime64[ns]"
    assert values["Time"].tolist()[:2] == [datetime.time(0, 0), datetime.time(12, 0)]
    assert values.index.equals(pandas.RangeIndex(4))


def test_bytes_and_file_objects_read_as_paths(budget):
    frame = fcsfilter.read_sheet(budget)
    data = budget.read_bytes()
    with budget.open("rb") as f:
        for source in (data, f):
            pandas.testing.assert_frame_equal(fcsfilter.read_sheet(source), frame)


def test_damage_is_warned_at_the_callers_line_or_raised_with_strict(budget):
    damaged = budget.parent / "damaged.fcs"
    with pytest.warns(fcsfilter.DamagedSheetWarning, match="row 7 of C5 left out") as caught:
        frame = fcsfilter.read_sheet(damaged)
    assert caught[0].filename == __file__
    assert pandas.isna(frame.loc["Savings rate", "Notes"])
    with pytest.warns(fcsfilter.DamagedSheetWarning):
        cut = fcsfilter.read_sheet(damaged, rescue=False)
    assert cut.loc["Savings rate", "Notes"].startswith("from the bank's letter")
    with pytest.raises(fcsfilter.DamagedSheetError) as raised:
        fcsfilter.read_sheet(damaged, strict=True)
    assert isinstance(raised.value, ValueError) and isinstance(raised.value, fcsfilter.Error)
    with pytest.raises(fcsfilter.FormatError):
        fcsfilter.read_sheet(b"not a sheet")
    with pytest.raises(LookupError):
        fcsfilter.read_sheet(budget, charset="no-such-charset")


@pytest.mark.parametrize("options, error, names", [
    ({"header": "0"}, TypeError, "header"),
    ({"header": True}, TypeError, "header"),
    ({"header": -1}, ValueError, "header"),
    ({"header": 11}, ValueError, "header: row 11 is past the sheet's last row, 10"),
    ({"index_col": 1.0}, TypeError, "index_col"),
    ({"index_col": 6}, ValueError, "index_col"),
    ({"index_col": "Totals"}, ValueError, "index_col: no column read is named 'Totals'"),
    ({"usecols": "A:C"}, TypeError, "usecols"),
    ({"usecols": 3}, TypeError, "usecols"),
    ({"usecols": [0, "Notes"]}, TypeError, "usecols"),
    ({"usecols": [0, 6]}, ValueError, "usecols: the sheet has columns 0 to 5, not 6"),
    ({"usecols": [-1]}, ValueError, "usecols"),
    ({"usecols": ["Note"]}, ValueError, "usecols: the sheet has no column named 'Note'"),
    ({"nrows": -1}, ValueError, "nrows"),
    ({"nrows": 2.5}, TypeError, "nrows"),
    ({"strict": 1}, TypeError, "strict"),
    ({"rescue": "no"}, TypeError, "rescue"),
    ({"charset": 437}, TypeError, "charset"),
])
def test_options_are_checked_and_named(budget, options, error, names):
    with pytest.raises(error, match="^" + names.replace("(", r"\(")):
        fcsfilter.read_sheet(budget, **options)


def test_options_are_keyword_only(budget):
    with pytest.raises(TypeError):
        fcsfilter.read_sheet(budget, 0)  # noqa - header given by position
    with pytest.raises(TypeError):
        fcsfilter.open(budget, True)  # noqa - strict given by position
    for options, error in [({"strict": "yes"}, TypeError), ({"rescue": None}, TypeError),
                           ({"encoding": b"cp437"}, TypeError), ({"max_cells": 1.5}, TypeError),
                           ({"max_cells": 0}, ValueError)]:
        with pytest.raises(error, match="^" + next(iter(options))):
            fcsfilter.open(budget, **options)
