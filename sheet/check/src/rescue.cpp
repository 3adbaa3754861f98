// The rescue: a sheet written anew from what the model places and keeps.
#include "fcscheck/rescue.h"

#include <algorithm>
#include <cstring>

#include "model.h"

namespace fcscheck {

namespace {

using detail::BlockRec;
using detail::Bytes;
using detail::LabelPart;
using detail::Model;
using detail::SectionRec;
namespace L = fcs::layout;

constexpr uint32_t kHead = L::kBlockHeadSize;
constexpr int kRecords = L::kRecordsPerBlock;
constexpr size_t kEmptyItem = 7;  // lengths 0, 0, 0, 0 and the last byte

class Writer {
 public:
  std::vector<uint8_t> out;

  void u8(uint8_t v) { out.push_back(v); }
  // The low byte goes first, and values are narrowed to 16 bits, so the count -1 becomes FF FF.
  void i16(int32_t v) {
    uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  void framing(uint8_t type) {
    u8(type);
    u8(L::kSectionMark);
  }
  void zeros(size_t n) { out.insert(out.end(), n, 0); }
  // Appends exactly n bytes even when the range is not in the input: zeros stand in, so what is
  // written behind keeps its offset.
  void copy(const Bytes& b, uint64_t off, size_t n) {
    if (b.has(off, n))
      out.insert(out.end(), b.data + off, b.data + off + n);
    else
      zeros(n);
  }
  // Overwrites two bytes that must already be in `out`; it neither grows the buffer nor checks the
  // offset.
  void i16At(size_t off, int32_t v) {
    uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[off] = static_cast<uint8_t>(u & 0xFF);
    out[off + 1] = static_cast<uint8_t>(u >> 8);
  }
};

// The items of a block whose items are known, one span for each record
// flagged 0x80, in the records' order, read with the layout's parser.
std::vector<std::pair<uint64_t, uint64_t>> item_spans(const Bytes& b, const BlockRec& bl, int rs) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  const detail::BlockRead r = detail::read_block(b, bl.head, rs);
  detail::ItemCursor c{b, r.itemsBegin};
  for (int i = 0; i < r.items && !c.pastEnd; ++i) {
    const uint64_t start = c.pos;
    L::pass_extension_item(c);
    if (!c.pastEnd) spans.push_back({start, c.pos});
  }
  return spans;
}

void write_block(Writer& w, const Model& m, const BlockRec* bl) {
  const int rs = m.recordSize;
  const Bytes& b = m.b;
  if (bl == nullptr) {
    w.zeros(kHead + static_cast<size_t>(kRecords * rs));
    return;
  }
  w.copy(b, bl->head, kHead);
  std::vector<int> flagged;  // records written with flag 0x80: their rank among the flagged
  int rank = 0;
  for (int j = 0; j < kRecords; ++j) {
    const uint64_t off = uint64_t{bl->head} + kHead + uint64_t(j) * uint64_t(rs);
    const bool inFile = b.has(off, uint64_t(rs));
    const bool flaggedHere = inFile && (b.data[off] & L::kFlagExtension);
    if ((bl->dropped & (1u << j)) || !inFile) {
      w.zeros(size_t(rs));
    } else {
      w.copy(b, off, size_t(rs));
      if (flaggedHere) flagged.push_back(rank);
    }
    if (flaggedHere) ++rank;
  }
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  if (bl->itemsKnown) spans = item_spans(b, *bl, rs);
  for (int r : flagged) {
    if (size_t(r) < spans.size())
      w.copy(b, spans[size_t(r)].first, size_t(spans[size_t(r)].second - spans[size_t(r)].first));
    else
      w.zeros(kEmptyItem);
  }
}

// The label records of one kind and their texts: the lengths of the
// placed labels, 0 for the others; `count` records in all.
void write_labels(Writer& w, const Model& m, const LabelPart& lp, bool column, int32_t count,
                  uint8_t defaultWidth) {
  const uint32_t size = column ? L::kColRecSize : L::kRowRecSize;
  const int32_t have = lp.found ? std::min<int32_t>(lp.count, int32_t(lp.recs.size())) : 0;
  // A label is written where the reader reads it within its length (in
  // the damaged file, entries the reader never looked up went unchecked).
  auto keeps = [&](int32_t i) {
    if (i >= have) return false;
    const detail::LabelRec& r = lp.recs[size_t(i)];
    return r.placed && detail::label_span(m.b, r.entry) <= uint64_t(r.entryLength);
  };
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = w.out.size();
    if (i < have && m.b.has(lp.recs[size_t(i)].record, size)) {
      w.copy(m.b, lp.recs[size_t(i)].record, size);
    } else {
      w.zeros(size);
      if (column) w.out[at] = defaultWidth;
    }
    w.i16At(at + L::kLabelLengthAt, keeps(i) ? lp.recs[size_t(i)].entryLength : 0);
  }
  w.framing(L::kLabelTexts);
  for (int32_t i = 0; i < have; ++i)
    if (keeps(i)) w.copy(m.b, lp.recs[size_t(i)].entry, size_t(lp.recs[size_t(i)].entryLength));
}

}  // namespace

