// The tolerant walk. It follows the lengths as the filter does, and where
// they stop fitting it looks for the next part that proves itself sound
// (a framing whose lengths lead on to the next framing), so that one bad
// spot costs only the cells it touches.
//
// Order of the walk: the header; the column records, their label texts,
// the row records and theirs; the column sections; the text directory and
// its pool. Then the sectors where something was seen are marked, and
// every cell that lies in one, or whose structure could not be located,
// is left out and attributed to the anomaly that explains it.
#include "scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "fcs/layout.h"

namespace fcscheck::detail {

bool Bytes::zeros(uint64_t off, uint64_t n) const {
  if (!has(off, n)) return false;
  const uint8_t* p = data + off;
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

bool Scan::bad(uint32_t off, uint32_t len) const {
  if (badSectors.empty() || len == 0) return false;
  uint32_t first = off / kSectorSize;
  uint32_t last = static_cast<uint32_t>((uint64_t{off} + len - 1) / kSectorSize);
  auto it = std::lower_bound(badSectors.begin(), badSectors.end(), first);
  return it != badSectors.end() && *it <= last;
}

std::string column_name(int32_t col) { return "C" + std::to_string(col); }

namespace {

namespace L = fcs::layout;

constexpr uint8_t kMark = L::kSectionMark;
constexpr uint32_t kHead = L::kBlockHeadSize;
constexpr int kRecords = L::kRecordsPerBlock;
constexpr uint32_t kTextRec = L::kTextRecSize;
constexpr int32_t kMaxRecords = 32768;  // records a 16-bit count can give
constexpr int32_t kMaxBlocks = 2048;    // blocks of 32767 rows

std::string num(uint64_t v) { return std::to_string(v); }

std::string hex2(const Bytes& b, uint64_t off) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint64_t i = 0; i < 2; ++i) {
    if (i) out += ' ';
    int c = b.at(off + i);
    if (c < 0) {
      out += "(end)";
      break;
    }
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

CellBox box(int32_t rowFirst, int32_t rowLast, int32_t colFirst, int32_t colLast) {
  return {rowFirst, rowLast, colFirst, colLast};
}

// The cells of a label record: column label i is cell (0, i), row label i
// cell (i, 0). Record 0 of either kind is never shown, but it is a label.
CellBox label_cell(bool column, int32_t i) { return column ? box(0, 0, i, i) : box(i, i, 0, 0); }

// A label entry: total byte (its own size), part count, parts of a length
// byte and that many characters, which together fill the entry exactly.
bool label_entry_ok(const Bytes& b, uint64_t off, int32_t len, uint64_t limit) {
  if (len < 2 || off + static_cast<uint64_t>(len) > limit || !b.has(off, len)) return false;
  if (b.data[off] != len) return false;
  int parts = b.data[off + 1];
  uint64_t pos = off + 2, end = off + static_cast<uint64_t>(len);
  for (int i = 0; i < parts; ++i) {
    if (pos >= end) return false;
    pos += 1 + uint64_t{b.data[pos]};
  }
  return pos == end;
}

// A sector entirely of zeros, aligned as a disk's. The file's last sector
// counts when what the file holds of it is zeros and is long enough to say
// so: a disk reads the whole sector, the file keeps only its first bytes.
inline constexpr uint32_t kShortestLastSector = 32;
bool zero_sector(const Bytes& b, uint32_t sector) {
  const uint64_t at = uint64_t{sector} * kSectorSize;
  if (at >= b.size) return false;
  const uint64_t n = std::min<uint64_t>(kSectorSize, b.size - at);
  return (n == kSectorSize || n >= kShortestLastSector) && b.zeros(at, n);
}

class Walker {
 public:
  // With `resync` false the walk trusts nothing behind a damage: no count
  // is searched for, no part found by looking beyond the lengths.
  Walker(Scan& s, bool resync) : s_(s), b_(s.b), resyncAllowed_(resync) {}
  void run();
  // The walk went on behind a damage, or took a count other than the
  // header's, and what it found there does not prove itself against the
  // header: bytes of another sheet can be as consistent as the sheet's own.
  bool doubtful() const;
  bool sections_proven() const;

 private:
  Scan& s_;
  const Bytes& b_;
  uint32_t N() const { return b_.size; }
  int rs() const { return s_.recordSize; }
  uint32_t blockFixed() const { return kHead + static_cast<uint32_t>(kRecords * rs()); }

  // ---- anomalies -----------------------------------------------------------
  int32_t note(Kind kind, Part part, uint64_t offset, std::string detail, bool taints = true,
               bool groupable = false, int32_t column = -1) {
    Anomaly a;
    a.kind = kind;
    a.part = part;
    a.column = column;
    a.offset = static_cast<uint32_t>(std::min<uint64_t>(offset, N()));
    a.detail = std::move(detail);
    a.taints = taints;
    a.groupable = groupable;
    if (kind == Kind::Cut && part != Part::Header && part != Part::ColumnRecords &&
        part != Part::ColumnLabels && part != Part::RowRecords && part != Part::RowLabels)
      endsInCut_ = true;
    return s_.add(std::move(a));
  }
  Cells& lost(int32_t a) { return s_.anomalies[static_cast<size_t>(a)].lost; }

  // What the header promises and the walk no longer reaches, for a cut or a
  // damage the walk cannot get past.
  void lose_sections_from(int32_t cause, int64_t blocksFound);
  void lose_texts(int32_t cause);

  // ---- header and labels ---------------------------------------------------
  void header();
  bool front();
  bool label_part(LabelPart& lp, bool column, uint32_t records);
  int32_t record_count(bool column, uint32_t records, uint32_t recSize, int32_t hint,
                       int32_t& cause);
  std::optional<uint32_t> find_labels_end(const LabelPart& lp, bool column);
  int32_t label_fits(const LabelPart& lp, bool column, uint32_t records, int32_t count,
                     uint32_t limit) const;
  bool follows_col_labels(uint64_t pos) const;
  bool follows_row_labels(uint64_t pos) const;
  void resolve_labels(LabelPart& lp, bool column, uint32_t limit, int32_t cutCause);
  uint32_t rec_size(bool column) const { return column ? L::kColRecSize : L::kRowRecSize; }

  // ---- sections ------------------------------------------------------------
  struct Head {
    bool whole = false, framing = false;
    int16_t column = 0, blocks = 0;
  };
  Head head_at(uint64_t pos) const;
  // A section head that can stand behind a section of column `prevCol`:
  // a column above it, within the sheet (767 at most), and no more blocks
  // than the sheet's rows need (or `maxBlocks` before they are known).
  bool head_plausible(const Head& h, int32_t prevCol, int32_t maxBlocks = -1) const {
    const int32_t top =
        maxBlocks < 0 ? std::min<int32_t>(s_.lastCol, L::kMaxSectionColumn) : L::kMaxSectionColumn;
    return h.whole && h.column > prevCol && h.column <= top && h.blocks >= 0 &&
           h.blocks <= (maxBlocks < 0 ? s_.blocksPerColumn : maxBlocks);
  }
  uint32_t block_end(uint64_t at, uint64_t limit) const;
  uint32_t blocks_end(uint64_t at, int32_t n, uint64_t limit) const;
  std::vector<int32_t> depths(uint64_t lb, uint64_t limit, bool lengthsOnly) const;
  // Anomalies of the records of the block at `at` (only those within the
  // file): kind and offset of each.
  struct Seen {
    Kind kind;
    uint32_t offset;
    int record;
  };
  void record_anomalies(uint64_t at, std::vector<Seen>& out) const;
  // The offset of the high byte of the value of the record at `off` when
  // that value is below 2^-1007 (its exponent's high seven bits clear), not
  // zero, and its high bytes lie in a later sector than its flags: what
  // damage that begins inside the record leaves. 0 otherwise.
  uint32_t cut_value_high(uint64_t off) const;
  void commit(const std::vector<Seen>& seen, const SectionRec& sec, int32_t block);
  BlockRec whole_block(int32_t index, uint32_t at, uint32_t end) const;
  // Whether a block's extension items are known and it has some.
  static bool has_items(const BlockRec& bl) { return bl.itemsKnown && bl.itemsEnd > bl.itemsBegin; }
  // The first of a block's records flagged 0x80, or 0 when none is.
  uint64_t first_flagged(const BlockRec& bl) const;
  void sections();
  void accept_sections(std::vector<SectionRec>&& found);
  bool strict_sections(std::vector<SectionRec>& out, uint32_t& end, bool& trailing) const;
  void recover_sections();
  std::optional<uint32_t> find_directory(uint32_t from) const;
  void partial(SectionRec& sec, uint32_t limit, bool endKnown, int32_t& cause);

  // ---- directory -----------------------------------------------------------
  void directory();
  int32_t directory_records_at(uint32_t d, int32_t want) const;
  void resolve_texts();

  // ---- the end -------------------------------------------------------------
  void mark_bad_sectors();
  void group_sectors();
  void drop_doubtful();

  uint32_t sectionsEnd_ = 0;
  bool sectionsEndKnown_ = false;
  uint32_t resume_ = 0;     // where the front's walk stopped
  bool searching_ = false;  // the sections are searched behind a damaged front
  const bool resyncAllowed_;
  bool resynced_ = false;    // something was found beyond where the lengths lead
  bool endsInCut_ = false;   // the file ends inside the sections, the directory or the pool
  int32_t prevColumn_ = 0;   // for partial(): the column before the section
  int32_t limitColumn_ = 0;  // and the column of what follows it
  int64_t unaccounted_ = 0;  // and the header's blocks no section around it holds
  int32_t endCause_ = -1;    // the anomaly that loses what follows the sections
};

// ---- what is lost -------------------------------------------------------------

void Walker::lose_sections_from(int32_t cause, int64_t blocksFound) {
  int64_t missing = int64_t{s_.hBlocks} - blocksFound;
  if (missing > 0) lost(cause).unplaced += static_cast<uint64_t>(missing) * kRecords;
}

void Walker::lose_texts(int32_t cause) {
  if (s_.hTexts > 0) lost(cause).unplaced += static_cast<uint64_t>(s_.hTexts);
}

// ---- header -------------------------------------------------------------------

void Walker::header() {
  s_.magicOk = b_.has(L::kMagicOffset, 4) &&
               std::memcmp(b_.data + L::kMagicOffset, L::kMagic, sizeof L::kMagic) == 0;
  if (b_.has(L::kCountsOffset, 10)) {
    s_.hBlocks = b_.i16(22);
    s_.hCols = b_.i16(24);
    s_.hRows = b_.i16(26);
    s_.hTexts = static_cast<int16_t>(b_.i16(28) + 1);
    s_.version = b_.data[30];
  }
  if (b_.has(L::kExtentOffset, 4)) {
    s_.extentCol = b_.i16(292);
    s_.extentRow = b_.i16(294);
  }
  s_.recordSize = s_.version > L::kLongRecordVersion ? L::kLongRecord : L::kShortRecord;
}

// ---- column and row records, label texts -------------------------------------

// The row records' framing stands at `pos`, or its bytes are damaged and
// the row records by the header's count, with what follows their labels,
// prove the place.
bool Walker::follows_col_labels(uint64_t pos) const {
  if (b_.pair(pos, L::kRowRecords, kMark)) return true;
  const int32_t r = int32_t{s_.hRows} + 1;
  if (r < 0 || r > kMaxRecords || !b_.has(pos, 2)) return false;
  const uint64_t f = pos + 2 + uint64_t{L::kRowRecSize} * uint64_t(r);
  if (!b_.pair(f, L::kLabelTexts, kMark)) return false;
  int64_t sum = 0;
  for (int32_t i = 0; i < r; ++i)
    sum += b_.i16(pos + 2 + uint64_t{L::kRowRecSize} * uint64_t(i) + 2);
  return sum >= 0 && follows_row_labels(f + 2 + uint64_t(sum));
}

// What follows the row labels stands at `pos`: a column section (its
// framing's bytes may be damaged when its blocks lead on), the text
// directory, or the end of the file; anything, when the header gives no
// sections and no texts.
bool Walker::follows_row_labels(uint64_t pos) const {
  if (pos > N()) return false;
  if (pos == N() || (s_.hBlocks <= 0 && s_.hTexts <= 0)) return true;
  if (b_.pair(pos, L::kTextDirectory, kMark)) return true;
  Head h = head_at(pos);
  if (!head_plausible(h, 0, kMaxBlocks)) return false;
  if (h.framing) return true;
  uint32_t e = blocks_end(pos + 6, h.blocks, N());
  return e != 0 &&
         (e == N() || b_.pair(e, L::kColumnSection, kMark) || b_.pair(e, L::kTextDirectory, kMark));
}

// Records of a label part: the header's count when the framing 02 FA stands
// behind that many records, else the count that puts a framing there whose
// lengths lead on to what follows the label texts.
int32_t Walker::record_count(bool column, uint32_t records, uint32_t recSize, int32_t hint,
                             int32_t& cause) {
  const char* what = column ? "column" : "row";
  auto framing_at = [&](int64_t k) { return uint64_t{records} + recSize * uint64_t(k); };
  auto follows = [&](uint64_t pos) {
    return column ? follows_col_labels(pos) : follows_row_labels(pos);
  };
  const bool hintOk = hint >= 0 && hint <= kMaxRecords;
  if (hintOk && b_.pair(framing_at(hint), L::kLabelTexts, kMark)) return hint;

  // Another count: framing behind k records and the lengths lead on.
  int64_t sum = 0;
  const int64_t most =
      !resyncAllowed_ ? -1 : std::min<int64_t>(kMaxRecords, (int64_t{N()} - records) / recSize);
  for (int64_t k = 0; k <= most; ++k) {
    uint64_t f = framing_at(k);
    if (b_.pair(f, L::kLabelTexts, kMark) && sum >= 0 && follows(f + 2 + uint64_t(sum))) {
      resynced_ = true;
      cause = note(Kind::Count, Part::Header, column ? 24 : 26,
                   "the header gives " + (hintOk ? num(uint64_t(hint)) : std::to_string(hint)) +
                       " " + what + " records; the body holds " + num(uint64_t(k)),
                   false);
      return static_cast<int32_t>(k);
    }
    if (k < most) sum += b_.i16(framing_at(k) + L::kLabelLengthAt);
  }
  if (!hintOk) return -1;
  uint64_t f = framing_at(hint);
  if (!b_.has(f, 2)) return hint;  // cut: the caller reports it
  // The header's count, with the framing bytes themselves damaged: the
  // lengths still lead on to what follows.
  int64_t total = 0;
  for (int32_t i = 0; i < hint; ++i) total += b_.i16(framing_at(i) + L::kLabelLengthAt);
  const bool proven = total >= 0 && follows(f + 2 + uint64_t(total));
  // Taken as the header says; unless the lengths prove it, the labels'
  // end is searched.
  cause =
      note(Kind::Framing, column ? Part::ColumnLabels : Part::RowLabels, f,
           std::string("the framing of the ") + what + " labels is " + hex2(b_, f) + ", not 02 FA",
           !proven);
  return hint;
}

// Where the label texts end when their lengths do not say it: the first
// framing of what follows that proves itself.
std::optional<uint32_t> Walker::find_labels_end(const LabelPart& lp, bool column) {
  if (!resyncAllowed_) return std::nullopt;
  int budget = 4096;
  for (uint64_t pos = lp.texts; pos + 1 < N() && budget > 0; ++pos) {
    if (column) {
      if (!b_.pair(pos, L::kRowRecords, kMark)) continue;
      --budget;
      // Row records behind it, by the header's count, then their framing.
      int32_t r = int32_t{s_.hRows} + 1;
      if (r >= 0 && r <= kMaxRecords && b_.pair(pos + 2 + 6u * uint64_t(r), 2, kMark))
        return static_cast<uint32_t>(pos);
      // Or any count whose label lengths lead to what follows the row labels.
      int64_t sum = 0;
      const int64_t most = std::min<int64_t>(kMaxRecords, (int64_t{N()} - int64_t(pos) - 2) / 6);
      for (int64_t k = 0; k <= most && budget > 0; ++k) {
        uint64_t f = pos + 2 + 6u * uint64_t(k);
        if (b_.pair(f, 2, kMark) && sum >= 0 && follows_row_labels(f + 2 + uint64_t(sum)))
          return static_cast<uint32_t>(pos);
        if (k < most) sum += b_.i16(f + 2);
        if ((k & 1023) == 1023) --budget;
      }
    } else {
      bool section = b_.pair(pos, L::kColumnSection, kMark);
      bool dir = b_.pair(pos, L::kTextDirectory, kMark);
      if (!section && !dir) continue;
      --budget;
      if (section) {
        Head h = head_at(pos);
        if (head_plausible(h, 0, kMaxBlocks)) {
          uint32_t e = blocks_end(pos + 6, h.blocks, N());
          if (e != 0 && (follows_row_labels(e))) return static_cast<uint32_t>(pos);
        }
      } else if (s_.hTexts >= 1 &&
                 b_.pair(pos + 2 + uint64_t{kTextRec} * uint64_t(s_.hTexts), L::kTextPool, kMark)) {
        return static_cast<uint32_t>(pos);
      }
    }
  }
  return std::nullopt;
}

// Which label records keep their labels. The lengths put record i's entry
// at the texts' start plus the lengths before it; when they add up to the
// texts' size every entry is checked where they put it. When they do not,
// one length is wrong by the difference: the record whose correction makes
// every entry fit (those before it counted from the start, those after it
// from the end) is the one. Failing that, the records from the first that
// does not fit from the start to the last that does not fit from the end
// lose their labels.
void Walker::resolve_labels(LabelPart& lp, bool column, uint32_t limit, int32_t cutCause) {
  const int32_t n = lp.count;
  const Part recPart = column ? Part::ColumnRecords : Part::RowRecords;
  const Part textPart = column ? Part::ColumnLabels : Part::RowLabels;
  const char* what = column ? "column" : "row";
  auto name = [&](int32_t i) { return column ? column_name(i) : "row " + num(uint64_t(i)); };
  auto record_at = [&](int32_t i) { return lp.records + rec_size(column) * uint32_t(i); };
  lp.recs.assign(static_cast<size_t>(n), LabelRec{});
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    LabelRec& r = lp.recs[size_t(i)];
    r.record = record_at(i);
    r.length = b_.i16(r.record + L::kLabelLengthAt);
    sum += r.length;
  }
  auto fits = [&](uint64_t off, int32_t len) {
    return len == 0 || label_entry_ok(b_, off, len, limit);
  };
  auto take = [&](int32_t i, uint64_t off, int32_t len) {
    LabelRec& r = lp.recs[size_t(i)];
    if (len <= 0) return;
    r.hasEntry = true;
    r.entry = static_cast<uint32_t>(off);
    r.entryLength = static_cast<int16_t>(len);
  };
  auto lose = [&](int32_t i, int32_t cause) {
    LabelRec& r = lp.recs[size_t(i)];
    r.kept = false;
    r.hasEntry = false;
    if (r.cause < 0) r.cause = cause;
    lost(cause).boxes.push_back(label_cell(column, i));
  };

  const int64_t size = int64_t{limit} - lp.texts;
  if (cutCause >= 0) {
    // The texts run past the end of the file: entries that lie wholly
    // within it are checked, the others are lost with the cut.
    uint64_t off = lp.texts;
    for (int32_t i = 0; i < n; ++i) {
      int32_t len = lp.recs[size_t(i)].length;
      if (len < 0) {
        int32_t a =
            note(Kind::LabelLength, recPart, record_at(i) + L::kLabelLengthAt,
                 std::string("the label length of ") + name(i) + " is " + std::to_string(len));
        for (int32_t j = i; j < n; ++j) lose(j, a);
        return;
      }
      if (len == 0) continue;
      if (off + uint64_t(len) > N()) {
        lose(i, cutCause);
      } else if (label_entry_ok(b_, off, len, N())) {
        take(i, off, len);
      } else {
        int32_t a = note(
            Kind::LabelEntry, textPart, off,
            "the label entry of " + name(i) + " does not fill its " + num(uint64_t(len)) + " bytes",
            true, true);
        lose(i, a);
      }
      off += uint64_t(len);
    }
    return;
  }

  // Damage in the records' bytes shows as a sector of zeros among them.
  auto zeroed = [&](int32_t i) {
    return zero_sector(b_, (record_at(i) + L::kLabelLengthAt) / kSectorSize);
  };
  // Lengths that add up prove themselves, unless the end is only where
  // they lead, a sector of zeros among the records may have taken some,
  // and entries behind it do not fit.
  auto add_up = [&] {
    if (lp.fromEnd) return true;
    bool anyZeroed = false;
    for (int32_t i = 0; i < n && !anyZeroed; ++i) anyZeroed = zeroed(i);
    if (!anyZeroed) return true;
    uint64_t off = lp.texts;
    for (int32_t i = 0; i < n; ++i) {
      int32_t len = lp.recs[size_t(i)].length;
      if (len < 0 || !fits(off, len)) return false;
      off += uint64_t(len);
    }
    return true;
  };
  if (sum == size && add_up()) {
    uint64_t off = lp.texts;
    bool negative = false;
    for (int32_t i = 0; i < n; ++i) {
      int32_t len = lp.recs[size_t(i)].length;
      if (len < 0) negative = true;
      if (len > 0 && !negative) {
        if (label_entry_ok(b_, off, len, limit)) {
          take(i, off, len);
        } else {
          int32_t a = note(Kind::LabelEntry, textPart, off,
                           "the label entry of " + name(i) + " does not fill its " +
                               num(uint64_t(len)) + " bytes",
                           true, true);
          lose(i, a);
        }
      }
      off += uint64_t(int64_t(len));
    }
    if (!negative) return;
    // Negative lengths that still add up: fall through to the general case.
  }

  // Entries counted from the start (before a record) and from the end
  // (behind it).
  std::vector<uint64_t> fwd(size_t(n) + 1), bwd(size_t(n) + 1);
  fwd[0] = lp.texts;
  for (int32_t i = 0; i < n; ++i)
    fwd[size_t(i) + 1] = fwd[size_t(i)] + uint64_t(int64_t(lp.recs[size_t(i)].length));
  bwd[size_t(n)] = limit;
  for (int32_t i = n - 1; i >= 0; --i)
    bwd[size_t(i)] = bwd[size_t(i) + 1] - uint64_t(int64_t(lp.recs[size_t(i)].length));
  std::vector<char> pre(size_t(n) + 1, 0), suf(size_t(n) + 1, 0);
  pre[0] = 1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t len = lp.recs[size_t(i)].length;
    pre[size_t(i) + 1] = pre[size_t(i)] && len >= 0 && !zeroed(i) && fwd[size_t(i)] >= lp.texts &&
                         fits(fwd[size_t(i)], len);
  }
  suf[size_t(n)] = 1;
  for (int32_t i = n - 1; i >= 0; --i) {
    int32_t len = lp.recs[size_t(i)].length;
    suf[size_t(i)] = suf[size_t(i) + 1] && len >= 0 && !zeroed(i) && bwd[size_t(i)] >= lp.texts &&
                     bwd[size_t(i)] <= limit && fits(bwd[size_t(i)], len);
  }
  // One record wrong by the difference.
  const int64_t delta = size - sum;
  if (!resyncAllowed_ || !lp.fromEnd) std::fill(suf.begin(), suf.end() - 1, 0);
  for (int32_t c = 0; c < n && resyncAllowed_ && lp.fromEnd; ++c) {
    if (!pre[size_t(c)] || !suf[size_t(c) + 1]) continue;
    int64_t len = int64_t{lp.recs[size_t(c)].length} + delta;
    if (len < 0 || len > INT16_MAX) continue;
    if (len != 0 && !label_entry_ok(b_, fwd[size_t(c)], int32_t(len), limit)) continue;
    for (int32_t i = 0; i < c; ++i) take(i, fwd[size_t(i)], lp.recs[size_t(i)].length);
    for (int32_t i = c + 1; i < n; ++i) take(i, bwd[size_t(i)], lp.recs[size_t(i)].length);
    if (c + 1 < n) resynced_ = true;
    // One field explains it all, and the entries on both sides prove
    // themselves: nothing else in its sector is in doubt.
    int32_t a =
        note(Kind::LabelLength, recPart, record_at(c) + L::kLabelLengthAt,
             "the label length of " + name(c) + " is " + std::to_string(lp.recs[size_t(c)].length) +
                 "; the label texts hold " + std::to_string(len) + " bytes for it",
             false);
    lose(c, a);
    return;
  }
  // Several are wrong.
  if (n == 0) {
    note(Kind::LabelLength, textPart, lp.texts,
         std::string("the ") + what + " label texts hold " + num(uint64_t(size)) +
             " bytes, but there are no " + what + " records");
    return;
  }
  if (pre[size_t(n)]) {
    // Every entry fits where the lengths put it, and bytes are left over
    // before what follows.
    for (int32_t i = 0; i < n; ++i) take(i, fwd[size_t(i)], lp.recs[size_t(i)].length);
    note(Kind::LabelLength, textPart, fwd[size_t(n)],
         std::string("the ") + what + " label texts run " + std::to_string(-delta) +
             " bytes past the end their records' lengths give");
    return;
  }
  int32_t first = 0;
  while (first < n && pre[size_t(first) + 1]) ++first;
  int32_t last = n - 1;
  while (last > first && suf[size_t(last)]) --last;
  for (int32_t i = 0; i < first; ++i) take(i, fwd[size_t(i)], lp.recs[size_t(i)].length);
  for (int32_t i = last + 1; i < n; ++i) take(i, bwd[size_t(i)], lp.recs[size_t(i)].length);
  if (last + 1 < n) resynced_ = true;
  std::string range = first == last ? name(first) : name(first) + "–" + name(last);
  if (!column && first != last) range = "rows " + num(uint64_t(first)) + "–" + num(uint64_t(last));
  // Where the texts stop fitting, unless the records' own bytes are zeros.
  uint64_t at = record_at(first) + L::kLabelLengthAt;
  Part part = recPart;
  if (!zeroed(first) && fwd[size_t(first)] >= lp.texts && fwd[size_t(first)] < limit) {
    at = fwd[size_t(first)];
    part = textPart;
  }
  int32_t a = note(Kind::LabelLength, part, at,
                   "the label lengths of " + range + " do not fit the label texts");
  for (int32_t i = first; i <= last; ++i) lose(i, a);
  // A sector of zeros among the records is the likely reason.
  for (int32_t i = first; i <= last; ++i)
    if (zeroed(i)) {
      uint32_t sector = (record_at(i) + L::kLabelLengthAt) / kSectorSize;
      bool known = false;
      for (const Anomaly& x : s_.anomalies)
        if (x.kind == Kind::ZeroSector && x.offset / kSectorSize == sector) known = true;
      if (!known)
        note(Kind::ZeroSector, recPart, uint64_t{sector} * kSectorSize,
             "bytes " + num(uint64_t{sector} * kSectorSize) + "–" +
                 num(uint64_t{sector} * kSectorSize + kSectorSize - 1) +
                 " are a whole sector of zeros",
             true, true);
    }
}

// How well the label texts ending at `limit` fit the records' lengths:
// the entries that fit where the lengths put them; when the lengths do
// not add up, those that fit from the front and from the end, or all of
// them when one length wrong by the difference explains it.
int32_t Walker::label_fits(const LabelPart& lp, bool column, uint32_t records, int32_t count,
                           uint32_t limit) const {
  const uint32_t size = rec_size(column);
  const size_t n = size_t(std::max(count, 0));
  std::vector<int16_t> len(n);
  int64_t sum = 0;
  int32_t nonzero = 0;
  for (size_t i = 0; i < n; ++i) {
    len[i] = b_.i16(uint64_t{records} + size * uint64_t(i) + L::kLabelLengthAt);
    sum += len[i];
    nonzero += len[i] != 0;
  }
  const int64_t texts = int64_t{limit} - lp.texts;
  auto fits = [&](uint64_t off, int32_t l) { return l == 0 || label_entry_ok(b_, off, l, limit); };
  // A record in a sector of zeros has lost its length.
  std::vector<char> zeroed(n);
  for (size_t i = 0; i < n; ++i)
    zeroed[i] = zero_sector(
        b_,
        static_cast<uint32_t>((uint64_t{records} + size * i + L::kLabelLengthAt) / kSectorSize));
  std::vector<uint64_t> fwd(n + 1), bwd(n + 1);
  fwd[0] = lp.texts;
  for (size_t i = 0; i < n; ++i) fwd[i + 1] = fwd[i] + uint64_t(int64_t(len[i]));
  if (sum == texts) {
    int32_t ok = 0;
    for (size_t i = 0; i < n && !zeroed[i]; ++i) ok += len[i] > 0 && fits(fwd[i], len[i]);
    return ok;
  }
  bwd[n] = limit;
  for (size_t i = n; i-- > 0;) bwd[i] = bwd[i + 1] - uint64_t(int64_t(len[i]));
  std::vector<char> pre(n + 1, 0), suf(n + 1, 0);
  pre[0] = 1;
  for (size_t i = 0; i < n; ++i)
    pre[i + 1] = pre[i] && len[i] >= 0 && !zeroed[i] && fits(fwd[i], len[i]);
  suf[n] = 1;
  for (size_t i = n; i-- > 0;)
    suf[i] = suf[i + 1] && len[i] >= 0 && !zeroed[i] && bwd[i] >= lp.texts && bwd[i] <= limit &&
             fits(bwd[i], len[i]);
  const int64_t delta = texts - sum;
  for (size_t c = 0; c < n; ++c) {
    if (!pre[c] || !suf[c + 1]) continue;
    int64_t l = int64_t{len[c]} + delta;
    if (l < 0 || l > INT16_MAX || (l != 0 && !label_entry_ok(b_, fwd[c], int32_t(l), limit)))
      continue;
    return nonzero;
  }
  int32_t ok = 0;
  size_t first = 0;
  for (; first < n && pre[first + 1]; ++first) ok += len[first] > 0;
  for (size_t k = n; k-- > first + 1 && suf[k];) ok += len[k] > 0;
  return ok;
}

// One label part: records at `records`, their count, their framing, the
// label texts and where they end. false when what follows cannot be found.
bool Walker::label_part(LabelPart& lp, bool column, uint32_t records) {
  const Part recPart = column ? Part::ColumnRecords : Part::RowRecords;
  const Part textPart = column ? Part::ColumnLabels : Part::RowLabels;
  const char* what = column ? "column" : "row";
  const uint32_t recSize = rec_size(column);
  lp.records = records;
  int32_t cause = -1;
  int32_t hint = int32_t{column ? s_.hCols : s_.hRows} + 1;
  int32_t count = record_count(column, records, recSize, hint, cause);
  if (count < 0) {
    int32_t a =
        note(Kind::Framing, recPart, records,
             std::string("no framing of the ") + what +
                 " labels follows the records; the header's count is " + std::to_string(hint - 1));
    endCause_ = a;
    return false;
  }
  lp.found = true;
  lp.count = count;
  uint64_t framing = uint64_t{records} + uint64_t{recSize} * uint64_t(count);
  if (framing + 2 > N()) {
    // Cut inside the records or their framing: the whole records are
    // still there (widths), their labels are not.
    int32_t whole = static_cast<int32_t>(std::min<uint64_t>(
        uint64_t(count), (uint64_t{N()} - std::min<uint64_t>(N(), records)) / recSize));
    int32_t a =
        note(Kind::Cut, recPart, N(),
             "the file ends at byte " + num(N()) + ", inside the " + what + " records", false);
    endCause_ = a;
    lp.count = whole;
    lp.recs.assign(size_t(whole), LabelRec{});
    for (int32_t i = 0; i < whole; ++i) {
      LabelRec& r = lp.recs[size_t(i)];
      r.record = records + recSize * uint32_t(i);
      r.length = b_.i16(r.record + L::kLabelLengthAt);
      r.kept = false;
      r.cause = a;
    }
    if (hint > 1) lost(a).boxes.push_back(column ? box(0, 0, 1, hint - 1) : box(1, hint - 1, 0, 0));
    return false;
  }
  lp.texts = static_cast<uint32_t>(framing + 2);

  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i)
    sum += b_.i16(uint64_t{records} + recSize * uint64_t(i) + L::kLabelLengthAt);
  auto follows = [&](uint64_t pos) {
    return column ? follows_col_labels(pos) : follows_row_labels(pos);
  };
  std::optional<uint32_t> end;
  const uint64_t byLengths = sum >= 0 ? lp.texts + uint64_t(sum) : 0;
  // With no sections and no texts anything may follow the row labels: an
  // end there proves nothing unless the file ends there too.
  const bool anything = !column && s_.hBlocks <= 0 && s_.hTexts <= 0;
  const bool followed = sum >= 0 && follows(byLengths);
  const bool leadsOn = followed && (!anything || byLengths == N());
  // The row records stand where their framing, or the one of their label
  // texts, or lengths that lead on say; the column records' place is fixed.
  const bool placed = column || b_.pair(records - 2, L::kRowRecords, kMark) ||
                      b_.pair(framing, L::kLabelTexts, kMark) || leadsOn;
  bool endProven = leadsOn;
  if (followed) end = static_cast<uint32_t>(byLengths);
  if (!end) {
    // An end found by looking, where what follows proves itself; what the
    // lengths give when it fits more of the entries (a damage just behind
    // the labels leaves their lengths right).
    std::optional<uint32_t> found = find_labels_end(lp, column);
    if (sum >= 0 && byLengths <= N() &&
        (!found || label_fits(lp, column, records, count, *found) <
                       label_fits(lp, column, records, count, uint32_t(byLengths))))
      found = static_cast<uint32_t>(byLengths);
    else if (found) {
      resynced_ = true;
      endProven = true;
    }
    end = found;
  }
  if (!end) {
    bool damaged = false;  // something was seen in this part already
    for (const Anomaly& a : s_.anomalies)
      if (a.part == recPart || a.part == textPart ||
          (column && a.offset >= L::kBodyOffset && a.offset < lp.texts))
        damaged = true;
    if (sum >= 0 && lp.texts + uint64_t(sum) > N() && !damaged) {
      int32_t a =
          note(Kind::Cut, textPart, N(),
               "the file ends at byte " + num(N()) + ", inside the " + what + " labels", false);
      endCause_ = a;
      resolve_labels(lp, column, N(), a);
      return false;
    }
    uint64_t at = sum >= 0 ? lp.texts + uint64_t(sum) : lp.texts;
    int32_t a = note(Kind::Framing, textPart, at,
                     std::string("no ") + (column ? "row records" : "column section") +
                         " begins behind the " + what + " labels");
    endCause_ = a;
    resolve_labels(lp, column, N(), a);
    return false;
  }
  lp.textsFound = true;
  lp.textsEnd = *end;
  lp.fromEnd = placed && endProven;
  resolve_labels(lp, column, *end, -1);
  return true;
}

