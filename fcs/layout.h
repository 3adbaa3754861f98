// Byte layout of a First Choice spreadsheet file: the 512-byte header and
// the body behind it. All file integers are little-endian.
#pragma once

#include <cstdint>

namespace fcs::layout {

// Header.
constexpr uint32_t kMagicOffset = 8;
constexpr uint8_t kMagic[4] = {0x0C, 0x4A, 0x45, 0x44};  // 0x0C 'J' 'E' 'D'
constexpr uint32_t kCountsOffset = 22;     // blockCount, colCount, rowCount, textCount-1, version
constexpr uint32_t kExtentOffset = 292;    // extentCol, extentRow, default width
constexpr uint8_t kLongRecordVersion = 6;  // versions above this have 14-byte cell records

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
