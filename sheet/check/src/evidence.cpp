#include "evidence.h"

#include <algorithm>
#include <cstring>

namespace fcscheck::detail {

namespace {

// Biased exponents of values sheets hold: 1e-30 to 1e30 and so.
constexpr int kPlainLow = 1023 - 100, kPlainHigh = 1023 + 100;
// Below or above these, nothing a sheet computes (other than 0).
constexpr int kOddLow = 1023 - 256, kOddHigh = 1023 + 256;

constexpr uint32_t kFillAlign = 128;
constexpr uint32_t kShortestFill = 512;
constexpr uint32_t kShortestFillAtEnd = 128;
constexpr uint32_t kShortestLastSector = 32;

}  // namespace

int record_score(const Bytes& b, uint64_t rec, int recordSize) {
  const int flags = b.data[rec];
  if (!(flags & L::kFlagValue)) return 0;
  const uint64_t v = rec + uint64_t(recordSize) - 8;
  uint64_t bits = 0;
  std::memcpy(&bits, b.data + v, 8);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    const bool marks = (flags & L::kFlagExtension) && b.data[v + 7] == 0x7F && b.data[v + 6] > 0xF0;
    return marks ? Weights::kMarkedText : Weights::kNotFinite;
  }
  if (exponent == 0 && mantissa == 0) return Weights::kPlainValue;
  if (exponent >= kPlainLow && exponent <= kPlainHigh) return Weights::kPlainValue;
  if (exponent < kOddLow || exponent > kOddHigh) return Weights::kOddValue;
  return 0;
}

int block_score(const Bytes& b, const BlockRead& r, int recordSize) {
  int score = 0;
  for (int j = 0; j < L::kRecordsPerBlock; ++j) {
    const uint64_t rec = r.records + uint64_t(j) * uint64_t(recordSize);
    if (b.has(rec, uint64_t(recordSize))) score += record_score(b, rec, recordSize);
  }
  if (r.items > 0) {
    ItemCursor c{b, r.itemsBegin};
    for (int i = 0; i < r.items && !c.pastEnd; ++i) {
      const uint64_t begin = c.pos;
      L::pass_extension_item(c);
      if (c.pos - begin > Weights::kHugeItemSize) score += Weights::kHugeItem;
    }
  }
  return score;
}

Hints::Hints(const Bytes& b) {
  auto add = [&](uint32_t begin, uint32_t end, uint8_t byte) {
    if (!runs_.empty() && runs_.back().end == begin && runs_.back().byte == byte)
      runs_.back().end = end;
    else
      runs_.push_back({begin, end, byte});
  };
  // The maximal run [i, j) of one byte: what of it counts.
  auto take = [&](uint32_t i, uint32_t j) {
    const uint8_t byte = b.data[i];
    if (byte == 0) {
      // The whole sectors inside the run, and the file's last sector when
      // the run reaches the end.
      uint32_t s = (i + kSectorSize - 1) / kSectorSize * kSectorSize;
      for (; s < j; s += kSectorSize) {
        const uint32_t e = std::min(s + kSectorSize, b.size);
        const bool whole = e - s == kSectorSize || (e == b.size && e - s >= kShortestLastSector);
        if (e <= j && whole) add(s, e, 0);
      }
    } else {
      const uint32_t start = (i + kFillAlign - 1) / kFillAlign * kFillAlign;
      if (start < j &&
          (j - start >= kShortestFill || (j == b.size && j - start >= kShortestFillAtEnd)))
        add(start, j, byte);
    }
  };
  // Every run that counts begins what counts of it at a 128-byte boundary
  // (sectors lie on one too) and holds at least 32 bytes from there: only
  // runs through a boundary whose next eight bytes are one byte are read,
  // eight bytes at a time, so a sheet's bytes cost a look every 128.
  static_assert(kSectorSize % kFillAlign == 0 && kShortestLastSector >= 8 &&
                kShortestFillAtEnd >= 8 && kShortestFill >= 8);
  auto same8 = [&](uint32_t at) {
    uint64_t x;
    std::memcpy(&x, b.data + at, 8);
    return x == uint64_t{b.data[at]} * 0x0101010101010101u;
  };
  uint32_t done = 0;  // bytes before this belong to runs already taken
  for (uint32_t p = 0; p + 8 <= b.size; p += kFillAlign) {
    if (p < done || !same8(p)) continue;
    const uint8_t byte = b.data[p];
    uint32_t i = p;
    while (i > done && b.data[i - 1] == byte) --i;
    uint32_t j = p + 8;
    while (j + 8 <= b.size && same8(j) && b.data[j] == byte) j += 8;
    while (j < b.size && b.data[j] == byte) ++j;
    take(i, j);
    done = j;
  }
}

const Run* Hints::run_at(uint64_t off, uint64_t len) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), off,
                             [](uint64_t o, const Run& r) { return o < r.end; });
  if (it == runs_.end() || it->begin >= off + std::max<uint64_t>(len, 1)) return nullptr;
  return &*it;
}

}  // namespace fcscheck::detail
