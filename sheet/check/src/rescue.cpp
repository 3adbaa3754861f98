// The rescue: a sheet written anew from what the walk found sound.
#include "fcscheck/rescue.h"

#include <algorithm>
#include <cstring>

#include "fcs/layout.h"
#include "scan.h"

namespace fcscheck {

namespace {

namespace L = fcs::layout;
using detail::BlockRec;
using detail::Bytes;
using detail::LabelPart;
using detail::Scan;
using detail::SectionRec;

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
// flagged 0x80, in the records' order.
std::vector<std::pair<uint32_t, uint32_t>> item_spans(const Bytes& b, const BlockRec& bl, int rs) {
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  int items = 0;
  for (int j = 0; j < kRecords; ++j)
    if (b.data[bl.head + kHead + static_cast<uint32_t>(j * rs)] & L::kFlagExtension) ++items;
  uint64_t p = bl.itemsBegin;
  // An item is two byte-counted parts, two parts with 16-bit counts, and one last byte. Counts 2,
  // 0, 3 and -1 give (1+2) + (1+0) + (2+3) + (2+0) + 1 = 12 bytes; a negative count adds nothing,
  // as in the walk.
  for (int i = 0; i < items; ++i) {
    uint64_t start = p;
    p += 1 + uint64_t{b.data[p]};
    p += 1 + uint64_t{b.data[p]};
    int16_t k = b.i16(p);
    p += 2 + uint64_t(k > 0 ? k : 0);
    int16_t j = b.i16(p);
    p += 2 + uint64_t(j > 0 ? j : 0);
    p += 1;
    spans.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(p)});
  }
  return spans;
}

void write_block(Writer& w, const Scan& s, const BlockRec* bl) {
  const int rs = s.recordSize;
  const Bytes& b = s.b;
  // A block that was not found still takes its place, or the rows behind it would move up by 16.
  // Its zero flags promise no items, so none follow.
  if (bl == nullptr) {
    w.zeros(kHead + static_cast<size_t>(kRecords * rs));
    return;
  }
  if (bl->headSound && b.has(bl->head, kHead))
    w.copy(b, bl->head, kHead);
  else
    w.zeros(kHead);
  // Dropped records still advance the rank, because their items still stand in the input. With
  // records 2, 5 and 9 flagged and 5 dropped, `flagged` holds 0 and 2, and the item of rank 1 is
  // passed over.
  std::vector<int> flagged;  // records written with flag 0x80: their original rank
  int rank = 0;
  for (int j = 0; j < kRecords; ++j) {
    uint64_t off = uint64_t{bl->head} + kHead + uint64_t(j) * uint64_t(rs);
    bool inFile = b.has(off, uint64_t(rs));
    bool flaggedHere = inFile && (b.data[off] & L::kFlagExtension);
    if ((bl->dropped & (1u << j)) || !inFile) {
      w.zeros(size_t(rs));
    } else {
      w.copy(b, off, size_t(rs));
      if (flaggedHere) flagged.push_back(rank);
    }
    if (flaggedHere) ++rank;
  }
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  if (bl->itemsKnown) spans = item_spans(b, *bl, rs);
  // Each record written with flag 0x80 must have an item behind it, or a reader would take the
  // next block's bytes for one. Where the original cannot be located, an empty item fills the
  // place.
  for (int r : flagged) {
    if (bl->itemsKnown && size_t(r) < spans.size())
      w.copy(b, spans[size_t(r)].first, spans[size_t(r)].second - spans[size_t(r)].first);
    else
      w.zeros(kEmptyItem);
  }
}

// The label records of one kind and their texts: lengths of the kept
// labels, 0 for the others; `count` records in all.
void write_labels(Writer& w, const Scan& s, const LabelPart& lp, bool column, int32_t count,
                  uint8_t defaultWidth) {
  const uint32_t size = column ? L::kColRecSize : L::kRowRecSize;
  // `count` must be at least `have`: the second loop writes texts up to `have`, and their lengths
  // have to be among the records written.
  const int32_t have = lp.found ? std::min<int32_t>(lp.count, int32_t(lp.recs.size())) : 0;
  for (int32_t i = 0; i < count; ++i) {
    size_t at = w.out.size();
    if (i < have && s.b.has(lp.recs[size_t(i)].record, size)) {
      w.copy(s.b, lp.recs[size_t(i)].record, size);
    } else {
      w.zeros(size);
      if (column) w.out[at] = defaultWidth;
    }
    const bool kept = i < have && lp.recs[size_t(i)].kept && lp.recs[size_t(i)].hasEntry;
    // The copied record still carries its old length. Setting it to 0 for a lost label keeps the
    // sum of the lengths equal to the bytes of text written below, which is how the end of the
    // texts is found.
    w.i16At(at + L::kLabelLengthAt, kept ? lp.recs[size_t(i)].entryLength : 0);
  }
  w.framing(L::kLabelTexts);
  for (int32_t i = 0; i < have; ++i) {
    const detail::LabelRec& r = lp.recs[size_t(i)];
    if (r.kept && r.hasEntry) w.copy(s.b, r.entry, size_t(r.entryLength));
  }
}

}  // namespace

