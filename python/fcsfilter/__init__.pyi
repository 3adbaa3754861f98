# The public interface of fcsfilter, for type checkers.
import datetime
import os
import types
from typing import Any, BinaryIO, Iterator, NamedTuple, Optional, Tuple, Type, Union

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
class DamagedSheetError(Error): ...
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
    # A pandas.DataFrame (pandas is not needed to type-check the package).
    def to_pandas(self, rows: Span = None, columns: Span = None) -> Any: ...
    def close(self) -> None: ...
    def __enter__(self) -> Sheet: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[types.TracebackType],
    ) -> None: ...

def identify(source: Source) -> bool: ...
def open(
    source: Source,
    strict: bool = False,
    *,
    encoding: str = "cp437",
    max_cells: Optional[int] = 10_000_000,
) -> Sheet: ...
