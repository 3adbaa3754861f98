/*
 * Runs a filter over bytes in memory and gathers the cells it reports as strings keyed by row and
 * column. The filter's callbacks carry no position, so Collector counts the breaks between cells
 * and derives the place from that count and the number of columns. The column records must
 * therefore all arrive before the first cell.
 */
#include "sheet_cells.h"

#include <cstdio>
#include <cstring>

namespace fcstest {
namespace {

class Collector : public fcshost::Receiver {
 public:
  Collector(SheetCells& out, uint64_t maxCells) : out_(out), max_(maxCells) {}

  void column_info(const VwColumnInfoRecord&) override { ++out_.lastCol; }
  void data_cell(const VwDataCellRecord& rec) override {
    // Leaves no entry, though the break after it still moves the index on.
    if (rec.kind == VW_CELL_EMPTY) return;
    char buf[96];
    std::snprintf(buf, sizeof buf, "d%u c%u f%u p%u v", unsigned{rec.kind},
                  unsigned{rec.displayClass}, unsigned{rec.displayFlags},
                  unsigned{rec.formatParam});
    std::string s = buf;
    // The raw bytes in hex let values compare exactly, NaN and -0.0 included.
    for (uint8_t b : rec.value) {
      std::snprintf(buf, sizeof buf, "%02x", unsigned{b});
      s += buf;
    }
    out_.cells[here()] = std::move(s);
  }
  void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool) override {
    std::string& s = out_.cells[here()];
    s = "t" + std::to_string(rec.labelMark) + ":";
    s.append(chars, len);
  }
  void more_text(const char* chars, size_t len, bool) override {
    // Lands in the cell text_cell began, since only a break moves the index.
    out_.cells[here()].append(chars, len);
  }
  bool on_break(int code) override {
    if (code == BreakEnd) return true;
    ++index_;
    if (index_ >= max_) {
      out_.stopped = true;
      return true;
    }
    return false;
  }

 private:
  std::pair<int32_t, int32_t> here() const {
    // With 4 columns, index 6 is row 1, column 2, both from 0.
    const uint64_t cols = static_cast<uint64_t>(out_.lastCol) + 1;
    return {static_cast<int32_t>(index_ / cols), static_cast<int32_t>(index_ % cols)};
  }
  SheetCells& out_;
  uint64_t max_;
  uint64_t index_ = 0;
};

}  // namespace

SheetCells read_cells(const std::shared_ptr<fcshost::Filter>& filter,
                      const std::vector<uint8_t>& bytes, uint64_t maxCells) {
  SheetCells out;
  auto file = fcshost::BlockFile::from_memory(bytes, "sheet.fcs");
  Collector collector(out, maxCells);
  {
    fcshost::Stream stream(filter, *file, collector);
    if (stream.open() == 0) {
      out.accepted = true;
      stream.section();
      while (!stream.at_end() && !out.stopped) stream.read();
    }
    // Read while the stream still exists, and also when open() refused the bytes.
    out.damage = stream.damage();
  }
  return out;
}

}  // namespace fcstest
