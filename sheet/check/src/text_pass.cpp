// The text pass: the text directory behind the column sections and its
// pool of entries.
//
// The reading: the framing 05 FA, the header's count of 8-byte records
// (column, row, entry length), the framing 06 FA, and the entries back to
// back in the records' order. A lookup walks the records in (row, column)
// order and reads an entry's length byte and at most 240 characters. What
// the reader reads must agree: the records a lookup reaches in order, and
// each entry it reads within the length its record gives. Records no
// lookup reaches (a cell past the last row or column, a cell whose record
// holds a value) are harmless wherever they stand.
//
// Where records disagree, their sectors are not trusted; entries before
// the first of them stand where the lengths put them, entries behind the
// last are counted back from the end of the pool when the pool ends with
// the file and they fit there.
#include <algorithm>

#include "evidence.h"
#include "model.h"

namespace fcscheck::detail {

namespace {

constexpr uint32_t kTextRec = L::kTextRecSize;
constexpr int64_t kSearchBudget = 1 << 20;  // records looked at while searching a directory

// What the reader reads of a text entry: its length byte and at most 240
// characters.
uint64_t text_span(const Bytes& b, uint64_t off) {
  const int n = b.at(off);
  return 1 + uint64_t(std::clamp(n, 0, L::kMaxTextLength));
}

// Whether the reader looks a cell up in the directory: a body cell whose
// record holds no value or a text mark, or that no block holds. Unknown
// where the block that holds it is lost or its record lies in a stretch:
// a text there may stand behind a value.
enum class Lookup { No, Yes, Unknown };

class Lookups {
 public:
  explicit Lookups(const Model& m) : m_(m) {}
  Lookup of(int32_t row, int32_t col) const {
    if (row < 1 || col < 1 || row > m_.lastRow || col > m_.lastCol) return Lookup::No;
    const int32_t index = (row - 1) / L::kRecordsPerBlock;
    if (index >= m_.blocksPerColumn) return Lookup::No;  // the reader's table holds no entry for it
    auto sec = std::lower_bound(m_.sections.begin(), m_.sections.end(), col,
                                [](const SectionRec& s, int32_t c) { return s.column < c; });
    if (sec == m_.sections.end() || sec->column != col) {
      for (const auto& [first, last] : m_.unknownColumns)
        if (col >= first && col <= last) return Lookup::Unknown;
      return Lookup::Yes;
    }
    auto bl = std::lower_bound(sec->blocks.begin(), sec->blocks.end(), index,
                               [](const BlockRec& x, int32_t i) { return x.index < i; });
    if (bl == sec->blocks.end() || bl->index != index)
      return sec->declared >= 0 && index >= sec->declared ? Lookup::Yes : Lookup::Unknown;
    const int j = (row - 1) % L::kRecordsPerBlock;
    const uint64_t rec =
        uint64_t{bl->head} + L::kBlockHeadSize + uint64_t(j) * uint64_t(m_.recordSize);
    const Bytes& b = m_.b;
    if ((bl->dropped & (1u << j)) || !b.has(rec, uint64_t(m_.recordSize)) ||
        m_.damaged(rec, uint64_t(m_.recordSize)) >= 0)
      return Lookup::Unknown;
    const int flags = b.data[rec];
    if (!(flags & L::kFlagValue)) return Lookup::Yes;
    if (!(flags & L::kFlagExtension)) return Lookup::No;
    const uint64_t high = rec + uint64_t(m_.recordSize) - 2;
    return b.data[high] > 0xF0 && b.data[high + 1] == 0x7F ? Lookup::Yes : Lookup::No;
  }
  bool looked_up(int32_t row, int32_t col) const { return of(row, col) != Lookup::No; }

 private:
  const Model& m_;
};

bool after(int32_t row, int32_t col, int32_t r, int32_t c) {
  return row > r || (row == r && col > c);
}

class Texts {
 public:
  explicit Texts(Model& m) : m_(m), b_(m.b), lookups_(m) {}
  void run();

