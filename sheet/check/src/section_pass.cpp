// The section pass: the column sections from where the row labels end to
// the text directory (or the end of the file).
//
// The reading: sections one behind the other, each a head (03 FA, column,
// block count) and that many blocks, until the blocks counted reach the
// header's count; columns ascending. Where a section's blocks do not lead
// to what follows it, the section is broken, and the pass finds the next
// sound section again (a head whose column fits the order and whose blocks
// lead on), so that each break costs its own stretch only.
//
// A broken section is read as the chains of blocks its structure allows:
// from its head forward, as the reader reads it, and from the next sound
// part backward (the blocks whose chain lands exactly there, counted back
// from the section's block count). A reading keeps some blocks from the
// front and some from the back, with damaged blocks between; each reading
// is scored by the blocks it keeps (evidence.h), and a block is kept only
// where the readings near the best agree. The bytes between the blocks
// kept are the stretch the break marks, its edges on the sectors around
// it and on runs of one repeated byte.
#include <algorithm>
#include <limits>

#include "evidence.h"
#include "model.h"

namespace fcscheck::detail {

namespace {

constexpr int32_t kRecords = L::kRecordsPerBlock;
constexpr int32_t kMostBlocks = 2048;  // blocks of 32767 rows
constexpr int16_t kNoColumn = L::kMaxSectionColumn + 1;

class Sections {
 public:
  explicit Sections(Model& m) : m_(m), b_(m.b) {}
  void run();

 private:
  Model& m_;
  const Bytes& b_;
  int rs_ = L::kShortRecord;
  uint32_t Z_ = 0;  // where the column sections end: the directory's framing, or the file's end
  int32_t endCause_ = -1;
  int64_t work_ = 0;  // blocks read while searching, bounded by the file's size
  // The blocks the header counts beyond the heads found in the sections
  // (0: none is lost; -1: not known, the header being damaged).
  int64_t missingTotal_ = -1;

  uint32_t N() const { return b_.size; }
  uint32_t block_min() const { return L::kBlockHeadSize + uint32_t(kRecords * rs_); }
  // The blocks read while searching are bounded by the file's size, so
  // that no input makes the search slow.
  bool spend(int64_t blocks) {
    work_ += blocks;
    return work_ <= 4096 + 64 * int64_t(N() / block_min());
  }
  int32_t note(Kind kind, Part part, uint64_t offset, std::string detail, int32_t column = -1) {
    Anomaly a;
    a.kind = kind;
    a.part = part;
    a.column = column;
    a.offset = static_cast<uint32_t>(std::min<uint64_t>(offset, N()));
    a.detail = std::move(detail);
    return m_.add(std::move(a));
  }

  bool plausible(const Head& h, int32_t prevCol, int32_t nextCol = kNoColumn + 1) const {
    return h.whole && h.column > prevCol && h.column < nextCol &&
           h.column <= L::kMaxSectionColumn && h.blocks >= 0 && h.blocks <= kMostBlocks;
  }
  // What can stand behind a section at `e`: the end of the sections, or
  // a framed head (whose column may be wrong: its own fault).
  bool lands(uint64_t e) const {
    if (e == Z_) return true;
    const Head h = head_at(b_, e);
    return h.framing && h.blocks >= 0 && h.blocks <= kMostBlocks;
  }
  // The section at `pos` walks: a plausible head whose blocks land on what
  // can follow it. Its end, or 0.
  // Its column is the order's to judge (resolve_columns).
  uint64_t sound_at(uint64_t pos) {
    const Head h = head_at(b_, pos);
    if (!h.framing || !plausible(h, 0)) return 0;
    if (!spend(h.blocks)) return 0;
    const uint64_t e = walk_blocks(b_, pos + 6, h.blocks, rs_, Z_);
    return e != 0 && lands(e) ? e : 0;
  }

