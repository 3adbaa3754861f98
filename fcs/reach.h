// How far into a file the reader can read, given its header's counts: the
// end of the farthest byte whose value any walk or lookup of the filter
// can take. Bytes beyond it are no part of any sheet with that header.
#pragma once

#include <cstdint>

#include "fcs/layout.h"

namespace fcs::layout {

// The reader places each fill at a signed 32-bit offset and fills at most
// 512 bytes: nothing at or past this many bytes is ever read.
constexpr uint64_t kReaderReach = uint64_t{INT32_MAX} + 512;

// A label entry as the decoder reads it: the total byte, the part count
// and at most five parts of a length byte and 20 characters.
constexpr uint64_t kLabelEntryRead = 2 + 5 * (1 + 20);
// A text entry: the length byte and at most 240 characters.
constexpr uint64_t kTextEntryRead = 1 + 240;
// The largest label or text entry length a record can give (i16).
constexpr uint64_t kMostEntryLength = 32767;

// The counts of a header as the open takes them.
struct HeaderCounts {
  int16_t blocks = 0;  // offset 22
  int16_t cols = 0;    // offset 24: the last column record
  int16_t rows = 0;    // offset 26: the last row record
  int16_t texts = 0;   // offset 28, plus one (16-bit)
  int16_t extentCol = 0;
  int16_t extentRow = 0;
};

// The counts of the first bytes of a file (zeros where it is shorter).
constexpr HeaderCounts header_counts(const uint8_t* head, uint64_t size) {
  const auto i16 = [&](uint32_t at) -> int16_t {
    if (at + 2 > size) return 0;
    return static_cast<int16_t>(head[at] | head[at + 1] << 8);
  };
  HeaderCounts h;
  h.blocks = i16(kBlockCountAt);
  h.cols = i16(kColCountAt);
  h.rows = i16(kRowCountAt);
  h.texts = static_cast<int16_t>(static_cast<uint16_t>(i16(kTextCountAt)) + 1u);
  h.extentCol = i16(kExtentColAt);
  h.extentRow = i16(kExtentRowAt);
  return h;
}

// The most bytes a file of a sheet with these counts holds that the
// reader can read. Every length is taken at its largest (label and text
// entries of 32767 bytes), lookups reach up to the last column and row the
// extents give, and a header with cell blocks reaches as far as the reader
// does: a section may hold 32767 blocks of extension items that far.
constexpr uint64_t reach(const HeaderCounts& h) {
  const auto records = [](int32_t last) -> uint64_t { return last < 0 ? 0 : uint64_t(last) + 1; };
  const int32_t lastCol = h.extentCol > h.cols ? h.extentCol : h.cols;
  const int32_t lastRow = h.extentRow > h.rows ? h.extentRow : h.rows;
  // The records the walk passes, and those the lookups read (at least one).
  const uint64_t walkCols = records(h.cols), lookCols = records(lastCol) + 1;
  const uint64_t walkRows = records(h.rows), lookRows = records(lastRow) + 1;
  if (h.blocks >= 1) return kReaderReach;

  const uint64_t colTexts = kColRecOffset + kColRecSize * walkCols + 2;
  const uint64_t colLabels = colTexts + kMostEntryLength * lookCols + kLabelEntryRead;
  const uint64_t rowRecords = colTexts + kMostEntryLength * walkCols + 2;
  const uint64_t rowTexts = rowRecords + kRowRecSize * walkRows + 2;
  const uint64_t rowLabels =
      rowTexts + kMostEntryLength * lookRows + kLabelEntryRead + kRowRecSize * lookRows;
  const uint64_t behind = rowTexts + kMostEntryLength * walkRows;
  uint64_t most = colLabels + kColRecSize * lookCols;
  if (rowLabels > most) most = rowLabels;
  if (h.texts >= 1) {
    const uint64_t pool = behind + 2 + kTextRecSize * uint64_t(h.texts) + 2;
    const uint64_t texts = pool + kMostEntryLength * uint64_t(h.texts) + kTextEntryRead;
    if (texts > most) most = texts;
  }
  return most < kReaderReach ? most : kReaderReach;
}

// What a sheet's file may hold behind the farthest byte its header lets
// the filter read: padding to a disk's cluster or an archive's record.
constexpr uint64_t kTrailingRoom = uint64_t{1} << 20;

// How many bytes a file that begins with the `n` bytes at `head` (its first
// 514, or the whole of a shorter file) can hold and be a sheet, damaged or
// not. 0 when it is none whatever follows: it neither carries the magic
// nor frames a body at byte 512. With the magic, the reach of its counts
// and kTrailingRoom; without it (a header that lost its magic may have
// lost its counts too), the reader's reach and kTrailingRoom.
constexpr uint64_t sheet_room(const uint8_t* head, uint64_t n) {
  bool magic = n >= kMagicOffset + 4;
  for (uint32_t i = 0; magic && i < 4; ++i) magic = head[kMagicOffset + i] == kMagic[i];
  if (magic) return reach(header_counts(head, n)) + kTrailingRoom;
  if (n >= kColRecOffset && head[kBodyOffset] == kColumnRecords &&
      head[kBodyOffset + 1] == kSectionMark)
    return kReaderReach + kTrailingRoom;
  return 0;
}

}  // namespace fcs::layout