 private:
  Model& m_;
  const Bytes& b_;
  const Lookups lookups_;

  uint32_t N() const { return b_.size; }
  int32_t note(Kind kind, Part part, uint64_t offset, std::string detail) {
    Anomaly a;
    a.kind = kind;
    a.part = part;
    a.offset = static_cast<uint32_t>(std::min<uint64_t>(offset, N()));
    a.detail = std::move(detail);
    return m_.add(std::move(a));
  }
  // The record's cell, as messages name it: only cells of the sheet.
  std::string cell(const TextRec& r) const {
    if (r.row < 1 || r.col < 1 || r.row > m_.lastRow || r.col > m_.lastCol)
      return "a cell outside the sheet";
    return "(row " + std::to_string(r.row) + ", " + column_name(r.col) + ")";
  }
  void records();
  void lose_all(int32_t cause) {
    if (m_.hTexts > 0) m_.lost(cause).unplaced += uint64_t(m_.hTexts);
  }
};

// How an entry read at `off` fits a record's length: the reader reads its
// length byte and as many characters within the length (with slack or
// without: a writer pads as it likes), or runs past it.
// An entry whose read bytes run past the end of the file is cut.
enum class Fit { Exact, Within, Past, Cut };
Fit fit_at(const Bytes& b, uint64_t off, int32_t len) {
  if (len < 1) return Fit::Past;
  if (off >= b.size) return Fit::Cut;
  const uint64_t span = text_span(b, off);
  if (span > uint64_t(len)) return Fit::Past;
  if (off + span > b.size) return Fit::Cut;
  return span == uint64_t(len) ? Fit::Exact : Fit::Within;
}
int fit_value(Fit f) { return f == Fit::Exact ? 2 : f == Fit::Within ? 1 : f == Fit::Cut ? 0 : -3; }

// The records that stand in (row, column) order: the longest run of them,
// in the directory's order, whose keys rise (a directory names each cell
// once). The others stand where no lookup in order finds them, or hide
// those behind them. Records that name no cell of a sheet (row or column
// below 1) and records in a run of one byte (an imager's zeros) take no
// part: bytes of other things read as records give such keys, repeated.
std::vector<char> in_order(const std::vector<TextRec>& texts, const Hints& hints) {
  const size_t n = texts.size();
  auto key = [&](size_t i) { return std::pair(texts[i].row, texts[i].col); };
  std::vector<size_t> tails;  // index of the last record of the best run of each length
  std::vector<int64_t> prev(n, -1);
  for (size_t i = 0; i < n; ++i) {
    if (hints.run_at(texts[i].record, kTextRec) || texts[i].row < 1 || texts[i].col < 1) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), key(i),
                               [&](size_t t, const auto& k) { return key(t) < k; });
    const size_t at = size_t(it - tails.begin());
    prev[i] = at == 0 ? -1 : int64_t(tails[at - 1]);
    if (it == tails.end())
      tails.push_back(i);
    else
      *it = i;
  }
  std::vector<char> keep(n, 0);
  for (int64_t i = tails.empty() ? -1 : int64_t(tails.back()); i >= 0; i = prev[size_t(i)])
    keep[size_t(i)] = 1;
  return keep;
}

