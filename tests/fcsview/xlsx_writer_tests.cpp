// The workbook writer in this process: every descriptor it opens is closed
// again, whether the workbook is written, has no cell, or fails to close.
#include "writers.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

std::string read_file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(XlsxWriter, KeepsNoDescriptorOpen) {
  const std::vector<Column> columns{{0, 10, "C0", {}}, {1, 10, "C1", {}}};
  Cell number;
  number.type = CellType::Number;
  number.value = 2.5;
  struct Case {
    const char* name;
    bool cells;
    enum { Closes, CloseFails, Abandoned } end;  // CloseFails: no byte more can be written by then
  };
  for (const Case& c : {Case{"cells", true, Case::Closes}, Case{"no cell", false, Case::Closes},
                        Case{"close fails", true, Case::CloseFails},
                        Case{"no cell, close fails", false, Case::CloseFails},
                        Case{"abandoned", true, Case::Abandoned}}) {
    const size_t before = open_descriptors();
    {
      fcshost::testing::TempDir dir;
      const fs::path folder = dir.path() / "out";
      fs::create_directories(folder);
      OutputFile file((folder / "book.xlsx").string(), OutputFile::Kind::Binary);
      auto writer = make_xlsx_writer(file);
      SheetLayout layout;
      layout.source = "book.fcs";
      layout.columns = columns;
      layout.rows = c.cells ? Range{1, 1} : Range{0, -1};
      writer->begin(layout);
      if (c.cells) {
        writer->row_begin(1);
        writer->cell(0, number);
        writer->cell(1, number);
        writer->row_end();
      }
      if (c.end == Case::CloseFails) {
        // No byte more may be written: the workbook's close fails.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
        EXPECT_THROW(writer->end(), std::runtime_error) << c.name;
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
      } else if (c.end == Case::Closes) {
        EXPECT_NO_THROW(writer->end()) << c.name;
        EXPECT_NO_THROW(file.commit()) << c.name;
        EXPECT_TRUE(fs::exists(folder / "book.xlsx")) << c.name;
      }
    }
    EXPECT_EQ(open_descriptors(), before) << c.name;
  }
}

bool mapped(const std::string& library) {
  return read_file_text("/proc/self/maps").find(library) != std::string::npos;
}

// What the process had mapped before any test ran (the tests may share one
// process, as under valgrind).
const bool xlsxAtStart = mapped("libxlsxwriter");
const bool cryptoAtStart = mapped("libcrypto");

// The XLSX library (and zlib, minizip, libcrypto behind it) is loaded only
// when a workbook starts, so that other formats start without them; its
// gmtime calls bind to the program's own (see xlsx_writer.cpp).
TEST(XlsxWriter, TheLibraryIsLoadedByTheFirstWorkbook) {
  EXPECT_FALSE(xlsxAtStart) << "loaded at start-up";
  EXPECT_FALSE(cryptoAtStart);
  fcshost::testing::TempDir dir;
  OutputFile file((dir.path() / "book.xlsx").string(), OutputFile::Kind::Binary);
  auto writer = make_xlsx_writer(file);
  const std::vector<Column> columns{{0, 10, "C0", {}}};
  SheetLayout layout;
  layout.source = "book.fcs";
  layout.columns = columns;
  layout.rows = Range{0, -1};
  writer->begin(layout);
  EXPECT_TRUE(mapped("libxlsxwriter"));
  EXPECT_NO_THROW(writer->end());
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "gmtime"), reinterpret_cast<void*>(&gmtime))
      << "the program's gmtime is the one the library finds first";
}

// A workbook for a stream is held in $TMPDIR; when that cannot be made, the
// stream already opened is closed again.
TEST(OutputFile, AFailedStartKeepsNoDescriptor) {
  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved ? saved : "";
  setenv("TMPDIR", "/nonexistent/fcsview-test", 1);
  const size_t before = open_descriptors();
  EXPECT_THROW(OutputFile("/dev/null", OutputFile::Kind::Binary), std::runtime_error);
  EXPECT_EQ(open_descriptors(), before);
  if (saved)
    setenv("TMPDIR", old.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// On a signal the temporary name is removed while the workbook may still be
// unwritten; the library opening its output afterwards must not make the
// file anew, or it outlives the run.
// (Where the file system has no unnamed files.)
TEST(OutputFile, ALibraryWritingAfterTheNameWasRemovedMakesNoFile) {
  fcshost::testing::TempDir dir;
  OutputFile::use_unnamed_files(false);
  OutputFile file((dir.path() / "book.xlsx").string(), OutputFile::Kind::Binary);
  OutputFile::use_unnamed_files(true);
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(dir.path())) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  fs::remove(made[0]);  // as the signal thread does
  std::FILE* late = std::fopen(file.library_path().c_str(), "wb");
  ASSERT_NE(late, nullptr);
  std::fputs("PK", late);
  std::fclose(late);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace fcsview
