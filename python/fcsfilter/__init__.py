"""Read First Choice spreadsheet files.

    import fcsfilter

    frame = fcsfilter.read_sheet("budget.SS")   # a pandas DataFrame, as read_excel gives
    fcsfilter.identify("budget.SS")             # True
    fcsfilter.check("budget.SS")["status"]      # "ok", "damaged" or "not-a-sheet"
    with fcsfilter.open("budget.SS") as sheet:
        print([c.label for c in sheet.columns])  # [None, 'Jan 1995', ...]
        for row in sheet.rows(rows=(1, None)):   # every row but the labels
            print(row)                           # (Label('Rent'), 850.0, ...)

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

read_sheet(source) is pandas' way in: row 0 as the header and column 0 as
the index by default, header=, index_col=, usecols= and nrows= as
pandas.read_excel takes them; numbers float64, an empty column float64 NaN,
a column of dates datetime64[ns], times datetime.time objects, an empty
cell NaN. Sheet.to_pandas() gives the sheet's own cells with the labels as
header and index.

Ranges of open()'s rows() and to_pandas(), for rows and columns alike, are
one of:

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

Damaged files are read as fcsview reads them. The file's structure is
checked first (check() gives the checker's record: every fault with its
byte offset and the cells it affects); a damaged sheet is read rescued, from
the sheet rebuilt of its sound parts, leaving out the cells the damage
reached (rescue=False reads the damaged bytes as the filter does). Damage
is reported once, as a DamagedSheetWarning through the warnings module
naming the file, the first fault and what the rescue left out; with
strict=True it raises DamagedSheetError instead. Damage met while reading
(the file cut short since it was opened, a read that fails) is reported the
same way. A file cut before its sheet begins raises DamagedSheetError
either way.

Errors: every error of the package is an fcsfilter.Error. FormatError (a
file of another format) and DamagedSheetError are also ValueError; a file
that cannot be opened or read raises the usual OSError, an unknown
character set LookupError, an option of the wrong type TypeError and one
out of range ValueError, each naming the option.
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

# open() stays out: "from fcsfilter import *" must not hide the built-in.
__all__ = [
    "CellLimitError",
    "CheckReport",
    "Column",
    "DamagedSheetError",
    "DamagedSheetWarning",
    "Error",
    "FormatError",
    "Label",
    "Sheet",
    "check",
    "identify",
    "read_sheet",
]

_LAST = 32767  # rows and columns are signed 16-bit numbers
# Regular files up to this size are read into memory when opened: the
# filter seeks and reads for every cell, which costs no system call there.
_IN_MEMORY_UP_TO = 64 << 20


class Error(Exception):
    """Base class of the errors of this package."""


class FormatError(Error, ValueError):
    """The file is not a First Choice spreadsheet."""


class DamagedSheetError(Error, ValueError):
    """A damaged sheet, opened with strict=True; or one cut before its
    sheet begins."""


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


# The record check() gives, the record of fcsview --check --json, for type
# checkers: check(path)["stauts"] is an error there.
class CellBox(_typing.TypedDict):
    """A rectangle of cells, both ends included."""

    rows: _typing.Tuple[int, int]
    columns: _typing.Tuple[int, int]


class Cells(_typing.TypedDict):
    """A set of cells: boxes where their place is known, and a count of
    those whose place is lost with the structure that held them."""

    count: int
    boxes: _typing.List[CellBox]
    unplaced: int


class Fault(_typing.TypedDict):
    """A fault the checker found."""

    kind: str           # "block-head", ... (fcsview --check --json's names)
    part: str           # "column section", "text pool", ...
    offset: int         # the byte where it was seen
    column: _typing.Optional[int]  # the column of a column section
    detail: str
    lost: Cells         # cells that cannot be located any more
    doubtful: Cells     # cells in a sector that is not trusted
    text: str           # the sentence warnings and fcsview use


class Note(_typing.TypedDict):
    """Something worth saying that is not damage."""

    part: str
    offset: int
    text: str


class CheckReport(_typing.TypedDict):
    """What check() gives."""

    file: str
    status: str         # "ok", "damaged" or "not-a-sheet"
    faults: _typing.List[Fault]
    cellsAffected: int  # noqa: N815 - the JSON record's name
    notes: _typing.List[Note]
    summary: str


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
    ``fcsview --check --json``: a dict (typed as CheckReport) with "file", "status" ("ok",
    "damaged" or "not-a-sheet"), "faults" (each with its "kind", "part",
    byte "offset", "column" or None, "detail", the cells "lost" and
    "doubtful", and "text", the sentence warnings use), "cellsAffected",
    "notes" (bytes after the end of the sheet: not damage) and "summary".
    The source is a path, bytes or a binary file object, read whole when its
    header is a sheet's (a file object as a stream, as open() reads it); a
    file that cannot be read raises the usual OSError."""
    if isinstance(source, (str, _os.PathLike)):
        name = _os.fsdecode(_os.fspath(source))
        return _core.check_path(_os.fsencode(source), source, name)
    data = _buffer(source)
    if data is not None:
        return _core.check_memory(data, "<bytes>")
    if not hasattr(source, "read"):
        raise _wrong_kind(source)
    name = getattr(source, "name", None)
    return _core.check_stream(_reader(source), name if isinstance(name, str) else "<file>")