void Texts::records() {
  const int32_t t = m_.textCount;
  const uint32_t d = m_.directoryFraming;
  const uint64_t poolFraming = uint64_t{d} + 2 + uint64_t{kTextRec} * uint64_t(t);
  m_.pool = static_cast<uint32_t>(std::min<uint64_t>(poolFraming + 2, N()));
  m_.texts.assign(size_t(t), TextRec{});
  int32_t cutCause = -1;
  auto cut_cause = [&](Part part) {
    if (cutCause < 0)
      cutCause = note(Kind::Cut, part, N(),
                      "the file ends at byte " + num(N()) + ", inside the " +
                          (part == Part::TextPool ? "text pool" : "text directory"));
    return cutCause;
  };
  int32_t whole = 0;
  for (int32_t i = 0; i < t; ++i) {
    TextRec& r = m_.texts[size_t(i)];
    r.record = d + 2 + kTextRec * static_cast<uint32_t>(i);
    if (!b_.has(r.record, kTextRec)) break;
    r.col = b_.i16(r.record);
    r.row = b_.i16(r.record + 2);
    r.length = b_.i16(r.record + 4);
    ++whole;
  }
  if (whole < t) {
    const int32_t a = cut_cause(Part::TextDirectory);
    m_.lost(a).unplaced += uint64_t(t - whole);
    m_.texts.resize(size_t(whole));
  }
  if (whole == t && !b_.pair(poolFraming, L::kTextPool)) {
    if (poolFraming + 2 > N()) {
      cut_cause(Part::TextPool);
    } else {
      note(Kind::Framing, Part::TextPool, poolFraming,
           "the framing of the text pool is " + hex_bytes(b_, poolFraming, 2) + ", not 06 FA");
      m_.damage(poolFraming, poolFraming + 2, Part::TextPool);
    }
  }
  const int32_t n = int32_t(m_.texts.size());
  std::vector<char> read(size_t(n), 0);  // a lookup reads the record's entry
  for (int32_t i = 0; i < n; ++i) {
    const TextRec& r = m_.texts[size_t(i)];
    read[size_t(i)] = lookups_.looked_up(r.row, r.col) && r.length >= 1;
  }

  // Records in doubt: out of order where a lookup depends on it, a negative
  // length with entries behind it that a lookup reads, bytes in a stretch.
  // Their lengths cannot be trusted either.
  std::vector<int32_t> doubt(size_t(n), -1);
  const std::vector<char> ordered = in_order(m_.texts, m_.hints);
  {
    // A record out of order costs a lookup when a looked-up record stands
    // behind one that lies after it: the lookup stops there.
    int32_t topRow = INT32_MIN, topCol = INT32_MIN;
    std::vector<int32_t> hides(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) {
      const TextRec& r = m_.texts[size_t(i)];
      if (after(r.row, r.col, topRow, topCol) || (r.row == topRow && r.col == topCol)) {
        topRow = r.row;
        topCol = r.col;
      } else if (lookups_.looked_up(r.row, r.col)) {
        hides[size_t(i)] = 1;
      }
    }
    bool anyHidden = false;
    for (int32_t i = 0; i < n; ++i) anyHidden = anyHidden || hides[size_t(i)];
    topRow = INT32_MIN;
    topCol = INT32_MIN;
    // One fault for each run of records out of order.
    int32_t runCause = -1;
    for (int32_t i = 0; i < n && anyHidden; ++i) {
      const TextRec& r = m_.texts[size_t(i)];
      if (ordered[size_t(i)]) {
        topRow = r.row;
        topCol = r.col;
        runCause = -1;
        continue;
      }
      if (runCause < 0)
        runCause = note(Kind::TextOrder, Part::TextDirectory, r.record,
                        "the record of " + cell(r) + " does not follow (row " +
                            std::to_string(topRow == INT32_MIN ? 0 : topRow) + ", " +
                            column_name(topCol == INT32_MIN ? 0 : topCol) + ")");
      doubt[size_t(i)] = runCause;
    }
    int32_t readBehind = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
      const TextRec& r = m_.texts[size_t(i)];
      if (doubt[size_t(i)] < 0 && r.length < 0 && readBehind > 0)
        doubt[size_t(i)] = note(
            Kind::TextLength, Part::TextDirectory, r.record + 4,
            "the record of " + cell(r) + " gives the entry length " + std::to_string(r.length));
      readBehind += read[size_t(i)];
    }
  }
  // Entries read past their lengths where no record is in doubt: the
  // records whose lengths may be what is wrong are those out of order and
  // those in a run of one byte (an imager's zeros over records).
  {
    bool anyDoubt = false;
    for (int32_t i = 0; i < n; ++i) anyDoubt = anyDoubt || doubt[size_t(i)] >= 0;
    int64_t pos = m_.pool;
    int32_t firstPast = -1;
    for (int32_t i = 0; i < n && firstPast < 0; ++i) {
      const TextRec& r = m_.texts[size_t(i)];
      if (read[size_t(i)] && pos >= int64_t(m_.pool) &&
          fit_at(b_, uint64_t(pos), r.length) == Fit::Past)
        firstPast = i;
      pos += r.length;
    }
    if (!anyDoubt && firstPast >= 0) {
      int32_t cause = -1;
      for (int32_t i = 0; i < firstPast; ++i) {
        const TextRec& r = m_.texts[size_t(i)];
        if (ordered[size_t(i)] && !m_.hints.run_at(r.record, kTextRec)) continue;
        if (cause < 0) {
          const TextRec& p = m_.texts[size_t(firstPast)];
          int64_t at = m_.pool;
          for (int32_t j = 0; j < firstPast; ++j) at += m_.texts[size_t(j)].length;
          cause = note(Kind::TextEntry, Part::TextPool, uint64_t(at),
                       "the entry of " + cell(p) + " holds " + num(b_.data[at]) +
                           " characters; its record gives " + num(uint64_t(p.length)) +
                           " bytes: a length before it is wrong");
        }
        doubt[size_t(i)] = cause;
      }
    }
  }
  int32_t firstDoubt = n, lastDoubt = -1;
  for (int32_t i = 0; i < n; ++i) {
    const TextRec& r = m_.texts[size_t(i)];
    if (doubt[size_t(i)] >= 0 && m_.damaged(r.record, kTextRec) < 0)
      m_.damage(r.record, uint64_t{r.record} + kTextRec, Part::TextDirectory);
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t in = m_.damaged(m_.texts[size_t(i)].record, kTextRec);
    if (doubt[size_t(i)] < 0 && in >= 0) doubt[size_t(i)] = in;
    if (doubt[size_t(i)] >= 0) {
      firstDoubt = std::min(firstDoubt, i);
      lastDoubt = std::max(lastDoubt, i);
    }
  }

  // The entries, where the lengths put them from the front and from the
  // end of the pool (the end of the file) back.
  std::vector<int64_t> front(static_cast<size_t>(n), 0), back(static_cast<size_t>(n), 0);
  {
    int64_t pos = m_.pool;
    for (int32_t i = 0; i < n; ++i) {
      front[size_t(i)] = pos;
      pos += m_.texts[size_t(i)].length;
    }
    int64_t e = N();
    for (int32_t i = n - 1; i >= 0; --i) {
      e -= std::max<int16_t>(m_.texts[size_t(i)].length, 0);
      back[size_t(i)] = e;
    }
  }
  auto fit = [&](int32_t i, int64_t at) {
    return at < int64_t(m_.pool) ? Fit::Past : fit_at(b_, uint64_t(at), m_.texts[size_t(i)].length);
  };
  // Where each record's entry stands, or -1 where nothing places it.
  std::vector<int64_t> at(size_t(n), -1);
  int32_t split = n;  // without records in doubt: entries from here on counted from the end
  if (lastDoubt < 0) {
    // Every split between the front and the end is open; the reader's own
    // (all from the front) wins ties, and only entries read past their
    // lengths from the front ask for another.
    bool pastFront = false;
    for (int32_t i = 0; i < n; ++i)
      pastFront = pastFront || (read[size_t(i)] && fit(i, front[size_t(i)]) == Fit::Past);
    if (pastFront) {
      int64_t bestSplit = 0, run = 0;
      for (int32_t i = 0; i < n; ++i)
        if (read[size_t(i)]) bestSplit += fit_value(fit(i, front[size_t(i)]));
      std::vector<int64_t> tail(size_t(n) + 1, 0);
      for (int32_t i = n - 1; i >= 0; --i)
        tail[size_t(i)] =
            tail[size_t(i) + 1] + (read[size_t(i)] ? fit_value(fit(i, back[size_t(i)])) : 0);
      for (int32_t w = 0; w < n; ++w) {
        const int64_t score = run + tail[size_t(w)];
        if (score > bestSplit) {
          bestSplit = score;
          split = w;
        }
        if (read[size_t(w)]) run += fit_value(fit(w, front[size_t(w)]));
      }
    }
    for (int32_t i = 0; i < n; ++i) at[size_t(i)] = i < split ? front[size_t(i)] : back[size_t(i)];
  } else {
    // Records in doubt break the directory into runs of records whose
    // lengths hold. The first run stands where the lengths from the pool's
    // start put it, the last where they put it back from the pool's end
    // when every entry it reads fits there; every run is otherwise placed
    // where its entries, one behind the other, fit their lengths, when one
    // place alone fits them best (an entry whose length byte is one less
    // than its record's length, as writers leave them, counts most).
    struct Run {
      int32_t first, last;  // records [first, last)
    };
    std::vector<Run> runs;
    for (int32_t i = 0; i < n;) {
      if (doubt[size_t(i)] >= 0) {
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < n && doubt[size_t(j)] < 0) ++j;
      runs.push_back({i, j});
      i = j;
    }
    auto place_at = [&](const Run& run, int64_t x, int64_t limit) {
      int64_t score = 0, pos = x;
      for (int32_t i = run.first; i < run.last; ++i) {
        const TextRec& r = m_.texts[size_t(i)];
        if (read[size_t(i)]) {
          const Fit f = pos < int64_t(m_.pool) || pos + r.length > limit
                            ? Fit::Past
                            : fit_at(b_, uint64_t(pos), r.length);
          if (f == Fit::Past || f == Fit::Cut) return int64_t(-1);
          score += fit_value(f);
        }
        pos += r.length;
      }
      return score;
    };
    auto set = [&](const Run& run, int64_t x) {
      for (int32_t i = run.first; i < run.last; ++i) {
        at[size_t(i)] = x;
        x += m_.texts[size_t(i)].length;
      }
    };
    auto span_of = [&](const Run& run) {
      int64_t total = 0;
      for (int32_t i = run.first; i < run.last; ++i) total += m_.texts[size_t(i)].length;
      return total;
    };
    if (!runs.empty() && runs.front().first == 0) set(runs.front(), m_.pool);
    if (!runs.empty() && runs.back().last == n && runs.back().first > 0 &&
        place_at(runs.back(), back[size_t(runs.back().first)], N()) >= 0)
      set(runs.back(), back[size_t(runs.back().first)]);
    // The work of the placements, counted in records looked at (32 a byte
    // of the file): linear in the file however many records a run holds.
    int64_t budget = int64_t(N()) * 32 + 65536;
    // The placed records around each run, found in one sweep each way (a
    // run placed below lies before the runs after it).
    std::vector<int32_t> nextPlaced(size_t(n) + 1, -1);
    for (int32_t i = n; i-- > 0;)
      nextPlaced[size_t(i)] = at[size_t(i)] >= 0 ? i : nextPlaced[size_t(i) + 1];
    int32_t swept = 0, prevPlaced = -1;
    for (const Run& run : runs) {
      for (; swept < run.first; ++swept)
        if (at[size_t(swept)] >= 0) prevPlaced = swept;
      if (at[size_t(run.first)] >= 0) continue;
      int64_t lo = m_.pool, hi = N();
      if (prevPlaced >= 0)
        lo = std::max<int64_t>(
            lo, at[size_t(prevPlaced)] + std::max<int16_t>(m_.texts[size_t(prevPlaced)].length, 0));
      if (const int32_t next = nextPlaced[size_t(run.last)]; next >= 0) hi = at[size_t(next)];
      const int64_t total = span_of(run);
      const int64_t cost = std::max<int64_t>(run.last - run.first, 1);
      int64_t best = -1, second = -1, bestAt = -1;
      for (int64_t x = lo; x + total <= hi && budget > 0; ++x, budget -= cost) {
        const int64_t score = place_at(run, x, hi);
        if (score > best) {
          second = best;
          best = score;
          bestAt = x;
        } else if (score > second) {
          second = score;
        }
      }
      if (best >= 2 && best > second + Weights::kMargin) set(run, bestAt);
    }
  }
  int32_t doubtCause = -1;
  for (int32_t i = firstDoubt; i <= lastDoubt; ++i)
    if (doubt[size_t(i)] >= 0) {
      doubtCause = doubt[size_t(i)];
      break;
    }
  for (int32_t i = 0; i < n; ++i) {
    TextRec& r = m_.texts[size_t(i)];
    // A record whose own bytes are damaged loses a text whose cell the
    // record no longer says.
    if (doubt[size_t(i)] >= 0 && m_.damaged(r.record, kTextRec) >= 0 && !read[size_t(i)]) {
      r.cause = m_.damaged(r.record, kTextRec);
      m_.lost(doubtCause >= 0 ? doubtCause : r.cause).unplaced += 1;
      continue;
    }
    if (r.length < 1) continue;
    if (at[size_t(i)] < 0 || doubt[size_t(i)] >= 0) {
      r.cause = doubt[size_t(i)] >= 0 ? doubt[size_t(i)] : doubtCause;
      if (!read[size_t(i)] || r.cause < 0) continue;
      if (doubt[size_t(i)] >= 0)
        m_.lost(r.cause).unplaced += 1;
      else
        m_.lost(r.cause).boxes.push_back({r.row, r.row, r.col, r.col});
      continue;
    }
    r.entry = static_cast<uint32_t>(at[size_t(i)]);
    const Fit f = fit(i, at[size_t(i)]);
    if (read[size_t(i)] && f == Fit::Cut) {
      r.cause = cut_cause(Part::TextPool);
      m_.lost(r.cause).boxes.push_back({r.row, r.row, r.col, r.col});
      continue;
    }
    if (uint64_t{r.entry} + uint64_t(r.length) > N()) cut_cause(Part::TextPool);
    if (read[size_t(i)] && f == Fit::Past) {
      // The entry is read past its length: the pool's bytes there.
      r.cause = note(Kind::TextEntry, Part::TextPool, r.entry,
                     "the entry of " + cell(r) + " holds " + num(b_.data[r.entry]) +
                         " characters; its record gives " + num(uint64_t(r.length)) + " bytes");
      m_.anomalies[size_t(r.cause)].doubtful.boxes.push_back({r.row, r.row, r.col, r.col});
      if (m_.damaged(r.entry, text_span(b_, r.entry)) < 0)
        m_.damage(r.entry, uint64_t{r.entry} + text_span(b_, r.entry), Part::TextPool);
      continue;
    }
    if (!read[size_t(i)] && uint64_t{r.entry} + uint64_t(r.length) > N()) continue;
    // Only texts a lookup reaches are kept: the others are never shown,
    // and a rebuilt sheet must not show them.
    r.kept = lookups_.of(r.row, r.col) == Lookup::Yes;
  }
  if (split < n && lastDoubt < 0) {
    // The lengths before the split do not lead to the entries behind it:
    // one of them is wrong.
    const TextRec& r = m_.texts[size_t(std::max(0, split - 1))];
    note(Kind::TextEntry, Part::TextPool, uint64_t(front[size_t(std::max(0, split - 1))]),
         "the entries behind " + cell(r) + " do not stand where the directory's lengths put them");
  }
  // The end of the sheet: behind the last entry the reader can read.
  if (lastDoubt < 0 && split == n) {
    uint64_t end = std::min<uint64_t>(N(), poolFraming + 2);
    for (int32_t i = 0; i < n; ++i) {
      const TextRec& r = m_.texts[size_t(i)];
      if (r.length >= 1 && front[size_t(i)] >= int64_t(m_.pool))
        end = std::max<uint64_t>(end, uint64_t(front[size_t(i)]) + uint64_t(r.length));
    }
    m_.end = static_cast<uint32_t>(std::min<uint64_t>(end, N()));
    m_.endKnown = end <= N() && cutCause < 0;
    if (end > N() && cutCause < 0) cut_cause(Part::TextPool);
  }
}

