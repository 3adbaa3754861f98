"""Read First Choice spreadsheet files.

    import fcsfilter

    fcsfilter.identify("budget.SS")             # True
    with fcsfilter.open("budget.SS") as sheet:
        print([c.label for c in sheet.columns])  # [None, 'Jan 1995', ...]
        for row in sheet.rows(rows=(1, None)):   # every row but the labels
            print(row)                           # (Label('Rent'), 850.0, ...)
        frame = sheet.to_pandas()

A sheet is read as the file's filter hands it over: row 0 holds the column
labels and column 0 the row labels; the sheet's own cells begin at row 1,
column 1. Trailing rows and columns with nothing in them are not part of the
sheet. Each row is a tuple with one value per column:

    float            a number
    datetime.date    a number shown as a date (days from 31 December 1899)
    datetime.time    a number shown as a time (the fraction of a day)
    str              a text, decoded from code page 437 (see open's encoding)
    Label            a column label (row 0) or a row label (column 0): a str
    None             an empty cell (also a text without characters)
    inf, -inf, nan   a value that is not a finite number

A date outside the years 1 to 9999 comes as its number (a float). A time
is the one fcsview shows: the latest whole second not later than the value
(allowing for the rounding of the double), never 24:00.

Ranges, for rows and columns alike, are one of:

    None             all of them
    n                row (or column) n alone
    (first, last)    first to last, both included; None for either end
    range(a, b)      a to b - 1, as Python counts

Sources: a path (str or os.PathLike), the bytes of a file (bytes,
bytearray, memoryview), or a binary file object (read whole, from where it
stands). A file on disk of up to 64 MiB is read into memory when it is
opened, as fcsview does; a bigger one is read from disk as the rows are
asked for. Either way the rows are not kept: memory stays the same however
many are read. A pipe, a device or a file object is read as fcsview reads
standard input: its header first (reading stops at once when it is not a
sheet), then the rest, up to 256 MiB (past 64 MiB into a removed temporary
file); a longer one raises OSError.

Damage (the sheet continues past the end of its file, a read fails) is
reported as fcsview reports it: a DamagedSheetWarning through the warnings
module, once, naming the file and the first damage met, and what can be read
is read; with strict=True it raises DamagedSheetError instead. A file cut
before its sheet begins raises DamagedSheetError either way.
"""

import datetime as _datetime
import operator as _operator
import os as _os
import typing as _typing


def _core_missing(error):
    """Why the extension would not import: built for another interpreter
    (its file name says which), or not there (the source tree's copy)."""
    import glob
    import importlib.machinery
    import platform
    import re
    import sys

    here = _os.path.dirname(_os.path.abspath(__file__))
    built = sorted(_os.path.basename(p) for p in glob.glob(_os.path.join(here, "_core*.so")))
    this = "%s %s (%s)" % (platform.python_implementation(), platform.python_version(),
                           sys.executable or "no executable")
    if not built:
        return ("fcsfilter: the extension fcsfilter._core is missing beside %s (%s); "
                "the build assembles the package in build/python" % (__file__, error))
    loadable = {"_core" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES}
    if not loadable.intersection(built):
        described = []
        for name in built:
            tag = re.match(r"_core\.cpython-(\d)(\d+)-(.+)\.so$", name)
            described.append("CPython %s.%s (%s)" % tag.groups() if tag else name)
        return ("fcsfilter: the extension was built for %s, and this is %s; "
                "install fcsfilter for this interpreter, or run it with the one it was built for"
                % (", ".join(described), this))
    return "fcsfilter: the extension fcsfilter._core does not load in %s: %s" % (this, error)


try:
    from . import _core
except ImportError as _e:
    raise ImportError(_core_missing(_e)) from _e

__version__ = _core.__version__

__all__ = [
    "CellLimitError",
    "Column",
    "DamagedSheetError",
    "DamagedSheetWarning",
    "Error",
    "FormatError",
    "Label",
    "Sheet",
    "check",
    "identify",
    "open",
]

_LAST = 32767  # rows and columns are signed 16-bit numbers
# Regular files up to this size are read into memory when opened: the
# filter seeks and reads for every cell, which costs no system call there.
_IN_MEMORY_UP_TO = 64 << 20


class Error(Exception):
    """Base class of the errors of this package."""


class FormatError(Error, ValueError):
    """The file is not a First Choice spreadsheet."""


class DamagedSheetError(Error):
    """A damaged sheet, opened with strict=True."""


class CellLimitError(Error):
    """The sheet has more cells than open's max_cells allows."""


class DamagedSheetWarning(UserWarning):
    """The sheet is damaged; what could be read is given."""


class Label(str):
    """A column label (row 0) or a row label (column 0): a str, marked."""

    __slots__ = ()

    def __repr__(self):
        return "Label(%s)" % str.__repr__(self)