def _flag(value, what):
    """A bool option, checked."""
    if not isinstance(value, bool):
        raise TypeError("%s: True or False, not %r" % (what, value))
    return value


def _count(value, what, least):
    """A whole-number option (None allowed), checked: at least `least`,
    and not a bool."""
    if value is None:
        return None
    try:
        if isinstance(value, bool):
            raise TypeError
        value = _operator.index(value)
    except TypeError:
        raise TypeError("%s: a whole number or None, not %r" % (what, value)) from None
    if value < least:
        raise ValueError("%s: a number of at least %d or None, not %d" % (what, least, value))
    return value


def _charset(value, what):
    if not isinstance(value, str):
        raise TypeError("%s: the name of a character set (a str), not %r" % (what, value))
    return value


def open(source, *, strict=False, encoding="cp437", max_cells=10_000_000, rescue=True):  # noqa: A001
    """Opens a sheet: a path, bytes or a binary file object.

    Raises FormatError for a file of another format (naming it, as
    DamagedSheetError does), OSError (such as
    FileNotFoundError) for a file that cannot be opened or read,
    DamagedSheetError for one cut before its sheet begins, CellLimitError when
    the sheet visits more than max_cells cells (None: no limit; a header can
    declare 32768 x 32768 cells while the file holds a few), and with strict
    DamagedSheetError for a damaged sheet. encoding names the character set
    of the texts for iconv ("cp850", "latin1", ...; LookupError for one it
    does not know). Opening reads the whole sheet once, without keeping it,
    to find where it ends. The options are keyword-only; one of the wrong
    type raises TypeError, one out of range ValueError.

    The file's structure is checked first (see check()); damage found there
    is reported as other damage is. With rescue (the default) a damaged
    sheet is read from the sheet rebuilt of its sound parts, and the
    warning lists what was left out; rescue=False reads the damaged bytes
    as the filter does.
    """
    return _open(source, _flag(strict, "strict"), _charset(encoding, "encoding"),
                 _count(max_cells, "max_cells", 1), _flag(rescue, "rescue"), 3)


def _open(source, strict, encoding, max_cells, rescue, stacklevel):
    """open() with its options checked; a warning points `stacklevel`
    frames up from here."""
    max_cells = 0 if max_cells is None else max_cells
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
        core = _core.open_path(_os.fsencode(path), source, shown, encoding, max_cells, strict,
                               _IN_MEMORY_UP_TO, rescue)
    elif data is not None:
        core = _core.open_memory(data, shown, encoding, max_cells, strict, rescue)
    else:
        core = _core.open_stream(_reader(source), shown, encoding, max_cells, strict,
                                 _IN_MEMORY_UP_TO, rescue)
    try:
        core.report_damage(stacklevel)
    except BaseException:
        core.close()
        raise
    return Sheet(core, name)


def read_sheet(path_or_buffer, *, header=0, index_col=0, usecols=None, nrows=None,
               rescue=True, strict=False, charset="cp437"):
    """Reads a sheet into a pandas DataFrame, as pandas.read_excel reads a
    worksheet. Needs pandas.

    path_or_buffer  a path, the bytes of a file or a binary file object
    header          the row that holds the column names (0: the column
                    labels), or None for none: the columns are then
                    numbered and every row is data. The rows after it are
                    the data; an empty name becomes "Unnamed: N", and a
                    name met again "name.1", "name.2", ...
    index_col       the column, among those read, that becomes the index,
                    by its number or its name (0: the row labels), or None
                    for a RangeIndex; an index named "Unnamed: N" has no
                    name
    usecols         the columns to read, in the sheet's order: None for
                    all, a list of column numbers (0 is the row labels) or
                    of names, or a function that tells from a name whether
                    to read the column
    nrows           how many data rows to read at most (None: all)
    rescue, strict  as open() takes them: a damaged sheet is read rescued
                    (rescue=False: as the filter reads it) and reported
                    with a warning (strict=True: DamagedSheetError)
    charset         the character set of the texts (an iconv name)

    Numbers are float64 (read_excel makes whole numbers int64), a column
    with nothing in it float64 NaN, a column of dates datetime64[ns] (NaT
    for an empty cell), any other column objects: texts as str, dates as
    Timestamps, times as datetime.time, an empty cell NaN. With no data
    rows every column is one of objects. Raises what
    open() raises; an option of the wrong type TypeError, one out of range
    (a header past the last row, a column the sheet does not have)
    ValueError.
    """
    import pandas

    options = _frame_options(header, index_col, usecols, nrows)
    with _open(path_or_buffer, _flag(strict, "strict"), _charset(charset, "charset"),
               10_000_000, _flag(rescue, "rescue"), 3) as sheet:
        return _read_frame(pandas, sheet, *options)


