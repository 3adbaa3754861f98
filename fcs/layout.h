// Byte layout of a First Choice spreadsheet file: the 512-byte header and
// the body behind it. All file integers are little-endian.
#pragma once

#include <cstdint>

namespace fcs::layout {

// Header: the fields the reader reads, by offset. Every other byte of the
// 512 is never read.
constexpr uint32_t kMagicOffset = 8;
constexpr uint8_t kMagic[4] = {0x0C, 0x4A, 0x45, 0x44};  // 0x0C 'J' 'E' 'D'
constexpr uint32_t kBlockCountAt = 22;                   // i16: cell blocks of all column sections
constexpr uint32_t kColCountAt = 24;                     // i16: index of the last column record
constexpr uint32_t kRowCountAt = 26;                     // i16: index of the last row record
constexpr uint32_t kTextCountAt = 28;                    // i16: text directory records minus one
constexpr uint32_t kVersionAt = 30;        // u8: the format version (its next byte is not read)
constexpr uint32_t kExtentColAt = 292;     // i16: column extent, may raise the last column
constexpr uint32_t kExtentRowAt = 294;     // i16: row extent, may raise the last row
constexpr uint32_t kDefaultWidthAt = 296;  // u8: width of columns without a record
constexpr uint32_t kCountsOffset = kBlockCountAt;  // the counts and the version, in order
constexpr uint32_t kExtentOffset = kExtentColAt;   // the extents and the default width
constexpr uint8_t kLongRecordVersion = 6;          // versions above this have 14-byte cell records

constexpr bool header_byte_read(uint32_t off) {
  return (off >= kMagicOffset && off < kMagicOffset + 4) ||
         (off >= kBlockCountAt && off <= kVersionAt) ||
         (off >= kExtentColAt && off <= kDefaultWidthAt);
}

// Body.
constexpr uint32_t kBodyOffset = 512;
constexpr uint32_t kColRecOffset = 514;  // column record 0, behind the first framing pair
constexpr uint8_t kSectionMark = 0xFA;   // follows every section type byte

enum SectionType : uint8_t {
  kColumnRecords = 0,
  kRowRecords = 1,
  kLabelTexts = 2,
  kColumnSection = 3,
  kTextDirectory = 5,
  kTextPool = 6,
};

constexpr uint32_t kColRecSize = 10;    // width, -, label length (i16), 6 bytes
constexpr uint32_t kRowRecSize = 6;     // 2 bytes, label length (i16), 2 bytes
constexpr uint32_t kLabelLengthAt = 2;  // in both kinds of label record
constexpr int16_t kMaxSectionColumn = 767;
constexpr uint32_t kBlockHeadSize = 10;
constexpr int kRecordsPerBlock = 16;
constexpr uint8_t kShortRecord = 12;
constexpr uint8_t kLongRecord = 14;
constexpr uint32_t kTextRecSize = 8;  // column, row, entry length, 2 bytes

// Extension item, one behind the block's records for each record flagged
// 0x80: n (u8) and n bytes, m (u8) and m bytes, k (i16) and k bytes (none
// when k <= 0), j (i16) and j bytes (none when j <= 0), and one last byte.
// Only the four lengths are read. `Reader` passes over one item as the
// filter's index building does, whatever it reads from:
//   int fetch()           the next byte, or -1 at the end of the data
//   int16_t get16()       the next two bytes, little-endian (-1 bytes as 0xFF)
//   void skip(int32_t n)  n bytes fetched and dropped (nothing for n <= 0)
//   void seek(int32_t n)  n bytes passed over without reading (n > 0)
// The filter's walk, the checker's and the rescuer's share this order.
template <class Reader>
inline void pass_extension_item(Reader &r) {
  const int n = r.fetch();
  r.skip(n);
  const int m = r.fetch();
  if (m > 0) r.seek(m);
  const int16_t k = r.get16();
  r.skip(k);
  const int16_t j = r.get16();
  if (j > 0) r.seek(j);
  r.skip(1);
}

// The bytes an item takes whose lengths are n, m, k and j (k and j count
// as 0 when negative).
constexpr uint32_t extension_item_size(int n, int m, int16_t k, int16_t j) {
  return 7u + static_cast<uint32_t>(n) + static_cast<uint32_t>(m) +
         static_cast<uint32_t>(k > 0 ? k : 0) + static_cast<uint32_t>(j > 0 ? j : 0);
}

// Cell record, byte 0.
constexpr uint8_t kFlagValue = 0x10;      // the record holds a value
constexpr uint8_t kFlagExtension = 0x80;  // an extension item follows the block's records
constexpr uint8_t kFormatBits = 0x0E;
// Date/time byte of a 14-byte record.
constexpr uint8_t kDateBit = 0x08;
constexpr uint8_t kTimeBit = 0x80;

// Column widths are brought into this range.
constexpr uint8_t kMinWidth = 6;
constexpr uint8_t kMaxWidth = 20;

constexpr uint8_t clamp_width(int raw) {
  uint8_t w = static_cast<uint8_t>(raw);
  return w < kMinWidth ? kMinWidth : (w > kMaxWidth ? kMaxWidth : w);
}

// Texts.
constexpr int kMaxTextLength = 240;
constexpr int kMaxLabelParts = 5;
constexpr int kMaxLabelPartLength = 20;
constexpr int kTextPiece = 128;  // characters per hand-over

}  // namespace fcs::layout
