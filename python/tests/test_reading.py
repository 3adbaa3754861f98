"""Reading sheets: sources, columns, typed values, labels, ranges, trimming,
and the errors of a wrong input."""

import datetime
import io
import math
import os
import re
import shutil
import threading

import pytest

import fcsfilter
from fcsfilter import Column, Label


def test_budget_reads_with_typed_values_and_labels(budget):
    with fcsfilter.open(budget) as sheet:
        assert sheet.format_name == "First Choice (Spreadsheet)"
        assert sheet.columns == (
            Column(0, "C0", None, 14),
            Column(1, "C1", "Jan 1995", 10),
            Column(2, "C2", "Feb 1995", 10),
            Column(3, "C3", "Mar 1995", 10),
            Column(4, "C4", "Quarter", 11),
            Column(5, "C5", "Notes", 20),
        )
        assert sheet.last_row == 10
        rows = list(sheet.rows())

    assert rows[0] == (None, "Jan 1995", "Feb 1995", "Mar 1995", "Quarter", "Notes")
    assert rows[1] == ("Rent", 850.0, 850.0, 850.0, 2550.0, "due on the 1st")
    assert rows[2] == ("Electricity", 61.4, 58.95, 49.1, 169.45, None)
    assert rows[4][5] == "Café Müller: £12 a week"  # code page 437
    assert rows[8] == ("Paid on", datetime.date(1995, 1, 3), datetime.date(1995, 2, 1),
                       datetime.date(1995, 3, 1), None, None)
    assert rows[9] == ("Reminder at", datetime.time(9, 30), datetime.time(9, 30),
                       datetime.time(14, 15), None, None)
    assert len(rows) == 11 and all(len(r) == 6 for r in rows)

    # Labels are marked: row 0 and column 0, nothing else.
    labels = {(r, c) for r, row in enumerate(rows) for c, v in enumerate(row) if isinstance(v, Label)}
    assert labels == {(0, c) for c in range(1, 6)} | {(r, 0) for r in range(1, 11)}
    assert type(rows[1][5]) is str and type(rows[1][1]) is float
    assert repr(rows[1][0]) == "Label('Rent')"


def test_every_kind_of_source_reads_the_same(budget):
    data = budget.read_bytes()
    with fcsfilter.open(budget) as sheet:
        expected = list(sheet)
    sources = [str(budget), budget, data, bytearray(data), memoryview(data),
               io.BytesIO(data), budget.open("rb")]
    for source in sources:
        with fcsfilter.open(source) as sheet:
            assert list(sheet) == expected, source
    sources[-1].close()
    assert fcsfilter.open(str(budget)).name == str(budget)
    assert fcsfilter.open(data).name == "<bytes>"


def test_a_file_object_is_read_from_where_it_stands(budget):
    data = budget.read_bytes()
    f = io.BytesIO(b"junk" + data)
    f.seek(4)
    with fcsfilter.open(f) as sheet:
        assert sheet.last_row == 10


def test_identify(budget, tmp_path):
    data = budget.read_bytes()
    assert fcsfilter.identify(budget) is True
    assert fcsfilter.identify(str(budget)) is True
    assert fcsfilter.identify(data) is True
    assert fcsfilter.identify(b"") is False
    assert fcsfilter.identify(b"PK\x03\x04" + bytes(600)) is False
    # The format mark makes a sheet, damaged or not, as fcsview says.
    assert fcsfilter.identify(data[:100]) is True
    assert fcsfilter.identify(data[:512] + bytes(512) + data[1024:]) is True
    assert fcsfilter.identify(b"x" * 100) is False
    f = io.BytesIO(data)
    f.seek(3)
    assert fcsfilter.identify(f) is False  # read from where it stands...
    assert f.tell() == 3                   # ...and put back
    f.seek(0)
    assert fcsfilter.identify(f) is True
    with pytest.raises(FileNotFoundError):
        fcsfilter.identify(tmp_path / "missing.fcs")


class IndexLike:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