class Column(_typing.NamedTuple):
    """A column of the sheet."""

    number: int                 # 0 for the row labels
    name: str                   # the generic name the filter gives: "C1", "C2", ...
    label: _typing.Optional[str]  # the text of row 0, or None
    width: int                  # in characters, as the file gives it (6 to 20)


_core._set_types(Label, FormatError, DamagedSheetError, DamagedSheetWarning, CellLimitError)


def _span(value, what):
    """(first, last), both included, of a range as the API takes it."""
    if value is None:
        return 0, _LAST
    if isinstance(value, range):
        if value.step != 1:
            raise ValueError("%s: a range with step 1, not %d" % (what, value.step))
        first, last = value.start, value.stop - 1
    elif isinstance(value, tuple) and len(value) == 2:
        first = 0 if value[0] is None else _index(value[0], what)
        last = _LAST if value[1] is None else _index(value[1], what)
    else:
        first = last = _index(value, what)
    if first < 0:
        raise ValueError("%s: numbers start at 0, not %d" % (what, first))
    return min(first, _LAST + 1), max(min(last, _LAST), -1)


def _index(value, what):
    """An integer (numpy's too), not a bool."""
    if not isinstance(value, bool):
        try:
            return _operator.index(value)
        except TypeError:
            pass
    raise TypeError("%s: a number, a (first, last) tuple or a range, not %r" % (what, value))


def _reader(source):
    """read(n) of a binary file object: at most n bytes, nothing at its end."""
    def read(n):
        data = source.read(n)
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("a binary file is needed (opened with 'rb'), not one whose read() gives %s"
                            % type(data).__name__)
        return data
    return read


def _buffer(source):
    """The bytes of a bytes-like source, or None for another kind."""
    if isinstance(source, (bytes, bytearray)):
        return source
    if isinstance(source, memoryview):
        return source if source.c_contiguous else source.tobytes()
    return None


def _wrong_kind(source):
    return TypeError("a path, bytes or a binary file is needed, not %s" % type(source).__name__)


def identify(source):
    """Whether the file is a First Choice spreadsheet, damaged or not (as
    fcsview --identify and --check say): a path (only its header is read),
    bytes, or a binary file object (put back where it stood when it can
    seek). A missing file raises the usual OSError."""
    if isinstance(source, (str, _os.PathLike)):
        return _core.identify_path(_os.fsencode(source), source)
    data = _buffer(source)
    if data is None:
        if not hasattr(source, "read"):
            raise _wrong_kind(source)
        # The header is all the filter reads to tell.
        where = source.tell() if source.seekable() else None
        read = _reader(source)
        try:
            data = bytearray()
            while len(data) < _core.HEADER_BYTES:
                chunk = read(_core.HEADER_BYTES - len(data))
                if not chunk:
                    break
                data += chunk
        finally:
            if where is not None:
                source.seek(where)
    return _core.identify_memory(data)


def check(source):
    """The checker's report of a file's structure, the record of
    ``fcsview --check --json``: a dict with "file", "status" ("ok",
    "damaged" or "not-a-sheet"), "faults" (each with its "kind", "part",
    byte "offset", "column" or None, "detail", the cells "lost" and
    "doubtful", and "text", the sentence warnings use), "cellsAffected",
    "notes" (bytes after the end of the sheet: not damage) and "summary".
    The source is a path, bytes or a binary file object, read whole; a file
    that cannot be read raises the usual OSError."""
    if isinstance(source, (str, _os.PathLike)):
        name = _os.fsdecode(_os.fspath(source))
        return _core.check_path(_os.fsencode(source), source, name)
    data = _buffer(source)
    if data is not None:
        return _core.check_memory(data, "<bytes>")
    if not hasattr(source, "read"):
        raise _wrong_kind(source)
    name = getattr(source, "name", None)
    read = _reader(source)
    chunks = []
    while True:
        chunk = read(1 << 16)
        if not chunk:
            break
        chunks.append(bytes(chunk))
    return _core.check_memory(b"".join(chunks), name if isinstance(name, str) else "<file>")