Rescue rescue(std::span<const uint8_t> bytes, const Report& report) {
  Rescue out;
  // With nothing to repair, the input is handed back byte for byte and `rebuilt` is not set.
  if (!report.sheet || report.ok()) {
    out.bytes.assign(bytes.begin(), bytes.end());
    return out;
  }
  const Scan s = detail::scan(bytes);
  if (!s.sheet) {
    out.bytes.assign(bytes.begin(), bytes.end());
    return out;
  }
  const Bytes& b = s.b;
  const int rs = s.recordSize;

  // What the kept cells need: rows for the blocks, columns for the
  // sections and the texts.
  // Sections with a block that keeps a record, written up to that block.
  int32_t needRow = 0, needCol = 0;
  std::vector<std::pair<const SectionRec*, int32_t>> sections;  // and the last block written
  for (const SectionRec& sec : s.sections) {
    // A block with all 16 records dropped (0xFFFF) does not count, so a section ends at its last
    // block that keeps something, and one that keeps nothing is omitted.
    int32_t top = -1;
    for (const BlockRec& bl : sec.blocks)
      if (bl.dropped != 0xFFFF) top = std::max(top, bl.index);
    if (top < 0) continue;
    sections.push_back({&sec, top});
    // The first row of the last block is enough to call for that block: top 2 needs row 33, and
    // (33 - 1) / 16 + 1 gives 3 blocks.
    needRow = std::max(needRow, top * kRecords + 1);
    needCol = std::max<int32_t>(needCol, sec.column);
  }
  std::vector<const detail::TextRec*> texts;
  for (const detail::TextRec& t : s.texts)
    if (t.kept) {
      texts.push_back(&t);
      needRow = std::max<int32_t>(needRow, t.row);
      needCol = std::max<int32_t>(needCol, t.col);
    }
  int32_t colRecords = s.cols.found ? int32_t(s.cols.recs.size()) : 0;
  int32_t rowRecords = s.rows.found ? int32_t(s.rows.recs.size()) : 0;
  const int32_t extentCol = s.extentColWrong ? 0 : s.extentCol;
  // Record 0 counts too, so n records reach index n - 1. With 5 column records, extent 0 and a
  // text in C7, 8 records are written; an extent of 7 or more would leave the 5 as they are.
  if (std::max<int32_t>(colRecords - 1, extentCol) < needCol) colRecords = needCol + 1;
  if (std::max<int32_t>(rowRecords - 1, s.extentRow) < needRow) rowRecords = needRow + 1;

  Writer w;
  w.copy(b, 0, std::min<size_t>(b.size, L::kBodyOffset));
  // A file cut inside the header is filled up with zeros, so the magic and the version byte have a
  // place to be written.
  w.zeros(L::kBodyOffset - w.out.size());
  std::memcpy(w.out.data() + L::kMagicOffset, L::kMagic, sizeof L::kMagic);
  // The version decides the record size a reader assumes, so it changes only when it contradicts
  // the size the walk settled on. The reference is good only until the next append, which may move
  // the buffer.
  uint8_t& version = w.out[30];
  if (rs == L::kLongRecord && version <= L::kLongRecordVersion) version = L::kLongRecordVersion + 1;
  if (rs == L::kShortRecord && version > L::kLongRecordVersion) version = L::kLongRecordVersion;
  const uint8_t defaultWidth = b.size > 296 ? b.data[296] : 10;

  w.framing(L::kColumnRecords);
  write_labels(w, s, s.cols, true, colRecords, defaultWidth);
  w.framing(L::kRowRecords);
  write_labels(w, s, s.rows, false, rowRecords, defaultWidth);

  int32_t blocks = 0;
  for (const auto& [sec, top] : sections) {
    w.framing(L::kColumnSection);
    w.i16(sec->column);
    w.i16(top + 1);
    // Blocks carry no number of their own, only their order, so every index from 0 to `top` is
    // written, found or not.
    for (int32_t k = 0; k <= top; ++k) {
      const BlockRec* found = nullptr;
      for (const BlockRec& bl : sec->blocks)
        if (bl.index == k) found = &bl;
      write_block(w, s, found);
    }
    blocks += top + 1;
  }
  // Without texts neither framing is written, and the header's field becomes -1, which is read
  // back as 0 texts.
  if (!texts.empty()) {
    w.framing(L::kTextDirectory);
    for (const detail::TextRec* t : texts) {
      w.i16(t->col);
      w.i16(t->row);
      w.i16(t->length);
      w.copy(b, uint64_t{t->record} + 6, 2);
    }
    w.framing(L::kTextPool);
    // Entries are located only by adding up the lengths before them, so the pool must keep the
    // directory's order.
    for (const detail::TextRec* t : texts) w.copy(b, t->entry, size_t(t->length));
  }
  // The extents as the walk took them (0 when the file holds no whole
  // pair), and no column extent beyond C767 that no column record reaches.
  const bool noExtentCol =
      s.extentColWrong || (s.extentCol > L::kMaxSectionColumn && s.extentCol > colRecords - 1);
  w.i16At(L::kExtentOffset, noExtentCol ? 0 : s.extentCol);
  w.i16At(L::kExtentOffset + 2, s.extentRow);
  // Capped because 32768 would wrap to -32768. The three fields after it hold the last index, one
  // less than the count.
  w.i16At(22, std::min<int32_t>(blocks, INT16_MAX));
  w.i16At(24, colRecords - 1);
  w.i16At(26, rowRecords - 1);
  w.i16At(28, int32_t(texts.size()) - 1);

  out.bytes = std::move(w.out);
  out.rebuilt = true;
  // Faults that cost no cells are not listed.
  for (const Fault& f : report.faults) {
    Cells cells = f.cells();
    if (cells.empty()) continue;
    out.leftOut.push_back(cells.text() + " left out (" + f.where() + " at byte " +
                          std::to_string(f.offset) + ": " + f.detail + ")");
  }
  return out;
}

}  // namespace fcscheck
