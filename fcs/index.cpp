// The index build: one walk over the body from column record 0, and the
// lookup of position-table entries through the host's pages.
//
// The position table holds, for each column c >= 1 and each group b of 16
// rows, the file offset of the first cell record of the block that holds
// rows 16b+1..16b+16 of c, or kNoBlock. Entry (c-1) * blocksPerColumn + b.
// The filter keeps one 64-entry page; the host keeps the rest, numbered by
// the order in which the walk hands them over.
#include "fcs/layout.h"
#include "fcs/reader.h"
#include "filter/so_call.h"

namespace fcs {
namespace {

using namespace io;

// Appends entries to the position table in index order and hands each full
// page to the host.
struct TableWriter {
  FcsProc *p;
  int slot = 0;

  void append(uint32_t entry) {
    p->tablePage[slot++] = entry;
    if (slot == kTablePageEntries) hand_over_full_page();
  }

  // `count` entries of "no block", a page at a time: a sheet whose header
  // declares far more than its sections hold appends millions of them.
  void append_empty(int32_t count) {
    while (count > 0) {
      int n = count < kTablePageEntries - slot ? count : kTablePageEntries - slot;
      for (int s = slot; s < slot + n; ++s) p->tablePage[s] = kNoBlock;
      slot += n;
      count -= n;
      if (slot == kTablePageEntries) hand_over_full_page();
    }
  }

  void hand_over_full_page() {
    so_call(p, SO_SAVE_TABLE_PAGE, so_arg(p->tablePage));
    slot = 0;
    ++p->loadedPage;
  }

