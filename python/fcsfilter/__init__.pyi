# The public interface of fcsfilter, for type checkers.
import datetime
import os
import types
from typing import (BinaryIO, Callable, Hashable, Iterator, List, NamedTuple, Optional,
                    Sequence, Tuple, Type, TypedDict, Union)

# Not needed to run the package; where pandas has no type information, its
# frames are Any to a type checker.
import pandas

__version__: str
__all__: list[str]

# A cell: a number, a date (display class 6), a time (class 7), a text
# (Label for row 0 and column 0), or None for an empty one.
Value = Union[float, datetime.date, datetime.time, str, None]
Row = Tuple[Value, ...]
# Rows or columns: all (None), one, (first, last) with both included (None
# for an open end), or a range as Python counts.
Span = Union[None, int, Tuple[Optional[int], Optional[int]], range]
# A path, the bytes of a file, or a binary file object.
Source = Union[str, os.PathLike[str], os.PathLike[bytes], bytes, bytearray, memoryview, BinaryIO]

class Error(Exception): ...
class FormatError(Error, ValueError): ...
class DamagedSheetError(Error, ValueError): ...
class CellLimitError(Error): ...
class DamagedSheetWarning(UserWarning): ...

class Label(str): ...

class Column(NamedTuple):
    number: int
    name: str
    label: Optional[str]
    width: int

class Sheet:
    @property
    def name(self) -> str: ...
    @property
    def format_name(self) -> str: ...
    @property
    def columns(self) -> Tuple[Column, ...]: ...
    @property
    def last_row(self) -> int: ...
    @property
    def damage(self) -> Optional[str]: ...
    @property
    def closed(self) -> bool: ...
    def rows(self, rows: Span = None, columns: Span = None) -> Iterator[Row]: ...
    def __iter__(self) -> Iterator[Row]: ...
    def to_pandas(self, rows: Span = None, columns: Span = None) -> pandas.DataFrame: ...
    def close(self) -> None: ...
    def __enter__(self) -> Sheet: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[types.TracebackType],
    ) -> None: ...

# The record of check(), as fcsview --check --json writes it.
class CellBox(TypedDict):
    rows: Tuple[int, int]
    columns: Tuple[int, int]

class Cells(TypedDict):
    count: int
    boxes: List[CellBox]
    unplaced: int

class Fault(TypedDict):
    kind: str
    part: str
    offset: int
    column: Optional[int]
    detail: str
    lost: Cells
    doubtful: Cells
    text: str

class Note(TypedDict):
    part: str
    offset: int
    text: str

class CheckReport(TypedDict):
    file: str
    status: str
    faults: List[Fault]
    cellsAffected: int
    notes: List[Note]
    summary: str

def identify(source: Source) -> bool: ...
def check(source: Source) -> CheckReport: ...
def open(
    source: Source,
    *,
    strict: bool = False,
    encoding: str = "cp437",
    max_cells: Optional[int] = 10_000_000,
    rescue: bool = True,
) -> Sheet: ...
def read_sheet(
    path_or_buffer: Source,
    *,
    header: Optional[int] = 0,
    index_col: Union[int, str, None] = 0,
    usecols: Union[Sequence[int], Sequence[str], Callable[[Hashable], bool], None] = None,
    nrows: Optional[int] = None,
    rescue: bool = True,
    strict: bool = False,
    charset: str = "cp437",
) -> pandas.DataFrame: ...