Rescue rescue(std::span<const uint8_t> bytes, const Report& report) {
  Rescue out;
  if (!report.sheet || report.ok()) {
    out.bytes.assign(bytes.begin(), bytes.end());
    return out;
  }
  const Model m = detail::build_model(bytes);
  if (!m.sheet) {
    out.bytes.assign(bytes.begin(), bytes.end());
    return out;
  }
  const Bytes& b = m.b;
  const int rs = m.recordSize;

  // What the kept cells need: rows for the blocks, columns for the
  // sections and the texts. Sections are written up to their last block
  // that keeps a record.
  int32_t needRow = 0, needCol = 0;
  std::vector<std::pair<const SectionRec*, int32_t>> sections;
  for (const SectionRec& sec : m.sections) {
    int32_t top = -1;
    for (const BlockRec& bl : sec.blocks)
      if (bl.dropped != 0xFFFF) top = std::max(top, bl.index);
    if (top < 0) continue;
    sections.push_back({&sec, top});
    needRow = std::max(needRow, top * kRecords + 1);
    needCol = std::max<int32_t>(needCol, sec.column);
  }
  // The texts kept, in the (row, column) order lookups rely on, one for
  // each cell.
  std::vector<const detail::TextRec*> texts;
  for (const detail::TextRec& t : m.texts)
    if (t.kept) texts.push_back(&t);
  std::stable_sort(texts.begin(), texts.end(), [](const auto* x, const auto* y) {
    return std::pair(x->row, x->col) < std::pair(y->row, y->col);
  });
  texts.erase(std::unique(texts.begin(), texts.end(),
                          [](const auto* x, const auto* y) {
                            return x->row == y->row && x->col == y->col;
                          }),
              texts.end());
  for (const detail::TextRec* t : texts) {
    needRow = std::max<int32_t>(needRow, t->row);
    needCol = std::max<int32_t>(needCol, t->col);
  }
  int32_t colRecords = m.cols.found ? int32_t(m.cols.recs.size()) : 0;
  int32_t rowRecords = m.rows.found ? int32_t(m.rows.recs.size()) : 0;
  // No column extent beyond C767: no column there holds cells (the column
  // records, as many as there are, still give the sheet its width).
  const bool noExtentCol = m.extentCol > L::kMaxSectionColumn;
  const int32_t extentCol = noExtentCol ? 0 : m.extentCol;
  if (std::max<int32_t>(colRecords - 1, extentCol) < needCol) colRecords = needCol + 1;
  if (std::max<int32_t>(rowRecords - 1, m.extentRow) < needRow) rowRecords = needRow + 1;

  Writer w;
  w.copy(b, 0, std::min<size_t>(b.size, L::kBodyOffset));
  w.zeros(L::kBodyOffset - w.out.size());
  std::memcpy(w.out.data() + L::kMagicOffset, L::kMagic, sizeof L::kMagic);
  uint8_t& version = w.out[L::kVersionAt];
  if (rs == L::kLongRecord && version <= L::kLongRecordVersion) version = L::kLongRecordVersion + 1;
  if (rs == L::kShortRecord && version > L::kLongRecordVersion) version = L::kLongRecordVersion;
  const uint8_t defaultWidth = b.size > L::kDefaultWidthAt ? b.data[L::kDefaultWidthAt] : 10;

  w.framing(L::kColumnRecords);
  write_labels(w, m, m.cols, true, colRecords, defaultWidth);
  w.framing(L::kRowRecords);
  write_labels(w, m, m.rows, false, rowRecords, defaultWidth);

  int32_t blocks = 0;
  for (const auto& [sec, top] : sections) {
    w.framing(L::kColumnSection);
    w.i16(sec->column);
    w.i16(top + 1);
    for (int32_t k = 0; k <= top; ++k) {
      const BlockRec* found = nullptr;
      for (const BlockRec& bl : sec->blocks)
        if (bl.index == k) found = &bl;
      write_block(w, m, found);
    }
    blocks += top + 1;
  }
  if (!texts.empty()) {
    w.framing(L::kTextDirectory);
    for (const detail::TextRec* t : texts) {
      w.i16(t->col);
      w.i16(t->row);
      w.i16(t->length);
      w.copy(b, uint64_t{t->record} + 6, 2);
    }
    w.framing(L::kTextPool);
    for (const detail::TextRec* t : texts) w.copy(b, t->entry, size_t(t->length));
  }
  w.i16At(L::kExtentColAt, extentCol);
  w.i16At(L::kExtentRowAt, m.extentRow);
  w.i16At(L::kBlockCountAt, std::min<int32_t>(blocks, INT16_MAX));
  w.i16At(L::kColCountAt, colRecords - 1);
  w.i16At(L::kRowCountAt, rowRecords - 1);
  w.i16At(L::kTextCountAt, int32_t(texts.size()) - 1);

  out.bytes = std::move(w.out);
  out.rebuilt = true;
  for (const Fault& f : report.faults) {
    Cells cells = f.cells();
    if (cells.empty()) continue;
    out.leftOut.push_back(cells.text() + " left out (" + f.where() + " at byte " +
                          std::to_string(f.offset) + ": " + f.detail + ")");
  }
  return out;
}

}  // namespace fcscheck
