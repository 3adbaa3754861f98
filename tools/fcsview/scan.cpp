#include "scan.h"

#include <fcscheck/check.h>
#include <fmt/format.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

namespace fcsview {

namespace {

constexpr uint8_t kMark[] = {0x0C, 'J', 'E', 'D'};
constexpr uint64_t kMarkOffset = 8;
constexpr uint64_t kBodyOffset = 512;  // a header's size: where the body begins
constexpr uint64_t kSector = 512;
// The first section's framing: column records.
constexpr uint8_t kBodyFraming[] = {0x00, 0xFA};
// Searched a chunk at a time, small enough to stay in the cache between
// its read and its search; chunks overlap by a mark less one byte.
constexpr size_t kChunk = size_t{1} << 20;
// A sheet is first judged from this many bytes, and from four times as
// many while the checker finds it cut at their end, up to the most any
// sheet can hold (its counts are 16-bit) and no further than the next sheet.
constexpr uint64_t kFirstWindow = uint64_t{1} << 20;
constexpr uint64_t kLargestSheet = uint64_t{64} << 20;
// A headerless body's column records reach a label-text framing within
// this many of them (the sheet's columns and column 0).
constexpr uint64_t kMostColumnRecords = 769;
constexpr uint64_t kColumnRecordSize = 10;

struct Judged {
  SheetSlice slice;
  fcscheck::Report report;
};

bool is_cut(const fcscheck::Report& report) {
  return std::any_of(report.faults.begin(), report.faults.end(),
                     [](const fcscheck::Fault& f) { return f.kind == fcscheck::Kind::Cut; });
}

// The candidate at `offset` as the checker reads it from no more than
// `limit` - `offset` bytes; nothing when it is no sheet.
std::optional<Judged> judge(const ReadAt& read, uint64_t offset, bool headerless, uint64_t limit) {
  const uint64_t most = std::min(limit - offset, kLargestSheet);
  uint64_t window = std::min(kFirstWindow, most);
  for (;;) {
    Judged j{{offset, window, headerless}, {}};
    const std::vector<uint8_t> bytes = slice_bytes(read, j.slice);
    j.report = fcscheck::check(bytes);
    if (!j.report.sheet) return std::nullopt;
    if (is_cut(j.report) && window < most &&
        bytes.size() == window + (headerless ? kBodyOffset : 0)) {
      window = std::min(window * 4, most);
      continue;
    }
    j.slice.length = bytes.size() - (headerless ? kBodyOffset : 0);
    for (const fcscheck::Note& n : j.report.notes)
      if (n.part == fcscheck::Part::AfterEnd)
        j.slice.length = n.offset - (headerless ? kBodyOffset : 0);
    return j;
  }
}

// Whether the column records of a body at `at` (its framing there) reach
// the framing of the column labels, as a sheet's body does.
bool walks_like_a_body(const ReadAt& read, uint64_t at) {
  std::vector<uint8_t> head(2 + kMostColumnRecords * kColumnRecordSize + 2);
  head.resize(read(at, head.data(), head.size()));
  for (uint64_t k = 1; k <= kMostColumnRecords; ++k) {
    const uint64_t framing = 2 + k * kColumnRecordSize;
    if (framing + 2 > head.size()) return false;
    if (head[framing] == 0x02 && head[framing + 1] == 0xFA) return true;
  }
  return false;
}

}  // namespace

ReadAt descriptor_reader(int fd) {
  return [fd](uint64_t offset, uint8_t* to, size_t n) -> size_t {
    size_t have = 0;
    while (have < n) {
      const ssize_t got = pread(fd, to + have, n - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw std::runtime_error(
            fmt::format("cannot read: {} at byte {}", std::strerror(errno), offset + have));
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    return have;
  };
}

ReadAt block_file_reader(fcshost::BlockFile& file) {
  return [&file](uint64_t offset, uint8_t* to, size_t n) -> size_t {
    if (const std::span<const uint8_t> memory = file.memory(); memory.data() != nullptr) {
      if (offset >= memory.size()) return 0;
      const size_t got = std::min<uint64_t>(n, memory.size() - offset);
      std::memcpy(to, memory.data() + offset, got);
      return got;
    }
    // Through the file object, put back where it stood.
    VwBlockFile* vw = file.vw();
    const uint32_t position = file.position();
    const fcshost::Damage damage = file.damage();
    size_t have = 0;
    if (offset <= INT32_MAX && vw->seek(vw, 0, static_cast<int32_t>(offset)) == 0) {
      while (have < n) {
        uint32_t got = 0;
        const auto want = static_cast<uint16_t>(std::min<size_t>(n - have, 0x8000));
        if (vw->read(vw, to + have, want, &got) != 0 || got == 0) break;
        have += got;
      }
    }
    vw->seek(vw, 0, static_cast<int32_t>(position));
    file.clear_damage();
    if (damage) file.note_damage(damage);
    return have;
  };
}

void find_marks(std::span<const uint8_t> bytes, uint64_t base, std::vector<uint64_t>& at) {
  const uint8_t* const data = bytes.data();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen places at a time: where the mark's first two bytes stand (one
  // place in 65536 of random bytes), then its last two.
  const __m128i m0 = _mm_set1_epi8(static_cast<char>(kMark[0]));
  const __m128i m1 = _mm_set1_epi8(static_cast<char>(kMark[1]));
  const __m128i m2 = _mm_set1_epi8(static_cast<char>(kMark[2]));
  const __m128i m3 = _mm_set1_epi8(static_cast<char>(kMark[3]));
  const auto load = [&](size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
  };
  for (; i + 16 + sizeof kMark - 1 <= bytes.size(); i += 16) {
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(load(i), m0), _mm_cmpeq_epi8(load(i + 1), m1));
    if (_mm_movemask_epi8(hit) == 0) continue;
    hit = _mm_and_si128(
        hit, _mm_and_si128(_mm_cmpeq_epi8(load(i + 2), m2), _mm_cmpeq_epi8(load(i + 3), m3)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
      at.push_back(base + i + static_cast<unsigned>(__builtin_ctz(mask)));
  }
#endif
  // The rest (all of it without SSE2), with memmem.
  const uint8_t* p = data + i;
  const uint8_t* const end = data + bytes.size();
  while (static_cast<size_t>(end - p) >= sizeof kMark) {
    const void* hit = memmem(p, static_cast<size_t>(end - p), kMark, sizeof kMark);
    if (hit == nullptr) break;
    const auto* h = static_cast<const uint8_t*>(hit);
    at.push_back(base + static_cast<uint64_t>(h - data));
    p = h + 1;
  }
}

std::vector<SheetSlice> find_sheets(const ReadAt& read, uint64_t size, uint64_t from,
                                    const ScanProgress& progress) {
  // Candidates: headers (the mark 8 bytes in) and bodies at sector
  // boundaries with no header before them.
  std::vector<uint64_t> marks;
  std::set<uint64_t> bodies;
  std::vector<uint8_t> buffer(kChunk);
  for (uint64_t pos = from; pos < size;) {
    const size_t n =
        read(pos, buffer.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, size - pos)));
    if (n == 0) break;
    const std::span<const uint8_t> chunk(buffer.data(), n);
    find_marks(chunk, pos, marks);
    for (uint64_t s = (pos + kSector - 1) / kSector * kSector; s + 1 < pos + n; s += kSector)
      if (buffer[s - pos] == kBodyFraming[0] && buffer[s - pos + 1] == kBodyFraming[1])
        bodies.insert(s);
    if (pos + n >= size) break;
    pos += n - (sizeof kMark - 1);
    if (progress) progress(pos - from);
  }
  if (progress) progress(size - from);

  struct Candidate {
    uint64_t offset;
    bool headerless;
  };
  std::vector<Candidate> candidates;
  std::set<uint64_t> headers;
  for (const uint64_t m : marks)
    if (m >= from + kMarkOffset) headers.insert(m - kMarkOffset);
  for (const uint64_t h : headers) candidates.push_back({h, false});
  for (const uint64_t b : bodies)
    if (b < kBodyOffset || !headers.contains(b - kBodyOffset))
      if (walks_like_a_body(read, b)) candidates.push_back({b, true});
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.offset < b.offset; });