def _frame_options(header, index_col, usecols, nrows):
    """read_sheet's options for the frame, checked."""
    if header is not None:
        header = _count(header, "header", 0)
    if index_col is False:  # pandas' spelling of no index
        index_col = None
    if index_col is not None and not isinstance(index_col, str):
        index_col = _count(index_col, "index_col", 0)
    if usecols is not None and not callable(usecols):
        if isinstance(usecols, (str, bytes)) or not hasattr(usecols, "__iter__"):
            raise TypeError("usecols: a list of column numbers or names, or a function, not %r"
                            % (usecols,))
        usecols = list(usecols)
        numbers = all(isinstance(c, int) and not isinstance(c, bool) for c in usecols)
        if not numbers and not all(isinstance(c, str) for c in usecols):
            raise TypeError("usecols: column numbers alone or names alone, not %r" % (usecols,))
        if numbers and any(c < 0 for c in usecols):
            raise ValueError("usecols: column numbers start at 0, not %d" % min(usecols))
    nrows = _count(nrows, "nrows", 0)
    return header, index_col, usecols, nrows


def _names(raw):
    """Column names from the cells of a header row, as pandas makes them:
    "Unnamed: N" for an empty one, a name met before with ".1", ".2", ..."""
    names = []
    taken = set()
    for i, value in enumerate(raw):
        if value is None:
            name = "Unnamed: %d" % i
        elif isinstance(value, str):
            name = str(value)
        else:
            name = value
        base, n = name, 0
        while name in taken:
            n += 1
            name = "%s.%d" % (base, n)
        taken.add(name)
        names.append(name)
    return names


def _read_frame(pandas, sheet, header, index_col, usecols, nrows):
    width = len(sheet.columns)
    last_row = sheet.last_row
    if header is None:
        names = list(range(width))
        first = 0
    else:
        if header > max(last_row, 0):
            raise ValueError("header: row %d is past the sheet's last row, %d"
                             % (header, max(last_row, 0)))
        if header == 0:
            raw = [c.label for c in sheet.columns]
        else:
            raw = list(next(sheet.rows(rows=header), (None,) * width))
        names = _names(raw)
        first = header + 1

    if usecols is None:
        used = list(range(width))
    elif callable(usecols):
        used = [i for i, name in enumerate(names) if usecols(name)]
    elif all(isinstance(c, int) for c in usecols):
        past = [c for c in usecols if c >= width]
        if past:
            raise ValueError("usecols: the sheet has columns 0 to %d, not %s"
                             % (width - 1, ", ".join(map(str, sorted(set(past))))))
        used = sorted(set(usecols))
    else:
        missing = [c for c in usecols if c not in names]
        if missing:
            raise ValueError("usecols: the sheet has no column named %s"
                             % ", ".join(map(repr, missing)))
        used = [i for i, name in enumerate(names) if name in usecols]

    if isinstance(index_col, str):
        try:
            index_col = [names[i] for i in used].index(index_col)
        except ValueError:
            raise ValueError("index_col: no column read is named %r" % index_col) from None
    elif index_col is not None and index_col >= len(used):
        raise ValueError("index_col: %d columns are read, so it is 0 to %d, not %d"
                         % (len(used), len(used) - 1, index_col))

    last = last_row if nrows is None else min(last_row, first + nrows - 1)
    arrays = []
    if last < first:  # no rows: columns of objects, as pandas' readers give
        arrays = [pandas.array([], dtype=object) for _ in used]
    elif used:
        _, block, columns = sheet._core.frame(first, last, used[0], used[-1], False)
        if block is not None:  # numbers alone
            columns = [("f", values, False) for values in block]
        arrays = [_frame_column(pandas, *columns[i - used[0]]) for i in used]
    if index_col is None:
        index = pandas.RangeIndex(max(last - first + 1, 0))
    else:
        name = names[used[index_col]]
        unnamed = isinstance(name, str) and name.startswith("Unnamed: ")
        index = pandas.Index(arrays.pop(index_col), name=None if unnamed else name)
        used = used[:index_col] + used[index_col + 1:]
    frame = pandas.DataFrame(dict(enumerate(arrays)), index=index)
    frame.columns = pandas.Index([names[i] for i in used])
    return frame


def _frame_column(pandas, kind, values, dates):
    """A column of read_sheet: float64 and datetime64[ns] arrays as the
    extension built them; any other column objects, with NaN for an empty
    cell, str for a label and Timestamps for dates, as read_excel has them."""
    if kind != "O":
        return values
    return pandas.array([float("nan") if v is None else _pandas_value(pandas, v) for v in values],
                        dtype=object)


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
        A column of dates alone becomes datetime64; of numbers alone, or of
        nothing, float64. Needs pandas. read_sheet() gives a frame as
        pandas' readers do."""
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