void Texts::run() {
  if (m_.foreignTexts >= 0) {
    lose_all(m_.foreignTexts);
    return;
  }
  if (!m_.sectionsEndKnown && !m_.directory) {
    // Where the sections end is not known, nor a directory behind them.
    return;
  }
  if (!m_.directory) {
    const uint32_t d = m_.sectionsEnd;
    const bool framed = b_.pair(d, L::kTextDirectory);
    int32_t t = m_.hTexts;
    if (t < 1) {
      // No directory by the header; one that follows shows the count wrong.
      int32_t found = 0;
      if (framed && find_directory(m_, d, found) == d && found > 0) {
        note(Kind::Count, Part::Header, L::kTextCountAt,
             "the header gives no text directory; one of " + num(uint64_t(found)) +
                 " records follows the column sections");
        t = found;
      } else {
        m_.end = d;
        m_.endKnown = d <= N();
        return;
      }
    } else if (d + 2 > N()) {
      const int32_t a = note(Kind::Cut, Part::TextDirectory, N(),
                             "the file ends at byte " + num(N()) + ", before the text directory");
      lose_all(a);
      return;
    } else {
      const uint64_t pool = uint64_t{d} + 2 + uint64_t{kTextRec} * uint64_t(t);
      if (!b_.pair(pool, L::kTextPool) && pool + 2 <= N()) {
        int32_t found = 0;
        if (find_directory(m_, d, found) == d && found != t) {
          note(Kind::Count, Part::Header, L::kTextCountAt,
               "the header gives " + num(uint64_t(t)) +
                   " text directory records; the directory holds " + num(uint64_t(found)));
          t = found;
        }
      }
      if (!framed) {
        note(Kind::Framing, Part::TextDirectory, d,
             "the framing of the text directory is " + hex_bytes(b_, d, 2) + ", not 05 FA");
        m_.damage(d, uint64_t{d} + 2, Part::TextDirectory);
      }
    }
    m_.directory = true;
    m_.directoryFraming = d;
    m_.textCount = t;
  } else if (m_.hTexts != m_.textCount) {
    note(Kind::Count, Part::Header, L::kTextCountAt,
         "the header gives " + std::to_string(m_.hTexts) +
             " text directory records; the directory holds " + num(uint64_t(m_.textCount)));
  }
  records();
}

}  // namespace

