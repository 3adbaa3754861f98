// The label pass: the column records from offset 514 and their label
// texts, then the row records and theirs; where the column sections begin.
//
// The reading: records by the header's count, the framing 02 FA behind
// them, label texts as long as the records' lengths add up to, and behind
// them the next framing. Where that disagrees, the place of each part is
// found from what proves itself (a framing behind which the next part
// leads on), and the entries are placed from the front or from the end of
// the texts as far as each way fits; what neither way places is lost.
#include <algorithm>

#include "model.h"

namespace fcscheck::detail {

namespace {

constexpr int32_t kMostRecords = 32768;  // records a 16-bit count can give
constexpr int32_t kMostBlocks = 2048;    // blocks of 32767 rows
// The checks that look further than the lengths lead, per label part: each
// proves a candidate by walking what follows it.
constexpr int kProofBudget = 64;

CellBox label_cell(bool column, int32_t i) {
  return column ? CellBox{0, 0, i, i} : CellBox{i, i, 0, 0};
}

}  // namespace

uint64_t label_span(const Bytes& b, uint64_t off) {
  const int total = b.at(off), parts = b.at(off + 1);
  uint64_t span = 2;
  if (parts < 1 || parts > L::kMaxLabelParts || total <= parts + 1) return span;
  for (int i = 0; i < parts; ++i) {
    const int m = b.at(off + span);
    span += 1 + uint64_t(std::clamp(m, 0, L::kMaxLabelPartLength));
    if (m < 0) break;
  }
  return span;
}

namespace {

// An entry of length `len` at `off` that the reader reads within itself,
// inside [lo, hi). A record in a run of one byte (an imager's zeros) has
// a length nothing vouches for.
bool entry_fits(const Bytes& b, const Hints& hints, uint64_t record, uint64_t off, int32_t len,
                uint64_t lo, uint64_t hi) {
  if (hints.run_at(record + L::kLabelLengthAt, 2)) return false;
  if (len == 0) return true;
  if (len < 0 || off < lo || off + uint64_t(len) > hi) return false;
  return label_span(b, off) <= uint64_t(len);
}

class Front {
 public:
  explicit Front(Model& m) : m_(m), b_(m.b), scan_(int64_t{m.b.size} * 4 + 65536) {}
  void run();

 private:
  Model& m_;
  const Bytes& b_;
  int budget_ = kProofBudget;
  // Places looked at in the searches for a label part's end, over every
  // try: linear in the file however many places the tries start from.
  int64_t scan_;

  struct Place {
    bool found = false;
    int32_t count = 0;
    uint32_t texts = 0, end = 0;
    bool countFromHeader = true;
    bool framingDamaged = false;  // the 02 FA behind the records is not there
    bool lengthsAgree = true;
  };

  uint32_t N() const { return b_.size; }
  int32_t note(Kind kind, Part part, uint64_t offset, std::string detail) {
    Anomaly a;
    a.kind = kind;
    a.part = part;
    a.offset = static_cast<uint32_t>(std::min<uint64_t>(offset, N()));
    a.detail = std::move(detail);
    return m_.add(std::move(a));
  }

  // What follows the column labels at `pos`: the row records, placed.
  bool rows_follow(uint64_t pos) {
    if (!b_.pair(pos, L::kRowRecords)) return false;
    return place(pos + 2, L::kRowRecSize, int32_t{m_.hRows} + 1, false).found;
  }
  // What follows the row labels at `pos`: a column section whose blocks
  // lead on, the text directory, or the end of the file; anything when
  // the header gives no sections and no texts.
  bool sections_follow(uint64_t pos) const;
  bool follows(bool column, uint64_t pos) {
    if (pos > N() || budget_ <= 0) return false;
    --budget_;
    return column ? rows_follow(pos) : sections_follow(pos);
  }

