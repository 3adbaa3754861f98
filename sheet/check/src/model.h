// The model of a sheet's file that the checker builds and the rescuer
// writes anew: where each part of the layout lies, which of its records the
// reading vouches for, what proof shows damaged, and which cells are left
// out for it.
//
// A file is well-formed when everything the reader reads agrees: the
// header's counts with the body and the file's size, each framing where
// the lengths put it, blocks and items chaining to the next part, column
// sections in ascending order, directory records in order where a lookup
// depends on it, label and text entries that the reader reads within the
// lengths their records give. Bytes the reader never reads may hold
// anything (the header's unread bytes, the unread bytes of records, block
// heads and directory records, the value bytes of records without a
// value, item contents, entry slack), and records that no lookup reaches
// (texts past the last row or behind a value) are harmless.
//
// Only proof (something the reader reads that disagrees) makes a file
// damaged. Each proof marks a stretch of bytes; hints (a sector of zeros,
// a run of one repeated byte, values no sheet holds) only place the
// stretch's edges and choose among the readings the structure allows.
//
// The checker runs in passes, each on what the passes before it found:
// the header (header_pass.cpp), the column and row records with their label
// texts (label_pass.cpp), the column sections (section_pass.cpp), the text
// directory and its pool (text_pass.cpp), and last the stretches, whose
// cells are left out (check.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"
#include "evidence.h"
#include "fcscheck/check.h"

namespace fcscheck::detail {

// What proof shows: a part of the layout that disagrees with what the
// reader reads there, and the cells it costs.
struct Anomaly {
  Kind kind = Kind::Cut;
  Part part = Part::Header;
  int32_t column = -1;
  uint32_t offset = 0;
  std::string detail;
  Cells lost;      // cells that cannot be located any more
  Cells doubtful;  // cells in the bytes it marks damaged
};

// Bytes [begin, end) that proof marked damaged; `cause` is the anomaly
// whose cells they cost.
struct Stretch {
  uint32_t begin = 0, end = 0;
  int32_t cause = -1;
};

// A label record (column or row) and its entry among the label texts.
struct LabelRec {
  uint32_t record = 0;  // offset of the record
  int16_t length = 0;   // label length as the record gives it
  uint32_t entry = 0;   // offset of its entry, when placed
  int16_t entryLength = 0;
  bool placed = false;  // an entry of this length belongs to it, at `entry`
  int32_t cause = -1;   // the anomaly that lost it, when it has a label and is not placed
};

struct LabelPart {
  bool found = false;     // the records' place is known
  uint32_t records = 0;   // offset of record 0
  int32_t count = 0;      // records
  uint32_t texts = 0;     // offset of the label texts
  uint32_t textsEnd = 0;  // where they end (the framing that follows)
  std::vector<LabelRec> recs;
};

// A block of a column section whose place and rows are known: its head,
// its 16 records, its extension items.
struct BlockRec {
  int32_t index = 0;  // block k holds rows 16k+1 .. 16k+16
  uint32_t head = 0;
  uint32_t itemsBegin = 0, itemsEnd = 0;  // the items, when itemsKnown
  bool itemsKnown = false;
  bool fromBack = false;  // placed by counting back from the section's end
  uint16_t dropped = 0;   // records left out, bit j for record j
  int32_t cause[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

struct SectionRec {
  uint32_t framing = 0;
  int16_t column = 0;
  int16_t declared = 0;
  std::vector<BlockRec> blocks;  // ascending index; blocks not placed are missing
};

struct TextRec {
  uint32_t record = 0;
  int16_t row = 0, col = 0, length = 0;
  uint32_t entry = 0;
  bool kept = false;  // record and entry placed
  int32_t cause = -1;
};

struct Model {
  Bytes b;
  Hints hints;
  bool sheet = false;

  // Header values as they stand.
  bool magicOk = false;
  bool countsInFile = false, extentsInFile = false;
  int16_t hBlocks = 0, hCols = 0, hRows = 0, hTexts = 0;  // hTexts: offset 28 plus one
  uint8_t version = 0;
  int16_t extentCol = 0, extentRow = 0;

  // What the body holds.
  int recordSize = L::kShortRecord;
  int32_t lastRow = 0, lastCol = 0, blocksPerColumn = 1;
  LabelPart cols, rows;
  bool sectionsFound = false;  // where the column sections begin is known
  uint32_t sectionsBegin = 0;
  std::vector<SectionRec> sections;
  // Columns where a section stands whose column is not known, first to
  // last: whether a cell there has a value cannot be told.
  std::vector<std::pair<int32_t, int32_t>> unknownColumns;
  uint32_t sectionsEnd = 0;  // where the column sections end, when sectionsEndKnown
  bool sectionsEndKnown = false;
  bool directory = false;
  uint32_t directoryFraming = 0, pool = 0;
  int32_t foreignTexts = -1;  // the anomaly that shows the directory is another sheet's
  int32_t textCount = 0;
  std::vector<TextRec> texts;
  uint32_t end = 0;  // end of the sheet, when endKnown
  bool endKnown = false;

  std::vector<Anomaly> anomalies;
  std::vector<Stretch> stretches;
  std::vector<Note> notes;

  int32_t add(Anomaly a) {
    anomalies.push_back(std::move(a));
    return static_cast<int32_t>(anomalies.size() - 1);
  }
  Cells& lost(int32_t a) { return anomalies[static_cast<size_t>(a)].lost; }
  // Marks [from, to) damaged for anomaly `cause`.
  void mark(uint64_t from, uint64_t to, int32_t cause);
  // The stretch that proof at [from, to) marks: widened to the sectors
  // around it (disks lose whole sectors) and over the runs of one byte it
  // touches. Its own anomaly, in `part` (and `column`), names what the bytes
  // are (a sector of zeros, a run of one byte, bytes in which the reading
  // fails) and takes the cells it leaves out. Returns that anomaly.
  // The widening stops at `lo` and `hi`, where parts the reading vouches
  // for begin.
  int32_t damage(uint64_t from, uint64_t to, Part part, int32_t column = -1, uint64_t lo = 0,
                 uint64_t hi = UINT64_MAX);
  // The anomaly of the first stretch that [off, off + len) touches, or -1.
  int32_t damaged(uint64_t off, uint64_t len) const;
};

// The passes, in order. Each reads what the ones before it found.
void header_pass(Model& m);
void label_pass(Model& m);
void section_pass(Model& m);
void text_pass(Model& m);
// The cells of the stretches, left out and attributed to their anomalies.
void stretch_pass(Model& m);

// What the reader reads of a label entry at `off`: the total and the part
// count, then, when 1 <= parts <= 5 and total > parts + 1, each part's
// length and its first 20 characters at most. Bytes past the end of the
// file count as read.
uint64_t label_span(const Bytes& b, uint64_t off);

// Where the text directory's framing stands at or after `from`, proven by
// the pool's framing behind its records (the header's count of them, or a
// count the records bear out); 0 when none is found. Sets `count`.
uint32_t find_directory(const Model& m, uint32_t from, int32_t& count);

// All passes over `bytes`.
Model build_model(std::span<const uint8_t> bytes);

// The report of a model.
Report report_of(const Model& m);

// Words shared by the passes, the report and the rescue.
std::string column_name(int32_t col);  // "C7"
std::string fault_where(Part part, int32_t column);
std::string hex_bytes(const Bytes& b, uint64_t off, int n);  // "02 FB", "(end)"
std::string num(uint64_t v);
std::string range_text(uint64_t first, uint64_t last);  // "bytes 512–1023"

}  // namespace fcscheck::detail
