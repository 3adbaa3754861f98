// Throughput of the filter through the reference host: cells per second for
// a whole-sheet read, the cost of stopping after every cell, and the index
// build of a sheet whose header declares far more than the file holds.
#include <benchmark/benchmark.h>
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>

#include <cstdio>

#include "linked_filter.h"

namespace {

// Counts what arrives; answers stop at the end, or after every cell.
class CountingReceiver : public fcshost::Receiver {
 public:
  explicit CountingReceiver(bool stopEveryCell = false) : stopEveryCell_(stopEveryCell) {}
  void data_cell(const VwDataCellRecord&) override { ++cells; }
  void text_cell(const VwTextCellRecord&, const char*, size_t, bool) override { ++cells; }
  bool on_break(int code) override { return code == BreakEnd || stopEveryCell_; }
  int64_t cells = 0;

 private:
  bool stopEveryCell_;
};

// A sheet of `rows` x `cols` body cells: numbers, with a text in every
// seventh cell, labelled rows and columns.
std::vector<uint8_t> make_sheet(int rows, int cols) {
  fcsfixture::Sheet sheet;
  for (int c = 1; c <= cols; ++c) sheet.columnLabel(c, {"Col", std::to_string(c)});
  for (int r = 1; r <= rows; ++r) {
    sheet.rowLabel(r, {"Row", std::to_string(r)});
    for (int c = 1; c <= cols; ++c) {
      if ((r * cols + c) % 7 == 0) {
        sheet.text(r, c, "text of row " + std::to_string(r));
      } else {
        sheet.number(r, c, r * 1.5 + c);
      }
    }
  }
  return sheet.build().bytes;
}

void read_whole(benchmark::State& state, const std::vector<uint8_t>& bytes, bool stopEveryCell) {
  auto filter = fcstest::linked_filter();
  int64_t cells = 0;
  for (auto _ : state) {
    auto file = fcshost::BlockFile::from_memory(bytes);
    CountingReceiver receiver(stopEveryCell);
    fcshost::Stream stream(filter, *file, receiver);
    stream.open();
    stream.section();
    while (!stream.at_end()) stream.read();
    cells += receiver.cells;
  }
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
  state.counters["file_kB"] = static_cast<double>(bytes.size()) / 1024.0;
}

void BM_ReadSheet(benchmark::State& state) {
  static const auto bytes =
      make_sheet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  read_whole(state, bytes, false);
}
BENCHMARK(BM_ReadSheet)->Args({2000, 20})->Unit(benchmark::kMillisecond);

void BM_ReadSheetStopEveryCell(benchmark::State& state) {
  static const auto bytes = make_sheet(2000, 20);
  read_whole(state, bytes, true);
}
BENCHMARK(BM_ReadSheetStopEveryCell)->Unit(benchmark::kMillisecond);

// A 514-byte-or-so file whose header declares 32767 x 32767 cells: the index
// build appends 67 million empty entries and hands the host a million pages.
void BM_IndexBuildOfHugeDeclaredExtent(benchmark::State& state) {
  fcsfixture::File f = fcsfixture::Sheet().file();
  f.header.extentCol = 32767;
  f.header.extentRow = 32767;
  const auto bytes = f.build().bytes;
  auto filter = fcstest::linked_filter();
  size_t pages = 0, distinct = 0;
  for (auto _ : state) {
    auto file = fcshost::BlockFile::from_memory(bytes);
    CountingReceiver receiver;
    fcshost::Stream stream(filter, *file, receiver);
    stream.open();
    stream.section();
    pages = stream.pages().size();
    distinct = stream.pages().distinct();
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["distinct_pages"] = static_cast<double>(distinct);
}
BENCHMARK(BM_IndexBuildOfHugeDeclaredExtent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