uint32_t find_directory(const Model& m, uint32_t from, int32_t& count) {
  const Bytes& b = m.b;
  int64_t budget = kSearchBudget;
  for (uint64_t d = from; d + 4 <= b.size && budget > 0; ++d) {
    if (!b.pair(d, L::kTextDirectory)) continue;
    const int32_t claimed = m.hTexts;
    if (claimed >= 1 && b.pair(d + 2 + uint64_t{kTextRec} * uint64_t(claimed), L::kTextPool)) {
      count = claimed;
      return static_cast<uint32_t>(d);
    }
    // Another count: the pool's framing behind k records whose entries
    // the file holds, and with them the sheet ends (a count the header
    // does not give proves nothing of bytes that go on far behind it,
    // among which such bytes may stand by chance).
    int64_t entries = 0;
    for (int64_t k = 0; d + 4 + uint64_t{kTextRec} * uint64_t(k) <= b.size && budget > 0; ++k) {
      --budget;
      const uint64_t f = d + 2 + uint64_t{kTextRec} * uint64_t(k);
      const uint64_t poolEnd = f + 2 + uint64_t(std::max<int64_t>(entries, 0));
      if (b.pair(f, L::kTextPool) && poolEnd <= b.size && poolEnd + kSectorSize >= b.size &&
          (k > 0 || claimed < 1)) {
        count = static_cast<int32_t>(k);
        return static_cast<uint32_t>(d);
      }
      if (!b.has(f, kTextRec)) break;
      entries += std::max<int16_t>(b.i16(f + 4), 0);
    }
  }
  count = 0;
  return 0;
}

void text_pass(Model& m) { Texts(m).run(); }

}  // namespace fcscheck::detail
