// Prints the texts and numbers of a sheet, with the installed host library alone.
#include <fcshost/host.h>
#include <cstring>
#include <iostream>

struct Print : fcshost::Receiver {
  void data_cell(const VwDataCellRecord& cell) override {
    double v;
    std::memcpy(&v, cell.value, sizeof v);
    if (cell.kind == VW_CELL_NUMBER) std::cout << v << '\n';
  }
  void text_cell(const VwTextCellRecord&, const char* s, size_t n, bool) override {
    std::cout.write(s, n) << '\n';
  }
};
int main(int argc, char** argv) {
  auto filter = fcshost::Filter::load(fcshost::Filter::default_library_path());
  auto file = fcshost::BlockFile::open_path(argc > 1 ? argv[1] : "");
  Print print;
  return file && fcshost::read_sheet(filter, *file, print) ? 0 : 1;
}