bool Walker::front() {
  resume_ = L::kColRecOffset;
  const bool bodyFramed = b_.pair(L::kBodyOffset, L::kColumnRecords, kMark);
  const bool colsOk = label_part(s_.cols, true, L::kColRecOffset);
  // The first framing's place is fixed; the records behind it prove it.
  if (!bodyFramed && b_.has(L::kBodyOffset, 2))
    note(Kind::Framing, Part::ColumnRecords, L::kBodyOffset,
         "the framing of the column records is " + hex2(b_, L::kBodyOffset) + ", not 00 FA",
         !colsOk);
  if (!colsOk) {
    if (s_.cols.found) resume_ = s_.cols.texts;
    return false;
  }
  const uint32_t rowFraming = s_.cols.textsEnd;
  resume_ = rowFraming;
  if (!b_.pair(rowFraming, L::kRowRecords, kMark))
    note(Kind::Framing, Part::RowRecords, rowFraming,
         "the framing of the row records is " + hex2(b_, rowFraming) + ", not 01 FA", false);
  if (!label_part(s_.rows, false, rowFraming + 2)) {
    if (s_.rows.found) resume_ = s_.rows.texts;
    return false;
  }
  s_.sectionsBegin = s_.rows.textsEnd;
  return true;
}

// ---- column sections -------------------------------------------------------------

