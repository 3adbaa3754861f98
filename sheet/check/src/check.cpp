// The report: the walk's anomalies as faults in the order of the file,
// each with the cells it affects, and the words for all of it.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "scan.h"

namespace fcscheck {

namespace {

// info() indexes this table by the enum's value, so the rows must stand in the order of Kind. A
// row out of place would give one kind the name and sentence of another without any compile error.
// A new kind needs its row here and a higher kKindCount.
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

// Indexed by the value of Part in part_name(), so the order must follow that enum.
constexpr std::array<std::string_view, kPartCount> kParts{
    "header",         "column records", "column labels",
    "row records",    "row labels",     "column section",
    "text directory", "text pool",      "after the end of the sheet",
};

std::string num(uint64_t v) { return std::to_string(v); }

// Rows of one column as disjoint, ascending intervals.
using Intervals = std::vector<std::pair<int32_t, int32_t>>;

// Sorting by first row lets one pass compare each interval with the last one kept. Touching
// intervals join as well as overlapping ones: 1–3 and 4–6 become 1–6. The sum is taken in 64 bits
// so that a last row at the int32_t maximum cannot overflow, and the larger end is kept because an
// interval may lie wholly inside the one before it.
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
  // The column counter below is 64 bits wide, so the loop also ends when colLast is the int32_t
  // maximum.
  std::map<int32_t, Intervals> cols;
  for (const CellBox& b : boxes)
    for (int64_t c = b.colFirst; c <= b.colLast; ++c)
      cols[static_cast<int32_t>(c)].push_back({b.rowFirst, b.rowLast});
  for (auto& [c, v] : cols) merge(v);
  return cols;
}

// The plural follows the number of rows, not of intervals. The intervals 1–1, 3–5 and 9–9 give
// "rows 1, 3–5 and 9". Cells::text() tests for the "row " prefix to choose its own singular, so
// the two must change together.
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

// Boxes that overlap are merged by column first: rows 1–4 and 3–6 of one column count 6 cells, not
// 8. Unplaced cells have no position to compare, so their number is simply added.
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
  // The intervals are merged and ascending, so only the first can hold row 0. It is split there:
  // 0–5 becomes a column label and body rows 1–5, while 0–0 is removed and may leave the column
  // with no intervals.
  for (auto& [c, v] : cols)
    if (!v.empty() && v.front().first <= 0) {
      labelled.push_back(c);
      if (v.front().second <= 0)
        v.erase(v.begin());
      else
        v.front().first = 1;
    }
  // The map hands out columns in ascending order, so neighbours in the list that differ by one
  // form a run.
  for (size_t i = 0; i < labelled.size();) {
    size_t j = i;
    while (j + 1 < labelled.size() && labelled[j + 1] == labelled[j] + 1) ++j;
    parts.push_back(i == j ? "the column label of " + columns_text(labelled[i], labelled[i])
                           : "the column labels of " + columns_text(labelled[i], labelled[j]));
    i = j + 1;
  }
  // Row labels (column 0).
  auto zero = cols.find(0);
  // Column 0 is taken out of the map here so that the loop over body cells does not name its rows
  // a second time.
  if (zero != cols.end()) {
    if (!zero->second.empty()) {
      std::string rows = rows_text(zero->second);
      bool one = rows.rfind("row ", 0) == 0;
      parts.push_back((one ? "the row label of " : "the row labels of ") + rows);
    }
    cols.erase(zero);
  }
  // Body cells: columns side by side with the same rows go together.
  for (auto it = cols.begin(); it != cols.end();) {
    // Only the label of this column was affected, and it has been named already.
    if (it->second.empty()) {
      ++it;
      continue;
    }
    auto last = it;
    auto next = std::next(it);
    // A run grows only while the columns are adjacent and their interval lists are identical, so
    // that one phrase is true of every column in it.
    while (next != cols.end() && next->first == last->first + 1 && next->second == it->second) {
      last = next;
      ++next;
    }
    parts.push_back(rows_text(it->second) + " of " + columns_text(it->first, last->first));
    it = next;
  }
  if (unplaced > 0)
    parts.push_back(num(unplaced) + (unplaced == 1 ? " cell" : " cells") +
                    " whose place is lost with them");
  // A long list keeps its first three phrases. The total comes from count(), which reads the
  // untouched boxes and so includes the labels taken out of the map above.
  if (parts.size() > 4) {
    uint64_t total = count();
    std::vector<std::string> shown(parts.begin(), parts.begin() + 3);
    shown.push_back("more, " + num(total) + " cells in all");
    return join(shown);
  }
  return join(parts);
}

// The two sets may overlap. The boxes are only appended, since count() and text() merge them, but
// unplaced cells are summed.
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
  // This test has to come first: report_of() leaves the fault list empty for a file that is no
  // sheet, which would otherwise read as "ok".
  if (!sheet) return "not a First Choice spreadsheet";
  if (faults.empty()) return "ok";
  return faults.front().text() + "; " + num(faults.size()) +
         (faults.size() == 1 ? " fault, " : " faults, ") + num(cellsAffected) +
         (cellsAffected == 1 ? " cell affected" : " cells affected");
}

namespace detail {

std::string fault_where(Part part, int32_t column) {
  std::string out(part_name(part));
  if (part == Part::ColumnSection && column >= 0) out += " of " + column_name(column);
  return out;
}

Report report_of(const Scan& s) {
  Report r;
  r.sheet = s.sheet;
  if (!s.sheet) return r;
  Cells all;
  for (const Anomaly& a : s.anomalies) {
    // A folded anomaly yields no fault, and its cells do not enter the total either.
    if (a.folded) continue;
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
  // Faults at the same offset keep the order in which the scan listed them. The first fault after
  // sorting is the one summary() quotes.
  std::stable_sort(r.faults.begin(), r.faults.end(),
                   [](const Fault& a, const Fault& b) { return a.offset < b.offset; });
  // Counted over the union, not summed by fault: two faults that hit the same 16 placed cells add
  // 16, not 32.
  r.cellsAffected = all.count();
  r.notes = s.notes;
  return r;
}

}  // namespace detail

Report check(std::span<const uint8_t> bytes) { return detail::report_of(detail::scan(bytes)); }

}  // namespace fcscheck
