// fcscheck - a tolerant reader of the layout of First Choice spreadsheet
// files, beside the filter: the checker here and the rescuer (rescue.h).
//
// The filter reads a damaged file as far as its lengths lead and shows
// missing parts as empty cells; it reports nothing. The checker makes one
// pass over the bytes and tells what does not fit the layout: the
// header's counts against the body and the file's size, every section
// framing where the lengths put it, column sections in ascending order
// with block counts that add up, block heads and extension items inside
// their section, text directory records in (row, column) order with pool
// entries of the lengths they give, the pool ending where the directory
// says; and bytes that cannot stand where they are (a record without a
// value that holds value bytes, a sector of zeros where the structure is
// broken).
//
//   fcscheck::Report report = fcscheck::check(bytes);
//   if (!report.sheet)  ...             // not a First Choice spreadsheet
//   else if (report.ok()) ...           // well-formed
//   else puts(report.summary().c_str());
//   // "column section of C7 at byte 9216: block 3's head is not a block
//   //  head; rows 49–64 of C7 cannot be located; 2 faults, 16 cells affected"
//
// Every fault names its byte offset, the part of the layout it hits, its
// kind and the cells it affects: the cells that cannot be located any
// more, or that lie in a 512-byte sector where something was seen that a
// well-formed file cannot hold (such a sector is not trusted as a whole:
// disks lose and garble whole sectors). Those are exactly the cells that
// rescue() leaves out. Bytes after the end of the sheet are a note, not a
// fault: the filter never reads them.
//
// The checker reads nothing outside the span, allocates in proportion to
// the sheet, and depends on the C++ standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fcscheck {

// The parts of the layout, in the order of the file.
enum class Part : uint8_t {
  Header,
  ColumnRecords,
  ColumnLabels,
  RowRecords,
  RowLabels,
  ColumnSection,
  TextDirectory,
  TextPool,
  AfterEnd,
};
inline constexpr size_t kPartCount = 9;

// "header", "column records", ..., "column section" (of a column: see
// Fault::where), "text pool", "after the end of the sheet".
std::string_view part_name(Part part);

// What is wrong. Each kind has a line in the table kinds().
enum class Kind : uint8_t {
  // The header.
  Magic,       // the magic is damaged, the body is a sheet's
  Count,       // a count of the header disagrees with the body or the file's size
  RecordSize,  // the format version gives cell records of the other size
  // Anywhere.
  Cut,            // the file ends inside the sheet
  Framing,        // a section's framing is not where the lengths put it
  ZeroSector,     // a whole sector of zeros where the structure is broken
  ForeignSector,  // a sector of bytes that cannot stand where they are
  // Column and row records, label texts.
  LabelLength,  // a record's label length does not fit the label texts
  LabelEntry,   // a label entry's parts do not fill its length
  // Column sections.
  SectionColumn,   // a section's column is out of range or order
  SectionBlocks,   // a section's block count is out of range or wrong
  BlockHead,       // a block head stands where something else begins
  BlocksEnd,       // a section's blocks do not end where the next part begins
  ValuelessBytes,  // a record without a value holds value bytes
  // Text directory and pool.
  TextOrder,   // a directory record out of (row, column) order
  TextCell,    // a directory record names no cell of the sheet
  TextLength,  // a directory record's entry length is negative
  TextEntry,   // a pool entry's length disagrees with its directory record
};
inline constexpr size_t kKindCount = 18;

// One line of the table of kinds: the kind, a short name for machines
// (JSON, tests) and a sentence for people.
struct KindInfo {
  Kind kind;
  std::string_view name;  // "block-head"
  std::string_view text;  // "a block head stands where something else begins"
};
// The table, in the order of Kind.
std::span<const KindInfo> kinds();
const KindInfo& info(Kind kind);

// A rectangle of cells, rows and columns inclusive. Row 0 holds the
// column labels, column 0 the row labels.
struct CellBox {
  int32_t rowFirst = 0, rowLast = 0;
  int32_t colFirst = 0, colLast = 0;
  bool operator==(const CellBox&) const = default;
};

// A set of cells: boxes where the place is known, and a count of cells
// whose place is lost with the structure that held it (blocks of a
// column section whose head is gone, texts whose directory records are).
struct Cells {
  std::vector<CellBox> boxes;
  uint64_t unplaced = 0;

  bool empty() const { return boxes.empty() && unplaced == 0; }
  uint64_t count() const;  // each cell once
  // "rows 49–64 of C7", "the column labels of C1–C5", "the row label of
  // row 3", "112 cells of column sections whose columns are lost", ...
  std::string text() const;
};

struct Fault {
  Kind kind = Kind::Cut;
  Part part = Part::Header;
  int32_t column = -1;  // the column of a column section, else -1
  uint64_t offset = 0;  // where the fault was seen
  std::string detail;   // "block 3's head is not a block head"
  Cells lost;           // cells that cannot be located any more
  Cells doubtful;       // cells in a sector that is not trusted

  // Both sets: the cells it affects.
  Cells cells() const;
  // "column section of C7", "text pool", ...
  std::string where() const;
  // "column section of C7 at byte 9216: block 3's head is not a block
  // head; rows 49–64 of C7 cannot be located"
  std::string text() const;
};

// Something worth saying that is not damage.
struct Note {
  Part part = Part::AfterEnd;
  uint64_t offset = 0;
  std::string text;  // "bytes 2014–2099 (86 bytes) lie after the end of the sheet"
};

struct Report {
  bool sheet = false;         // a First Choice spreadsheet, damaged or not
  std::vector<Fault> faults;  // in the order of their offsets
  std::vector<Note> notes;
  uint64_t cellsAffected = 0;  // the cells of all faults, each once

  bool ok() const { return sheet && faults.empty(); }
  // "ok"; "not a First Choice spreadsheet"; or
  // "<first fault>; N faults, M cells affected".
  std::string summary() const;
};

Report check(std::span<const uint8_t> bytes);

}  // namespace fcscheck