Walker::Head Walker::head_at(uint64_t pos) const {
  Head h;
  if (!b_.has(pos, 6)) return h;
  h.whole = true;
  h.framing = b_.data[pos] == L::kColumnSection && b_.data[pos + 1] == kMark;
  h.column = b_.i16(pos + 2);
  h.blocks = b_.i16(pos + 4);
  return h;
}

// The end of the block at `at` (head, 16 records, an extension item for
// each record flagged 0x80), or 0 when it does not end by `limit`.
uint32_t Walker::block_end(uint64_t at, uint64_t limit) const {
  limit = std::min<uint64_t>(limit, N());
  const uint64_t rec = at + kHead;
  uint64_t p = rec + uint64_t(kRecords) * uint64_t(rs());
  if (p > limit) return 0;
  int items = 0;
  for (int j = 0; j < kRecords; ++j)
    if (b_.data[rec + uint64_t(j) * uint64_t(rs())] & L::kFlagExtension) ++items;
  for (; items > 0; --items) {
    if (p + 1 > limit) return 0;
    p += 1 + uint64_t{b_.data[p]};
    if (p + 1 > limit) return 0;
    p += 1 + uint64_t{b_.data[p]};
    if (p + 2 > limit) return 0;
    int16_t k = b_.i16(p);
    p += 2 + uint64_t(k > 0 ? k : 0);
    if (p + 2 > limit) return 0;
    int16_t j = b_.i16(p);
    p += 2 + uint64_t(j > 0 ? j : 0);
    p += 1;
    if (p > limit) return 0;
  }
  return static_cast<uint32_t>(p);
}

uint32_t Walker::blocks_end(uint64_t at, int32_t n, uint64_t limit) const {
  uint64_t p = at;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t e = block_end(p, limit);
    if (e == 0) return 0;
    p = e;
  }
  return p <= limit ? static_cast<uint32_t>(p) : 0;
}

// A record without a value (bit 0x10 clear) holds zeros in its value's
// eight bytes.
void Walker::record_anomalies(uint64_t at, std::vector<Seen>& out) const {
  const uint64_t rec = at + kHead;
  const uint64_t size = uint64_t(rs());
  for (int j = 0; j < kRecords; ++j) {
    uint64_t off = rec + uint64_t(j) * size;
    if (!b_.has(off, size)) return;
    const uint8_t* r = b_.data + off;
    const uint8_t* v = r + size - 8;
    const uint32_t valueAt = static_cast<uint32_t>(off + size - 8);
    if (!(r[0] & L::kFlagValue)) {
      uint64_t bits;
      std::memcpy(&bits, v, 8);
      if (bits == 0) continue;
      // Where the damage is: in a sector of zeros that took the flags, or
      // where other bytes begin in the value.
      int i = 0;
      while (v[i] == 0) ++i;
      uint32_t where = valueAt + static_cast<uint32_t>(i);
      if (where / kSectorSize != off / kSectorSize &&
          zero_sector(b_, static_cast<uint32_t>(off / kSectorSize)))
        where = static_cast<uint32_t>(off);
      out.push_back({Kind::ValuelessBytes, where, j});
      continue;
    }
    // A value's own bytes say little: any eight bytes, tiny subnormals and
    // zero included, are a number a sheet may hold. But a value cut this
    // way, its high bytes in a sector of zeros, is what a sector read as
    // zeros leaves where it begins inside a record of a value. (A 0 left
    // so, where the low bytes were zeros too, looks like a sheet's own 0
    // before empty rows.)
    if ((v[7] & 0x7F) != 0) continue;  // the common case: one test
    const uint32_t high = cut_value_high(off);
    if (high != 0 && zero_sector(b_, high / kSectorSize))
      out.push_back({Kind::ZeroSector, high, j});
  }
}

uint32_t Walker::cut_value_high(uint64_t off) const {
  const uint64_t size = uint64_t(rs());
  if (!b_.has(off, size) || !(b_.data[off] & L::kFlagValue)) return 0;
  const uint64_t high = off + size - 1;
  const uint8_t* v = b_.data + high - 7;
  if ((v[7] & 0x7F) != 0 || high / kSectorSize == off / kSectorSize) return 0;
  for (int i = 0; i < 7; ++i)
    if (v[i] != 0) return static_cast<uint32_t>(high);
  return 0;
}

void Walker::commit(const std::vector<Seen>& seen, const SectionRec& sec, int32_t block) {
  for (const Seen& x : seen) {
    int32_t row = block * kRecords + x.record + 1;
    std::string rec = "the record of row " + num(uint64_t(row));
    std::string detail = x.kind == Kind::ValuelessBytes
                             ? rec + " has no value but holds value bytes"
                             : rec + " holds a value whose high bytes were read as zeros";
    note(x.kind, Part::ColumnSection, x.offset, detail, true, true, sec.column);
  }
}

uint64_t Walker::first_flagged(const BlockRec& bl) const {
  for (int j = 0; j < kRecords; ++j) {
    const uint64_t off = uint64_t{bl.head} + kHead + uint64_t(j) * uint64_t(rs());
    if (b_.data[off] & L::kFlagExtension) return off;
  }
  return 0;
}

BlockRec Walker::whole_block(int32_t index, uint32_t at, uint32_t end) const {
  BlockRec bl;
  bl.index = index;
  bl.head = at;
  bl.itemsBegin = at + blockFixed();
  bl.itemsEnd = end;
  bl.itemsKnown = true;
  return bl;
}

// The walk as the filter makes it, column section after column section
// until the block counts reach the header's, each section with a framing,
// a column above the one before, a block count the rows need and blocks
// that lie in the file. false at the first thing that does not fit.
bool Walker::strict_sections(std::vector<SectionRec>& out, uint32_t& end, bool& trailing) const {
  uint64_t pos = s_.sectionsBegin;
  int32_t counted = 0, prevCol = 0;
  trailing = false;
  while (counted < s_.hBlocks) {
    Head h = head_at(pos);
    if (!h.framing || !head_plausible(h, prevCol)) return false;
    SectionRec sec;
    sec.framing = static_cast<uint32_t>(pos);
    sec.column = h.column;
    sec.declared = h.blocks;
    uint64_t p = pos + 6;
    for (int32_t i = 0; i < h.blocks; ++i) {
      uint32_t e = block_end(p, N());
      if (e == 0) return false;
      sec.blocks.push_back(whole_block(i, static_cast<uint32_t>(p), e));
      p = e;
    }
    out.push_back(std::move(sec));
    counted += h.blocks;
    prevCol = h.column;
    pos = p;
  }
  end = static_cast<uint32_t>(pos);
  if (s_.hTexts >= 1) return b_.pair(pos, L::kTextDirectory, kMark);
  // No directory: a further section behind the counted ones means the
  // header's count is wrong.
  Head h = head_at(pos);
  if (h.framing && head_plausible(h, prevCol) && blocks_end(pos + 6, h.blocks, N()) != 0)
    trailing = true;
  return !trailing;
}