  // The last page, partly filled: the slots behind the last entry read as
  // "no block", so no earlier page's entries reach the host.
  void finish() {
    for (int s = slot; s < kTablePageEntries; ++s) p->tablePage[s] = kNoBlock;
    so_call(p, SO_SAVE_TABLE_PAGE, so_arg(p->tablePage));
  }
};

// The column whose entries are being appended, and how many it has.
// Held in 32 bits: a sheet whose last column is 32767 must still end.
struct FillCursor {
  int32_t column = 0;
  int32_t blocks = 0;
};

void complete_column(TableWriter &table, FillCursor &fill, int32_t blocksPerColumn) {
  table.append_empty(blocksPerColumn - fill.blocks);
  fill.blocks = 0;
  ++fill.column;
}

// The stream's reader as the item parser of the layout takes it. A length
// fetched at end of data is -1 and passes nothing.
struct ItemReader {
  XbReader &r;
  int fetch() { return xbgetc(r); }
  int16_t get16() { return get_int(r); }
  void skip(int32_t n) { xbskip_n(r, n); }
  void seek(int32_t n) { (void)xbseek(r, n, kSeekRelative); }
};

void skip_extension_item(XbReader &r) {
  ItemReader items{r};
  layout::pass_extension_item(items);
}

// Extension items announced by the flag bytes of `n` records of `size`
// bytes from `records`.
int record_items(const uint8_t *records, int n, int32_t size) {
  int items = 0;
  for (int i = 0; i < n; ++i) items += records[i * size] >> 7;
  return items;
}

// The same for a whole block of records of Size bytes, in one step.
template <int32_t Size>
int block_items(const uint8_t *records) {
  int items = 0;
  for (int i = 0; i < layout::kRecordsPerBlock; ++i) items += records[i * Size] & 0x80;
  return items >> 7;
}

// The blocks of one column section. Blocks beyond the rows of the sheet are
// passed over but take no table entry, so later columns keep their places.
void read_blocks(FcsProc *p, TableWriter &table, FillCursor &fill, int16_t blockTotal) {
  XbReader &r = p->reader;
  for (int32_t b = 0; b < blockTotal; ++b) {
    xbskip_n(r, layout::kBlockHeadSize);
    if (fill.blocks < p->blocksPerColumn) {
      table.append(xbtell(r));
      ++fill.blocks;
    }
    // The flag byte of each record; the records the fill holds whole are
    // taken from it at once, the same fetches without the checks.
    const int32_t size = p->recordSize;
    int items = 0;
    for (int rec = 0; rec < layout::kRecordsPerBlock;) {
      const int64_t whole = r.bufLeft / size;
      if (whole > 0) {
        const int n = static_cast<int>(
            whole < layout::kRecordsPerBlock - rec ? whole : layout::kRecordsPerBlock - rec);
        items += n == layout::kRecordsPerBlock
                     ? (size == layout::kLongRecord ? block_items<layout::kLongRecord>(r.bufNext)
                                                    : block_items<layout::kShortRecord>(r.bufNext))
                     : record_items(r.bufNext, n, size);
        r.bufNext += n * size;
        r.bufLeft -= n * size;
        rec += n;
      } else {
        if (xbgetc(r) & layout::kFlagExtension) ++items;
        xbskip_n(r, size - 1);
        ++rec;
      }
    }
    for (; items > 0; --items) skip_extension_item(r);
  }
}

// The column records: widths of columns 0 to 768 (records above 768 have no
// place; the others get the default width) and the sum of label lengths.
int32_t read_column_records(FcsProc *p) {
  XbReader &r = p->reader;
  int32_t sum = 0;
  for (int32_t i = 0; i <= p->colCount; ++i) {
    uint8_t width = layout::clamp_width(xbgetc(r));
    if (i < kColumnWidths) p->colWidth[i] = width;
    xbskip(r);
    int16_t length = get_int(r);
    if (i == 0) p->colLabelLength0 = length;
    sum += length;
    xbskip_n(r, layout::kColRecSize - 4);
  }
  int32_t first = p->colCount < 0 ? 0 : int32_t{p->colCount} + 1;
  for (int32_t i = first; i < kColumnWidths; ++i) p->colWidth[i] = p->defaultWidth;
  return sum;
}

// The row records: the sum of their label lengths.
int32_t read_row_records(FcsProc *p) {
  XbReader &r = p->reader;
  int32_t sum = 0;
  for (int32_t i = 0; i <= p->rowCount; ++i) {
    xbskip_n(r, layout::kLabelLengthAt);
    sum += get_int(r);
    xbskip_n(r, layout::kRowRecSize - 4);
  }
  return sum;
}

}  // namespace

int32_t FinishInit(FcsProc *p) {
  XbReader &r = p->reader;
  p->colLabelLength0 = 0;

  // Column records and their label texts.
  int32_t labelSum = read_column_records(p);
  if (!framing_ok(r, layout::kLabelTexts)) return -1;
  p->colTextPos = xbtell(r);
  (void)xbseek(r, labelSum, kSeekRelative);

  // Row records and their label texts.
  if (!framing_ok(r, layout::kRowRecords)) return -1;
  p->rowRecPos = xbtell(r);
  labelSum = read_row_records(p);
  if (!framing_ok(r, layout::kLabelTexts)) return -1;
  p->rowTextPos = xbtell(r);
  (void)xbseek(r, labelSum, kSeekRelative);

  // Column sections and the position table.
  p->blocksPerColumn = static_cast<int16_t>((int32_t{p->lastRow} - 1) / 16 + 1);
  TableWriter table{p};
  FillCursor fill{0, p->blocksPerColumn};  // column 0 receives no entries
  p->loadedPage = 0;
  int16_t blocksCounted = 0;
  while (blocksCounted < p->blockCount) {
    if (!framing_ok(r, layout::kColumnSection)) return -1;
    int16_t column = get_int(r);
    if (column > layout::kMaxSectionColumn || column <= fill.column) return -1;
    int16_t blockTotal = get_int(r);
    while (fill.column < column) complete_column(table, fill, p->blocksPerColumn);
    read_blocks(p, table, fill, blockTotal);
    blocksCounted = static_cast<int16_t>(blocksCounted + blockTotal);
  }
  while (fill.column <= p->lastCol) complete_column(table, fill, p->blocksPerColumn);

  // Text directory: where it and the pool begin, and record 0's cell.
  if (p->textCount < 1) {
    p->textRecPos = kNoOffset;
    p->textPoolPos = kNoOffset;
    p->firstTextRow = 0;
    p->firstTextCol = 0;
  } else {
    if (!framing_ok(r, layout::kTextDirectory)) return -1;
    p->textRecPos = xbtell(r);
    p->firstTextCol = get_int(r);
    p->firstTextRow = get_int(r);
    xbskip_n(r, layout::kTextRecSize - 4);
    xbskip_n(r, (int32_t{p->textCount} - 1) * int32_t{layout::kTextRecSize});
    if (!framing_ok(r, layout::kTextPool)) return -1;
    p->textPoolPos = xbtell(r);
  }

  // Cursors: text cursor on record 0, label cursors at no position.
  p->save.textIndex = 0;
  p->save.textPos = p->textPoolPos;
  p->save.textRow = p->firstTextRow;
  p->save.textCol = p->firstTextCol;
  p->colLabelIndex = 0;
  p->colLabelPos = 0;
  p->save.rowLabelIndex = 0;
  p->save.rowLabelPos = 0;

  table.finish();  // loadedPage names this last page
  (void)xbseek(r, static_cast<int32_t>(p->rowRecPos), kSeekSet);
  r.readSize = kReadScan;
  return 0;
}

}  // namespace fcs