  std::vector<SheetSlice> found;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (!found.empty() && c.offset < found.back().offset + found.back().length) continue;
    const uint64_t next = i + 1 < candidates.size() ? candidates[i + 1].offset : size;
    std::optional<Judged> j = judge(read, c.offset, c.headerless, next);
    if (!j) continue;
    // Cut where the next candidate begins: that one is this sheet's own
    // bytes (a text holding the mark) when the sheet reads whole and sound
    // through it.
    if (next < size && is_cut(j->report)) {
      std::optional<Judged> whole = judge(read, c.offset, c.headerless, size);
      if (whole && whole->report.ok()) j = std::move(whole);
    }
    found.push_back(j->slice);
  }
  return found;
}

std::vector<uint8_t> slice_bytes(const ReadAt& read, const SheetSlice& slice) {
  const uint64_t head = slice.headerless ? kBodyOffset : 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(head + slice.length));
  bytes.resize(static_cast<size_t>(head) +
               read(slice.offset, bytes.data() + head, static_cast<size_t>(slice.length)));
  return bytes;
}

std::string slice_name(const std::string& name, const SheetSlice& slice) {
  return fmt::format("{}@{}", name, slice.offset);
}

std::optional<std::string> late_sheet(const ReadAt& read, uint64_t size, uint64_t from,
                                      bool another) {
  const std::vector<SheetSlice> found = find_sheets(read, size, from);
  if (found.empty()) return std::nullopt;
  return fmt::format("{} sheet begins at byte {}{}; --scan reads it", another ? "another" : "a",
                     found.front().offset, found.front().headerless ? " (its header lost)" : "");
}

}  // namespace fcsview