// The text directory in [from, end of file): a framing 05 FA whose
// records, by the header's count, end at a framing 06 FA; failing that, a
// run of records in ascending order ending at 06 FA. Found from the front.
std::optional<uint32_t> Walker::find_directory(uint32_t from) const {
  const int32_t t = s_.hTexts;
  auto pool_after = [&](uint64_t d, int32_t count) {
    return b_.pair(d + 2 + uint64_t{kTextRec} * uint64_t(count), L::kTextPool, kMark);
  };
  // Its framing, and the pool's framing behind the header's count.
  if (t >= 1)
    for (uint64_t d = from; d + 2 <= N(); ++d)
      if (b_.pair(d, L::kTextDirectory, kMark) && pool_after(d, t)) return static_cast<uint32_t>(d);
  if (!resyncAllowed_) return std::nullopt;
  // Its framing, and records in order up to the pool's framing.
  for (uint64_t d = from; d + 2 <= N(); ++d)
    if (b_.pair(d, L::kTextDirectory, kMark) &&
        directory_records_at(static_cast<uint32_t>(d), -1) > 0)
      return static_cast<uint32_t>(d);
  // The header's count of records, then the pool's framing: the
  // directory's own framing is damaged, and a sector's worth of its
  // records may be.
  const int32_t perSector = int32_t(kSectorSize / kTextRec) + 1;
  if (t >= 1)
    for (uint64_t d = from; d + 2 <= N(); ++d)
      if (pool_after(d, t)) {
        int32_t fit = directory_records_at(static_cast<uint32_t>(d), t);
        if (fit >= t - perSector && 2 * fit >= t) return static_cast<uint32_t>(d);
      }
  return std::nullopt;
}

// The records behind a directory framing at `d` that lie in ascending
// order; with `want` < 0, the count of them when a framing 06 FA stands
// right behind the last, else 0.
int32_t Walker::directory_records_at(uint32_t d, int32_t want) const {
  int32_t prevRow = 0, prevCol = 0, count = 0;
  const int32_t most = want >= 0 ? want : kMaxRecords;
  for (int32_t i = 0; i < most; ++i) {
    uint64_t r = uint64_t{d} + 2 + uint64_t{kTextRec} * uint64_t(i);
    if (want < 0 && b_.pair(r, L::kTextPool, kMark) && i > 0) return count;
    if (!b_.has(r, kTextRec)) break;
    int16_t col = b_.i16(r), row = b_.i16(r + 2), len = b_.i16(r + 4);
    bool ascending = row > prevRow || (row == prevRow && col > prevCol);
    bool inSheet =
        row <= std::max<int32_t>(s_.lastRow, 1) && col <= std::max<int32_t>(s_.lastCol, 1);
    if (row < 1 || col < 1 || len < 0 || !ascending || !inSheet) {
      if (want < 0) return 0;
      continue;
    }
    prevRow = row;
    prevCol = col;
    ++count;
  }
  return want < 0 ? 0 : count;
}

// For every start p in [lb, limit), how many blocks from p end exactly at
// `limit`, each holding nothing a sheet cannot (0: none). Entry i is for
// p = lb + i. With `lengthsOnly`, by the blocks' lengths alone: a block
// whose flags lie in a sector of zeros, or whose records hold what a sheet
// cannot, counts too.
std::vector<int32_t> Walker::depths(uint64_t lb, uint64_t limit, bool lengthsOnly) const {
  const size_t span = size_t(limit - lb);
  const uint32_t fixed = blockFixed();
  std::vector<int32_t> depth(span + 1, 0);
  std::vector<Seen> x;
  // The records flagged 0x80 of a block at p, counted as p moves back by
  // one byte: the count at p is the count at p + recordSize, less its last
  // record's flag, plus the flag of p's first record.
  const uint32_t step = static_cast<uint32_t>(rs());
  std::vector<uint8_t> flagged(span + 1, 0);
  auto flag = [&](uint64_t off) {
    return off < limit && (b_.data[off] & L::kFlagExtension) ? 1 : 0;
  };
  for (size_t i = span; i-- > 0;) {
    uint64_t p = lb + i;
    if (p + fixed > limit) continue;
    const uint64_t first = p + kHead;
    int count;
    if (i + step <= span && p + step + fixed <= limit)
      count = flagged[i + step] - flag(first + uint64_t(kRecords) * step) + flag(first);
    else {
      count = 0;
      for (int j = 0; j < kRecords; ++j) count += flag(first + uint64_t(j) * step);
    }
    flagged[i] = static_cast<uint8_t>(count);
    uint32_t e = count == 0 ? static_cast<uint32_t>(p + fixed) : block_end(p, limit);
    if (e == 0) continue;
    size_t k = size_t(e - lb);
    if (k != span && depth[k] == 0) continue;
    // A block with flags in a sector of zeros ends where the flags 0x80
    // that the zeros took would have put it: its start is not proven by
    // where it ends. (Its records, shorter than a sector, touch two
    // sectors at most.)
    const uint64_t lastFlag = first + uint64_t(kRecords - 1) * step;
    if (!lengthsOnly) {
      if (zero_sector(b_, static_cast<uint32_t>(first / kSectorSize)) ||
          zero_sector(b_, static_cast<uint32_t>(lastFlag / kSectorSize)))
        continue;
      x.clear();
      record_anomalies(p, x);
      if (!x.empty()) continue;
    }
    depth[i] = depth[k] + 1;
  }
  return depth;
}

// A column section whose blocks do not lead where they should. Blocks are
// taken from the front while they parse and hold nothing a sheet cannot;
// when the next part is known, the blocks that end exactly there are
// found from behind (the section's last blocks, by its count). Between the
// two the blocks cannot be located.
void Walker::partial(SectionRec& sec, uint32_t limit, bool endKnown, int32_t& cause) {
  const int32_t n = sec.declared;
  const int32_t col = sec.column;
  const uint32_t fixed = blockFixed();
  const uint64_t data = uint64_t{sec.framing} + 6;
  std::vector<BlockRec> fwd;
  std::vector<std::vector<Seen>> seen;
  uint64_t f = data;
  uint64_t failAt = 0;  // the first byte not trusted; 0: none
  bool cut = false;
  while (static_cast<int32_t>(fwd.size()) < n) {
    const int32_t index = static_cast<int32_t>(fwd.size());
    if (endKnown && f == limit) break;
    if (limit == N() && f + fixed > N()) {
      // The file ends in this block: its head and the records in the file.
      cut = true;
      if (f < N()) {
        BlockRec bl;
        bl.index = index;
        bl.head = static_cast<uint32_t>(f);
        for (int j = 0; j < kRecords; ++j)
          if (!b_.has(f + kHead + uint64_t(j) * uint64_t(rs()), uint64_t(rs())))
            bl.dropped |= static_cast<uint16_t>(1u << j);
        std::vector<Seen> x;
        record_anomalies(f, x);
        fwd.push_back(bl);
        seen.push_back(std::move(x));
      }
      break;
    }
    if (f + fixed > limit) {
      failAt = f;
      break;
    }
    std::vector<Seen> x;
    record_anomalies(f, x);
    uint32_t e = block_end(f, limit);
    fwd.push_back(whole_block(index, static_cast<uint32_t>(f), e));
    if (e == 0) fwd.back().itemsKnown = false;
    seen.push_back(x);
    if (!x.empty()) {
      failAt = x.front().offset;
      break;
    }
    if (e == 0) {
      // The records are whole, the items behind them run past the next
      // part, or past the end of the file.
      if (limit == N())
        cut = true;
      else
        failAt = f + fixed;
      break;
    }
    f = e;
  }
  // A block that fails at once, reached through the extension items of the
  // block before: those items, counted from flags 0x80 that damage may
  // have set, put it where it is. The block before is trusted only up to
  // its first flagged record, and the failing one not at all.
  if (failAt != 0 && fwd.size() >= 2) {
    const BlockRec& last = fwd.back();
    const BlockRec& before = fwd[fwd.size() - 2];
    if (has_items(before) && failAt >= last.head) {
      failAt = first_flagged(before);
      fwd.pop_back();
      seen.pop_back();
    }
  }
  // Blocks with items right before the trouble, behind blocks without: in
  // a section of fixed-size blocks, flags 0x80 read from damaged bytes are
  // the likelier reason, and their items put the blocks behind where they
  // are. The walk is trusted up to the first flagged record of the run.
  if (failAt != 0 && fwd.size() >= 3) {
    size_t r = fwd.size() - 1;
    if (!has_items(fwd[r]) && r > 0 && has_items(fwd[r - 1])) --r;
    if (has_items(fwd[r])) {
      while (r > 0 && has_items(fwd[r - 1])) --r;
      bool before = false;
      for (size_t k = 0; k < r; ++k) before = before || has_items(fwd[k]);
      if (r >= 2 && !before && r + 1 < fwd.size()) {
        failAt = std::min(failAt, first_flagged(fwd[r]));
        fwd.resize(r + 1);
        seen.resize(r + 1);
      }
    }
  }
  int32_t a = static_cast<int32_t>(fwd.size());
  const bool ranOut = a == n && !cut && failAt == 0;  // all blocks, cleanly

  // More blocks of this section than its count says: they lead on to the
  // next part exactly.
  if (ranOut && endKnown && f != limit) {
    uint64_t p = f;
    std::vector<BlockRec> more;
    while (p < limit && n + static_cast<int32_t>(more.size()) < s_.blocksPerColumn) {
      uint32_t e = block_end(p, limit);
      if (e == 0) break;
      std::vector<Seen> x;
      record_anomalies(p, x);
      if (!x.empty()) break;
      more.push_back(
          whole_block(n + static_cast<int32_t>(more.size()), static_cast<uint32_t>(p), e));
      p = e;
    }
    const int32_t nextCol = limitColumn_;
    if (p == limit && !more.empty() && nextCol - prevColumn_ == 2) {
      for (size_t i = 0; i < fwd.size(); ++i) commit(seen[i], sec, fwd[i].index);
      for (const BlockRec& bl : more) fwd.push_back(bl);
      sec.blocks = std::move(fwd);
      note(Kind::SectionBlocks, Part::ColumnSection, sec.framing + 4,
           "its block count is " + num(uint64_t(n)) + "; " + num(sec.blocks.size()) +
               " blocks follow",
           true, false, col);
      sec.declared = static_cast<int16_t>(sec.blocks.size());
      return;
    }
  }
  const bool landed = endKnown && f == limit && failAt == 0 && !cut;
  // Whole blocks that stop short of a next part that is known went wrong
  // inside the section when a sector of zeros lies among them: it may have
  // taken a flag 0x80, and the blocks behind it stand shifted by the items
  // it hid.
  bool zerosAmong = false;
  if (ranOut && !landed && endKnown && f < limit)
    for (uint64_t s = (data + kSectorSize - 1) / kSectorSize; (s + 1) * kSectorSize <= f; ++s)
      if (zero_sector(b_, static_cast<uint32_t>(s))) zerosAmong = true;
  if (ranOut && !landed && !zerosAmong) {
    // The section is whole; what its blocks lead to is not what the layout
    // puts there. The damage lies behind it, in sectors of zeros there if
    // any (or one among its own blocks that took a flag 0x80 away).
    for (size_t i = 0; i < fwd.size(); ++i) commit(seen[i], sec, fwd[i].index);
    sec.blocks = std::move(fwd);
    int32_t x;
    if (f + 6 > N() && f < N())
      x = note(Kind::Cut, Part::ColumnSection, N(),
               "the file ends at byte " + num(N()) + ", inside the head of the next column section",
               false, false, col);
    else
      x = note(Kind::Framing, Part::ColumnSection, f,
               "behind its blocks neither a column section nor the text directory begins "
               "(the bytes are " +
                   hex2(b_, f) + ")",
               true, false, col);
    for (uint64_t s = (data + kSectorSize - 1) / kSectorSize; (s + 1) * kSectorSize <= limit; ++s)
      if (zero_sector(b_, static_cast<uint32_t>(s)))
        note(Kind::ZeroSector, Part::ColumnSection, s * kSectorSize,
             "bytes " + num(s * kSectorSize) + "–" + num(s * kSectorSize + kSectorSize - 1) +
                 " are a whole sector of zeros",
             true, true, col);
    if (cause < 0) cause = x;
    return;
  }
  // Fewer blocks than a count the header's total bears out, yet ending at
  // the next part (not at the file's end, where a cut ends them): items
  // read from damaged bytes took the walk there. It is trusted up to the
  // first flagged record of the first block with items (blocks of fixed
  // size cannot be misread).
  if (landed && a < n && limit != N() && unaccounted_ == 0 && resyncAllowed_) {
    for (size_t r = 0; r < fwd.size(); ++r) {
      if (!has_items(fwd[r])) continue;
      failAt = first_flagged(fwd[r]);
      fwd.resize(r + 1);
      seen.resize(r + 1);
      a = static_cast<int32_t>(fwd.size());
      break;
    }
  }
  bool clean = failAt == 0 && (cut || landed);

  // A walk that does not end cleanly may have gone wrong earlier than where
  // it showed: a sector of zeros takes flags 0x80 away and leaves nothing
  // else to see. It is trusted only up to the first such sector.
  int64_t zeroAt = -1;
  uint64_t trouble = 0;  // where the walk met something, when that was later
  if (!clean && !fwd.empty()) {
    uint64_t stop = failAt ? failAt : f;
    for (uint64_t s = (data + kSectorSize - 1) / kSectorSize; s * kSectorSize < stop; ++s)
      if (zero_sector(b_, static_cast<uint32_t>(s))) {
        zeroAt = static_cast<int64_t>(s * kSectorSize);
        break;
      }
    if (zeroAt >= 0) {
      size_t i = 0;
      while (i + 1 < fwd.size() && fwd[i + 1].head <= uint64_t(zeroAt)) ++i;
      fwd.resize(i + 1);
      seen.resize(i + 1);
      failAt = uint64_t(zeroAt);
      trouble = stop;
      a = static_cast<int32_t>(fwd.size());
    }
  }
  // The block where the walk met something: its start is right, so its
  // records stand where they should; those from the trouble on are not
  // trusted, nor are its extension items.
  if (!clean && !fwd.empty()) {
    BlockRec& last = fwd.back();
    last.itemsKnown = false;
    uint64_t from = failAt ? failAt : f;
    for (int j = 0; j < kRecords; ++j) {
      uint64_t off = uint64_t{last.head} + kHead + uint64_t(j) * uint64_t(rs());
      if (off + uint64_t(rs()) > from) last.dropped |= static_cast<uint16_t>(1u << j);
    }
  }
  for (size_t i = 0; i < fwd.size(); ++i) commit(seen[i], sec, fwd[i].index);
  sec.blocks = fwd;

  // Records left out: a record of zeros in the file loses nothing.
  auto lose_dropped = [&](int32_t x) {
    for (BlockRec& bl : sec.blocks)
      for (int j = 0; j < kRecords; ++j)
        if ((bl.dropped & (1u << j)) && bl.cause[j] < 0) {
          bl.cause[j] = x;
          uint64_t off = uint64_t{bl.head} + kHead + uint64_t(j) * uint64_t(rs());
          if (b_.zeros(off, uint64_t(rs()))) continue;
          int32_t row = bl.index * kRecords + j + 1;
          lost(x).boxes.push_back(box(row, row, col, col));
        }
  };

  if (clean) {
    if (cut) {
      int32_t x = note(Kind::Cut, Part::ColumnSection, N(),
                       "the file ends at byte " + num(N()) + ", inside block " +
                           num(uint64_t(std::max(a - 1, 0))),
                       false, false, col);
      lose_dropped(x);
      if (a < n) lost(x).boxes.push_back(box(a * kRecords + 1, n * kRecords, col, col));
      if (cause < 0) cause = x;
    } else if (landed && a < n) {
      // Fewer blocks than its count: the next part begins where block a's
      // head should stand.
      int32_t x =
          note(Kind::BlockHead, Part::ColumnSection, f,
               "block " + num(uint64_t(a)) + "'s head is not a block head", true, false, col);
      lost(x).boxes.push_back(box(a * kRecords + 1, n * kRecords, col, col));
      if (cause < 0) cause = x;
    }
    return;
  }

  // From behind: the blocks that end exactly at the next part.
  int32_t tailCount = 0;
  uint64_t tailStart = 0;
  if (endKnown && a < n && resyncAllowed_) {
    uint64_t lb = fwd.empty() ? data : uint64_t{fwd.back().head} + fixed;
    if (lb < limit) {
      const size_t span = size_t(limit - lb);
      const std::vector<int32_t> depth = depths(lb, limit, false);
      // Whether the section's blocks hold extension items at all, judged
      // by the blocks before the damaged one (its flags may be anything).
      bool fixedSize = true;
      for (size_t k = 0; k + 1 < fwd.size(); ++k)
        if (first_flagged(fwd[k]) != 0) fixedSize = false;
      // The stretch before the tail holds the blocks that are lost: at
      // least their fixed part each, and exactly that when no block of the
      // section has extension items.
      // (Judged by the blocks before the damaged one: its flags may be
      // anything.)
      uint64_t largest = fixed;
      for (size_t k = 0; k + 1 < fwd.size(); ++k)
        if (fwd[k].itemsKnown) largest = std::max<uint64_t>(largest, fwd[k].itemsEnd - fwd[k].head);
      for (size_t i = 0; i < span; ++i) {
        if (depth[i] <= 0 || a + depth[i] > n) continue;
        const uint64_t lostBlocks = uint64_t(n - a - depth[i]);
        const uint64_t gap = i;  // bytes from the end of the last trusted block's records
        if (gap < lostBlocks * fixed) continue;
        // No longer than the lost blocks could fill, by the largest block
        // trusted, with a sector to spare for the damage. With no block
        // lost, only the damaged block's own items lie between: a longer
        // stretch held something else, another column's section whose head
        // the damage took.
        if (gap > (lostBlocks + 1) * largest + (lostBlocks > 0 ? kSectorSize : 0)) continue;
        // Blocks the header counts and no section around holds, a column
        // free between this one and the next part, and room for a section
        // of a block beside the lost ones: the tail may be that section's,
        // whose head the damage took.
        if (unaccounted_ > 0 && limitColumn_ - col >= 2 && gap >= lostBlocks * fixed + 6 + fixed)
          continue;
        // Fixed-size blocks: the last trusted block ends at lb too, unless
        // a sector of zeros in the stretch took flags 0x80 away, and with
        // them items shorter than a block (a longer excess may hold blocks
        // of another section).
        bool zerosInStretch = false;
        if (gap - lostBlocks * fixed < fixed)
          for (uint64_t s = fwd.empty() ? data / kSectorSize : fwd.back().head / kSectorSize;
               s * kSectorSize < lb + i && !zerosInStretch; ++s)
            zerosInStretch = zero_sector(b_, static_cast<uint32_t>(s));
        if (fixedSize && gap != lostBlocks * fixed && !zerosInStretch) {
          bool tailFixed = true;
          for (uint64_t p = lb + i; p < limit;) {
            uint32_t e = block_end(p, limit);
            if (e - p != fixed) tailFixed = false;
            p = e;
          }
          if (tailFixed) continue;
        }
        tailCount = depth[i];
        tailStart = lb + i;
        break;
      }
      // A block of the tail is placed only when no other start in the
      // stretch leads to the next part by as many blocks: where mostly zeros
      // let blocks shifted by a record end just as well, which is which
      // cannot be told, and the blocks before the last doubt are dropped.
      if (tailCount > 0) {
        std::vector<int32_t> starts(size_t(tailCount) + 1, 0);
        for (size_t i = 0; i < span; ++i)
          if (depth[i] > 0 && depth[i] <= tailCount) ++starts[size_t(depth[i])];
        uint64_t q = tailStart;
        while (tailCount > 0 && starts[size_t(tailCount)] > 1) {
          q = block_end(q, limit);
          --tailCount;
        }
        tailStart = q;
      }
      // The damage lies somewhere in the stretch before the tail: a first
      // block that begins in the stretch's last sector may be one whose
      // true head, damaged, stood a few bytes off, and its records are
      // not placed.
      const uint64_t stretchLast = tailStart > lb ? tailStart - 1 : lb;
      if (tailCount > 0 && tailStart > lb && stretchLast / kSectorSize == tailStart / kSectorSize &&
          !b_.zeros(stretchLast / kSectorSize * kSectorSize, tailStart % kSectorSize)) {
        tailStart = block_end(tailStart, limit);
        --tailCount;
      }
    }
    if (tailCount > 0) resynced_ = true;
    uint64_t p = tailStart;
    for (int32_t k = 0; k < tailCount; ++k) {
      uint32_t e = block_end(p, limit);
      sec.blocks.push_back(whole_block(n - tailCount + k, static_cast<uint32_t>(p), e));
      p = e;
    }
  }
  const int32_t lostFirst = a, lostLast = n - tailCount - 1;
  int32_t x;
  if (cut) {
    x = note(
        Kind::Cut, Part::ColumnSection, N(),
        "the file ends at byte " + num(N()) + ", inside block " + num(uint64_t(std::max(a - 1, 0))),
        false, false, col);
  } else {
    std::string which = lostFirst > lostLast ? std::string()
                        : lostFirst == lostLast
                            ? "; block " + num(uint64_t(lostFirst)) + " cannot be found"
                            : "; blocks " + num(uint64_t(lostFirst)) + "–" +
                                  num(uint64_t(lostLast)) + " cannot be found";
    // Said where the walk met something: bytes there may be damaged too,
    // and a block found from behind may begin among them.
    uint64_t at = trouble ? trouble : failAt ? failAt : f;
    x = note(Kind::BlocksEnd, Part::ColumnSection, at,
             std::string("its blocks do not lead to ") +
                 (endKnown ? "the next part" : "anything that follows") + which,
             true, false, col);
  }
  if (lostFirst <= lostLast)
    lost(x).boxes.push_back(box(lostFirst * kRecords + 1, (lostLast + 1) * kRecords, col, col));
  lose_dropped(x);
  // Sectors of zeros in the damaged stretch are the likely reason.
  const uint64_t from = fwd.empty() ? data : fwd.back().head;
  const uint64_t to = tailCount > 0 ? tailStart : limit;
  for (uint64_t s = from / kSectorSize; s * kSectorSize < to; ++s) {
    uint64_t at = s * kSectorSize;
    bool inside = (at >= from && at + kSectorSize <= to) || int64_t(at) == zeroAt;
    if (inside && zero_sector(b_, static_cast<uint32_t>(s)))
      note(Kind::ZeroSector, Part::ColumnSection, at,
           "bytes " + num(at) + "–" + num(at + kSectorSize - 1) + " are a whole sector of zeros",
           true, true, col);
  }
  if (cause < 0) cause = x;
}

