// The report: the walk's anomalies as faults in the order of the file,
// each with the cells it affects, and the words for all of it.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "model.h"

namespace fcscheck {

namespace {

// info() indexes this table with the numeric value of Kind, so the rows must stand in the order of
// the enum. A new kind needs its row at the same position and kKindCount raised with it.
constexpr std::array<KindInfo, kKindCount> kKinds{{
    {Kind::Magic, "magic", "the header's magic is damaged, the body is a sheet's"},
    {Kind::Count, "count", "a count of the header disagrees with the body"},
    {Kind::RecordSize, "record-size", "the format version gives cell records of the other size"},
    {Kind::Cut, "cut", "the file ends inside the sheet"},
    {Kind::Framing, "framing", "a section's framing is not where the lengths put it"},
    {Kind::ZeroSector, "zero-sector", "a whole sector of zeros where the sheet cannot be zero"},
    {Kind::ForeignSector, "foreign-sector", "a sector of bytes that cannot stand where they are"},
    {Kind::LabelLength, "label-length", "a record's label length does not fit the label texts"},
    {Kind::LabelEntry, "label-entry", "a label entry's parts do not fill its length"},
    {Kind::SectionColumn, "section-column", "a column section's column is out of range or order"},
    {Kind::SectionBlocks, "section-blocks",
     "a column section's block count is out of range or wrong"},
    {Kind::BlockHead, "block-head", "a block head stands where something else begins"},
    {Kind::BlocksEnd, "blocks-end",
     "a column section's blocks do not end where the next part begins"},
    {Kind::ValuelessBytes, "valueless-bytes", "a cell record without a value holds value bytes"},
    {Kind::TextOrder, "text-order", "a text directory record is out of (row, column) order"},
    {Kind::TextCell, "text-cell", "a text directory record names no cell of the sheet's body"},
    {Kind::TextLength, "text-length", "a text directory record's entry length is negative"},
    {Kind::TextEntry, "text-entry", "a text entry's length disagrees with its directory record"},
}};

// Indexed by the numeric value of Part, like kKinds: the order here has to follow the enum.
constexpr std::array<std::string_view, kPartCount> kParts{
    "header",         "column records", "column labels",
    "row records",    "row labels",     "column section",
    "text directory", "text pool",      "after the end of the sheet",
};

using detail::num;

// Rows of one column as disjoint, ascending intervals.
using Intervals = std::vector<std::pair<int32_t, int32_t>>;

// Sorts the intervals and joins those that overlap or touch: 49–64 and 65–80 become 49–80.
// Afterwards each row lies in one interval only, and equal sets of rows compare equal, which
// count() and text() build on. The sum is taken in 64 bits so that an interval ending at INT32_MAX
// does not overflow.
void merge(Intervals& v) {
  std::sort(v.begin(), v.end());
  Intervals out;
  for (const auto& iv : v) {
    if (!out.empty() && int64_t{iv.first} <= int64_t{out.back().second} + 1)
      out.back().second = std::max(out.back().second, iv.second);
    else
      out.push_back(iv);
  }
  v = std::move(out);
}

// The rows of each column the boxes cover.
std::map<int32_t, Intervals> by_column(const std::vector<CellBox>& boxes) {
  std::map<int32_t, Intervals> cols;
  // A box is spread over its columns, one interval for each. The counter has 64 bits so that the
  // loop also ends for a colLast of INT32_MAX.
  for (const CellBox& b : boxes)
    for (int64_t c = b.colFirst; c <= b.colLast; ++c)
      cols[static_cast<int32_t>(c)].push_back({b.rowFirst, b.rowLast});
  for (auto& [c, v] : cols) merge(v);
  return cols;
}

// Expects merged intervals. The singular depends on the number of rows, not of intervals: 5–5
// gives "row 5", while 3–3 with 7–9 gives "rows 3 and 7–9". Cells::text() looks at this first word
// again.
std::string rows_text(const Intervals& v) {
  uint64_t n = 0;
  for (const auto& iv : v) n += uint64_t(int64_t{iv.second} - iv.first + 1);
  std::string out = n == 1 ? "row " : "rows ";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += i + 1 == v.size() ? " and " : ", ";
    out += std::to_string(v[i].first);
    if (v[i].second != v[i].first) out += "–" + std::to_string(v[i].second);
  }
  return out;
}

std::string columns_text(int32_t first, int32_t last) {
  return first == last ? detail::column_name(first)
                       : detail::column_name(first) + "–" + detail::column_name(last);
}

// Commas between the parts and "and" before the last: "a, b and c". An empty list gives an empty
// string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string_view part_name(Part part) { return kParts[static_cast<size_t>(part)]; }

std::span<const KindInfo> kinds() { return kKinds; }

const KindInfo& info(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

// Merging keeps overlapping boxes from counting twice: rows 1–16 and rows 9–24 of one column make
// 24 cells, not 32. Unplaced cells have no position to compare, so their number is added as it
// stands.
uint64_t Cells::count() const {
  uint64_t n = unplaced;
  for (const auto& [c, v] : by_column(boxes))
    for (const auto& iv : v) n += uint64_t(int64_t{iv.second} - iv.first + 1);
  return n;
}

std::string Cells::text() const {
  std::map<int32_t, Intervals> cols = by_column(boxes);
  std::vector<std::string> parts;
  // Column labels (row 0 of columns 1 on, and of column 0).
  std::vector<int32_t> labelled;
  // Row 0 can only be in a column's first interval, since the intervals ascend. It is cut off here
  // and named as a label: 0–5 leaves 1–5 for the steps below, and 0–0 leaves nothing.
  for (auto& [c, v] : cols)
    if (!v.empty() && v.front().first <= 0) {
      labelled.push_back(c);
      if (v.front().second <= 0)
        v.erase(v.begin());
      else
        v.front().first = 1;
    }
  for (size_t i = 0; i < labelled.size();) {
    // Neighbouring columns go into one phrase: labels of columns 1, 2, 3 and 5 give "C1–C3" and
    // then "C5". This relies on the map handing out its columns in ascending order.
    size_t j = i;
    while (j + 1 < labelled.size() && labelled[j + 1] == labelled[j] + 1) ++j;
    parts.push_back(i == j ? "the column label of " + columns_text(labelled[i], labelled[i])
                           : "the column labels of " + columns_text(labelled[i], labelled[j]));
    i = j + 1;
  }
  // Row labels (column 0).
  auto zero = cols.find(0);
  if (zero != cols.end()) {
    if (!zero->second.empty()) {
      std::string rows = rows_text(zero->second);
      // Tells singular from plural by the word rows_text() chose; the space in "row " keeps "rows"
      // from matching.
      bool one = rows.rfind("row ", 0) == 0;
      parts.push_back((one ? "the row label of " : "the row labels of ") + rows);
    }
    // Column 0 has been worded as row labels and must not come up again as body cells of C0.
    cols.erase(zero);
  }
  // Body cells: columns side by side with the same rows go together.
  for (auto it = cols.begin(); it != cols.end();) {
    // A column of which only the label was affected is left without intervals by the step above.
    if (it->second.empty()) {
      ++it;
      continue;
    }
    auto last = it;
    auto next = std::next(it);
    // The group grows while the column numbers are consecutive and the rows identical, so rows
    // 49–64 of C7 and of C8 read "rows 49–64 of C7–C8". A gap or any difference in the rows starts
    // a new phrase.
    while (next != cols.end() && next->first == last->first + 1 && next->second == it->second) {
      last = next;
      ++next;
    }
    parts.push_back(rows_text(it->second) + " of " + columns_text(it->first, last->first));
    it = next;
  }
  if (unplaced > 0)
    parts.push_back(num(unplaced) + (unplaced == 1 ? " cell" : " cells") + " whose place is lost" +
                    (parts.empty() ? "" : " with them"));
  // Four phrases are still shown in full; from five on, the first three and a total stand for
  // them. count() works from the boxes again, not from `cols`, so the labels cut off above are in
  // the total.
  if (parts.size() > 4) {
    uint64_t total = count();
    std::vector<std::string> shown(parts.begin(), parts.begin() + 3);
    shown.push_back("more, " + num(total) + " cells in all");
    return join(shown);
  }
  return join(parts);
}

// The boxes are only put together and may overlap; count() and text() merge them when asked.
Cells Fault::cells() const {
  Cells all = lost;
  all.boxes.insert(all.boxes.end(), doubtful.boxes.begin(), doubtful.boxes.end());
  all.unplaced += doubtful.unplaced;
  return all;
}

std::string Fault::where() const { return detail::fault_where(part, column); }

std::string Fault::text() const {
  std::string out = where() + " at byte " + num(offset) + ": " + detail;
  if (!lost.empty()) out += "; " + lost.text() + " cannot be located";
  if (!doubtful.empty()) out += "; " + doubtful.text() + " cannot be trusted";
  return out;
}

std::string Report::summary() const {
  if (!sheet) return "not a First Choice spreadsheet";
  if (faults.empty()) return "ok";
  return faults.front().text() + "; " + num(faults.size()) +
         (faults.size() == 1 ? " fault, " : " faults, ") + num(cellsAffected) +
         (cellsAffected == 1 ? " cell affected" : " cells affected");
}

namespace detail {

std::string num(uint64_t v) { return std::to_string(v); }

std::string column_name(int32_t col) { return "C" + std::to_string(col); }

std::string fault_where(Part part, int32_t column) {
  std::string out(part_name(part));
  if (part == Part::ColumnSection && column >= 0) out += " of " + column_name(column);
  return out;
}

// Shows up to `n` bytes as pairs of hex digits and stops with "(end)" at the first one past the
// end of the file.
std::string hex_bytes(const Bytes& b, uint64_t off, int n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    const int c = b.at(off + uint64_t(i));
    if (c < 0) {
      out += "(end)";
      break;
    }
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string range_text(uint64_t first, uint64_t last) {
  return "bytes " + num(first) + "–" + num(last);
}

// Records the bytes from `from` up to but not including `to` as damaged on account of anomaly
// `cause`. The end is cut to the file's size, and an empty range or a cause of -1 is ignored, so
// damage()'s "nothing found" does no harm here.
void Model::mark(uint64_t from, uint64_t to, int32_t cause) {
  to = std::min<uint64_t>(to, b.size);
  if (to <= from || cause < 0) return;
  stretches.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to), cause});
}

// Turns a range in which reading went wrong into an anomaly and a marked stretch, and returns the
// anomaly's index, or -1 if no byte remains. The two ends may come in either order and are widened
// to whole sectors within `lo` and `hi`: 1000 to 1100 becomes 512 to 1536, or 600 to 1536 with a
// `lo` of 600.
int32_t Model::damage(uint64_t from, uint64_t to, Part part, int32_t column, uint64_t lo,
                      uint64_t hi) {
  const uint64_t atLeast = std::min(from, to), atMost = std::max(from, to);
  from = std::max(lo, atLeast / kSectorSize * kSectorSize);
  to = std::min({(atMost + kSectorSize - 1) / kSectorSize * kSectorSize, uint64_t{b.size}, hi});
  // Runs of one byte in those sectors are the damage itself: the stretch
  // is theirs, edge to edge.
  uint64_t runFrom = UINT64_MAX, runTo = 0;
  // The early exit needs the runs in ascending order. Several runs in the range give one stretch
  // from the first one's start to the last one's end, with the bytes between them.
  for (const Run& r : hints.runs()) {
    if (r.end <= from) continue;
    if (r.begin >= to) break;
    runFrom = std::min<uint64_t>(runFrom, r.begin);
    runTo = std::max<uint64_t>(runTo, r.end);
  }
  if (runTo > runFrom) {
    // A run says more than where records stop looking like a sheet's: it
    // ends where its byte does, past `hi` too.
    from = std::max(lo, runFrom);
    to = runFrom < hi ? runTo : std::min(hi, runTo);
  }
  if (to <= from) return -1;
  const Run* run = hints.run_at(from, to - from);
  // Only a single run that covers the whole stretch lets the fault name its byte; otherwise the
  // wording stays general and the kind stays ForeignSector.
  const bool allRun = run && run->begin <= from && run->end >= to;
  Anomaly a;
  a.kind = Kind::ForeignSector;
  a.part = part;
  a.column = column;
  a.offset = static_cast<uint32_t>(from);
  if (allRun && run->byte == 0) {
    a.kind = Kind::ZeroSector;
    a.detail = range_text(from, to - 1) +
               (to - from > kSectorSize ? " are sectors of zeros" : " are a whole sector of zeros");
  } else if (allRun) {
    a.detail = range_text(from, to - 1) + " repeat the byte " + hex_bytes(b, from, 1);
  } else {
    a.detail = "the reading fails in " + range_text(from, to - 1);
  }
  const int32_t cause = add(std::move(a));
  mark(from, to, cause);
  return cause;
}

// Returns the cause of the first stretch that shares a byte with the range, or -1. A length of 0
// is tested as one byte, so an empty entry on a damaged spot is still found.
int32_t Model::damaged(uint64_t off, uint64_t len) const {
  const uint64_t last = off + std::max<uint64_t>(len, 1);
  for (const Stretch& s : stretches)
    if (s.begin < last && off < s.end) return s.cause;
  return -1;
}

namespace {

// The cells the header promises, for a file that ends before any of them.
uint64_t promised(const Model& m) {
  // Counts of zero or less promise nothing. With 3 blocks and 5 texts the result is 3 × 16 + 5 =
  // 53.
  uint64_t n = 0;
  if (m.hBlocks > 0) n += uint64_t(m.hBlocks) * L::kRecordsPerBlock;
  if (m.hTexts > 0) n += uint64_t(m.hTexts);
  return n;
}

}  // namespace

// A damaged file that ends in a run of one byte other than zero (DOS pads
// what it lost with 0x1A): the sheet's own bytes end where the run
// begins, whichever part it begins in, and nothing read from it is kept.
namespace {

void fill_tail_pass(Model& m) {
  // A file without anomalies is left alone, whatever it ends in.
  if (m.anomalies.empty() || m.hints.runs().empty()) return;
  const Run& tail = m.hints.runs().back();
  // Only a run that reaches the last byte of the file counts as the tail. If the sheet is known to
  // end at or before its start, the run is outside the sheet and costs no cells.
  if (tail.end != m.b.size || tail.byte == 0 || (m.endKnown && m.end <= tail.begin)) return;
  // The anomaly it causes: the first at or behind its start, else the last.
  int32_t cause = static_cast<int32_t>(m.anomalies.size()) - 1;
  // The anomalies are not sorted by offset yet, so all are looked at. With a tail at 4096 and
  // anomalies at 4200, 5000 and 1000, the search starts from the last, moves to 4200 and stays
  // there.
  for (size_t i = 0; i < m.anomalies.size(); ++i)
    if (m.anomalies[i].offset >= tail.begin &&
        (cause < 0 || m.anomalies[size_t(cause)].offset < tail.begin ||
         m.anomalies[i].offset < m.anomalies[size_t(cause)].offset))
      cause = static_cast<int32_t>(i);
  m.mark(tail.begin, tail.end, cause);
}

}  // namespace

// Takes back the labels, cell records and texts that touch a marked stretch, and books their cells
// as doubtful on the anomaly that marked it. It needs the results of the label, section and text
// passes, and all stretches must be marked before it runs.
void stretch_pass(Model& m) {
  if (m.stretches.empty()) return;
  // With the stretches in order, damaged() blames the one that begins first when several touch the
  // same item.
  std::sort(m.stretches.begin(), m.stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
  auto doubt = [&](int32_t cause, CellBox box) {
    m.anomalies[size_t(cause)].doubtful.boxes.push_back(box);
  };
  for (LabelPart* lp : {&m.cols, &m.rows}) {
    const bool column = lp == &m.cols;
    for (size_t i = 0; i < lp->recs.size(); ++i) {
      LabelRec& r = lp->recs[i];
      // A label already given up keeps its earlier cause and is not booked a second time; dropped
      // records and texts not kept are passed over below in the same way.
      if (!r.placed) continue;
      // The label's text is tested first, then the two bytes of its length: damage in either makes
      // the label unreliable.
      int32_t c = m.damaged(r.entry, uint64_t(std::max<int16_t>(r.entryLength, 1)));
      if (c < 0) c = m.damaged(uint64_t{r.record} + L::kLabelLengthAt, 2);
      if (c < 0) continue;
      r.placed = false;
      r.cause = c;
      const auto k = static_cast<int32_t>(i);
      // The index of a record is the number of its column or row, so a column label sits in row 0
      // and a row label in column 0.
      doubt(c, column ? CellBox{0, 0, k, k} : CellBox{k, k, 0, 0});
    }
  }
  const uint64_t rs = uint64_t(m.recordSize);
  for (SectionRec& sec : m.sections)
    for (BlockRec& bl : sec.blocks)
      for (int j = 0; j < L::kRecordsPerBlock; ++j) {
        if (bl.dropped & (1u << j)) continue;
        // Block indexes count from 0 and rows from 1: block 3 covers 3 × 16 + 0 + 1 = 49 to 3 × 16
        // + 15 + 1 = 64.
        const int32_t row = bl.index * L::kRecordsPerBlock + j + 1;
        const uint64_t rec = uint64_t{bl.head} + L::kBlockHeadSize + uint64_t(j) * rs;
        const int32_t c = m.damaged(rec, rs);
        if (c < 0) continue;
        bl.dropped = static_cast<uint16_t>(bl.dropped | (1u << j));
        bl.cause[j] = c;
        // The last block may hold records beyond the last row. They are dropped too, but name no
        // cell in the report.
        if (row <= m.lastRow) doubt(c, {row, row, sec.column, sec.column});
      }
  for (TextRec& t : m.texts) {
    if (!t.kept) continue;
    int32_t c = m.damaged(t.record, L::kTextRecSize);
    if (c < 0) c = m.damaged(t.entry, uint64_t(std::max<int16_t>(t.length, 1)));
    if (c < 0) continue;
    t.kept = false;
    t.cause = c;
    // A text whose record points outside the body is given up without naming a cell.
    if (t.row >= 1 && t.col >= 1 && t.row <= m.lastRow && t.col <= m.lastCol)
      doubt(c, {t.row, t.row, t.col, t.col});
  }
}

namespace {

// What a fault names stays within the sheet the reader shows: rows past
// the last row and columns past the last column hold no cell of it.
void clip_to_sheet(Model& m) {
  auto clip = [&](std::vector<CellBox>& boxes) {
    std::erase_if(boxes, [&](CellBox& b) {
      // A last row or column below 1 sets no limit. Otherwise rows 49–64 shrink to 49–50 with a
      // last row of 50, and the box goes away with a last row of 48. Unplaced counts are not
      // touched.
      if (m.lastRow >= 1) b.rowLast = std::min(b.rowLast, m.lastRow);
      if (m.lastCol >= 1) b.colLast = std::min(b.colLast, m.lastCol);
      return b.rowLast < b.rowFirst || b.colLast < b.colFirst;
    });
  };
  for (Anomaly& a : m.anomalies) {
    clip(a.lost.boxes);
    clip(a.doubtful.boxes);
  }
}

}  // namespace

Model build_model(std::span<const uint8_t> bytes) {
  Model m;
  m.b.data = bytes.data();
  m.b.size = static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX - 1));
  const Bytes& b = m.b;
  m.hints = Hints(m.b);
  header_pass(m);
  // Without the magic, the framing of the column records at its fixed place is the least that
  // makes reading on worthwhile.
  if (!m.magicOk && !b.pair(L::kBodyOffset, L::kColumnRecords)) return m;
  if (b.size < L::kColRecOffset) {
    m.sheet = m.magicOk;
    if (!m.sheet) return m;
    Anomaly a;
    a.kind = Kind::Cut;
    a.part = b.size < L::kBodyOffset ? Part::Header : Part::ColumnRecords;
    a.offset = b.size;
    a.detail = "the file ends at byte " + num(b.size) + ", before the column records";
    if (m.hCols >= 1) a.lost.boxes.push_back({0, 0, 1, m.hCols});
    if (m.hRows >= 1) a.lost.boxes.push_back({1, m.hRows, 0, 0});
    a.lost.unplaced = promised(m);
    // If the header gives no usable count, one cell stands in, so that this fault never appears to
    // lose nothing.
    if (a.lost.empty()) a.lost.unplaced = 1;
    m.add(std::move(a));
    return m;
  }
  label_pass(m);
  if (!m.magicOk) {
    // Not the magic: a sheet only when the body says so.
    if (!m.sectionsFound) {
      // A fresh model drops the anomalies and notes gathered so far, since they describe a sheet
      // that is not there.
      Model none;
      none.b = m.b;
      return none;  // hints and all: not a sheet
    }
    Anomaly magic;
    magic.kind = Kind::Magic;
    magic.part = Part::Header;
    magic.offset = L::kMagicOffset;
    magic.detail = "the magic is " + hex_bytes(b, L::kMagicOffset, 4) + ", not 0C 4A 45 44";
    m.add(std::move(magic));
  }
  m.sheet = true;
  // The last row and column the body's records bear out, as the reader
  // would take them with a header that gives their counts. A header that
  // fails its magic vouches for none of its bytes: its extents raise
  // neither.
  if (!m.magicOk) m.extentCol = m.extentRow = 0;
  // Record 0 is among those counted, so 8 column records make 7 the last column, unless the
  // header's extent is larger.
  if (m.cols.found) m.lastCol = std::max<int32_t>(m.cols.count - 1, m.extentCol);
  if (m.rows.found) m.lastRow = std::max<int32_t>(m.rows.count - 1, m.extentRow);
  // Rounds up to whole blocks: 48 rows need 47 / 16 + 1 = 3, and 49 rows need 48 / 16 + 1 = 4.
  m.blocksPerColumn = (m.lastRow - 1) / L::kRecordsPerBlock + 1;
  if (m.extentCol > L::kMaxSectionColumn)
    m.notes.push_back({Part::Header, L::kExtentColAt,
                       "unusual: the header's column extent is " + std::to_string(m.extentCol) +
                           "; no column above C767 holds cells"});
  if (!m.sectionsFound) {
    // Nothing behind the damaged front proves a way on: the cells the
    // header promises behind it are lost to its last anomaly.
    if (!m.anomalies.empty()) m.anomalies.back().lost.unplaced += promised(m);
    return m;
  }
  // The order matters: fill_tail_pass() may mark one more stretch and picks its cause among the
  // anomalies found before it, stretch_pass() turns the stretches into doubtful cells, and
  // clipping comes last because it has to see those boxes too.
  section_pass(m);
  text_pass(m);
  fill_tail_pass(m);
  stretch_pass(m);
  clip_to_sheet(m);
  if (m.endKnown && m.end < b.size) {
    Note n;
    n.part = Part::AfterEnd;
    n.offset = m.end;
    n.text = "bytes " + num(m.end) + "–" + num(uint64_t{b.size} - 1) + " (" +
             num(uint64_t{b.size} - m.end) + (b.size - m.end == 1 ? " byte" : " bytes") +
             ") lie after the end of the sheet";
    m.notes.push_back(std::move(n));
  }
  return m;
}