def open(source, strict=False, *, encoding="cp437", max_cells=10_000_000, rescue=True):  # noqa: A001
    """Opens a sheet: a path, bytes or a binary file object.

    Raises FormatError for a file of another format (naming it, as
    DamagedSheetError does), OSError (such as
    FileNotFoundError) for a file that cannot be opened or read,
    DamagedSheetError for one cut before its sheet begins, CellLimitError when
    the sheet visits more than max_cells cells (None: no limit; a header can
    declare 32768 x 32768 cells while the file holds a few), and with strict
    DamagedSheetError for a damaged sheet. encoding names the character set
    of the texts for iconv ("cp850", "latin1", ...). Opening reads the whole
    sheet once, without keeping it, to find where it ends.

    The file's structure is checked first (see check()); damage found there
    is reported as other damage is. With rescue (the default) a damaged
    sheet is read from the sheet rebuilt of its sound parts, and the
    warning lists what was left out; rescue=False reads the damaged bytes
    as the filter does.
    """
    if max_cells is None:
        max_cells = 0
    elif isinstance(max_cells, bool) or not isinstance(max_cells, int) or max_cells < 1:
        raise ValueError("max_cells: a number above 0 or None, not %r" % (max_cells,))
    data = _buffer(source)
    if isinstance(source, (str, _os.PathLike)):
        path = _os.fspath(source)
        name = _os.fsdecode(path)
    elif data is not None:
        name = "<bytes>"
    elif hasattr(source, "read"):
        name = getattr(source, "name", None)
        name = name if isinstance(name, str) else "<file>"
    else:
        raise _wrong_kind(source)
    # Messages name the file in UTF-8: bytes of the path that are not show
    # as escapes.
    shown = name.encode("utf-8", "backslashreplace").decode("utf-8")
    if isinstance(source, (str, _os.PathLike)):
        core = _core.open_path(_os.fsencode(path), source, shown, encoding, max_cells, bool(strict),
                               _IN_MEMORY_UP_TO, bool(rescue))
    elif data is not None:
        core = _core.open_memory(data, shown, encoding, max_cells, bool(strict), bool(rescue))
    else:
        core = _core.open_stream(_reader(source), shown, encoding, max_cells, bool(strict),
                                 _IN_MEMORY_UP_TO, bool(rescue))
    try:
        core.report_damage(2)
    except BaseException:
        core.close()
        raise
    return Sheet(core, name)


class Sheet:
    """An open sheet. Use it in a with statement, or close() it."""

    def __init__(self, core, name):
        self._core = core
        self._name = name
        self._columns = tuple(Column(*c) for c in core.columns())

    @property
    def name(self):
        """The path as given (a str), or "<bytes>", or the file object's name."""
        return self._name

    @property
    def format_name(self):
        return self._core.format_name

    @property
    def columns(self):
        """The columns from 0 to the last that holds anything."""
        return self._columns

    @property
    def last_row(self):
        """The last row that holds anything; -1 for a sheet with nothing."""
        return self._core.last_row

    @property
    def damage(self):
        """The first damage met so far, as the warning says it (without the
        file's name); None for a sound file."""
        return self._core.damage

    @property
    def closed(self):
        return self._core.closed

    def rows(self, rows=None, columns=None):
        """An iterator of the rows in `rows`, each a tuple of the values of
        `columns` (see the package's help for ranges and values). Both are
        clipped to the sheet; rows come in order, from the first asked."""
        first_row, last_row = _span(rows, "rows")
        first_col, last_col = _span(columns, "columns")
        return self._core.rows(first_row, last_row, first_col, last_col)

    def __iter__(self):
        return self.rows()

    def to_pandas(self, rows=None, columns=None):
        """The sheet's own cells (from row 1 and column 1, within `rows` and
        `columns`) as a pandas DataFrame: the column labels are the header
        (the generic name where a column has none), the row labels the index.
        A column of dates alone becomes datetime64; of numbers alone, float64.
        Needs pandas."""
        import pandas

        first_row, last_row = _span(rows, "rows")
        first_col, last_col = _span(columns, "columns")
        body_rows = (max(first_row, 1), last_row)
        body_cols = (max(first_col, 1), last_col)
        kept = [c for c in self._columns if body_cols[0] <= c.number <= body_cols[1]]

        index, block, columns = self._core.frame(body_rows[0], body_rows[1],
                                                 body_cols[0], body_cols[1])
        index = pandas.Index([None if v is None else str(v) for v in index], dtype=object)
        if block is not None:  # numbers alone: the frame over the array, not a copy
            frame = pandas.DataFrame(block.T, index=index, copy=False)
        else:
            frame = pandas.DataFrame(
                {i: _pandas_column(pandas, *column) for i, column in enumerate(columns)},
                index=index)
        frame.columns = pandas.Index([c.label if c.label is not None else c.name for c in kept],
                                     dtype=object)
        return frame

    def close(self):
        self._core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed " if self.closed else ""
        return "<%sfcsfilter.Sheet %r: rows 0 to %d, %d columns>" % (
            state, self.name, self.last_row, len(self._columns))


def _pandas_column(pandas, kind, values, dates):
    """A column as the extension built it: float64 or datetime64[ns] arrays
    as they are, a list of values as objects."""
    if kind != "O":
        return values
    if dates:
        values = [_pandas_value(pandas, v) for v in values]
    return pandas.array(values, dtype=object)


def _pandas_value(pandas, value):
    """A value in a column of mixed kinds: dates as Timestamps (datetime64)
    where pandas can hold them."""
    if isinstance(value, Label):
        return str(value)
    if type(value) is _datetime.date:
        try:
            return pandas.Timestamp(value)
        except (pandas.errors.OutOfBoundsDatetime, OverflowError):
            return value
    return value
