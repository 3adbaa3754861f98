// The file's bytes as the checker reads them: every read bounded by the
// size, and the layout's walk over a block (its records' flags and its
// extension items) as the filter's index building makes it.
#pragma once

#include <cstdint>

#include "fcs/layout.h"

namespace fcscheck::detail {

namespace L = fcs::layout;

inline constexpr uint32_t kSectorSize = 512;

// Offsets beyond 32 bits do not occur in the layout: a longer file is read
// as its first 4 GiB less one byte.
struct Bytes {
  const uint8_t* data = nullptr;
  uint32_t size = 0;

  bool has(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
  int at(uint64_t off) const { return off < size ? data[off] : -1; }
  // Little-endian signed 16 bits, a missing byte read as 0xFF, as the
  // filter's get_int reads it.
  int16_t i16(uint64_t off) const {
    const int lo = at(off) & 0xFF, hi = at(off + 1);
    return static_cast<int16_t>(
        static_cast<uint16_t>((static_cast<unsigned>(hi) << 8) | static_cast<unsigned>(lo)));
  }
  // A section's framing: its type byte and the section mark.
  bool pair(uint64_t off, uint8_t type) const {
    return has(off, 2) && data[off] == type && data[off + 1] == L::kSectionMark;
  }
  bool zeros(uint64_t off, uint64_t n) const {
    if (!has(off, n)) return false;
    for (uint64_t i = 0; i < n; ++i)
      if (data[off + i] != 0) return false;
    return true;
  }
};

// The item parser of the layout over the bytes: where an item ends, and
// whether any byte it fetches lies past the end of the file.
struct ItemCursor {
  const Bytes& b;
  uint64_t pos;
  bool pastEnd = false;

  int fetch() {
    const int c = b.at(pos++);
    if (c < 0) pastEnd = true;
    return c;
  }
  int16_t get16() {
    const int16_t v = b.i16(pos);
    if (!b.has(pos, 2)) pastEnd = true;
    pos += 2;
    return v;
  }
  void skip(int32_t n) {
    if (n <= 0) return;
    pos += static_cast<uint64_t>(n);
    if (pos > b.size) pastEnd = true;
  }
  void seek(int32_t n) { pos += static_cast<uint64_t>(n); }
};

// A block at `at` read as the filter's walk reads it: its 10-byte head, 16
// records of `recordSize` bytes whose flag 0x80 each announces an item, and
// those items. `end` is where the next block begins; `cut` says the walk
// fetched a byte past the end of the file (a seek past it alone is no
// fetch, but the next framing would be).
struct BlockRead {
  uint64_t records = 0;     // the first record
  uint64_t itemsBegin = 0;  // behind the 16 records
  uint64_t end = 0;
  int items = 0;
  bool cut = false;
};

inline BlockRead read_block(const Bytes& b, uint64_t at, int recordSize) {
  BlockRead r;
  r.records = at + L::kBlockHeadSize;
  r.itemsBegin = r.records + uint64_t(L::kRecordsPerBlock) * uint64_t(recordSize);
  for (int j = 0; j < L::kRecordsPerBlock; ++j)
    if (b.at(r.records + uint64_t(j) * uint64_t(recordSize)) & L::kFlagExtension) ++r.items;
  ItemCursor c{b, r.itemsBegin};
  for (int i = 0; i < r.items && !c.pastEnd; ++i) L::pass_extension_item(c);
  r.end = c.pos;
  r.cut = c.pastEnd || !b.has(at, r.itemsBegin - at);
  return r;
}

// A column section's head at `pos`: its framing, its column and its block
// count as they stand.
struct Head {
  bool whole = false;    // the six bytes lie in the file
  bool framing = false;  // 03 FA
  int16_t column = 0, blocks = 0;
};

inline Head head_at(const Bytes& b, uint64_t pos) {
  Head h;
  if (!b.has(pos, 6)) return h;
  h.whole = true;
  h.framing = b.data[pos] == L::kColumnSection && b.data[pos + 1] == L::kSectionMark;
  h.column = b.i16(pos + 2);
  h.blocks = b.i16(pos + 4);
  return h;
}

// Where `n` blocks from `at` end, or 0 when one of them does not end by
// `limit` (or the file's end).
inline uint64_t walk_blocks(const Bytes& b, uint64_t at, int32_t n, int recordSize,
                            uint64_t limit) {
  for (int32_t i = 0; i < n; ++i) {
    const BlockRead r = read_block(b, at, recordSize);
    if (r.cut || r.end > limit) return 0;
    at = r.end;
  }
  return at;
}

}  // namespace fcscheck::detail