void Walker::accept_sections(std::vector<SectionRec>&& found) {
  s_.sections = std::move(found);
  int64_t counted = 0;
  for (SectionRec& sec : s_.sections) {
    counted += sec.declared;
    for (const BlockRec& bl : sec.blocks) {
      std::vector<Seen> x;
      record_anomalies(bl.head, x);
      commit(x, sec, bl.index);
    }
  }
  if (counted != s_.hBlocks)
    note(Kind::Count, Part::Header, 22,
         "the header gives " + std::to_string(s_.hBlocks) + " blocks; the column sections hold " +
             num(uint64_t(counted)),
         false);
}

void Walker::sections() {
  std::vector<SectionRec> found;
  uint32_t end = 0;
  bool trailing = false;
  if (strict_sections(found, end, trailing)) {
    accept_sections(std::move(found));
    sectionsEnd_ = end;
    sectionsEndKnown_ = true;
    return;
  }
  // Cell records of the other size may be the ones the sections hold.
  const int given = s_.recordSize;
  const int other = given == L::kLongRecord ? L::kShortRecord : L::kLongRecord;
  auto size_fault = [&] {
    note(Kind::RecordSize, Part::Header, 30,
         "the format version " + num(s_.version) + " gives " + num(uint64_t(given)) +
             "-byte cell records; the column sections hold " + num(uint64_t(other)) + "-byte ones",
         false);
  };
  s_.recordSize = other;
  found.clear();
  if (strict_sections(found, end, trailing) && !found.empty()) {
    size_fault();
    accept_sections(std::move(found));
    sectionsEnd_ = end;
    sectionsEndKnown_ = true;
    return;
  }
  // Recover with either size, and keep the one that keeps more.
  struct Try {
    std::vector<Anomaly> anomalies;
    std::vector<SectionRec> sections;
    uint32_t end = 0;
    bool known = false;
    int32_t endCause = -1;
    int64_t score = 0;
  };
  const int32_t frontCause = endCause_;
  auto attempt = [&](int size) {
    s_.recordSize = size;
    const size_t mark = s_.anomalies.size();
    std::vector<Anomaly> before = s_.anomalies;
    sectionsEnd_ = 0;
    sectionsEndKnown_ = false;
    endCause_ = frontCause;
    recover_sections();
    Try t;
    for (const SectionRec& sec : s_.sections)
      for (const BlockRec& bl : sec.blocks) t.score += kRecords - __builtin_popcount(bl.dropped);
    t.score -= int64_t(kRecords) * int64_t(s_.anomalies.size() - mark);
    t.anomalies = std::move(s_.anomalies);
    t.sections = std::move(s_.sections);
    t.end = sectionsEnd_;
    t.known = sectionsEndKnown_;
    t.endCause = endCause_;
    s_.anomalies = std::move(before);
    s_.sections.clear();
    return t;
  };
  Try mine = attempt(given);
  // The other size, when the header is evidently damaged (its magic, or a
  // count the body does not hold) or the given one keeps nothing.
  bool keptAny = false;
  for (const SectionRec& sec : mine.sections)
    if (!sec.blocks.empty()) keptAny = true;
  bool headerWrong = !s_.magicOk;
  for (const Anomaly& a : s_.anomalies)
    if (a.kind == Kind::Count) headerWrong = true;
  const bool tryOther = resyncAllowed_ && (headerWrong || !keptAny);
  Try theirs = tryOther ? attempt(other) : Try{};
  const bool useOther = tryOther && theirs.score > mine.score + kRecords;
  if (useOther) resynced_ = true;
  Try& t = useOther ? theirs : mine;
  s_.recordSize = useOther ? other : given;
  s_.anomalies = std::move(t.anomalies);
  s_.sections = std::move(t.sections);
  sectionsEnd_ = t.end;
  sectionsEndKnown_ = t.known;
  endCause_ = t.endCause;
  if (useOther) size_fault();
}

