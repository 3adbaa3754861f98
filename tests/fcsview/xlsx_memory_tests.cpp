// The workbook writer when allocations are refused. Linked with the
// program's stand-ins for malloc and its kin (xlsx_malloc.cpp).
//
// Each workbook is written in a child whose address space is limited to
// what it holds already and a margin, for margins from none to enough: the
// allocation refused falls at every stage of the writing in turn, in the
// workbook library among them. The child must either write the workbook
// or fail with a message, never crash, and leave no temporary file.
#include "writers.h"
#include "xlsx_library.h"
#include "xlsx_memory.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

// The size of the address space in use, from /proc/self/status.
uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Writes 100 rows of a number, a date, a label and a text the library
// copies to escape its control character.
void write_workbook(const std::string& path) {
  const std::vector<Column> columns{
      {0, 10, "C0", {}}, {1, 10, "C1", {}}, {2, 10, "C2", {}}, {3, 12, "C3", {}}};
  OutputFile file(path, OutputFile::Kind::Binary);
  auto writer = make_xlsx_writer(file);
  SheetLayout layout;
  layout.source = "book.fcs";
  layout.columns = columns;
  layout.rows = Range{1, 100};
  writer->begin(layout);
  Cell number, date, label, text;
  number.type = CellType::Number;
  date.type = CellType::Date;
  date.value = 34701;
  label.type = text.type = CellType::Text;
  label.label = true;
  label.text = "Row";
  text.text = "tab\x01stop";
  for (int32_t row = 1; row <= 100; ++row) {
    number.value = row * 1.5;
    writer->row_begin(row);
    writer->cell(0, label);
    writer->cell(1, number);
    writer->cell(2, date);
    writer->cell(3, text);
    writer->row_end();
  }
  writer->end();
  file.commit();
}

struct Outcome {
  int status = -1;  // the child's exit status; 128 + N for signal N
  std::string message;
};

// Writes the workbook in a child with `margin` bytes of address space to
// spare.
Outcome write_in_child(const std::string& path, uint64_t margin) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);  // the library's own lines
    // The program maps the reserve with its first workbook, before memory
    // runs short.
    if (!library_memory::ready()) _exit(3);
    // And the library itself is loaded by then: mapping it takes more
    // address space than the margins leave.
    try {
      (void)xlsx_library::table();
    } catch (const std::exception&) {
      _exit(4);
    }
    const rlimit limit{address_space() + margin, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    int status = 0;
    try {
      write_workbook(path);
    } catch (const std::exception& e) {
      const std::string_view what = e.what();
      [[maybe_unused]] const ssize_t n = write(pipe_fds[1], what.data(), what.size());
      status = 1;
    }
    _exit(status);
  }
  close(pipe_fds[1]);
  Outcome outcome;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    outcome.message.append(chunk, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(XlsxWriterMemory, ARefusedAllocationFailsTheWorkbookAndNothingElse) {
  fcshost::testing::TempDir dir;
  int written = 0, refusedInTheLibrary = 0;
  constexpr uint64_t kStep = 8 << 10, kMost = 3 << 20;
  for (uint64_t margin = 0; margin <= kMost; margin += kStep) {
    const fs::path folder = dir.path() / std::to_string(margin);
    fs::create_directories(folder);
    const std::string path = (folder / "book.xlsx").string();
    const Outcome o = write_in_child(path, margin);
    ASSERT_TRUE(o.status == 0 || o.status == 1)
        << "margin " << margin << ": status " << o.status << " " << o.message;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
    EXPECT_EQ(left,
              o.status == 0 ? std::vector<std::string>{"book.xlsx"} : std::vector<std::string>{})
        << "margin " << margin << ": " << o.message;
    if (o.status == 0) ++written;
    if (o.message == "cannot write " + path + ": Cannot allocate memory") ++refusedInTheLibrary;
  }
  EXPECT_GT(written, 0) << "some margin is enough";
  EXPECT_GT(refusedInTheLibrary, 0) << "some refusal falls in the library";
}

}  // namespace
}  // namespace fcsview