  bool expected_at(bool column, uint64_t pos) const;
  // The first section head behind the header whose blocks lead on (or the
  // end of the file): no label part reaches past it. Found once.
  uint64_t first_sections() {
    if (firstSections_ == 0) {
      firstSections_ = N();
      int probes = kProofBudget * 4;
      for (uint64_t q = L::kColRecOffset; q + 6 <= N() && probes > 0; ++q) {
        if (!b_.pair(q, L::kColumnSection)) continue;
        --probes;
        if (sections_follow(q)) {
          firstSections_ = q;
          break;
        }
      }
    }
    return firstSections_;
  }
  uint64_t firstSections_ = 0;
  void find_sections(uint64_t from);
  // Entries the reader reads past the length their records give, with the
  // lengths taken as they stand; records whose labels are not placed.
  size_t overruns(const LabelPart& lp) const;
  static size_t lost_labels(const LabelPart& lp) {
    size_t n = 0;
    for (const LabelRec& r : lp.recs) n += r.length != 0 && !r.placed;
    return n;
  }
  Place place(uint64_t records, uint32_t recSize, int32_t claimed, bool column);
  bool part(LabelPart& lp, bool column, uint64_t records, int32_t claimed);
  void resolve(LabelPart& lp, bool column, bool agree);
};

bool Front::sections_follow(uint64_t pos) const {
  if (pos > N()) return false;
  if (pos == N() || (m_.hBlocks <= 0 && m_.hTexts <= 0)) return true;
  if (b_.pair(pos, L::kTextDirectory)) return true;
  const Head h = head_at(b_, pos);
  if (!h.whole || h.blocks < 0 || h.blocks > kMostBlocks) return false;
  // With the record size the version gives, or the other one: the header
  // may be what is damaged.
  for (int size : {m_.recordSize, L::kShortRecord + L::kLongRecord - m_.recordSize}) {
    const uint64_t e = walk_blocks(b_, pos + 6, h.blocks, size, N());
    if (e == 0) continue;
    if (h.framing && (e == N() || b_.pair(e, L::kColumnSection) || b_.pair(e, L::kTextDirectory)))
      return true;
    // A head whose framing bytes are damaged: its blocks lead on exactly.
    if (!h.framing && (b_.pair(e, L::kColumnSection) || b_.pair(e, L::kTextDirectory))) return true;
  }
  return false;
}

// What the reading expects right behind a label part's texts: the row
// records' framing behind the column labels; behind the row labels a
// column section, the text directory, or nothing when the header gives
// neither (or the file ends there).
bool Front::expected_at(bool column, uint64_t pos) const {
  if (column) return b_.pair(pos, L::kRowRecords);
  if (pos > N()) return false;
  if (pos == N() || (m_.hBlocks <= 0 && m_.hTexts <= 0)) return true;
  // A framed head, whatever its column says: the column is the section
  // pass's to judge.
  const Head h = head_at(b_, pos);
  return (h.framing && h.blocks >= 0) || b_.pair(pos, L::kTextDirectory);
}

// The records of a label part from `records` and the texts behind them:
// by the header's count when its framing stands there and the lengths lead
// to what the reading expects next; else by the first count whose framing
// stands there and whose lengths lead on to a next part that proves
// itself; else by the header's count with its framing bytes damaged, or
// with the texts' end where what follows proves itself, or, when nothing
// proves another end, where the lengths put it.
Front::Place Front::place(uint64_t records, uint32_t recSize, int32_t claimed, bool column) {
  Place p;
  auto framing_at = [&](int64_t k) { return records + uint64_t(recSize) * uint64_t(k); };
  auto sum_of = [&](int64_t k) {
    int64_t sum = 0;
    for (int64_t i = 0; i < k; ++i) sum += b_.i16(framing_at(i) + L::kLabelLengthAt);
    return sum;
  };
  const bool claimOk = claimed >= 0 && claimed <= kMostRecords;
  auto take = [&](int32_t k, uint64_t end) {
    p.found = true;
    p.count = k;
    p.texts = static_cast<uint32_t>(framing_at(k) + 2);
    p.end = static_cast<uint32_t>(end);
  };
  const bool claimedFraming = claimOk && b_.pair(framing_at(claimed), L::kLabelTexts);
  const int64_t claimedSum = claimOk ? sum_of(claimed) : -1;
  const uint64_t claimedEnd = claimOk && claimedSum >= 0
                                  ? framing_at(claimed) + 2 + uint64_t(claimedSum)
                                  : uint64_t{UINT32_MAX} + 1;
  if (claimedFraming && expected_at(column, claimedEnd)) {
    take(claimed, claimedEnd);
    return p;
  }
  // Another count whose framing stands behind its records and whose
  // lengths lead on; but a framing where the header's count puts it proves
  // that count (its lengths may be what is damaged).
  if (!claimedFraming) {
    int64_t sum = 0;
    const int64_t most =
        std::min<int64_t>(kMostRecords, (int64_t{N()} - int64_t(records)) / int64_t(recSize));
    for (int64_t k = 0; k <= most && budget_ > 0 && scan_ > 0; ++k, --scan_) {
      const uint64_t f = framing_at(k);
      if (k != claimed && b_.pair(f, L::kLabelTexts) && sum >= 0 &&
          expected_at(column, f + 2 + uint64_t(sum)) && follows(column, f + 2 + uint64_t(sum))) {
        take(static_cast<int32_t>(k), f + 2 + uint64_t(sum));
        p.countFromHeader = false;
        return p;
      }
      if (k < most) sum += b_.i16(f + L::kLabelLengthAt);
    }
  }
  if (!claimOk) return p;
  const uint64_t f = framing_at(claimed), texts = f + 2;
  if (texts > N()) return p;
  if (!claimedFraming && claimedSum >= 0 && follows(column, claimedEnd)) {
    take(claimed, claimedEnd);
    p.framingDamaged = true;
    return p;
  }
  // The records stand behind their own framing, and the texts' framing
  // lies in a run of one byte (an imager's zeros), or the texts end, by
  // their lengths, in the sector whose damage took that framing: so may
  // what follows the texts. The lengths place their end, and what stood
  // there is the next part's to find, not a place further on.
  const bool ownFraming =
      records >= 2 && b_.pair(records - 2, column ? L::kColumnRecords : L::kRowRecords);
  // The lengths of the records outside the framing's sector, where the
  // damage that took the framing may have taken theirs too.
  const uint64_t sectorStart = f / kSectorSize * kSectorSize;
  int64_t outside = 0;
  for (int64_t i = 0; i < claimed; ++i)
    if (framing_at(i) + L::kLabelLengthAt < sectorStart)
      outside += std::max<int16_t>(b_.i16(framing_at(i) + L::kLabelLengthAt), 0);
  const uint64_t low = texts + uint64_t(outside);  // the end, were those lengths 0
  const bool endInRun = claimedSum >= 0 && claimedEnd <= N() && m_.hints.run_at(f, 2);
  const bool endInSector = low <= N() && low < sectorStart + kSectorSize;
  if (!claimedFraming && ownFraming && (endInRun || endInSector)) {
    take(claimed, endInRun ? claimedEnd : low);
    p.framingDamaged = true;
    p.lengthsAgree = false;  // those in the run say nothing
    return p;
  }
  // The header's count, the texts' end elsewhere than the lengths say: the
  // first place behind the texts where what follows begins (a framing
  // among label texts is as rare as the characters 0x03 0xFA in a label),
  // proven by what follows it or, for the row labels, by a section head
  // that fits whether its blocks walk or not (they may be damaged too).
  const uint64_t bound = column ? first_sections() : N();
  for (uint64_t pos = texts; pos + 1 < N() && pos <= bound && budget_ > 0 && scan_ > 0;
       ++pos, --scan_) {
    if (pos == claimedEnd || !expected_at(column, pos)) continue;
    const Head h = head_at(b_, pos);
    const bool fits = !column && h.framing && h.column >= 1 && h.column <= L::kMaxSectionColumn &&
                      h.blocks <= kMostBlocks;
    if (fits || follows(column, pos)) {
      take(claimed, pos);
      p.lengthsAgree = false;
      p.framingDamaged = !claimedFraming;
      return p;
    }
  }
  if (claimedFraming && claimedEnd <= N()) {
    take(claimed, claimedEnd);  // what follows is damaged, not the lengths
    return p;
  }
  return p;
}

size_t Front::overruns(const LabelPart& lp) const {
  size_t n = 0;
  int64_t pos = lp.texts;
  const uint32_t recSize = lp.records == L::kColRecOffset ? L::kColRecSize : L::kRowRecSize;
  for (int32_t i = 0; i < lp.count; ++i) {
    const int16_t len = b_.i16(lp.records + recSize * uint32_t(i) + L::kLabelLengthAt);
    if (len > 0 && pos >= 0 && label_span(b_, uint64_t(pos)) > uint64_t(len)) ++n;
    pos += len;
  }
  return n;
}

// Which records keep their labels. With lengths that add up to the texts,
// every entry stands where they put it, and one the reader reads past its
// length is lost. With lengths that do not, the entries are placed from
// the front as far as they fit, and from the end of the texts back as far
// as they fit; the records where the two ways could meet lose their
// labels, since one of their lengths is wrong.
void Front::resolve(LabelPart& lp, bool column, bool agree) {
  const Part recPart = column ? Part::ColumnRecords : Part::RowRecords;
  const Part textPart = column ? Part::ColumnLabels : Part::RowLabels;
  auto name = [&](int32_t i) { return column ? column_name(i) : "row " + num(uint64_t(i)); };
  const int32_t n = lp.count;
  const uint32_t recSize = column ? L::kColRecSize : L::kRowRecSize;
  lp.recs.assign(static_cast<size_t>(n), LabelRec{});
  std::vector<int64_t> prefix(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 0; i < n; ++i) {
    LabelRec& r = lp.recs[size_t(i)];
    r.record = lp.records + recSize * uint32_t(i);
    r.length = b_.i16(r.record + L::kLabelLengthAt);
    prefix[size_t(i) + 1] = prefix[size_t(i)] + r.length;
  }
  const uint64_t lo = lp.texts, hi = lp.textsEnd;
  // The reader looks up labels 1 to the last column (or row) only.
  const int32_t lookedUp = column ? m_.lastCol : m_.lastRow;
  auto place_at = [&](int32_t i, uint64_t entry) {
    LabelRec& r = lp.recs[size_t(i)];
    r.entry = static_cast<uint32_t>(entry);
    r.entryLength = r.length;
    r.placed = true;
  };
  if (agree) {
    for (int32_t i = 0; i < n; ++i) {
      LabelRec& r = lp.recs[size_t(i)];
      if (r.length == 0) continue;
      const uint64_t entry = lo + uint64_t(prefix[size_t(i)]);
      if (r.length < 0) {
        r.cause = note(Kind::LabelLength, recPart, r.record + L::kLabelLengthAt,
                       "the label length of " + name(i) + " is " + std::to_string(r.length));
        m_.lost(r.cause).boxes.push_back(label_cell(column, i));
        continue;
      }
      if (i >= 1 && i <= lookedUp && label_span(b_, entry) > uint64_t(r.length)) {
        r.cause = note(Kind::LabelEntry, textPart, entry,
                       "the label entry of " + name(i) + " reads " + num(label_span(b_, entry)) +
                           " bytes; its record gives " + num(uint64_t(r.length)));
        m_.lost(r.cause).boxes.push_back(label_cell(column, i));
        continue;
      }
      place_at(i, entry);
    }
    return;
  }
  if (n == 0) {
    // No record gives a length, and the texts hold bytes: nothing is lost.
    note(Kind::LabelLength, recPart, lp.records,
         "no label record gives a length; the label texts hold " + num(hi - lo) + " bytes");
    return;
  }
  // Placed from the front: records 0 .. a-1 fit; from the end: z .. n-1.
  const int64_t delta = prefix[size_t(n)] - int64_t(hi - lo);
  auto front = [&](int32_t i) { return int64_t(lo) + prefix[size_t(i)]; };
  auto back = [&](int32_t i) { return front(i) - delta; };
  int32_t a = 0;
  auto fits = [&](int32_t i, int64_t at) {
    return at >= 0 && entry_fits(b_, m_.hints, lp.recs[size_t(i)].record, uint64_t(at),
                                 lp.recs[size_t(i)].length, lo, hi);
  };
  while (a < n && fits(a, front(a))) ++a;
  int32_t z = n;
  while (z > 0 && fits(z - 1, back(z - 1))) --z;
  // The wrong length is one of records z-1 .. a (the ways meet there);
  // with none of them fitting either way, those of a .. z-1.
  const int32_t first = std::max(0, std::min(a, z - 1)), last = std::min(n - 1, std::max(a, z - 1));
  const bool one = first == last;
  const uint64_t at =
      lp.recs.empty() ? lp.records : lp.recs[size_t(first)].record + L::kLabelLengthAt;
  const int64_t held = int64_t(lp.recs[size_t(first)].length) - delta;
  const int32_t cause =
      note(Kind::LabelLength, recPart, at,
           one ? "the label length of " + name(first) + " is " +
                     std::to_string(lp.recs[size_t(first)].length) + "; the label texts hold " +
                     (held >= 0 ? num(uint64_t(held)) : std::string("no")) + " bytes for it"
               : "the label lengths of " + name(first) + " to " + name(last) +
                     " do not add up to the label texts' " + num(hi - lo) + " bytes");
  for (int32_t i = 0; i < n; ++i) {
    LabelRec& r = lp.recs[size_t(i)];
    if (i < first) {
      if (r.length != 0) place_at(i, uint64_t(front(i)));
    } else if (i > last) {
      if (r.length != 0) place_at(i, uint64_t(back(i)));
    } else if (r.length != 0 || one || m_.hints.run_at(r.record + L::kLabelLengthAt, 2)) {
      // Its label, or what a length in a run of one byte hides.
      r.cause = cause;
      m_.lost(cause).boxes.push_back(label_cell(column, i));
    }
  }
}

// One label part: records from `records`, `claimed` of them by the header.
// False when what follows its texts is not found.
bool Front::part(LabelPart& lp, bool column, uint64_t records, int32_t claimed) {
  const Part recPart = column ? Part::ColumnRecords : Part::RowRecords;
  const Part textPart = column ? Part::ColumnLabels : Part::RowLabels;
  const char* what = column ? "column" : "row";
  const uint32_t recSize = column ? L::kColRecSize : L::kRowRecSize;
  lp.records = static_cast<uint32_t>(records);
  budget_ = kProofBudget;
  const Place p = place(records, recSize, claimed, column);
  if (p.found) {
    lp.found = true;
    lp.count = p.count;
    lp.texts = p.texts;
    lp.textsEnd = p.end;
    if (!p.countFromHeader)
      note(Kind::Count, Part::Header, column ? L::kColCountAt : L::kRowCountAt,
           "the header gives " + std::to_string(claimed) + " " + what +
               " records; the body holds " + num(uint64_t(p.count)));
    if (p.framingDamaged) {
      const uint64_t f = uint64_t{p.texts} - 2;
      note(Kind::Framing, textPart, f,
           std::string("the framing of the ") + what + " labels is " + hex_bytes(b_, f, 2) +
               ", not 02 FA");
      m_.damage(f, f + 2, textPart);
    }
    // Behind the row labels of a sheet without sections or texts anything
    // may follow, so their end is proven by nothing but the lengths: where
    // entries are read past their lengths and records lie in a run of one
    // byte, the end of the file is taken for theirs, if the entries fit
    // better from there.
    if (!column && p.lengthsAgree && m_.hBlocks <= 0 && m_.hTexts <= 0 && p.end < N() &&
        overruns(lp) > 0) {
      LabelPart fromEnd = lp;
      fromEnd.textsEnd = N();
      const size_t mark = m_.anomalies.size();
      resolve(fromEnd, column, false);
      const size_t lostFromEnd = lost_labels(fromEnd);
      std::vector<Anomaly> tried(m_.anomalies.begin() + long(mark), m_.anomalies.end());
      m_.anomalies.resize(mark);
      resolve(lp, column, true);
      if (lostFromEnd < lost_labels(lp)) {
        m_.anomalies.resize(mark);
        m_.anomalies.insert(m_.anomalies.end(), tried.begin(), tried.end());
        lp = std::move(fromEnd);
      }
      return true;
    }
    resolve(lp, column, p.lengthsAgree);
    return true;
  }
  // Not placed: a cut, or damage nothing behind proves a way past.
  const bool claimOk = claimed >= 0 && claimed <= kMostRecords;
  const uint64_t framing = records + uint64_t(recSize) * uint64_t(claimOk ? claimed : 0);
  if (claimOk && framing + 2 > N()) {
    const int32_t whole = static_cast<int32_t>(
        std::min<uint64_t>(uint64_t(claimed), (N() - std::min<uint64_t>(N(), records)) / recSize));
    const int32_t a =
        note(Kind::Cut, recPart, N(),
             "the file ends at byte " + num(N()) + ", inside the " + what + " records");
    lp.found = true;
    lp.count = whole;
    lp.recs.assign(size_t(whole), LabelRec{});
    for (int32_t i = 0; i < whole; ++i) {
      LabelRec& r = lp.recs[size_t(i)];
      r.record = lp.records + recSize * uint32_t(i);
      r.length = b_.i16(r.record + L::kLabelLengthAt);
      r.cause = a;
      if (r.length != 0) m_.lost(a).boxes.push_back(label_cell(column, i));
    }
    return false;
  }
  if (claimOk && b_.pair(framing, L::kLabelTexts)) {
    int64_t sum = 0;
    for (int32_t i = 0; i < claimed; ++i)
      sum += b_.i16(records + uint64_t(recSize) * uint64_t(i) + L::kLabelLengthAt);
    lp.found = true;
    lp.count = claimed;
    lp.texts = static_cast<uint32_t>(framing + 2);
    if (sum >= 0 && lp.texts + uint64_t(sum) > N()) {
      const int32_t a =
          note(Kind::Cut, textPart, N(),
               "the file ends at byte " + num(N()) + ", inside the " + what + " labels");
      lp.textsEnd = N();
      resolve(lp, column, true);
      for (LabelRec& r : lp.recs)
        if (r.placed && uint64_t{r.entry} + uint64_t(r.entryLength) > N()) {
          r.placed = false;
          r.cause = a;
          m_.lost(a).boxes.push_back(label_cell(column, int32_t(&r - lp.recs.data())));
        }
      return false;
    }
  }
  const int32_t a = note(Kind::Framing, claimOk ? textPart : recPart, claimOk ? framing : records,
                         std::string("no ") + (column ? "row records" : "column section") +
                             " begins behind the " + what + " labels");
  (void)a;
  return false;
}

void Front::run() {
  const bool bodyFramed = b_.pair(L::kBodyOffset, L::kColumnRecords);
  const bool colsOk = part(m_.cols, true, L::kColRecOffset, int32_t{m_.hCols} + 1);
  if (!bodyFramed && b_.has(L::kBodyOffset, 2)) {
    note(
        Kind::Framing, Part::ColumnRecords, L::kBodyOffset,
        "the framing of the column records is " + hex_bytes(b_, L::kBodyOffset, 2) + ", not 00 FA");
    m_.damage(L::kBodyOffset, L::kColRecOffset, Part::ColumnRecords);
  }
  if (!colsOk) {
    // The column part is lost: its labels, and the row records are looked
    // for behind it, where a 01 FA stands whose records lead on.
    if (!m_.anomalies.empty() && m_.hCols >= 1 && !m_.cols.found)
      m_.lost(int32_t(m_.anomalies.size()) - 1).boxes.push_back({0, 0, 1, m_.hCols});
    // Row records stand before the sections.
    const uint64_t sections = first_sections();
    int tries = kProofBudget;
    for (uint64_t p = L::kColRecOffset; p + 2 <= sections && tries > 0; ++p) {
      if (!b_.pair(p, L::kRowRecords)) continue;
      --tries;
      budget_ = kProofBudget;
      if (!place(p + 2, L::kRowRecSize, int32_t{m_.hRows} + 1, false).found) continue;
      m_.cols = LabelPart{};
      if (part(m_.rows, false, p + 2, int32_t{m_.hRows} + 1)) {
        m_.sectionsFound = true;
        m_.sectionsBegin = m_.rows.textsEnd;
        return;
      }
    }
    find_sections(L::kColRecOffset);
    return;
  }
  const uint32_t rowFraming = m_.cols.textsEnd;
  if (!b_.pair(rowFraming, L::kRowRecords)) {
    note(Kind::Framing, Part::RowRecords, rowFraming,
         "the framing of the row records is " + hex_bytes(b_, rowFraming, 2) + ", not 01 FA");
    m_.damage(rowFraming, uint64_t{rowFraming} + 2, Part::RowRecords);
  }
  if (!part(m_.rows, false, uint64_t{rowFraming} + 2, int32_t{m_.hRows} + 1)) {
    if (!m_.anomalies.empty() && m_.hRows >= 1 && !m_.rows.found)
      m_.lost(int32_t(m_.anomalies.size()) - 1).boxes.push_back({1, m_.hRows, 0, 0});
    find_sections(rowFraming);
    return;
  }
  m_.sectionsFound = true;
  m_.sectionsBegin = m_.rows.textsEnd;
}

// Where the labels are lost, the column sections begin at the first
// section head behind `from` whose blocks lead on.
void Front::find_sections(uint64_t from) {
  int tries = kProofBudget * 4;
  // Without one whose blocks lead on (damage may lie behind every one),
  // the first head of a column and a count the header leaves room for.
  uint64_t plausible = 0;
  const int32_t lastCol = std::max<int32_t>(m_.hCols, m_.extentCol);
  for (uint64_t q = from; q + 6 <= N() && tries > 0; ++q) {
    if (!b_.pair(q, L::kColumnSection)) continue;
    --tries;
    if (sections_follow(q)) {
      m_.sectionsFound = true;
      m_.sectionsBegin = static_cast<uint32_t>(q);
      return;
    }
    const Head h = head_at(b_, q);
    if (plausible == 0 && h.whole && h.column >= 1 && h.column <= lastCol && h.blocks >= 0 &&
        h.blocks <= std::max<int32_t>(m_.hBlocks, 0))
      plausible = q;
  }
  if (plausible != 0) {
    m_.sectionsFound = true;
    m_.sectionsBegin = static_cast<uint32_t>(plausible);
  }
}

}  // namespace

void label_pass(Model& m) {
  if (!m.b.has(0, L::kColRecOffset)) return;
  Front(m).run();
}

}  // namespace fcscheck::detail