// Sections after the walk went wrong. From the front, a section is taken
// when its blocks lead on to what the layout puts behind it. Where one
// does not, the walk goes on at the first section beyond that proves
// itself: its blocks, and those of every section after it, lead exactly
// to the text directory (or, when the header gives no texts, to the end
// of the file). A head whose own fields are damaged costs nothing when
// its blocks lead exactly to the next part: they count themselves, and
// the columns before and after leave one column for it.
void Walker::recover_sections() {
  s_.sections.clear();
  const uint32_t begin = s_.sectionsBegin;
  const std::optional<uint32_t> dir = find_directory(begin);
  const uint32_t D = dir ? *dir : N();
  auto is_end = [&](uint64_t e) { return e == D; };

  struct Cand {
    uint32_t pos;
    int16_t column;
    uint32_t end;
    bool good;
  };
  std::vector<Cand> cands;
  for (uint64_t q = begin; q + 6 <= D; ++q) {
    if (b_.data[q] != L::kColumnSection || b_.data[q + 1] != kMark) continue;
    Head h = head_at(q);
    if (!head_plausible(h, 0)) continue;
    uint32_t e = blocks_end(q + 6, h.blocks, D);
    if (e == 0) continue;
    cands.push_back({static_cast<uint32_t>(q), h.column, e, false});
  }
  auto find = [&](uint32_t pos) -> Cand* {
    auto it = std::lower_bound(cands.begin(), cands.end(), pos,
                               [](const Cand& c, uint32_t p) { return c.pos < p; });
    return it != cands.end() && it->pos == pos ? &*it : nullptr;
  };
  // When the end of the file is all that is known, no stretch behind a
  // damage proves itself: bytes of another sheet could chain as well.
  const bool provable = dir.has_value() || s_.hTexts < 1;
  for (size_t i = cands.size(); i-- > 0;) {
    Cand& c = cands[i];
    if (!provable) break;
    if (is_end(c.end)) {
      c.good = true;
    } else if (Cand* next = find(c.end)) {
      c.good = next->good && next->column > c.column;
    }
  }
  auto good_after = [&](uint64_t pos, int32_t colAbove) -> Cand* {
    auto it = std::upper_bound(cands.begin(), cands.end(), pos,
                               [](uint64_t p, const Cand& c) { return p < c.pos; });
    for (; it != cands.end(); ++it)
      if (it->good && it->column > colAbove) return &*it;
    return nullptr;
  };
  // The header's blocks that neither the sections taken, nor one of
  // `blocks` here, nor the proven ones from `next` on hold.
  auto unaccounted = [&](int32_t blocks, const Cand* next) {
    int64_t left = int64_t{s_.hBlocks} - blocks;
    for (const SectionRec& before : s_.sections) left -= before.declared;
    for (const Cand* c = next; c; c = find(c->end)) left -= head_at(c->pos).blocks;
    return left;
  };
  // Blocks from `at` that end exactly at `limit`, holding nothing a sheet
  // cannot: their count, or -1.
  auto blocks_to = [&](uint64_t at, uint64_t limit) -> int32_t {
    int32_t m = 0;
    std::vector<Seen> x;
    while (at < limit && m < s_.blocksPerColumn) {
      uint32_t e = block_end(at, limit);
      if (e == 0) return -1;
      x.clear();
      record_anomalies(at, x);
      if (!x.empty()) return -1;
      ++m;
      at = e;
    }
    return at == limit ? m : -1;
  };
  // A section at `pos` whose head may be damaged, its blocks ending at the
  // next part that proves itself.
  struct Lenient {
    int32_t blocks = -1;
    uint32_t limit = 0;
    int32_t nextCol = 0;
  };
  auto lenient_at = [&](uint64_t pos, int32_t colAbove) {
    Lenient l;
    if (!b_.has(pos, 6)) return l;
    Cand* next = good_after(pos, colAbove);
    if (!next && !dir && s_.hTexts >= 1) return l;
    l.limit = next ? next->pos : D;
    l.nextCol = next ? next->column : std::min<int32_t>(s_.lastCol, L::kMaxSectionColumn) + 1;
    l.blocks = blocks_to(pos + 6, l.limit);
    return l;
  };
  auto leads_on = [&](uint64_t e, int32_t col) {
    if (e >= D) return e == D || e >= N();
    if (b_.pair(e, L::kTextDirectory, kMark)) return true;
    Head h = head_at(e);
    if (h.framing && head_plausible(h, col)) return true;
    return lenient_at(e, col).blocks >= 0;
  };
  auto take_blocks = [&](SectionRec& sec, uint64_t at, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t be = block_end(at, D);
      sec.blocks.push_back(whole_block(i, static_cast<uint32_t>(at), be));
      at = be;
    }
    for (const BlockRec& bl : sec.blocks) {
      std::vector<Seen> x;
      record_anomalies(bl.head, x);
      commit(x, sec, bl.index);
    }
  };

  uint64_t pos = begin;
  int32_t prevCol = 0;
  int32_t cause = -1;
  bool reached = false;
  while (true) {
    if (pos >= D) {
      reached = pos == D;
      break;
    }
    Head h = head_at(pos);
    const bool plausible = head_plausible(h, prevCol);
    if (plausible) {
      uint32_t e = blocks_end(pos + 6, h.blocks, D);
      // Blocks that run over the head of a section that proves itself are
      // not this section's, whether a block begins at that head or spans it.
      const Cand* over = e != 0 ? good_after(pos + 6, h.column) : nullptr;
      const bool overrun = over && over->pos < e;
      if (e != 0 && !overrun && leads_on(e, h.column)) {
        if (!h.framing)
          note(Kind::Framing, Part::ColumnSection, pos,
               "the framing of the column section is " + hex2(b_, pos) + ", not 03 FA", false,
               false, h.column);
        SectionRec sec;
        sec.framing = static_cast<uint32_t>(pos);
        sec.column = h.column;
        sec.declared = h.blocks;
        take_blocks(sec, pos + 6, h.blocks);
        s_.sections.push_back(std::move(sec));
        prevCol = h.column;
        pos = e;
        continue;
      }
    }
    // A damaged head whose blocks lead on exactly. Not a sound head whose
    // count the header's total bears out: fewer blocks with items before
    // the next part then mean items misread, which the walk below weighs.
    if (!(searching_ && pos == begin)) {
      Lenient l = lenient_at(pos, prevCol);
      if (l.blocks >= 0 && l.blocks < h.blocks && l.limit != N() && h.framing && plausible &&
          unaccounted(h.blocks, good_after(pos, h.column)) == 0) {
        bool items = false;
        for (uint64_t p = pos + 6; p < l.limit && !items;) {
          const uint32_t e = block_end(p, l.limit);
          if (e == 0) break;
          items = e != p + blockFixed();
          p = e;
        }
        if (items) l.blocks = -1;
      }
      if (l.blocks >= 0) {
        // A head that promises more blocks than stand before the next part
        // keeps its column; one that promises fewer is damaged (it may be
        // another sheet's), and its column counts only when the sections
        // around leave it no other.
        int32_t col = -1;
        if (h.column > prevCol && h.column < l.nextCol && h.column <= L::kMaxSectionColumn &&
            (l.blocks <= h.blocks || l.nextCol - prevCol == 2))
          col = h.column;
        else if (l.nextCol - prevCol == 2)
          col = prevCol + 1;
        if (l.limit != D) resynced_ = true;
        if (col >= 0) {
          if (!h.framing)
            note(Kind::Framing, Part::ColumnSection, pos,
                 "the framing of the column section is " + hex2(b_, pos) + ", not 03 FA", true,
                 false, col);
          if (col != h.column)
            note(Kind::SectionColumn, Part::ColumnSection, pos + 2,
                 "the column section names column " + std::to_string(h.column) + "; between " +
                     column_name(prevCol) + " and " + column_name(l.nextCol) + " only " +
                     column_name(col) + " can stand",
                 true, false, col);
          if (l.blocks < h.blocks && h.blocks <= s_.blocksPerColumn) {
            // Where the first missing block's head should stand, the next
            // part begins.
            int32_t x = note(Kind::BlockHead, Part::ColumnSection, l.limit,
                             "block " + num(uint64_t(l.blocks)) + "'s head is not a block head",
                             false, false, col);
            lost(x).boxes.push_back(box(l.blocks * kRecords + 1, h.blocks * kRecords, col, col));
          } else if (l.blocks != h.blocks) {
            note(Kind::SectionBlocks, Part::ColumnSection, pos + 4,
                 "its block count is " + std::to_string(h.blocks) + "; " + num(uint64_t(l.blocks)) +
                     " blocks follow",
                 true, false, col);
          }
          SectionRec sec;
          sec.framing = static_cast<uint32_t>(pos);
          sec.column = static_cast<int16_t>(col);
          // A count that promises more keeps its number (the header's
          // total counts it); one that gives fewer takes what follows.
          sec.declared = static_cast<int16_t>(
              l.blocks < h.blocks && h.blocks <= s_.blocksPerColumn ? h.blocks : l.blocks);
          take_blocks(sec, pos + 6, l.blocks);
          s_.sections.push_back(std::move(sec));
          prevCol = col;
        } else {
          int32_t x = note(Kind::SectionColumn, Part::ColumnSection, pos + 2,
                           "the column section names column " + std::to_string(h.column) +
                               ", which cannot stand between " + column_name(prevCol) + " and " +
                               column_name(l.nextCol) + "; its " + num(uint64_t(l.blocks)) +
                               " blocks cannot be placed");
          lost(x).unplaced += uint64_t(l.blocks) * kRecords;
          if (cause < 0) cause = x;
        }
        pos = l.limit;
        continue;
      }
    }
    // Something is wrong here. The next section that proves itself:
    Cand* next = good_after(pos, plausible ? h.column : prevCol);
    if (next) resynced_ = true;
    const uint32_t limit = next ? next->pos : D;
    // With no texts the sections end where the file does.
    const bool endKnown = next != nullptr || dir.has_value() || s_.hTexts < 1;
    if (plausible) {
      SectionRec sec;
      sec.framing = static_cast<uint32_t>(pos);
      sec.column = h.column;
      sec.declared = h.blocks;
      if (!h.framing)
        note(Kind::Framing, Part::ColumnSection, pos,
             "the framing of the column section is " + hex2(b_, pos) + ", not 03 FA", true, false,
             h.column);
      prevColumn_ = prevCol;
      limitColumn_ = next ? next->column : std::min<int32_t>(s_.lastCol, L::kMaxSectionColumn) + 1;
      unaccounted_ = unaccounted(h.blocks, next);
      partial(sec, limit, endKnown, cause);
      prevCol = h.column;
      s_.sections.push_back(std::move(sec));
    } else if (searching_ && pos == begin) {
      // Behind a damaged front: the front's fault explains what is lost.
      if (cause < 0) cause = endCause_;
    } else {
      int32_t x;
      if (!h.whole) {
        x = note(Kind::Cut, Part::ColumnSection, N(),
                 "the file ends at byte " + num(N()) + ", inside the head of a column section",
                 false);
      } else if (!h.framing) {
        x = note(Kind::Framing, Part::ColumnSection, pos,
                 "no column section begins here: the bytes are " + hex2(b_, pos) +
                     ", not the framing 03 FA");
      } else if (h.column <= prevCol || h.column > L::kMaxSectionColumn) {
        x = note(Kind::SectionColumn, Part::ColumnSection, pos + 2,
                 "the column section names column " + std::to_string(h.column) +
                     (h.column >= 1 && h.column <= L::kMaxSectionColumn
                          ? ", not one after " + column_name(prevCol)
                          : std::string(", outside 1 to 767")));
      } else {
        x = note(Kind::SectionBlocks, Part::ColumnSection, pos + 4,
                 "its block count is " + std::to_string(h.blocks) +
                     "; the sheet's rows need at most " + num(uint64_t(s_.blocksPerColumn)),
                 true, false, h.column);
      }
      if (cause < 0) cause = x;
    }
    if (!next) break;
    pos = next->pos;
  }
  // Behind a section, the heads of two sections of columns beyond the
  // sheet's, each with a proper framing and blocks that lead from one to
  // the other: a wider sheet's sections. Its bytes stand over this one's
  // from somewhere before, where they fitted the lengths just as well;
  // none of the sections walked can be told from its.
  for (const SectionRec& sec : s_.sections) {
    if (sec.blocks.empty() || !sec.blocks.back().itemsKnown) continue;
    const uint64_t at = sec.blocks.back().itemsEnd;
    Head h = head_at(at);
    if (!h.framing || h.column <= s_.lastCol || !head_plausible(h, sec.column, kMaxBlocks))
      continue;
    const uint32_t e = blocks_end(at + 6, h.blocks, N());
    if (e == 0) continue;
    Head after = head_at(e);
    if (!after.framing || !head_plausible(after, h.column, kMaxBlocks)) continue;
    int32_t x = note(Kind::SectionColumn, Part::ColumnSection, at + 2,
                     "the column section names column " + std::to_string(h.column) + ", beyond " +
                         column_name(s_.lastCol) + ", and its blocks lead on to one of " +
                         column_name(after.column) +
                         ": another sheet's sections, which stand over this one's from an "
                         "unknown place before",
                     true, false, h.column);
    for (SectionRec& mine : s_.sections)
      for (BlockRec& bl : mine.blocks)
        for (int j = 0; j < kRecords; ++j) {
          if (bl.dropped & (1u << j)) continue;
          bl.dropped |= static_cast<uint16_t>(1u << j);
          bl.cause[j] = x;
          uint64_t off = uint64_t{bl.head} + kHead + uint64_t(j) * uint64_t(rs());
          int32_t row = bl.index * kRecords + j + 1;
          if (b_.has(off, uint64_t(rs())) && !b_.zeros(off, uint64_t(rs())))
            lost(x).boxes.push_back(box(row, row, mine.column, mine.column));
        }
    if (cause < 0) cause = x;
    break;
  }
  // Without texts, a last section whose blocks were found from behind
  // ends where the file does.
  if (!reached && !dir && s_.hTexts < 1 && !s_.sections.empty() &&
      !s_.sections.back().blocks.empty()) {
    const BlockRec& last = s_.sections.back().blocks.back();
    reached =
        last.itemsKnown && last.itemsEnd == N() && last.index == s_.sections.back().declared - 1;
  }
  int64_t declared = 0;
  for (const SectionRec& sec : s_.sections) declared += sec.declared;
  if (reached) {
    sectionsEnd_ = D;
    sectionsEndKnown_ = true;
  } else if (dir) {
    sectionsEnd_ = *dir;
    sectionsEndKnown_ = true;
  }
  if (cause >= 0) {
    lose_sections_from(cause, declared);
    endCause_ = cause;
  } else if (declared != s_.hBlocks) {
    if (reached && !dir && declared < s_.hBlocks) {
      int32_t x =
          note(Kind::Cut, Part::ColumnSection, N(),
               "the file ends at byte " + num(N()) + ", where a column section begins", false);
      lose_sections_from(x, declared);
      endCause_ = x;
    } else {
      // What the sections hold is sound: the header's count is wrong, unless
      // a head's own count was (it is said above).
      bool headCount = false;
      for (const Anomaly& a : s_.anomalies)
        if (a.kind == Kind::SectionBlocks) headCount = true;
      if (!headCount || declared != s_.hBlocks)
        note(Kind::Count, Part::Header, 22,
             "the header gives " + std::to_string(s_.hBlocks) +
                 " blocks; the column sections hold " + num(uint64_t(declared)),
             false);
    }
  }
}

// ---- text directory and pool -----------------------------------------------------

void Walker::directory() {
  if (!sectionsEndKnown_) {
    if (endCause_ >= 0) lose_texts(endCause_);
    return;
  }
  const uint32_t d = sectionsEnd_;
  const bool framed = b_.pair(d, L::kTextDirectory, kMark);
  int32_t t = s_.hTexts;
  if (t < 1) {
    // No directory by the header; one that follows means the count is wrong.
    if (framed && resyncAllowed_) {
      int32_t found = directory_records_at(d, -1);
      if (found > 0) {
        note(Kind::Count, Part::Header, 28,
             "the header gives no text directory; one of " + num(uint64_t(found)) +
                 " records follows the column sections",
             false);
        t = found;
      }
    }
    if (t < 1) {
      s_.end = d;
      s_.endKnown = !searching_;
      return;
    }
  }
  if (d + 2 > N()) {
    // The sections end with the file. A header whose counts are wrong
    // already is wrong about the texts too; otherwise the file is cut.
    bool headerWrong = false;
    for (const Anomaly& a : s_.anomalies)
      if (a.kind == Kind::Count || a.kind == Kind::RecordSize || a.kind == Kind::Magic)
        headerWrong = true;
    if (headerWrong && d == N()) {
      note(Kind::Count, Part::Header, 28,
           "the header gives " + num(uint64_t(t)) +
               " text directory records; no text directory follows the column sections",
           false);
      s_.end = d;
      s_.endKnown = true;
      return;
    }
    int32_t a = note(Kind::Cut, Part::TextDirectory, N(),
                     "the file ends at byte " + num(N()) + ", before the text directory", false);
    lose_texts(a);
    return;
  }
  // The count: the header's when the pool's framing stands behind that
  // many records.
  if (resyncAllowed_ &&
      !b_.pair(uint64_t{d} + 2 + uint64_t{kTextRec} * uint64_t(t), L::kTextPool, kMark)) {
    int32_t found = directory_records_at(d, -1);
    if (found > 0 && found != t) {
      note(Kind::Count, Part::Header, 28,
           "the header gives " + num(uint64_t(t)) +
               " text directory records; the directory holds " + num(uint64_t(found)),
           false);
      t = found;
    }
  }
  if (!framed)
    note(Kind::Framing, Part::TextDirectory, d,
         "the framing of the text directory is " + hex2(b_, d) + ", not 05 FA",
         !b_.pair(uint64_t{d} + 2 + uint64_t{kTextRec} * uint64_t(t), L::kTextPool, kMark));
  s_.directory = true;
  s_.directoryFraming = d;
  s_.textCount = t;
  s_.poolFraming = d + 2 + kTextRec * static_cast<uint32_t>(t);
  s_.pool = s_.poolFraming + 2;
  resolve_texts();
}

