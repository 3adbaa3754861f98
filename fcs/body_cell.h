// The common cell of a read: a body cell (row and column from 1) whose
// record holds a value. A row walk over the column-ordered body takes, for
// each such cell, a position-table entry, a seek and a 16-byte read of the
// record and one SO_DATA_CELL; this is that path, inline for the read loop
// and the cell lookup, with everything else (texts, extension items, page
// loads, reads across the fill) out of line.
#pragma once

#include <cstring>

#include "fcs/layout.h"
#include "fcs/reader.h"
#include "filter/so_call.h"

namespace fcs {

int16_t cell_none(FcsProc *p);

// The text of (r, c) from the text directory, for a body cell whose record
// holds no value or is marked as a text.
int16_t find_text(FcsProc *p, int16_t r, int16_t c);

// The cell record's flag byte says "extension item": the value's high bytes
// tell whether the content lies in the text directory.
int16_t find_extended_cell(FcsProc *p, int16_t r, int16_t c, uint32_t record);

// A value record the fill does not hold whole: read byte by byte.
void decode_value_slow(FcsProc *p, VwDataCellRecord &rec);

// Locate body cell (r >= 1, c >= 1): its value record, or its text when the
// record holds no value. Sets cellPos as fcs_goto_cell does, and leaves the
// reader behind the bytes it read, except that with `rewind` a plain value
// record (no extension item) hands its flag byte back to the fill, which
// leaves the reader at the record as a seek there would; *rewound then says
// so, and decoding can start without the seek.
[[gnu::always_inline]] inline int16_t find_body_cell(FcsProc *p, int16_t r, int16_t c,
                                                     bool rewind = false, bool *rewound = nullptr) {
  io::XbReader &rd = p->reader;
  // In 32 bits: with r and c from 1 the product stays below 2^27, and a
  // negative blocksPerColumn (a damaged header) wraps to an entry that the
  // lookup refuses, as the signed sum would be refused.
  const auto row = static_cast<uint32_t>(r - 1);
  const uint32_t entry =
      static_cast<uint32_t>(c - 1) * static_cast<uint32_t>(int32_t{p->blocksPerColumn}) +
      row / layout::kRecordsPerBlock;
  uint32_t block;
  if (entry >= kMaxTableEntries || GetTablePos(static_cast<int32_t>(entry), &block, p) != 0)
    return cell_none(p);
  if (block == kNoBlock) [[unlikely]]
    return find_text(p, r, c);

  const uint32_t record = block + row % layout::kRecordsPerBlock * p->recordSize;
  rd.readSize = io::kReadRecord;
  const int flags = io::xbseek_getc(rd, static_cast<int32_t>(record)) & 0xFF;
  if (!(flags & layout::kFlagValue)) [[unlikely]]
    return find_text(p, r, c);
  if (flags & layout::kFlagExtension) [[unlikely]]
    return find_extended_cell(p, r, c, record);
  if (rewind) {
    // The flag byte came from the fill (a byte missing at the end reads as
    // 0xFF, which takes the extension path): hand it back.
    ++rd.bufLeft;
    --rd.bufNext;
    *rewound = true;
  }
  p->cellPos = record;
  return CellValue;
}

// Display class, flags and parameter of a number from format byte `f`.
inline void format_number(VwDataCellRecord &rec, uint8_t f) {
  if (f & kReplacedFormat) {
    if (f & layout::kDateBit) {
      rec.displayClass = VW_CLASS_DATE;
      rec.displayFlags = 0x20C100;
      rec.formatParam = 1672;
    } else {
      rec.displayClass = VW_CLASS_TIME;
      rec.displayFlags = 0x40000;
      rec.formatParam = 4096;
    }
    return;
  }
  // By bits 0x02 and 0x08: 0x02 first, then 0x08, else class 4.
  static constexpr uint16_t kClassOf[8] = {VW_CLASS_4, VW_CLASS_2, VW_CLASS_4, VW_CLASS_2,
                                           VW_CLASS_1, VW_CLASS_2, VW_CLASS_1, VW_CLASS_2};
  rec.displayClass = kClassOf[(f >> 1) & 0x05];
  rec.displayFlags = (f & 0x04) ? VW_FLAG_FORMAT_BIT4 : 0;
  rec.formatParam = f >> 4;
}

// Decode the value record at the reader's position and hand it over: the
// format bits, the parameter, (in a 14-byte record) the date/time byte and
// one more, two bytes not read, the value.
[[gnu::always_inline]] inline void hand_over_value(FcsProc *p) {
  io::XbReader &r = p->reader;
  VwDataCellRecord rec;
  std::memset(&rec, 0, sizeof rec);
  const int64_t size = p->recordSize;
  uint8_t f;
  uint64_t value;
  if (r.bufLeft >= size) [[likely]] {
    // The fill holds the whole record: the same fetches, taken at once.
    uint8_t *b = r.bufNext;
    r.bufNext = b + size;
    r.bufLeft -= size;
    f = static_cast<uint8_t>((b[0] & layout::kFormatBits) | ((b[1] & 0x0F) << 4));
    if (size == layout::kLongRecord && (b[2] & (layout::kDateBit | layout::kTimeBit)))
      f = static_cast<uint8_t>(b[2] | kReplacedFormat);
    std::memcpy(&value, b + size - 8, 8);
    p->cellFormat = f;
  } else {
    decode_value_slow(p, rec);
    f = p->cellFormat;
    std::memcpy(&value, rec.value, 8);
  }
  std::memcpy(rec.value, &value, 8);
  rec.size = sizeof rec;
  rec.valueMark = 1;
  // An infinity or a NaN: all 11 exponent bits set (the bytes are
  // little-endian, so the value's bits are those of the double).
  if ((value >> 52 & 0x7FF) == 0x7FF) {
    rec.kind = VW_CELL_NOT_FINITE;
  } else {
    rec.kind = VW_CELL_NUMBER;
    format_number(rec, f);
  }
  so_call(p, SO_DATA_CELL, so_arg(&rec));
}

}  // namespace fcs