@pytest.mark.parametrize("rows, columns, expected", [
    (None, None, [(0, 10), (0, 5)]),
    (1, None, [(1, 1), (0, 5)]),
    ((1, 3), (1, 2), [(1, 3), (1, 2)]),
    ((8, None), (4, None), [(8, 10), (4, 5)]),
    ((None, 2), (None, 0), [(0, 2), (0, 0)]),
    (range(2, 5), range(0, 6), [(2, 4), (0, 5)]),
    (IndexLike(3), (IndexLike(1), IndexLike(2)), [(3, 3), (1, 2)]),  # numpy integers, say
    ((5, 400), (3, 30000), [(5, 10), (3, 5)]),  # clipped to the sheet
])
def test_rows_and_columns_ranges(budget, rows, columns, expected):
    with fcsfilter.open(budget) as sheet:
        whole = list(sheet)
        got = list(sheet.rows(rows=rows, columns=columns))
    (r0, r1), (c0, c1) = expected
    assert got == [row[c0:c1 + 1] for row in whole[r0:r1 + 1]]


@pytest.mark.parametrize("rows, columns", [
    ((11, None), None),   # below the last row
    ((5, 4), None),       # last before first
    (range(3, 3), None),
    (None, (6, 9)),       # right of the last column
])
def test_ranges_outside_the_sheet_give_no_rows(budget, rows, columns):
    with fcsfilter.open(budget) as sheet:
        assert list(sheet.rows(rows=rows, columns=columns)) == []


@pytest.mark.parametrize("bad, error", [
    (-1, ValueError), ((-2, 3), ValueError), (range(0, 9, 2), ValueError),
    ("1-3", TypeError), ((1, 2, 3), TypeError), (True, TypeError), ((1.0, 2), TypeError),
])
def test_bad_ranges_are_refused(budget, bad, error):
    with fcsfilter.open(budget) as sheet:
        with pytest.raises(error):
            sheet.rows(rows=bad)
        with pytest.raises(error):
            sheet.rows(columns=bad)


def test_a_deep_range_starts_from_a_saved_position(sheets):
    # 20000 rows: positions are kept every 256 rows during the scan, so a
    # walk from row 12345 must land on the right row whatever checkpoint it
    # starts from.
    with fcsfilter.open(sheets / "big.fcs") as sheet:
        for first in (255, 256, 257, 12345, 19999, 20000):
            row = next(sheet.rows(rows=(first, None), columns=(0, 2)))
            assert row == ("Row %d" % first, first * 100.0 + 1, first * 100.0 + 2)


def test_walks_of_one_sheet_go_on_independently(budget):
    with fcsfilter.open(budget) as sheet:
        labels = sheet.rows(columns=0)
        notes = sheet.rows(rows=(1, None), columns=5)
        assert next(labels) == (None,)
        assert next(notes) == ("due on the 1st",)
        assert next(labels) == ("Rent",)
        assert next(notes) == (None,)
        assert next(labels) == ("Electricity",)
        assert len(list(labels)) == 8 and len(list(notes)) == 8


def test_trailing_empty_rows_and_columns_are_trimmed(sheets):
    # Declares 9 columns and 13 rows; a text without characters at (10, 7)
    # is no content, as in fcsview.
    with fcsfilter.open(sheets / "trimmed.fcs") as sheet:
        assert [c.name for c in sheet.columns] == ["C0", "C1", "C2", "C3"]
        assert [c.label for c in sheet.columns] == [None, None, "Price", None]
        assert sheet.last_row == 4
        assert list(sheet) == [
            (None, None, "Price", None),
            ("Tea", 1.5, None, None),
            ("Milk", None, 2.25, None),
            (None, None, None, None),  # an empty row inside the sheet stays
            (None, None, None, 7.0),
        ]


def test_a_sheet_with_nothing_in_it(sheets):
    with fcsfilter.open(sheets / "empty.fcs") as sheet:
        assert sheet.columns == () and sheet.last_row == -1
        assert list(sheet) == []


def test_values_of_every_kind(sheets):
    with fcsfilter.open(sheets / "values.fcs") as sheet:
        rows = list(sheet.rows(rows=(1, None), columns=(1, 3)))
    dates = [r[0] for r in rows]
    times = [r[1] for r in rows]
    other = [r[2] for r in rows]
    D, T = datetime.date, datetime.time
    assert dates == [D(1900, 1, 1), D(1899, 12, 31), D(1899, 12, 30), D(1995, 1, 3),
                     D(9999, 12, 31), 2958465.0, D(1, 1, 1), -693595.0]
    assert times == [T(0, 0), T(12, 0), T(9, 30), T(6, 0), T(23, 59, 59),
                     T(9, 29, 59), T(18, 0), T(0, 0, 1)]
    assert other[0] == math.inf and other[1] == -math.inf and math.isnan(other[2])
    assert other[3] == "Café ☺⌂ß"  # control bytes show as the DOS screen did
    assert other[4] == "x" * 200      # handed over in two pieces
    assert math.copysign(1, other[5]) == -1 and other[6] == 1e300
    assert other[7] is None