// The directory's records and their entries. A record fits when it names
// a cell of the sheet's body after the record before, with a length of 0
// or more; an entry fits when its length byte is one less than the
// record's length. The entries follow one another in the records' order,
// so where records do not fit, the pool is walked entry by entry to find
// where the next fitting records' entries begin.
void Walker::resolve_texts() {
  const int32_t t = s_.textCount;
  const uint32_t d = s_.directoryFraming;
  s_.texts.assign(size_t(t), TextRec{});
  int32_t cutCause = -1;
  auto cut_cause = [&](Part part) {
    if (cutCause < 0) {
      cutCause = note(Kind::Cut, part, N(),
                      "the file ends at byte " + num(N()) + ", inside the " +
                          (part == Part::TextPool ? "text pool" : "text directory"),
                      false);
    }
    return cutCause;
  };
  // Records.
  int32_t prevRow = 0, prevCol = 0;
  std::vector<char> whole(size_t(t), 0);
  for (int32_t i = 0; i < t; ++i) {
    TextRec& r = s_.texts[size_t(i)];
    r.record = d + 2 + kTextRec * static_cast<uint32_t>(i);
    if (!b_.has(r.record, kTextRec)) continue;
    whole[size_t(i)] = 1;
    r.col = b_.i16(r.record);
    r.row = b_.i16(r.record + 2);
    r.length = b_.i16(r.record + 4);
  }
  std::vector<int32_t> recCause(size_t(t), -1);
  for (int32_t i = 0; i < t; ++i) {
    TextRec& r = s_.texts[size_t(i)];
    if (!whole[size_t(i)]) {
      recCause[size_t(i)] = cut_cause(Part::TextDirectory);
      continue;
    }
    auto rec = [&] {
      return "record " + num(uint64_t(i)) + " (row " + std::to_string(r.row) + ", " +
             column_name(r.col) + ")";
    };
    if (r.row < 1 || r.col < 1 || r.row > s_.lastRow || r.col > s_.lastCol) {
      recCause[size_t(i)] = note(Kind::TextCell, Part::TextDirectory, r.record,
                                 rec() + " names no cell of the sheet's body", true, true);
      continue;
    }
    if (r.length < 0) {
      recCause[size_t(i)] =
          note(Kind::TextLength, Part::TextDirectory, r.record + 4,
               rec() + " gives the entry length " + std::to_string(r.length), true, true);
      continue;
    }
    auto after = [](int32_t row, int32_t col, int32_t pr, int32_t pc) {
      return row > pr || (row == pr && col > pc);
    };
    bool inOrder = after(r.row, r.col, prevRow, prevCol);
    // Too far ahead: the next record lies between the one before and this.
    bool tooFar = false;
    if (inOrder && i + 1 < t && whole[size_t(i) + 1]) {
      int16_t nc = b_.i16(r.record + 8), nr = b_.i16(r.record + 10);
      if (after(nr, nc, prevRow, prevCol) && !after(nr, nc, r.row, r.col)) tooFar = true;
    }
    if (!inOrder || tooFar) {
      recCause[size_t(i)] =
          note(Kind::TextOrder, Part::TextDirectory, r.record,
               rec() + (tooFar ? " lies beyond the record after it"
                               : " does not follow (row " + std::to_string(prevRow) + ", " +
                                     column_name(prevCol) + ")"),
               true, true);
      continue;
    }
    r.sound = true;
    prevRow = r.row;
    prevCol = r.col;
  }
  // Records in a sector where a record did not fit are not trusted either.
  std::vector<uint32_t> badRec;
  for (int32_t i = 0; i < t; ++i)
    if (recCause[size_t(i)] >= 0 && whole[size_t(i)])
      badRec.push_back(s_.texts[size_t(i)].record / kSectorSize);
  for (int32_t i = 0; i < t; ++i) {
    TextRec& r = s_.texts[size_t(i)];
    if (!r.sound) continue;
    uint32_t s0 = r.record / kSectorSize, s1 = (r.record + kTextRec - 1) / kSectorSize;
    if (std::find(badRec.begin(), badRec.end(), s0) != badRec.end() ||
        std::find(badRec.begin(), badRec.end(), s1) != badRec.end()) {
      r.sound = false;
      for (int32_t j = 0; j < t; ++j)
        if (recCause[size_t(j)] >= 0 && (s_.texts[size_t(j)].record / kSectorSize == s0 ||
                                         s_.texts[size_t(j)].record / kSectorSize == s1)) {
          recCause[size_t(i)] = recCause[size_t(j)];
          break;
        }
    }
  }
  if (!b_.pair(s_.poolFraming, L::kTextPool, kMark)) {
    if (s_.poolFraming + 2 > N())
      cut_cause(Part::TextPool);
    else
      note(Kind::Framing, Part::TextPool, s_.poolFraming,
           "the framing of the text pool is " + hex2(b_, s_.poolFraming) + ", not 06 FA");
  }

  // Entries.
  auto matches = [&](uint64_t off, int32_t len) {
    return b_.has(off, uint64_t(len)) && int32_t{b_.data[off]} + 1 == len;
  };
  // Records i.. that have entries (length 1 or more) match from `off` on,
  // for up to `want` of them.
  auto run_matches = [&](int32_t i, uint64_t off, int want) {
    int got = 0;
    for (int32_t j = i; j < t && got < want; ++j) {
      const TextRec& r = s_.texts[size_t(j)];
      if (!r.sound) return false;
      if (r.length < 1) continue;
      if (!matches(off, r.length)) return false;
      off += uint64_t(r.length);
      ++got;
    }
    return got > 0;
  };
  uint64_t off = s_.pool;
  bool known = true;
  uint64_t anchor = s_.pool;  // where the entries of the records not trusted begin
  int32_t unknownSince = -1;  // records whose lengths are not known since
  for (int32_t i = 0; i < t; ++i) {
    TextRec& r = s_.texts[size_t(i)];
    if (!r.sound) {
      r.cause = recCause[size_t(i)];
      if (known) {
        anchor = off;
        unknownSince = i;
      }
      known = false;
      continue;
    }
    if (r.length < 1) continue;
    if (!known && !resyncAllowed_) {
      r.cause = recCause[size_t(unknownSince)];
      continue;
    }
    if (!known) {
      resynced_ = true;
      // Walk the pool from the anchor, entry by entry: first as many
      // entries as records were not trusted, then fewer, then more.
      int32_t skipped = i - unknownSince;
      std::vector<uint64_t> at{anchor};
      for (int32_t k = 0; k < skipped + 4 && at.back() < N(); ++k)
        at.push_back(at.back() + 1 + uint64_t{b_.data[at.back()]});
      std::vector<int32_t> order;
      for (int32_t k = skipped; k >= 0; --k) order.push_back(k);
      for (int32_t k = skipped + 1; k < int32_t(at.size()); ++k) order.push_back(k);
      bool found = false;
      for (int32_t k : order) {
        if (k >= int32_t(at.size())) continue;
        if (run_matches(i, at[size_t(k)], 3)) {
          off = at[size_t(k)];
          found = true;
          break;
        }
      }
      if (!found) {
        r.cause = recCause[size_t(unknownSince)];
        continue;
      }
      known = true;
    }
    if (off + uint64_t(r.length) > N()) {
      r.cause = cut_cause(Part::TextPool);
      off += uint64_t(r.length);
      continue;
    }
    if (matches(off, r.length)) {
      r.entry = static_cast<uint32_t>(off);
      r.kept = true;
      off += uint64_t(r.length);
      continue;
    }
    // The entry does not fit: either the record's length is wrong and the
    // pool is whole (the entry's own length leads to the next records'
    // entries), or the pool's bytes are damaged (the record's does).
    std::string rec =
        "the entry of (row " + std::to_string(r.row) + ", " + column_name(r.col) + ")";
    uint64_t own = off + 1 + uint64_t{b_.data[off]};
    r.cause = note(Kind::TextEntry, Part::TextPool, off,
                   rec + " holds " + num(b_.data[off]) + " characters; its record gives " +
                       num(uint64_t(r.length)) + " bytes",
                   true, true);
    if (resyncAllowed_ && run_matches(i + 1, own, 3) &&
        !run_matches(i + 1, off + uint64_t(r.length), 3)) {
      resynced_ = true;
      off = own;
    } else {
      off += uint64_t(r.length);
    }
  }
  if (known && t > 0) {
    s_.end = static_cast<uint32_t>(std::min<uint64_t>(off, N()));
    s_.endKnown = off <= N();
  } else if (t == 0) {
    s_.end = s_.pool;
    s_.endKnown = s_.pool <= N();
  }
  // Lost texts: records not whole, or whose entries could not be found.
  for (int32_t i = 0; i < t; ++i) {
    TextRec& r = s_.texts[size_t(i)];
    if (r.kept || r.cause < 0) {
      if (!r.kept && r.sound && r.length >= 1 && r.cause < 0) {
        // A sound record whose entry lies beyond a cut.
        r.cause = cut_cause(Part::TextPool);
      } else {
        continue;
      }
    }
    if (r.sound)
      lost(r.cause).boxes.push_back(box(r.row, r.row, r.col, r.col));
    else
      lost(r.cause).unplaced += 1;
  }
}

// ---- sectors -----------------------------------------------------------------------

void Walker::mark_bad_sectors() {
  s_.badSectors.clear();
  // Whatever was seen in a sector of zeros, the zeros are the likely damage:
  // the sector as a whole is not trusted.
  for (Anomaly& a : s_.anomalies)
    if (!a.taints && a.part != Part::Header && zero_sector(b_, a.offset / kSectorSize))
      a.taints = true;
  for (const Anomaly& a : s_.anomalies)
    if (a.taints) s_.badSectors.push_back(a.offset / kSectorSize);
  std::sort(s_.badSectors.begin(), s_.badSectors.end());
  s_.badSectors.erase(std::unique(s_.badSectors.begin(), s_.badSectors.end()), s_.badSectors.end());
}

// Several things that cannot stand in one sector are one fault: the
// sector's (a sector of zeros, or of bytes that do not belong there).
void Walker::group_sectors() {
  for (uint32_t sector : s_.badSectors) {
    std::vector<size_t> in;
    int32_t zeroFault = -1;
    for (size_t i = 0; i < s_.anomalies.size(); ++i) {
      const Anomaly& a = s_.anomalies[i];
      if (!a.taints || a.offset / kSectorSize != sector) continue;
      if (a.kind == Kind::ZeroSector) zeroFault = static_cast<int32_t>(i);
      if (a.groupable && a.kind != Kind::ZeroSector) in.push_back(i);
    }
    bool zeros = zero_sector(b_, sector);
    if (zeroFault < 0 && (in.size() >= 3 || (zeros && !in.empty()))) {
      const Anomaly& first = s_.anomalies[in.front()];
      uint64_t from = uint64_t{sector} * kSectorSize;
      uint64_t to = std::min<uint64_t>(from + kSectorSize, N()) - 1;
      std::string range = "bytes " + num(from) + "–" + num(to);
      zeroFault = note(zeros ? Kind::ZeroSector : Kind::ForeignSector, first.part, from,
                       zeros ? range + " are a whole sector of zeros"
                             : range + " hold " + num(in.size()) +
                                   " things that cannot stand there; the first: " + first.detail,
                       true, true, first.column);
    }
    if (zeroFault >= 0)
      for (size_t i : in) {
        // The sector's fault speaks for what was seen in it, and for what
        // that loses.
        Anomaly& a = s_.anomalies[i];
        a.folded = true;
        Cells& into = s_.anomalies[size_t(zeroFault)].lost;
        into.boxes.insert(into.boxes.end(), a.lost.boxes.begin(), a.lost.boxes.end());
        into.unplaced += a.lost.unplaced;
        a.lost = Cells{};
      }
  }
}