Report report_of(const Model& m) {
  Report r;
  r.sheet = m.sheet;
  if (!m.sheet) return r;
  // Gathers the cells of all faults, so that a cell named by two of them counts once in
  // cellsAffected. Summing the faults' own counts would give too many.
  Cells all;
  for (const Anomaly& a : m.anomalies) {
    Fault f;
    f.kind = a.kind;
    f.part = a.part;
    f.column = a.column;
    f.offset = a.offset;
    f.detail = a.detail;
    f.lost = a.lost;
    f.doubtful = a.doubtful;
    all.boxes.insert(all.boxes.end(), a.lost.boxes.begin(), a.lost.boxes.end());
    all.boxes.insert(all.boxes.end(), a.doubtful.boxes.begin(), a.doubtful.boxes.end());
    all.unplaced += a.lost.unplaced + a.doubtful.unplaced;
    r.faults.push_back(std::move(f));
  }
  // The passes do not add their anomalies by offset; the magic, for one, is added after the labels
  // are read. Faults at the same offset stay in the order they were found, and summary() quotes
  // the first.
  std::stable_sort(r.faults.begin(), r.faults.end(),
                   [](const Fault& a, const Fault& b) { return a.offset < b.offset; });
  r.cellsAffected = all.count();
  r.notes = m.notes;
  return r;
}

}  // namespace detail

Report check(std::span<const uint8_t> bytes) {
  return detail::report_of(detail::build_model(bytes));
}

}  // namespace fcscheck