def test_another_character_set(sheets):
    with fcsfilter.open(sheets / "values.fcs", encoding="latin1") as sheet:
        assert list(sheet.rows(rows=4, columns=3)) == [("Caf\ufffd \ufffd\ufffd\u00e1",)]
    with pytest.raises(LookupError):
        fcsfilter.open(sheets / "values.fcs", encoding="no-such-charset")


@pytest.mark.parametrize("data", [b"", b"hello, world\n", bytes(512), b"PK\x03\x04" + bytes(2000),
                                  bytes(8) + b"\x0cJE"])  # the format mark cut short
def test_another_format_raises_format_error(data, tmp_path):
    # Named as DamagedSheetError names a file; an empty one is "empty", as file(1) says.
    why = "not a First Choice spreadsheet" if data else "empty"
    with pytest.raises(fcsfilter.FormatError, match="^<bytes>: %s$" % why):
        fcsfilter.open(data)
    path = tmp_path / "other.txt"
    path.write_bytes(data)
    with pytest.raises(fcsfilter.FormatError, match="^%s: %s$" % (re.escape(str(path)), why)):
        fcsfilter.open(path)
    with pytest.raises(fcsfilter.FormatError, match="^<file>: %s$" % why):
        fcsfilter.open(io.BytesIO(data))
    assert issubclass(fcsfilter.FormatError, ValueError)


@pytest.mark.parametrize("size", [12, 300, 513])
def test_a_sheet_cut_before_it_begins_is_damaged_even_without_strict(budget, size):
    with pytest.raises(fcsfilter.DamagedSheetError,
                       match="^<bytes>: the file ends after %d bytes, before the sheet begins$" % size):
        fcsfilter.open(budget.read_bytes()[:size])


def test_files_that_cannot_be_opened_raise_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        fcsfilter.open(tmp_path / "missing.fcs")
    assert str(e.value.filename) == str(tmp_path / "missing.fcs")
    with pytest.raises(IsADirectoryError):
        fcsfilter.open(tmp_path)
    with pytest.raises(IsADirectoryError):
        fcsfilter.identify(tmp_path)


def test_sources_of_the_wrong_kind_are_refused(budget):
    with pytest.raises(TypeError, match="binary file"):
        fcsfilter.open(io.StringIO("text"))
    with pytest.raises(TypeError):
        fcsfilter.open(42)
    with pytest.raises(ValueError):
        fcsfilter.open(budget, max_cells=0)


def test_a_closed_sheet_reads_no_more(budget):
    sheet = fcsfilter.open(budget)
    rows = sheet.rows()
    next(rows)
    sheet.close()
    assert sheet.closed and "closed" in repr(sheet)
    with pytest.raises(ValueError, match="closed"):
        next(rows)
    with pytest.raises(ValueError, match="closed"):
        sheet.rows()
    assert sheet.columns[1].label == "Jan 1995"  # what was learnt at opening stays


def test_a_path_on_disk_reads_like_memory(budget, monkeypatch):
    # Files above _IN_MEMORY_UP_TO are read from disk as the rows are asked.
    with fcsfilter.open(budget) as sheet:
        expected = list(sheet)
    monkeypatch.setattr(fcsfilter, "_IN_MEMORY_UP_TO", 0)
    with fcsfilter.open(budget) as sheet:
        assert list(sheet) == expected


def test_a_pipe_is_read_whole(budget, tmp_path):
    fifo = tmp_path / "sheet.fifo"
    os.mkfifo(fifo)

    def write():
        with open(fifo, "wb") as f:
            f.write(budget.read_bytes())

    writer = threading.Thread(target=write)
    writer.start()
    try:
        with fcsfilter.open(fifo) as sheet:
            assert sheet.last_row == 10
    finally:
        writer.join()


def test_a_path_that_is_not_utf8(budget, tmp_path):
    name = os.fsdecode(os.fsencode(str(tmp_path)) + b"/odd\xffname.fcs")
    shutil.copy(budget.parent / "damaged.fcs", name)
    with pytest.warns(fcsfilter.DamagedSheetWarning, match=r"odd\\udcffname\.fcs: text pool at byte"):
        with fcsfilter.open(name) as sheet:
            assert sheet.name == name
    assert fcsfilter.identify(name) is True