// Every cell still kept that lies in a bad sector is left out, for the
// sector's fault (or the first thing seen in it).
void Walker::drop_doubtful() {
  if (s_.badSectors.empty()) return;
  auto cause_of = [&](uint32_t off, uint32_t len) -> int32_t {
    uint32_t first = off / kSectorSize;
    uint32_t last = static_cast<uint32_t>((uint64_t{off} + len - 1) / kSectorSize);
    for (uint32_t sector = first; sector <= last; ++sector) {
      int32_t pick = -1;
      for (size_t i = 0; i < s_.anomalies.size(); ++i) {
        const Anomaly& a = s_.anomalies[i];
        if (!a.taints || a.folded || a.offset / kSectorSize != sector) continue;
        if (pick < 0 || a.kind == Kind::ZeroSector || a.kind == Kind::ForeignSector ||
            (s_.anomalies[size_t(pick)].kind != Kind::ZeroSector &&
             s_.anomalies[size_t(pick)].kind != Kind::ForeignSector &&
             a.offset < s_.anomalies[size_t(pick)].offset))
          pick = static_cast<int32_t>(i);
      }
      if (pick >= 0) return pick;
    }
    return -1;
  };
  auto doubt = [&](int32_t cause, CellBox cell) {
    s_.anomalies[size_t(cause)].doubtful.boxes.push_back(cell);
  };
  // Record j of a block left out for `cause`. A record of zeros among other
  // bytes loses nothing; in a sector of zeros it lost whatever it held.
  auto leave_out = [&](const SectionRec& sec, BlockRec& bl, int j, int32_t cause) {
    bl.dropped |= static_cast<uint16_t>(1u << j);
    bl.cause[j] = cause;
    const uint32_t off = bl.head + kHead + static_cast<uint32_t>(j * rs());
    if (b_.zeros(off, static_cast<uint32_t>(rs())) && !zero_sector(b_, off / kSectorSize)) return;
    const int32_t row = bl.index * kRecords + j + 1;
    doubt(cause, box(row, row, sec.column, sec.column));
  };
  for (int pass = 0; pass < 2; ++pass) {
    LabelPart& lp = pass == 0 ? s_.cols : s_.rows;
    const bool column = pass == 0;
    for (size_t i = 0; i < lp.recs.size(); ++i) {
      LabelRec& r = lp.recs[i];
      if (!r.kept) continue;
      int32_t c = -1;
      if (s_.bad(r.record + L::kLabelLengthAt, 2)) c = cause_of(r.record + L::kLabelLengthAt, 2);
      if (c < 0 && r.hasEntry && s_.bad(r.entry, uint32_t(r.entryLength)))
        c = cause_of(r.entry, uint32_t(r.entryLength));
      if (c < 0) continue;
      // A record without a label loses nothing but its length.
      r.kept = false;
      r.cause = c;
      if (r.hasEntry || r.length != 0) doubt(c, label_cell(column, int32_t(i)));
      r.hasEntry = false;
    }
  }
  // Blocks walked to through one whose flags or items lie in a sector of
  // zeros, in a section where damage was seen: the zeros may have taken
  // flags 0x80 or items' lengths, and the blocks behind stand shifted by
  // the bytes they hid, their chain back in step only where an item read
  // from other bytes made up the difference, so that it still ends where
  // it should. Such a block ends where its items read end or later; every
  // later start that leads to the section's end by as many blocks may be
  // the right one, and a block behind is kept only where their chains
  // meet the walk's.
  std::vector<int8_t> zeroCache;  // per sector: -1 not known yet, else whether all zeros
  auto zeros_at = [&](uint64_t off) {
    if (zeroCache.empty()) zeroCache.assign(N() / kSectorSize + 1, -1);
    const uint32_t sector = static_cast<uint32_t>(off / kSectorSize);
    if (sector >= zeroCache.size()) return false;
    if (zeroCache[sector] < 0) zeroCache[sector] = zero_sector(b_, sector) ? 1 : 0;
    return zeroCache[sector] == 1;
  };
  for (SectionRec& sec : s_.sections) {
    std::vector<BlockRec>& bs = sec.blocks;
    if (bs.empty()) continue;
    const uint64_t sectionEnd =
        std::max<uint64_t>(bs.back().itemsEnd, uint64_t{bs.back().head} + blockFixed());
    if (!s_.bad(sec.framing, static_cast<uint32_t>(sectionEnd - sec.framing))) continue;
    auto chained = [&](size_t k) {
      return k + 1 < bs.size() && bs[k].itemsKnown && bs[k + 1].head == bs[k].itemsEnd;
    };
    auto touched = [&](size_t k) {
      const uint64_t first = uint64_t{bs[k].head} + kHead;
      const uint64_t lastFlag = first + uint64_t(kRecords - 1) * uint64_t(rs());
      const uint64_t itemsLast = has_items(bs[k]) ? bs[k].itemsEnd - 1 : lastFlag;
      for (uint64_t at : {first, lastFlag, uint64_t{bs[k].itemsBegin}, itemsLast})
        if (zeros_at(at)) return true;
      return false;
    };
    // A head read from a sector of zeros stands where the section before
    // ends, which the zeros may have moved too: its first block is in
    // doubt as the blocks behind a touched one are.
    const bool headZeroed = bs[0].index == 0 && bs[0].head == uint64_t{sec.framing} + 6 &&
                            (zeros_at(sec.framing) || zeros_at(sec.framing + 5));
    size_t from = 0;
    while (!headZeroed && chained(from) && !touched(from)) ++from;
    if (!headZeroed && !chained(from)) continue;
    size_t last = from;
    while (chained(last)) ++last;
    if (!bs[last].itemsKnown) continue;
    const uint32_t damagedFrom =
        (headZeroed ? sec.framing : bs[from].head) / kSectorSize * kSectorSize;
    if (!s_.bad(damagedFrom, bs[last].itemsEnd - damagedFrom)) continue;
    // Block `first` on may stand elsewhere; the starts to weigh for block
    // k lie behind where the walk put it.
    const size_t first = headZeroed ? 0 : from + 1;
    const uint64_t lb = bs[first].head;
    const uint64_t end = bs[last].itemsEnd;
    std::vector<char> doubted(last + 1, 0);
    for (size_t k = first; k <= last; ++k)
      doubted[k] = (headZeroed && k == 0) || (k > 0 && touched(k - 1));
    // Without texts the last section may end where the file does, what
    // lies between then not bytes after the end but its own.
    const bool lastOfAll = &sec == &s_.sections.back() && s_.hTexts < 1 && end < N();
    size_t to = first;  // blocks first .. to - 1 are left out
    for (uint64_t target : {end, lastOfAll ? uint64_t{N()} : end}) {
      const std::vector<int32_t> depth = depths(lb, target, true);
      // A start q whose chain holds as many blocks as the walk's from
      // block k0 on; its blocks differ from the walk's until they meet.
      for (uint64_t q = lb; q < target; ++q) {
        const int32_t d = depth[q - lb];
        if (d <= 0 || size_t(d) > last - first + 1) continue;
        const size_t k0 = last + 1 - size_t(d);
        if (!doubted[k0] || q < bs[k0].head || (q == bs[k0].head && target == end)) continue;
        uint64_t p = q;
        for (size_t k = k0; k <= last && p != bs[k].head; ++k) {
          to = std::max(to, k + 1);
          p = block_end(p, target);
        }
      }
      if (!lastOfAll) break;
    }
    if (to == first) continue;
    const int32_t c = cause_of(damagedFrom, static_cast<uint32_t>(end - damagedFrom));
    if (c < 0) continue;
    for (size_t k = first; k < to; ++k)
      for (int j = 0; j < kRecords; ++j)
        if (!(bs[k].dropped & (1u << j))) leave_out(sec, bs[k], j, c);
  }
  for (SectionRec& sec : s_.sections)
    for (BlockRec& bl : sec.blocks) {
      if (s_.bad(bl.head, kHead)) bl.headSound = false;
      for (int j = 0; j < kRecords; ++j) {
        if (bl.dropped & (1u << j)) continue;
        uint32_t off = bl.head + kHead + static_cast<uint32_t>(j * rs());
        int32_t c = -1;
        if (s_.bad(off, static_cast<uint32_t>(rs()))) {
          c = cause_of(off, static_cast<uint32_t>(rs()));
        } else if (const uint32_t high = cut_value_high(off);
                   high != 0 && s_.bad(high, kSectorSize + 1)) {
          // A value cut by damage whose sector shows nothing, next to one
          // where damage was seen: its first bytes fitted as well.
          c = cause_of(high, kSectorSize + 1);
        }
        if (c >= 0) leave_out(sec, bl, j, c);
      }
    }
  for (TextRec& r : s_.texts) {
    if (!r.kept) continue;
    int32_t c = -1;
    if (s_.bad(r.record, kTextRec)) c = cause_of(r.record, kTextRec);
    if (c < 0 && s_.bad(r.entry, static_cast<uint32_t>(r.length)))
      c = cause_of(r.entry, static_cast<uint32_t>(r.length));
    if (c < 0) continue;
    r.kept = false;
    r.cause = c;
    doubt(c, box(r.row, r.row, r.col, r.col));
  }
}

void Walker::run() {
  header();
  if (!s_.magicOk && !b_.pair(L::kBodyOffset, L::kColumnRecords, kMark)) {
    s_.sheet = false;
    return;
  }
  if (N() < L::kColRecOffset) {
    s_.sheet = s_.magicOk;
    if (!s_.sheet) return;
    int32_t a = note(Kind::Cut, N() < L::kBodyOffset ? Part::Header : Part::ColumnRecords, N(),
                     "the file ends at byte " + num(N()) + ", before the column records", false);
    int32_t c = int32_t{s_.hCols}, r = int32_t{s_.hRows};
    if (c >= 1) lost(a).boxes.push_back(box(0, 0, 1, c));
    if (r >= 1) lost(a).boxes.push_back(box(1, r, 0, 0));
    lose_sections_from(a, 0);
    lose_texts(a);
    return;
  }
  bool frontOk = front();
  if (!s_.magicOk) {
    // Not the magic: a sheet only if the body says so, its front whole.
    if (!frontOk || !s_.cols.textsFound) {
      Scan none;
      none.b = s_.b;
      s_ = std::move(none);
      return;
    }
    std::string got;
    for (uint64_t i = 0; i < 4; ++i) {
      if (i) got += ' ';
      int c = b_.at(L::kMagicOffset + i);
      static const char* digits = "0123456789ABCDEF";
      got += c < 0 ? std::string("(end)") : std::string{digits[c >> 4], digits[c & 15]};
    }
    note(Kind::Magic, Part::Header, L::kMagicOffset, "the magic is " + got + ", not 0C 4A 45 44",
         false);
  }
  s_.sheet = true;
  s_.lastRow = std::max<int32_t>(s_.rows.found ? s_.rows.count - 1 : s_.hRows, s_.extentRow);
  const int32_t recordsLastCol = s_.cols.found ? s_.cols.count - 1 : s_.hCols;
  if (s_.extentCol > L::kMaxSectionColumn && s_.extentCol > recordsLastCol) {
    // Columns above 767 hold no cell blocks, and no record reaches there.
    note(Kind::Count, Part::Header, 292,
         "the header's column extent is " + std::to_string(s_.extentCol) +
             "; no column above C767 can hold cells, and the column records end at " +
             column_name(recordsLastCol),
         false);
    s_.extentColWrong = true;
  }
  s_.lastCol = std::max<int32_t>(recordsLastCol, s_.extentColWrong ? -1 : s_.extentCol);
  s_.blocksPerColumn = (s_.lastRow - 1) / 16 + 1;
  if (!frontOk) {
    // The labels behind the damage are lost; the column sections and the
    // text directory are searched for behind it.
    if (endCause_ >= 0 && !s_.rows.found && s_.hRows >= 1)
      lost(endCause_).boxes.push_back(box(1, s_.hRows, 0, 0));
    s_.sectionsBegin = std::min<uint32_t>(resume_, N());
    searching_ = true;
  }
  if (searching_) resynced_ = true;
  sections();
  directory();
  mark_bad_sectors();
  group_sectors();
  mark_bad_sectors();
  drop_doubtful();
  if (s_.endKnown && s_.end < N()) {
    Note n;
    n.part = Part::AfterEnd;
    n.offset = s_.end;
    n.text = "bytes " + num(s_.end) + "–" + num(uint64_t{N()} - 1) + " (" +
             num(uint64_t{N()} - s_.end) + (N() - s_.end == 1 ? " byte" : " bytes") +
             ") lie after the end of the sheet";
    s_.notes.push_back(std::move(n));
  }
}

// The column sections prove themselves against the header: the directory
// of the header's count stands where they end, or their block counts add
// up to the header's; or the file ends inside them with no more blocks
// than the header gives.
bool Walker::sections_proven() const {
  int64_t declared = 0;
  for (const SectionRec& sec : s_.sections) declared += sec.declared;
  if (declared == s_.hBlocks) return true;
  if (s_.hTexts >= 1 && sectionsEndKnown_ && b_.pair(sectionsEnd_, L::kTextDirectory, kMark) &&
      b_.pair(uint64_t{sectionsEnd_} + 2 + uint64_t{kTextRec} * uint64_t(s_.hTexts), L::kTextPool,
              kMark))
    return true;
  return endsInCut_ && declared <= s_.hBlocks;
}

bool Walker::doubtful() const {
  if (!resyncAllowed_ || !s_.sheet || !s_.magicOk) return false;
  int disagree = 0;
  bool body = false, cut = false;
  for (const Anomaly& a : s_.anomalies) {
    if (a.kind == Kind::Count || a.kind == Kind::RecordSize)
      ++disagree;
    else if (a.kind == Kind::Cut)
      cut = true;
    else if (a.kind != Kind::Magic)
      body = true;
  }
  // Wrong counts and a body without damage that fills the file: the header
  // alone is wrong (damaged, or another sheet's). Several wrong counts and
  // a body that ends long before the file: the header and the front are
  // another sheet's. Wrong counts and damage in the body: a body that is
  // not the header's.
  if (!body && !cut) {
    const bool fills = s_.endKnown && uint64_t{N()} - s_.end < kSectorSize;
    return disagree >= 2 && !fills;
  }
  if (disagree) return true;
  if (!body) return false;  // a cut: nothing foreign
  // The end proves itself against the header: the directory of the
  // header's count behind the column sections, its pool ending in the
  // file; or, with no texts, the sections ending at the end of the file
  // with no more than the header's count of blocks.
  bool proven;
  if (s_.hTexts >= 1) {
    proven = s_.directory && s_.textCount == s_.hTexts && sectionsEndKnown_ &&
             s_.directoryFraming == sectionsEnd_ && b_.pair(s_.poolFraming, L::kTextPool, kMark) &&
             s_.endKnown;
  } else {
    int64_t declared = 0;
    for (const SectionRec& sec : s_.sections) declared += sec.declared;
    proven = sectionsEndKnown_ && sectionsEnd_ == N() && declared <= s_.hBlocks;
  }
  if (!proven && !resynced_) proven = sections_proven();
  return !proven;
}

}  // namespace

// A walk that went on behind a damage and found nothing there that proves
// itself against the header is made again without going on: better the
// cells before the damage alone than another sheet's cells after it.
Scan scan(std::span<const uint8_t> bytes) {
  Scan s;
  s.b.data = bytes.data();
  s.b.size =
      static_cast<uint32_t>(std::min<size_t>(bytes.size(), std::numeric_limits<uint32_t>::max()));
  Walker first(s, true);
  first.run();
  if (!first.doubtful()) return s;
  Scan again;
  again.b = s.b;
  again.cautious = true;
  Walker(again, false).run();
  Note n;
  n.part = Part::Header;
  n.offset = 0;
  n.text =
      "what follows the first damage does not agree with the header's counts (it may be "
      "another file's bytes), so nothing behind it is taken";
  again.notes.insert(again.notes.begin(), std::move(n));
  return again;
}

}  // namespace fcscheck::detail
