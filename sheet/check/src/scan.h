// The tolerant walk over a sheet's bytes that the checker and the rescuer
// share: where each part of the layout lies, which of its records are
// sound, what was seen that does not fit, and which cells are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fcscheck/check.h"

namespace fcscheck::detail {

inline constexpr uint32_t kSectorSize = 512;

// The file's bytes; every read is bounded by the size. Offsets beyond
// 32 bits do not occur in the layout: a longer file is read as its first
// 4 GiB less one byte.
struct Bytes {
  const uint8_t* data = nullptr;
  uint32_t size = 0;

  bool has(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
  int at(uint64_t off) const { return off < size ? data[off] : -1; }
  // Little-endian signed 16 bits; the caller has checked has(off, 2).
  int16_t i16(uint64_t off) const { return static_cast<int16_t>(data[off] | (data[off + 1] << 8)); }
  bool pair(uint64_t off, uint8_t type, uint8_t mark) const {
    return has(off, 2) && data[off] == type && data[off + 1] == mark;
  }
  bool zeros(uint64_t off, uint64_t n) const;
};

// Something the walk saw that a well-formed sheet cannot hold.
struct Anomaly {
  Kind kind = Kind::Cut;
  Part part = Part::Header;
  int32_t column = -1;
  uint32_t offset = 0;
  std::string detail;
  bool taints = true;      // the sector it lies in is not trusted
  bool groupable = false;  // bytes that cannot stand there: several in one sector are one fault
  bool folded = false;     // reported as part of its sector's fault
  Cells lost;              // cells it makes impossible to locate
  Cells doubtful;          // cells of its sector left out for it
};

// A label record (column or row) and its entry among the label texts.
struct LabelRec {
  uint32_t record = 0;  // offset of the record
  int16_t length = 0;   // label length as the record gives it
  uint32_t entry = 0;   // offset of its entry, when kept
  int16_t entryLength = 0;
  bool hasEntry = false;  // a sound entry belongs to it
  bool kept = true;       // not left out
  int32_t cause = -1;     // the anomaly it is left out for
};

struct LabelPart {
  bool found = false;     // the records' place is known
  uint32_t records = 0;   // offset of record 0
  int32_t count = 0;      // records
  uint32_t texts = 0;     // offset of the label texts
  uint32_t textsEnd = 0;  // where they end (the next framing)
  bool textsFound = false;
  // The records' place and the texts' end are proven, so entries may be
  // counted back from the end.
  bool fromEnd = true;
  std::vector<LabelRec> recs;
};

// A block of a column section: its head, its 16 records, its extension items.
struct BlockRec {
  int32_t index = 0;  // block k holds rows 16k+1 .. 16k+16
  uint32_t head = 0;
  uint32_t itemsBegin = 0, itemsEnd = 0;  // when itemsKnown
  bool itemsKnown = false;
  bool headSound = true;  // the head's bytes are outside damaged sectors
  uint16_t dropped = 0;   // records left out, bit j for record j
  int32_t cause[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

struct SectionRec {
  uint32_t framing = 0;
  int16_t column = 0;
  int16_t declared = 0;
  std::vector<BlockRec> blocks;  // ascending index, some may be missing
};

struct TextRec {
  uint32_t record = 0;
  int16_t row = 0, col = 0, length = 0;
  uint32_t entry = 0;
  bool sound = false;  // the record itself fits
  bool kept = false;   // record and entry are sound
  int32_t cause = -1;
};

struct Scan {
  Bytes b;
  bool sheet = false;

  // Header values as they stand.
  int16_t hBlocks = 0, hCols = 0, hRows = 0, hTexts = 0;  // hTexts: offset 28 plus one
  uint8_t version = 0;
  int16_t extentCol = 0, extentRow = 0;
  bool magicOk = false;
  bool extentColWrong = false;  // the column extent reaches where nothing can be

  // What the body holds.
  int recordSize = 12;
  int32_t lastRow = 0, lastCol = 0, blocksPerColumn = 1;
  LabelPart cols, rows;
  uint32_t sectionsBegin = 0;
  std::vector<SectionRec> sections;
  bool directory = false;
  uint32_t directoryFraming = 0;
  int32_t textCount = 0;
  uint32_t poolFraming = 0, pool = 0;
  std::vector<TextRec> texts;
  uint32_t end = 0;  // end of the sheet, when endKnown
  bool endKnown = false;

  std::vector<Anomaly> anomalies;
  std::vector<Note> notes;
  // The walk did not go on behind a damage: what it found there did not
  // prove itself against the header.
  bool cautious = false;
  std::vector<uint32_t> badSectors;  // sorted sector numbers

  bool bad(uint32_t off, uint32_t len) const;  // [off, off+len) touches a bad sector
  int32_t add(Anomaly a) {
    anomalies.push_back(std::move(a));
    return static_cast<int32_t>(anomalies.size() - 1);
  }
};

// Walks the bytes, decides what is sound, and attributes every cell left
// out to the anomaly it is left out for.
Scan scan(std::span<const uint8_t> bytes);

// The report of a walk.
Report report_of(const Scan& s);

// Text helpers shared by the report and the rescue.
std::string column_name(int32_t col);  // "C7"
std::string fault_where(Part part, int32_t column);

}  // namespace fcscheck::detail