  // A framed head between `pos` and `e` of a column above `column` (and
  // within the sheet) whose blocks land exactly on `e`; 0 when none.
  uint64_t inner_head(uint64_t pos, uint64_t e, int32_t column) {
    for (uint64_t q = pos + 6; q + 6 <= e; ++q) {
      if (b_.data[q] != L::kColumnSection || b_.data[q + 1] != L::kSectionMark) continue;
      const Head h = head_at(b_, q);
      if (!plausible(h, 0) || h.column <= column || h.column > m_.lastCol ||
          h.blocks > std::max<int32_t>(m_.blocksPerColumn, 1) || !spend(h.blocks))
        continue;
      if (walk_blocks(b_, q + 6, h.blocks, rs_, e) == e) return q;
    }
    return 0;
  }
  bool strict(int recordSize, std::vector<SectionRec>& out, uint64_t& end, uint64_t& failedAt);
  uint64_t next_anchor(uint64_t from);
  void take_whole(uint64_t pos, const Head& h, int16_t column, int32_t blocks);
  void recover(uint64_t h, uint64_t A, int32_t prevCol, int32_t nextCol);
  int64_t common_start(const std::vector<uint64_t>& starts, uint64_t A) const;
  // The directory's records of the cells a lookup reaches, by (column, row),
  // read once when first asked for.
  std::vector<std::pair<int16_t, int16_t>> textKeys_;
  bool textKeysRead_ = false;
  // How many texts the section at `pos`, read as column `col`, would hide
  // behind its values.
  // `blocks` < 0: as many as the head gives.
  int64_t hidden_texts(uint64_t pos, int32_t col, int32_t blocks = -1);
  bool length_clean(uint64_t at) const;
  void lose_rest(int32_t cause);
  // A section whose head was lost: its blocks' chain from `start` lands on
  // the next sound part, between the columns around it.
  struct LostHead {
    uint64_t start, end;
    int32_t blocks, prevCol, nextCol, cause;
    int32_t frontBlocks;  // blocks of the same section kept from its front
  };
  std::vector<LostHead> lostHeads_;
  void place_lost_heads();
  // Blocks that trusted heads count in sections none of whose blocks stayed.
  int64_t countedNotKept_ = 0;
};

// The reader's walk with records of `recordSize` bytes: true when every
// section walks, up to the header's count of blocks. What follows them is
// the text pass's to read.
bool Sections::strict(int recordSize, std::vector<SectionRec>& out, uint64_t& end,
                      uint64_t& failedAt) {
  out.clear();
  uint64_t pos = m_.sectionsBegin;
  int16_t counted = 0;
  int32_t fill = 0;
  while (counted < m_.hBlocks) {
    failedAt = pos;
    const Head h = head_at(b_, pos);
    if (!h.framing || h.column > L::kMaxSectionColumn || h.column <= fill) return false;
    SectionRec sec;
    sec.framing = static_cast<uint32_t>(pos);
    sec.column = h.column;
    sec.declared = h.blocks;
    pos += 6;
    for (int32_t k = 0; k < h.blocks; ++k) {
      const BlockRead r = read_block(b_, pos, recordSize);
      if (r.cut || r.end > N()) return false;
      BlockRec bl;
      bl.index = k;
      bl.head = static_cast<uint32_t>(pos);
      bl.itemsBegin = static_cast<uint32_t>(r.itemsBegin);
      bl.itemsEnd = static_cast<uint32_t>(r.end);
      bl.itemsKnown = true;
      sec.blocks.push_back(bl);
      pos = r.end;
    }
    counted = static_cast<int16_t>(counted + h.blocks);
    fill = h.column;
    out.push_back(std::move(sec));
  }
  failedAt = pos;
  end = pos;
  return true;
}

// The first place after `from` where a sound section begins: a plausible
// head whose blocks land on what can follow it, its framing intact or not.
// Z_ when there is none.
uint64_t Sections::next_anchor(uint64_t from) {
  // The first framed head of a plausible column and count, whether its
  // blocks walk or not (a second break may lie in them): 03 FA followed by
  // such a column and count stands among a sheet's other bytes too rarely
  // to weigh.
  uint64_t framed = Z_;
  for (uint64_t q = from + 1; q + 6 <= Z_; ++q) {
    if (b_.data[q] != L::kColumnSection || b_.data[q + 1] != L::kSectionMark) continue;
    if (plausible(head_at(b_, q), 0)) {
      framed = q;
      break;
    }
  }
  // Before it, a head whose framing bytes are damaged proves itself by
  // landing exactly there.
  for (uint64_t q = from + 1; q + 6 <= framed; ++q) {
    const Head h = head_at(b_, q);
    if (h.framing || h.blocks <= 0 || !plausible(h, 0)) continue;
    const int64_t most = int64_t((framed - q) / block_min()) + 1;
    if (h.blocks > most || !spend(h.blocks)) continue;
    if (walk_blocks(b_, q + 6, h.blocks, rs_, framed) == framed) return q;
  }
  return framed;
}

void Sections::take_whole(uint64_t pos, const Head& h, int16_t column, int32_t blocks) {
  SectionRec sec;
  sec.framing = static_cast<uint32_t>(pos);
  sec.column = column;
  sec.declared = h.blocks;
  uint64_t at = pos + 6;
  for (int32_t k = 0; k < blocks; ++k) {
    const BlockRead r = read_block(b_, at, rs_);
    BlockRec bl;
    bl.index = k;
    bl.head = static_cast<uint32_t>(at);
    bl.itemsBegin = static_cast<uint32_t>(r.itemsBegin);
    bl.itemsEnd = static_cast<uint32_t>(std::min<uint64_t>(r.end, N()));
    bl.itemsKnown = !r.cut;
    sec.blocks.push_back(bl);
    at = r.end;
  }
  m_.sections.push_back(std::move(sec));
}

int64_t Sections::hidden_texts(uint64_t pos, int32_t col, int32_t blocks) {
  if (!textKeysRead_) {
    textKeysRead_ = true;
    int32_t count = 0;
    const uint32_t d = find_directory(m_, m_.sectionsBegin, count);
    for (int32_t i = 0; d != 0 && i < count; ++i) {
      const uint64_t rec = uint64_t{d} + 2 + uint64_t{L::kTextRecSize} * uint64_t(i);
      if (!b_.has(rec, L::kTextRecSize)) break;
      textKeys_.push_back({b_.i16(rec), b_.i16(rec + 2)});
    }
    std::sort(textKeys_.begin(), textKeys_.end());
  }
  const Head h = head_at(b_, pos);
  if (blocks < 0) blocks = h.blocks;
  int64_t hidden = 0, values = 0;
  uint64_t at = pos + 6;
  for (int32_t k = 0; k < blocks && k < kMostBlocks; ++k) {
    const BlockRead r = read_block(b_, at, rs_);
    if (r.cut) break;
    for (int j = 0; j < kRecords; ++j) {
      const uint64_t rec = r.records + uint64_t(j) * uint64_t(rs_);
      if (!(b_.data[rec] & L::kFlagValue)) continue;
      ++values;
      const int32_t row = k * kRecords + j + 1;
      if (std::binary_search(textKeys_.begin(), textKeys_.end(),
                             std::pair<int16_t, int16_t>(int16_t(col), int16_t(row))))
        ++hidden;
    }
    at = r.end;
  }
  // A few texts behind values are what writers leave; a column's worth is
  // what a section of another column over them shows.
  return 2 * hidden > values ? hidden : 0;
}

// Where chains from `starts` that all land on `A` meet: the first block
// every one of them reaches; -1 when there is none.
int64_t Sections::common_start(const std::vector<uint64_t>& starts, uint64_t A) const {
  if (starts.empty()) return -1;
  std::vector<uint64_t> common;
  for (uint64_t q = starts[0]; q < A;) {
    common.push_back(q);
    q = read_block(b_, q, rs_).end;
  }
  for (size_t c = 1; c < starts.size() && !common.empty(); ++c) {
    uint64_t q = starts[c];
    while (q < A && !std::binary_search(common.begin(), common.end(), q))
      q = read_block(b_, q, rs_).end;
    if (q >= A) return -1;
    common.erase(common.begin(), std::lower_bound(common.begin(), common.end(), q));
  }
  return common.empty() ? -1 : int64_t(common.front());
}

// A broken section: its head at `h`, the next sound part at `A`; `prevCol`
// and `nextCol` the columns around it.
//
// Its column is the head's where that fits the order around it, else the
// one the order leaves (when it leaves one). Its blocks, from the front,
// are the reader's chain from behind the head; from the back, the chain
// that lands exactly on A, counted back from the head's block count. With a
// head that does not fit, the count is not trusted either, and the blocks
// from the back wait for the header's count to place them (lost heads).
void Sections::recover(uint64_t h, uint64_t A, int32_t prevCol, int32_t nextCol) {
  const Head hx = head_at(b_, h);
  int32_t column = -1;
  int32_t colCause = -1;
  const bool fits =
      hx.whole && hx.column > prevCol && hx.column < nextCol && hx.column <= L::kMaxSectionColumn;
  auto between = [&] {
    return ", which cannot stand between " + column_name(prevCol) + " and " +
           (nextCol > L::kMaxSectionColumn ? std::string("the end") : column_name(nextCol));
  };
  if (fits) {
    column = hx.column;
  } else if (nextCol - prevCol == 2) {
    column = prevCol + 1;
    colCause = note(Kind::SectionColumn, Part::ColumnSection, h + 2,
                    "the column section names column " + std::to_string(hx.column) + between() +
                        "; the order gives " + column_name(column),
                    column);
  } else if (hx.whole) {
    colCause = note(Kind::SectionColumn, Part::ColumnSection, h + 2,
                    "the column section names column " + std::to_string(hx.column) + between());
  }
  const bool countOk = hx.whole && hx.blocks >= 0 && hx.blocks <= kMostBlocks;
  // The count counts only from a head that is what it says.
  const bool headTrusted = fits && hx.framing && countOk;
  const int32_t declared = headTrusted ? hx.blocks : -1;
  const uint64_t first = h + 6;

  // From the front: the blocks as the reader reads them, until one runs
  // past the next part.
  struct FrontBlock {
    uint64_t at, end;
    int score;
    bool cut;
  };
  std::vector<FrontBlock> front;
  if (hx.whole) {
    uint64_t at = first;
    while (at < A && int32_t(front.size()) < kMostBlocks) {
      const BlockRead r = read_block(b_, at, rs_);
      if (r.end > A) {
        if (r.cut) front.push_back({at, r.end, block_score(b_, r, rs_), true});
        break;
      }
      front.push_back({at, r.end, block_score(b_, r, rs_), r.cut});
      at = r.end;
      if (r.cut) break;
    }
  }
  // The file ends in this section: its front runs past the end, or ends
  // with the file where the sheet goes on.
  const bool cut =
      Z_ == N() && A == N() &&
      (!hx.whole || (!front.empty() && (front.back().cut || front.back().end == N())) ||
       (front.empty() && first >= N()));
  int32_t lands = -1;  // blocks after which the front lands on A exactly
  if (!cut && !front.empty() && front.back().end == A && !front.back().cut)
    lands = int32_t(front.size());
  if (!cut && hx.whole && front.empty() && first == A) lands = 0;
  // Fewer blocks than a count the header's total bears out: blocks were
  // taken for items, not a head that promised too many.
  if (lands > 0 && countOk && lands < hx.blocks && missingTotal_ == 0) lands = -1;

  auto lose_rows = [&](int32_t cause, int32_t fromBlock, int32_t toBlock) {
    if (column < 0 || toBlock <= fromBlock) return;
    m_.lost(cause).boxes.push_back({fromBlock * kRecords + 1, toBlock * kRecords, column, column});
  };
  SectionRec sec;
  sec.framing = static_cast<uint32_t>(h);
  sec.column = static_cast<int16_t>(column);
  sec.declared = static_cast<int16_t>(countOk ? hx.blocks : 0);
  auto keep = [&](int32_t index, uint64_t at, bool fromBack) {
    const BlockRead r = read_block(b_, at, rs_);
    BlockRec bl;
    bl.index = index;
    bl.head = static_cast<uint32_t>(at);
    bl.itemsBegin = static_cast<uint32_t>(r.itemsBegin);
    bl.itemsEnd = static_cast<uint32_t>(std::min<uint64_t>(r.end, N()));
    bl.itemsKnown = !r.cut;
    bl.fromBack = fromBack;
    if (r.cut) {
      // Records of a block the file ends in: those wholly in the file stay.
      for (int j = 0; j < kRecords; ++j)
        if (!b_.has(r.records + uint64_t(j) * uint64_t(rs_), uint64_t(rs_))) {
          bl.dropped = static_cast<uint16_t>(bl.dropped | (1u << j));
          bl.cause[j] = endCause_;
          const int32_t row = index * kRecords + j + 1;
          if (endCause_ >= 0 && row <= m_.lastRow)
            m_.lost(endCause_).boxes.push_back({row, row, column, column});
        }
    }
    sec.blocks.push_back(bl);
  };

  // Blocks of one length: the section's span is exactly its count of
  // blocks without items, so every block stands at its multiple of that
  // length whatever the damaged bytes say of their flags. Each block is
  // kept where it stands; what lies in a sector that reads as no sheet
  // does (flags that give items, values of no sheet's sizes, a run of one
  // byte) is left to the stretches.
  const uint64_t plain = L::kBlockHeadSize + uint64_t(kRecords) * uint64_t(rs_);
  if (lands < 0 && headTrusted && declared > 0 && A > first &&
      A - first == uint64_t(declared) * plain) {
    // Where a record reads as no sheet's: its flags' sector, or its value's
    // (the exponent, in its last bytes); 0 for a record that reads well.
    auto bad = [&](uint64_t rec) -> uint64_t {
      if (const Run* run = m_.hints.run_at(rec, uint64_t(rs_)))
        return std::max<uint64_t>(run->begin, rec);
      if (b_.data[rec] & L::kFlagExtension) return rec + 1;
      if (record_score(b_, rec, rs_) < 0) return rec + uint64_t(rs_);
      return 0;
    };
    int32_t proof = -1;
    uint64_t badFrom = 0, badTo = 0;  // the sectors in hand, [from, to)
    auto flush = [&] {
      if (badTo <= badFrom) return;
      if (proof < 0)
        proof = note(Kind::BlocksEnd, Part::ColumnSection, badFrom,
                     "its blocks do not lead to " +
                         std::string(A == m_.directoryFraming && m_.directory ? "the text directory"
                                     : A == N() ? "the end of the file"
                                                : "the next column section"),
                     column);
      m_.damage(badFrom, badTo, Part::ColumnSection, column, first, A);
      badFrom = badTo = 0;
    };
    for (int32_t k = 0; k < declared; ++k) {
      const uint64_t at = first + uint64_t(k) * plain;
      keep(k, at, false);
      for (int j = 0; j < kRecords; ++j) {
        const uint64_t rec = at + L::kBlockHeadSize + uint64_t(j) * uint64_t(rs_);
        const uint64_t where = bad(rec);
        if (where == 0) continue;
        const uint64_t s0 = (where - 1) / kSectorSize * kSectorSize, s1 = s0 + kSectorSize;
        if (badTo > 0 && s0 > badTo) flush();
        if (badTo == 0) badFrom = s0;
        badTo = std::max(badTo, s1);
      }
    }
    flush();
    if (proof < 0)
      note(Kind::BlocksEnd, Part::ColumnSection, first, "its blocks do not lead on", column);
    m_.sections.push_back(std::move(sec));
    return;
  }

  if (lands >= 0) {
    // The front lands exactly on the next part: its blocks are sound.
    const int32_t k = lands;
    if (!hx.framing)
      note(Kind::Framing, Part::ColumnSection, h,
           "the framing of the column section is " + hex_bytes(b_, h, 2) + ", not 03 FA", column);
    if (countOk && k < hx.blocks) {
      const int32_t a = note(Kind::BlockHead, Part::ColumnSection, A,
                             "block " + std::to_string(k) + "'s head is not a block head", column);
      lose_rows(a, k, hx.blocks);
    } else if (!countOk || k > hx.blocks) {
      note(Kind::SectionBlocks, Part::ColumnSection, h + 4,
           "its block count is " + std::to_string(hx.blocks) + "; " + std::to_string(k) +
               " blocks follow",
           column);
    }
    // A head whose count its blocks belie is damaged: its column is the
    // one among those the order leaves whose texts its values leave in the
    // open, when its own would hide them.
    // With no texts to tell (none read, or the directory not found), the
    // head's column stands only where the order leaves it no other.
    const bool textsTell = hidden_texts(h, column, k) > 0 || !textKeys_.empty();
    if (column >= 0 && colCause < 0 && (!countOk || k != hx.blocks) &&
        (hidden_texts(h, column, k) > 0 || (!textsTell && nextCol - prevCol > 2))) {
      int32_t open = -1, opens = 0;
      for (int32_t c = prevCol + 1; c < nextCol && c <= m_.lastCol && opens < 2; ++c)
        if (c != column && hidden_texts(h, c, k) == 0) {
          open = c;
          ++opens;
        }
      colCause = note(Kind::SectionColumn, Part::ColumnSection, h + 2,
                      "the column section names column " + std::to_string(hx.column) +
                          ", whose texts its values would hide" +
                          (opens == 1 ? "; the order gives " + column_name(open) : ""),
                      opens == 1 ? open : -1);
      column = opens == 1 ? open : -1;
      sec.column = static_cast<int16_t>(column);
    }
    // A head the order moved to another column holds that column's cells
    // only where its values leave the column's texts in the open: bytes
    // that happen to read as a head and blocks may stand over any column.
    if (column >= 0 && colCause >= 0 && hidden_texts(h, column, k) > 0) {
      m_.lost(colCause).unplaced += uint64_t(k) * kRecords;
    } else if (column >= 0) {
      for (int32_t i = 0; i < k; ++i) keep(i, front[size_t(i)].at, false);
      sec.declared = static_cast<int16_t>(std::max(k, countOk ? int32_t{hx.blocks} : k));
    } else if (colCause >= 0) {
      m_.lost(colCause).unplaced += uint64_t(k) * kRecords;
    }
    if (column >= 0 && !sec.blocks.empty())
      m_.sections.push_back(std::move(sec));
    else if (column >= 0)
      countedNotKept_ += std::max<int16_t>(sec.declared, 0);
    // A head whose column disagrees lies in damaged bytes: its sector is
    // not trusted, and the landing on it vouches for nothing there.
    if (colCause >= 0) m_.damage(h, h + 6, Part::ColumnSection, column, 0, A);
    return;
  }

  // From the back: the blocks whose chain lands exactly on A, with how
  // many blocks it takes, and the score of that chain.
  const uint64_t lo = first, span = A > lo ? A - lo : 0;
  std::vector<int16_t> depth(span, -1);
  std::vector<int32_t> score(span, 0);
  if (!cut && A > lo) {
    for (uint64_t q = A; q-- > lo;) {
      const BlockRead r = read_block(b_, q, rs_);
      if (r.cut || r.end > A) continue;
      const uint64_t e = r.end;
      int32_t d = -1, sc = 0;
      if (e == A) {
        d = 1;
      } else if (depth[e - lo] > 0 && depth[e - lo] < kMostBlocks) {
        d = depth[e - lo] + 1;
        sc = score[e - lo];
      }
      if (d < 0) continue;
      depth[q - lo] = static_cast<int16_t>(d);
      score[q - lo] = sc + block_score(b_, r, rs_);
    }
  }

  // The readings: k blocks from the front, then a gap of damaged blocks,
  // then the chain from q to A; or k blocks and nothing found behind.
  // Blocks beyond the section's count are not its own.
  int32_t usable =
      countOk ? std::min<int32_t>(hx.blocks, int32_t(front.size())) : int32_t(front.size());
  // A head that does not fit the order vouches for nothing behind it: it
  // may be no head at all, or another sheet's; its blocks count only where
  // they land (above).
  if (!fits) usable = 0;
  while (usable > 0 && front[size_t(usable) - 1].cut) --usable;
  std::vector<int64_t> frontScore(size_t(usable) + 1, 0);
  for (int32_t i = 0; i < usable; ++i)
    frontScore[size_t(i) + 1] = frontScore[size_t(i)] + front[size_t(i)].score;
  auto front_end = [&](int32_t k) { return k == 0 ? first : front[size_t(k) - 1].end; };
  struct Reading {
    int32_t k;
    int64_t q;  // -1: nothing from the back
    int64_t score;
  };
  std::vector<Reading> readings;
  const uint32_t minLen = block_min();
  // Blocks this section's front holds are as long as this; a missing block
  // is taken to be no longer than the longest of them and a sector.
  uint64_t longest = minLen;
  for (int32_t i = 0; i < usable; ++i)
    longest = std::max<uint64_t>(longest, front[size_t(i)].end - front[size_t(i)].at);

  // The trunk: the chain landing on A that the best-scored chains share.
  // Landing exactly where the next part begins is what proves blocks read
  // from the back; where the front's reading and the trunk overlap, the
  // trunk's blocks stand.
  int64_t trunk = -1;
  {
    std::vector<uint64_t> starts;
    int64_t bestChain = std::numeric_limits<int64_t>::min();
    // A chain can be this section's tail only with room before it for the
    // blocks its count puts there.
    auto candidate = [&](uint64_t q) {
      const int32_t d = depth[q - lo];
      return d > 0 &&
             (declared < 0 || (d <= declared && q - lo >= uint64_t(declared - d) * minLen));
    };
    for (uint64_t q = lo; q < A; ++q)
      if (candidate(q)) bestChain = std::max<int64_t>(bestChain, score[q - lo]);
    for (uint64_t q = lo; q < A; ++q)
      if (candidate(q) && score[q - lo] >= bestChain - Weights::kChainMargin) starts.push_back(q);
    trunk = common_start(starts, A);
    if (trunk >= 0 && score[uint64_t(trunk) - lo] <= 0) trunk = -1;  // nothing a sheet holds
  }
  const int32_t trunkDepth = trunk >= 0 ? depth[uint64_t(trunk) - lo] : 0;
  // Whose the trunk is: this section's tail, unless a section whose head
  // was lost may stand there (a column free before the next, blocks the
  // header counts beyond the heads found) and the trunk holds exactly
  // those blocks; or unless it holds more than this section can.
  bool trunkOwn = trunk >= 0 && declared >= 0 && column >= 0 && trunkDepth < declared;
  if (trunkOwn && nextCol - column > 1 &&
      (missingTotal_ < 0 || (missingTotal_ > 0 && trunkDepth <= missingTotal_)))
    trunkOwn = false;
  if (trunkOwn) {
    // The positions whose chain runs through the trunk.
    std::vector<char> via(span, 0);
    for (uint64_t q = A; q-- > lo;) {
      if (depth[q - lo] <= 0) continue;
      if (int64_t(q) == trunk) {
        via[q - lo] = 1;
        continue;
      }
      const uint64_t e = read_block(b_, q, rs_).end;
      via[q - lo] = e < A && via[e - lo];
      if (int64_t(q) > trunk) via[q - lo] = via[q - lo] || false;
    }
    for (uint64_t t = uint64_t(trunk); t < A; t = read_block(b_, t, rs_).end) via[t - lo] = 1;
    for (uint64_t q = lo; q < A; ++q) {
      const int32_t d = depth[q - lo];
      if (!via[q - lo] || d <= 0 || d > declared) continue;
      for (int32_t k = std::min(usable, declared - d - 1); k >= 0; --k) {
        const uint64_t fe = front_end(k);
        const int64_t missing = int64_t(declared) - k - d;
        if (fe > q || q - fe < uint64_t(missing) * minLen) continue;
        if (q - fe > uint64_t(missing) * (longest + kSectorSize) + kSectorSize) break;
        readings.push_back({k, int64_t(q), frontScore[size_t(k)] + score[q - lo]});
        break;  // fewer front blocks only score less or the same
      }
    }
  }
  if (readings.empty())
    for (int32_t k = 0; k <= usable; ++k) readings.push_back({k, -1, frontScore[size_t(k)]});
  int64_t best = std::numeric_limits<int64_t>::min();
  for (const Reading& r : readings) best = std::max(best, r.score);
  // What the readings near the best agree on: the front blocks all of them
  // keep, and the back chain all of them share.
  int32_t kAgreed = std::numeric_limits<int32_t>::max();
  bool backAll = true;
  std::vector<uint64_t> chains;  // the starts of the near-best back chains
  for (const Reading& r : readings) {
    if (r.score < best - Weights::kChainMargin) continue;
    kAgreed = std::min(kAgreed, r.k);
    if (r.q < 0)
      backAll = false;
    else
      chains.push_back(uint64_t(r.q));
  }
  if (kAgreed == std::numeric_limits<int32_t>::max()) kAgreed = 0;
  const int64_t backFrom = backAll ? common_start(chains, A) : -1;
  // Front blocks that end before where the hints put the damage's start
  // (a run of one byte, or the sector of the first record the front reads
  // that no sheet holds) stand whatever they score: a trusted head and
  // sound bytes give their lengths.
  if (headTrusted) {
    uint64_t hintAt = A;
    for (const Run& r : m_.hints.runs())
      if (r.end > first) {
        hintAt = std::min<uint64_t>(hintAt, r.begin);
        break;
      }
    // A run is exact where it begins; values of odd sizes are only likely.
    for (int32_t i = 0; hintAt == A && i < usable; ++i) {
      const BlockRead r = read_block(b_, front[size_t(i)].at, rs_);
      for (int j = 0; j < kRecords; ++j) {
        const uint64_t rec = r.records + uint64_t(j) * uint64_t(rs_);
        if (b_.has(rec, uint64_t(rs_)) && record_score(b_, rec, rs_) < 0) {
          hintAt = std::min(hintAt, rec / kSectorSize * kSectorSize);
          break;
        }
      }
    }
    int32_t sure = 0;
    while (sure < usable && front[size_t(sure)].end <= hintAt) ++sure;
    if (sure > kAgreed && (backFrom < 0 || front_end(sure) <= uint64_t(backFrom))) kAgreed = sure;
  }

  // The break: the proof where the front's reading fails, what it loses,
  // and the stretch between the blocks kept.
  const uint64_t gapBegin = front_end(kAgreed);
  const uint64_t gapEnd = backFrom >= 0 ? uint64_t(backFrom) : A;
  int32_t proof;
  if (cut) {
    const bool inBlock = !front.empty() && front.back().cut;
    // A tail of one repeated byte (DOS pads what it lost with 0x1A) reads
    // as blocks up to the end: the sheet's own bytes end where it begins.
    const Run* pad = m_.hints.runs().empty() ? nullptr : &m_.hints.runs().back();
    if (pad && (pad->end != N() || pad->byte == 0 || pad->begin < first)) pad = nullptr;
    proof = note(Kind::Cut, Part::ColumnSection, pad ? pad->begin : N(),
                 "the file ends at byte " + num(N()) +
                     (pad ? ", its bytes from " + num(pad->begin) + " on all " +
                                hex_bytes(b_, pad->begin, 1) + ", a lost tail's fill"
                      : inBlock  ? ", inside block " + std::to_string(front.size() - 1)
                      : hx.whole ? ", behind block " + std::to_string(front.size())
                                 : ", inside the head of a column section"),
                 column);
    endCause_ = proof;
  } else if (colCause >= 0) {
    proof = colCause;
  } else if (!hx.whole || !hx.framing) {
    proof =
        note(Kind::Framing, Part::ColumnSection, h,
             "the framing of the column section is " + hex_bytes(b_, h, 2) + ", not 03 FA", column);
  } else if (!countOk) {
    proof = note(Kind::SectionBlocks, Part::ColumnSection, h + 4,
                 "its block count is " + std::to_string(hx.blocks), column);
  } else if (backFrom < 0 && gapBegin == A) {
    // Every block kept from the front, and they end where the next part
    // begins: the blocks behind them are not there.
    proof = note(Kind::BlockHead, Part::ColumnSection, A,
                 "block " + std::to_string(kAgreed) + "'s head is not a block head", column);
  } else {
    proof = note(Kind::BlocksEnd, Part::ColumnSection, gapBegin,
                 std::string("its blocks do not lead to ") +
                     (A == m_.directoryFraming && m_.directory ? "the text directory"
                      : A == N()                               ? "the end of the file"
                                                               : "the next column section"),
                 column);
  }
  // A trunk that no reading gives this section: a section whose head was
  // lost stands there, or this one's behind a head that cannot be trusted;
  // the damage ends where the trunk begins.
  uint64_t damageEnd = gapEnd;
  if (!cut && backFrom < 0 && trunk >= 0) {
    m_.lost(proof).unplaced += uint64_t(trunkDepth) * kRecords;
    const bool own = !headTrusted && column >= 0;
    lostHeads_.push_back({uint64_t(trunk), A, trunkDepth,
                          own ? column - 1 : std::max(column, prevCol), own ? column + 1 : nextCol,
                          proof, own ? kAgreed : 0});
    damageEnd = uint64_t(trunk);
  }
  if (!cut && gapBegin < A) {
    // The stretch lies on the sectors around the gap, but not on a sector
    // whose records the blocks on either side read as a sheet's: random or
    // foreign bytes that the front reads give values no sheet holds, and a
    // block whose length they gave would not have led on. So the stretch
    // begins in the sector of the first such record of the block the front
    // breaks in, and ends behind the first block kept from the back, or at
    // its start where its records there are a sheet's.
    uint64_t from = headTrusted ? h : 0, hi = A;
    if (hx.whole && gapBegin < A) {
      const BlockRead r = read_block(b_, gapBegin, rs_);
      uint64_t bad = r.items > 0 ? r.itemsBegin : r.end;
      for (int j = 0; j < kRecords; ++j) {
        const uint64_t rec = r.records + uint64_t(j) * uint64_t(rs_);
        if (!b_.has(rec, uint64_t(rs_)) || record_score(b_, rec, rs_) < 0) {
          bad = rec + uint64_t(rs_) - 1;  // a value's high bytes, last in its record
          break;
        }
      }
      from = std::max<uint64_t>(from, bad / kSectorSize * kSectorSize);
      // A run of one byte before that is where the damage begins: it may
      // reach back into the blocks kept.
      for (const Run& run : m_.hints.runs()) {
        if (run.end <= h) continue;
        if (run.begin < from && run.end > front_end(std::max(kAgreed - 1, 0)))
          from = std::max<uint64_t>(h, run.begin);
        break;
      }
    }
    if (damageEnd < A) {
      const uint64_t T = damageEnd, boundary = (T + kSectorSize - 1) / kSectorSize * kSectorSize;
      const BlockRead r = read_block(b_, T, rs_);
      // A sheet's records there say so with values of a sheet's sizes (two
      // at least); empty records, or one value, could be any bytes.
      bool sheetLike = true;
      int values = 0;
      for (int j = 0; j < kRecords; ++j) {
        const uint64_t rec = r.records + uint64_t(j) * uint64_t(rs_);
        if (rec >= boundary) break;
        const int s = record_score(b_, rec, rs_);
        if (s < 0) sheetLike = false;
        values += s;
      }
      sheetLike = sheetLike && (values >= 2 * Weights::kPlainValue || T % kSectorSize == 0);
      hi = sheetLike ? T : std::min<uint64_t>(A, boundary);
    }
    m_.damage(gapBegin, std::max(damageEnd, gapBegin + 1), Part::ColumnSection, column,
              std::min(from, damageEnd), std::max(hi, gapBegin + 1));
  }

  // The blocks kept: a block's place stands only where the lengths that
  // lead to it do, so a front block stands while no block before it reads
  // its flags or items from the stretch, and a block from the back while
  // none from it to the next part does.
  if (column < 0) return;
  int32_t frontKept = 0;
  for (; frontKept < kAgreed; ++frontKept) {
    keep(frontKept, front[size_t(frontKept)].at, false);
    if (!length_clean(front[size_t(frontKept)].at)) {
      ++frontKept;
      break;
    }
  }
  // The block the file ends in keeps the records it holds whole.
  if (cut && frontKept == usable && size_t(usable) < front.size() && front[size_t(usable)].cut &&
      (!countOk || usable < hx.blocks)) {
    keep(usable, front[size_t(usable)].at, false);
    frontKept = usable + 1;
  }
  int32_t backKept = 0;
  if (backFrom >= 0) {
    std::vector<uint64_t> chain;
    for (uint64_t q = uint64_t(backFrom); q < A; q = read_block(b_, q, rs_).end) chain.push_back(q);
    size_t firstClean = 0;
    for (size_t i = 0; i < chain.size(); ++i)
      if (!length_clean(chain[i])) firstClean = i + 1;
    for (size_t i = firstClean; i < chain.size(); ++i)
      keep(declared - int32_t(chain.size() - i), chain[i], true);
    backKept = int32_t(chain.size() - firstClean);
  }
  if (declared >= 0) lose_rows(proof, frontKept, std::max(frontKept, declared - backKept));
  sec.declared = static_cast<int16_t>(declared >= 0 ? declared : kAgreed);
  if (!sec.blocks.empty())
    m_.sections.push_back(std::move(sec));
  else if (headTrusted)
    countedNotKept_ += std::max<int32_t>(declared, 0);
}

// The bytes that give the block at `at` its length (its records' flags and
// its items) lie outside every stretch.
bool Sections::length_clean(uint64_t at) const {
  const BlockRead r = read_block(b_, at, rs_);
  for (int j = 0; j < kRecords; ++j)
    if (m_.damaged(r.records + uint64_t(j) * uint64_t(rs_), 1) >= 0) return false;
  return r.end <= r.itemsBegin || m_.damaged(r.itemsBegin, r.end - r.itemsBegin) < 0;
}

// Behind a cut: the blocks the header gives that no section found, and
// the texts.
void Sections::lose_rest(int32_t cause) {
  int64_t found = 0;
  for (const SectionRec& s : m_.sections) found += std::max<int16_t>(s.declared, 0);
  const int64_t missing = int64_t{m_.hBlocks} - found;
  if (missing > 0) m_.lost(cause).unplaced += uint64_t(missing) * kRecords;
  if (m_.hTexts > 0) m_.lost(cause).unplaced += uint64_t(m_.hTexts);
}

// A section whose head was lost is placed when nothing else can stand
// there: the columns around it leave one column free, and its chain holds
// exactly the blocks the header counts beyond the sections found (so it
// is the only one lost, and whole).
void Sections::place_lost_heads() {
  for (const LostHead& l : lostHeads_)
    if (l.nextCol - l.prevCol > 2) m_.unknownColumns.push_back({l.prevCol + 1, l.nextCol - 1});
  if (lostHeads_.size() != 1) return;
  const LostHead& l = lostHeads_.front();
  const int16_t column = static_cast<int16_t>(l.prevCol + 1);
  int64_t found = countedNotKept_;
  SectionRec* own = nullptr;  // the section whose front was kept
  for (SectionRec& sec : m_.sections) {
    if (l.frontBlocks > 0 && sec.column == column) {
      own = &sec;
      continue;
    }
    found += std::max<int16_t>(sec.declared, 0);
  }
  const int64_t missing = int64_t{m_.hBlocks} - found;
  if (l.nextCol - l.prevCol != 2 || missing < l.blocks + l.frontBlocks || missing > kMostBlocks)
    return;
  SectionRec fresh;
  SectionRec& sec = own ? *own : fresh;
  if (!own) sec.framing = static_cast<uint32_t>(l.start);
  sec.column = column;
  sec.declared = static_cast<int16_t>(missing);
  uint64_t at = l.start;
  int32_t blocks = l.blocks;
  // Its blocks stand from the first whose length and those behind it lie
  // outside the stretches.
  {
    std::vector<uint64_t> chain;
    for (uint64_t q = at; q < l.end; q = read_block(b_, q, rs_).end) chain.push_back(q);
    size_t firstClean = 0;
    for (size_t i = 0; i < chain.size(); ++i)
      if (!length_clean(chain[i])) firstClean = i + 1;
    if (firstClean >= chain.size()) return;
    at = chain[firstClean];
    blocks = int32_t(chain.size() - firstClean);
  }
  for (int32_t k = int32_t(missing) - blocks; k < missing && at < l.end; ++k) {
    const BlockRead r = read_block(b_, at, rs_);
    BlockRec bl;
    bl.index = k;
    bl.head = static_cast<uint32_t>(at);
    bl.itemsBegin = static_cast<uint32_t>(r.itemsBegin);
    bl.itemsEnd = static_cast<uint32_t>(r.end);
    bl.itemsKnown = true;
    bl.fromBack = true;
    sec.blocks.push_back(bl);
    at = r.end;
  }
  // The cells of the blocks between front and chain are lost where they are
  // now known to stand.
  Cells& lost = m_.lost(l.cause);
  lost.unplaced -= std::min<uint64_t>(lost.unplaced, uint64_t(l.blocks) * kRecords);
  if (missing > blocks + l.frontBlocks)
    lost.boxes.push_back(
        {l.frontBlocks * kRecords + 1, int32_t(missing - blocks) * kRecords, column, column});
  if (own) return;
  auto pos = std::lower_bound(m_.sections.begin(), m_.sections.end(), sec.column,
                              [](const SectionRec& x, int32_t c) { return x.column < c; });
  m_.sections.insert(pos, std::move(sec));
}

void Sections::run() {
  rs_ = m_.recordSize;
  if (!m_.sectionsFound) return;
  std::vector<SectionRec> found;
  uint64_t end = 0, failedAt = 0;
  auto accept = [&] {
    m_.sections = std::move(found);
    int64_t counted = 0;
    for (const SectionRec& sec : m_.sections) {
      counted += sec.declared;
      if (sec.declared < 0)
        note(Kind::SectionBlocks, Part::ColumnSection, uint64_t{sec.framing} + 4,
             "its block count is " + std::to_string(sec.declared), sec.column);
    }
    if (counted != m_.hBlocks)
      note(Kind::Count, Part::Header, L::kBlockCountAt,
           "the header gives " + std::to_string(m_.hBlocks) + " blocks; the column sections hold " +
               std::to_string(counted));
    m_.sectionsEnd = static_cast<uint32_t>(end);
    m_.sectionsEndKnown = true;
  };
  // A header evidently damaged (its magic, or counts the records do not
  // bear out) is not trusted for the sections' count either: they are read
  // as far as they walk.
  bool headerDamaged = false;
  for (const Anomaly& a : m_.anomalies) headerDamaged = headerDamaged || a.part == Part::Header;
  // Sections that walk on behind the header's count, where the text
  // directory should begin: the count is what is wrong.
  auto walks_on = [&](uint64_t at) {
    const Head h = head_at(b_, at);
    return h.framing && plausible(h, 0) && walk_blocks(b_, at + 6, h.blocks, rs_, N()) != 0;
  };
  // And a walk that ends where no directory stands, while one proves
  // itself elsewhere: the walk went astray.
  auto directory_elsewhere = [&](uint64_t at) {
    int32_t count = 0;
    const uint32_t d = find_directory(m_, m_.sectionsBegin, count);
    return d != 0 && d != at;
  };
  // A walk proves its record size when it ends where the next part begins.
  auto ends_right = [&](uint64_t at) {
    return m_.hTexts < 1 || b_.pair(at, L::kTextDirectory) ||
           (!walks_on(at) && !directory_elsewhere(at));
  };
  if (!headerDamaged && strict(rs_, found, end, failedAt) && ends_right(end)) {
    accept();
    return;
  }
  // The record size the sections walk with, whatever the version says.
  const int other = rs_ == L::kLongRecord ? L::kShortRecord : L::kLongRecord;
  if (!headerDamaged) {
    std::vector<SectionRec> theirs;
    uint64_t e2 = 0, f2 = 0;
    if (strict(other, theirs, e2, f2) && !theirs.empty() &&
        (b_.pair(e2, L::kTextDirectory) || (m_.hTexts < 1 && e2 == N()))) {
      note(Kind::RecordSize, Part::Header, L::kVersionAt,
           "the format version " + num(m_.version) + " gives " + num(uint64_t(rs_)) +
               "-byte cell records; the column sections hold " + num(uint64_t(other)) +
               "-byte ones");
      rs_ = other;
      m_.recordSize = other;
      found = std::move(theirs);
      end = e2;
      accept();
      return;
    }
  }
  // Where the sections end: the text directory's framing, or the end.
  int32_t count = 0;
  const uint32_t dir = find_directory(m_, m_.sectionsBegin, count);
  Z_ = dir != 0 ? dir : N();
  if (dir != 0) {
    m_.directory = true;
    m_.directoryFraming = dir;
    m_.textCount = count;
  }
  // The size whose sections walk: the one with which more sections walk
  // one behind the other from where they begin (another sheet's bytes
  // further on may walk with the other).
  auto sound_sections = [&](int size) {
    rs_ = size;
    int n = 0;
    for (uint64_t q = m_.sectionsBegin; q + 6 <= Z_ && n < 64; ++n) {
      const uint64_t e = sound_at(q);
      if (e == 0) break;
      q = e;
    }
    work_ = 0;
    return n;
  };
  const int mine = sound_sections(m_.recordSize), theirs = sound_sections(other);
  rs_ = theirs > mine ? other : m_.recordSize;
  if (rs_ != m_.recordSize) {
    note(Kind::RecordSize, Part::Header, L::kVersionAt,
         "the format version " + num(m_.version) + " gives " + num(uint64_t(m_.recordSize)) +
             "-byte cell records; the column sections hold " + num(uint64_t(rs_)) + "-byte ones");
    m_.recordSize = rs_;
  }

  // The structure first: sound sections one behind the other, and the
  // broken stretches between them, each from a head's place to the next
  // sound part.
  struct Piece {
    uint64_t pos, end;
    bool sound;
    int32_t claimed;  // the head's column, or -1 where it holds none
    int32_t column = -1, prevCol = 0, nextCol = kNoColumn;
    bool foreign = false;  // another sheet's
  };
  std::vector<Piece> pieces;
  uint64_t pos = m_.sectionsBegin;
  while (pos < Z_ && b_.has(pos, 1)) {
    const Head h = head_at(b_, pos);
    const int32_t claimed =
        h.whole && h.column >= 1 && h.column <= L::kMaxSectionColumn ? h.column : -1;
    if (const uint64_t e = sound_at(pos); e != 0) {
      // A head inside the section whose own blocks land where it ends
      // reads those bytes as something else: of the two readings, the one
      // that holds more columns is broken where the other begins.
      if (const uint64_t inner = inner_head(pos, e, claimed); inner != 0) {
        pieces.push_back({pos, inner, false, claimed});
        pos = inner;
        continue;
      }
      pieces.push_back({pos, e, true, claimed});
      pos = e;
      continue;
    }
    const uint64_t A = next_anchor(pos);
    pieces.push_back({pos, A, false, claimed});
    pos = A;
  }
  // Another sheet's sections: behind a break, a run of sections that walk
  // one into the next and hold one the sheet has no place for (a column
  // beyond its last, more blocks than its rows need), or two or more whose
  // columns start again below the last column before the break. Bytes of
  // another sheet over this one's are as consistent as its own; nothing of
  // them is this sheet's.
  {
    const int32_t lastCol = m_.lastCol;
    const int32_t bpc = std::max<int32_t>(m_.blocksPerColumn, 1);
    int32_t lastBefore = 0;
    for (size_t i = 0; i < pieces.size();) {
      if (!pieces[i].sound || i == 0 || pieces[i - 1].sound) {
        // Only what walks proves the order: a broken piece's head may be
        // the other sheet's.
        if (!pieces[i].foreign && pieces[i].sound)
          lastBefore = std::max(lastBefore, pieces[i].claimed);
        ++i;
        continue;
      }
      size_t j = i;
      bool foreign = false;
      while (j < pieces.size() && pieces[j].sound &&
             (j == i || pieces[j - 1].end == pieces[j].pos)) {
        const Head h = head_at(b_, pieces[j].pos);
        foreign = foreign || h.column > lastCol || h.blocks > bpc;
        ++j;
      }
      // The head the run lands on is part of what proves it.
      if (j > i && pieces[j - 1].end < Z_) {
        const Head h = head_at(b_, pieces[j - 1].end);
        foreign = foreign || (h.framing && (h.column > lastCol || h.blocks > bpc));
      }
      foreign =
          foreign || (j - i >= 2 && pieces[i].claimed >= 0 && pieces[i].claimed <= lastBefore);
      if (!foreign)
        for (size_t k = i; k < j; ++k) lastBefore = std::max(lastBefore, pieces[k].claimed);
      if (foreign) {
        for (size_t k = i; k < j; ++k) pieces[k].foreign = true;
        // What breaks behind them is theirs too, up to a run of this sheet.
        while (j < pieces.size() && !pieces[j].sound) pieces[j++].foreign = true;
      }
      i = j;
    }
    std::vector<Piece> own;
    int64_t firstForeign = -1;
    for (Piece& p : pieces) {
      if (!p.foreign)
        own.push_back(p);
      else if (firstForeign < 0)
        firstForeign = int64_t(p.pos);
    }
    if (firstForeign >= 0) {
      const int32_t a =
          note(Kind::SectionColumn, Part::ColumnSection, uint64_t(firstForeign),
               "another sheet's column sections stand here: they hold columns or rows this "
               "sheet has no place for");
      // A directory behind them is that sheet's too: none of its texts is
      // this one's.
      if (m_.directory && m_.directoryFraming > uint64_t(firstForeign)) m_.foreignTexts = a;
    }
    pieces = std::move(own);
  }
  // The blocks the heads found give, against the header's count.
  {
    int64_t heads = 0;
    for (const Piece& p : pieces) {
      const Head h = head_at(b_, p.pos);
      if (h.whole && h.blocks >= 0 && h.blocks <= kMostBlocks) heads += h.blocks;
    }
    missingTotal_ = headerDamaged ? -1 : int64_t{m_.hBlocks} - heads;
  }
  // Then the columns: the longest run of heads in ascending order stands;
  // a head off that run takes the column its neighbours on it leave, when
  // they leave exactly as many as stand between them.
  {
    // The heaviest run of ascending columns: a sound section's head counts
    // more than a broken piece's, whose head may be another sheet's or no
    // head at all, and a head the walk before it reaches more again. Prefix maxima over the columns
    // (a Fenwick tree) keep it n log n.
    constexpr int32_t kColumns = L::kMaxSectionColumn + 1;
    std::vector<std::pair<int64_t, int64_t>> tree(size_t(kColumns) + 1, {0, -1});  // weight, piece
    std::vector<int64_t> prev(pieces.size(), -1);
    std::pair<int64_t, int64_t> top{0, -1};
    for (size_t i = 0; i < pieces.size(); ++i) {
      const int32_t c = pieces[i].claimed;
      if (c < 0) continue;
      std::pair<int64_t, int64_t> below{0, -1};
      for (int32_t k = c; k > 0; k -= k & -k)  // columns below c
        if (tree[size_t(k)].first > below.first) below = tree[size_t(k)];
      prev[i] = below.second;
      const bool chained = i == 0 || pieces[i - 1].sound;  // the walk before it lands here
      const int64_t w = Weights::kHead + (pieces[i].sound ? Weights::kSoundHead : 0) +
                        (chained ? Weights::kChainedHead : 0);
      const std::pair<int64_t, int64_t> head{below.first + w, int64_t(i)};
      for (int32_t k = c + 1; k <= kColumns; k += k & -k)
        if (head.first > tree[size_t(k)].first) tree[size_t(k)] = head;
      if (head.first > top.first) top = head;
    }
    std::vector<char> inRun(pieces.size(), 0);
    for (int64_t i = top.second; i >= 0; i = prev[size_t(i)]) inRun[size_t(i)] = 1;
    // One head off the order, the common damage (a flipped bit): of the
    // heads whose leaving out puts the others in order, the one with room
    // for it between its neighbours, and of those the one whose column
    // there hides the fewest texts.
    {
      std::vector<size_t> named;
      for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].claimed >= 0) named.push_back(i);
      int64_t bestCost = INT64_MAX;
      size_t best = SIZE_MAX;
      int tied = 0;
      for (size_t x = 0; x < named.size() && named.size() >= 2; ++x) {
        int32_t last = 0;
        bool ordered = true;
        for (size_t y = 0; y < named.size() && ordered; ++y) {
          if (y == x) continue;
          ordered = pieces[named[y]].claimed > last;
          last = pieces[named[y]].claimed;
        }
        if (!ordered) continue;
        const int32_t before = x > 0 ? pieces[named[x - 1]].claimed : 0;
        const int32_t after = x + 1 < named.size() ? pieces[named[x + 1]].claimed : kNoColumn;
        if (after - before < 2) continue;  // no room for it
        if (pieces[named[x]].claimed > before && pieces[named[x]].claimed < after) continue;
        // A column beyond the sheet's is the likeliest to be off.
        const int64_t cost = pieces[named[x]].claimed > m_.lastCol ? -1
                             : after - before == 2 ? hidden_texts(pieces[named[x]].pos, before + 1)
                                                   : 0;
        if (cost < bestCost) {
          bestCost = cost;
          best = named[x];
          tied = 1;
        } else if (cost == bestCost) {
          ++tied;
        }
      }
      if (best != SIZE_MAX && tied == 1) {
        std::fill(inRun.begin(), inRun.end(), 0);
        for (size_t i : named) inRun[i] = i != best;
      }
    }
    // Of two heads that name the same column, the one the run leaves out
    // needs a column free between its neighbours on the run; where it has
    // none, the other is the one off the order.
    auto room = [&](size_t i) {
      int32_t before = 0, after = kNoColumn;
      for (size_t k = i; k-- > 0;)
        if (inRun[k]) {
          before = pieces[k].claimed;
          break;
        }
      for (size_t k = i + 1; k < pieces.size(); ++k)
        if (inRun[k]) {
          after = pieces[k].claimed;
          break;
        }
      return after - before > 1;
    };
    // Where both have room, the texts each reading hides decide (a column
    // whose texts a section's values would hide is not that section's); with
    // nothing to tell them apart, both are off the order.
    auto forced_col = [&](size_t i) {
      int32_t before = 0, after = kNoColumn;
      size_t lo = i, hi = i;
      while (lo > 0 && !inRun[lo - 1]) --lo;
      while (hi + 1 < pieces.size() && !inRun[hi + 1]) ++hi;
      if (lo > 0) before = pieces[lo - 1].claimed;
      if (hi + 1 < pieces.size()) after = pieces[hi + 1].claimed;
      return after - before - 1 == int32_t(hi - lo + 1) ? before + 1 + int32_t(i - lo) : -1;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (inRun[i] || pieces[i].claimed < 0) continue;
      for (size_t j : {i - 1, i + 1}) {
        if (j >= pieces.size() || !inRun[j] || pieces[j].claimed != pieces[i].claimed) continue;
        // A sound section's head is the one that names its column; a
        // broken piece's may be anything.
        if (pieces[i].sound != pieces[j].sound) {
          inRun[i] = pieces[i].sound;
          inRun[j] = pieces[j].sound;
          break;
        }
        const bool keepJ = room(i);
        inRun[i] = 1;
        inRun[j] = 0;
        const bool keepI = room(j);
        if (keepI && !keepJ) break;
        inRun[i] = 0;
        inRun[j] = 1;
        if (!keepI || !keepJ) break;
        const int32_t c = pieces[i].claimed;
        const int32_t fi = forced_col(i);
        inRun[i] = 1;
        inRun[j] = 0;
        const int32_t fj = forced_col(j);
        const int64_t costI =
            hidden_texts(pieces[i].pos, c) + (fj > 0 ? hidden_texts(pieces[j].pos, fj) : 0);
        inRun[i] = 0;
        inRun[j] = 1;
        const int64_t costJ =
            hidden_texts(pieces[j].pos, c) + (fi > 0 ? hidden_texts(pieces[i].pos, fi) : 0);
        if (costI < costJ || (costI == costJ && fj > 0 && fi <= 0)) {
          inRun[i] = 1;
          inRun[j] = 0;
        } else if (costI == costJ && !(fi > 0 && fj <= 0)) {
          // Nothing tells them apart, not even a column the order leaves
          // to just one of them.
          inRun[j] = 0;
          pieces[i].claimed = pieces[j].claimed = -1;
        }
        break;
      }
    }
    int32_t before = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (inRun[i]) {
        pieces[i].column = pieces[i].claimed;
        before = pieces[i].column;
        continue;
      }
      size_t j = i;
      while (j < pieces.size() && !inRun[j]) ++j;
      const int32_t after = j < pieces.size() ? pieces[j].claimed : kNoColumn;
      const bool forced = after - before - 1 == int32_t(j - i);
      for (size_t k = i; k < j; ++k) {
        pieces[k].prevCol = forced ? before + int32_t(k - i) : before;
        pieces[k].nextCol = forced ? before + int32_t(k - i) + 2 : after;
      }
      i = j - 1;
    }
    // A head on the run stands between the heads of the run around it.
    int32_t last = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (!inRun[i]) continue;
      pieces[i].prevCol = last;
      last = pieces[i].column;
    }
    int32_t next = kNoColumn;
    for (size_t i = pieces.size(); i-- > 0;) {
      if (!inRun[i]) continue;
      pieces[i].nextCol = next;
      next = pieces[i].column;
    }
  }
  for (const Piece& p : pieces) {
    const Head h = head_at(b_, p.pos);
    // Columns beyond the sheet's hold no cell the reader looks up: nothing
    // of them is kept (behind damage they are another sheet's as often).
    if (p.column > m_.lastCol || (p.column < 0 && p.prevCol >= m_.lastCol)) continue;
    // A section whose column is not known may be any between its
    // neighbours: texts there may stand behind its values.
    if (p.column < 0 && p.nextCol - p.prevCol != 2)
      m_.unknownColumns.push_back({p.prevCol + 1, p.nextCol - 1});
    if (p.sound && p.column >= 0) {
      take_whole(p.pos, h, static_cast<int16_t>(p.column), h.blocks);
      continue;
    }
    if (p.sound && p.nextCol - p.prevCol == 2) {
      // A sound section whose column is off the order: the order's.
      const int32_t column = p.prevCol + 1;
      note(Kind::SectionColumn, Part::ColumnSection, p.pos + 2,
           "the column section names column " + std::to_string(h.column) +
               ", which cannot stand where it does; the order gives " + column_name(column),
           column);
      take_whole(p.pos, h, static_cast<int16_t>(column), h.blocks);
      continue;
    }
    recover(p.pos, p.end, p.prevCol, p.nextCol);
  }
  // Blocks the header counts that no head found: a section may stand in
  // any broken piece, over any column between it and the next.
  if (missingTotal_ > 0)
    for (const Piece& p : pieces) {
      const int32_t from = (p.column >= 0 ? p.column : p.prevCol) + 1;
      if (!p.sound && p.nextCol > from) m_.unknownColumns.push_back({from, p.nextCol - 1});
    }
  if (endCause_ < 0) place_lost_heads();
  // Whatever the readings gave, no two sections hold one column, and they
  // stand in ascending order: the reader's index takes nothing else.
  for (size_t i = 1; i < m_.sections.size();) {
    if (m_.sections[i].column > m_.sections[i - 1].column) {
      ++i;
      continue;
    }
    const SectionRec& later = m_.sections[i];
    const int32_t a = note(Kind::SectionColumn, Part::ColumnSection, later.framing,
                           "the column section names column " + std::to_string(later.column) +
                               ", which the section before it holds",
                           later.column);
    m_.lost(a).unplaced += uint64_t(later.blocks.size()) * kRecords;
    m_.sections.erase(m_.sections.begin() + static_cast<std::ptrdiff_t>(i));
  }
  m_.sectionsEnd = Z_;
  m_.sectionsEndKnown = dir != 0;
  if (endCause_ < 0 && dir == 0 && pos >= N()) {
    // The file ends where a section would begin: with every block found,
    // before the text directory (the text pass says so); else inside the
    // column sections.
    int64_t blocks = 0;
    for (const SectionRec& sec : m_.sections) blocks += std::max<int16_t>(sec.declared, 0);
    if (blocks >= m_.hBlocks) {
      m_.sectionsEndKnown = true;
    } else {
      endCause_ = note(Kind::Cut, Part::ColumnSection, N(),
                       "the file ends at byte " + num(N()) + ", where a column section begins");
    }
  }
  if (endCause_ >= 0) {
    lose_rest(endCause_);
    return;
  }
  // The header's count against the blocks the sections found say they
  // hold, when every section between was found.
  int64_t counted = 0;
  bool all = true;
  for (const Anomaly& a : m_.anomalies)
    if (a.part == Part::ColumnSection && a.lost.unplaced > 0) all = false;
  for (const SectionRec& sec : m_.sections) counted += std::max<int16_t>(sec.declared, 0);
  if (all && counted != m_.hBlocks) {
    const int32_t a = note(Kind::Count, Part::Header, L::kBlockCountAt,
                           "the header gives " + std::to_string(m_.hBlocks) +
                               " blocks; the column sections hold " + std::to_string(counted));
    // Fewer, where a section may stand unseen: its cells are lost with it.
    if (counted < m_.hBlocks && !m_.unknownColumns.empty())
      m_.lost(a).unplaced += uint64_t(m_.hBlocks - counted) * kRecords;
  }
}

}  // namespace

void section_pass(Model& m) { Sections(m).run(); }

}  // namespace fcscheck::detail
