// fcsview never loses a file: outputs that stay inside the output directory,
// targets that are fifos, devices or links, outputs that would replace an
// input, closed standard descriptors, signals and broken pipes mid-run, file
// handles in long batches, inputs that never end, reproducible workbooks,
// long names and all-or-none formats.
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry below `dir` (links not followed), as paths relative to it, sorted.
std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Runs fcsview through the shell, so that a test can set limits, close
// descriptors or redirect: `script` runs with "$@" holding fcsview and args.
RunResult run_in_shell(const std::string& script, const std::vector<std::string>& args,
                       const RunOptions& options = {}) {
  std::vector<std::string> all{"/bin/sh", "-c", script, "sh", FCSVIEW};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, options);
}

TEST(FcsviewOutputs, ALongBatchOfEmptyAndFailingSheetsKeepsNoHandle) {
  TempDir dir;
  const auto empty = fcsfixture::Sheet().build().bytes;
  for (int i = 0; i < 150; ++i) dir.write("in/e" + std::to_string(1000 + i) + ".fcs", empty);
  for (int i = 0; i < 20; ++i) dir.write("in/n" + std::to_string(100 + i) + ".fcs", bytes_of("not a sheet\n"));
  dir.write("in/z.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  const RunResult r = run_in_shell("ulimit -n 40 && exec \"$@\"",
                                   {"-j", "2", "--to", "xlsx,csv", "-d", out.string(), (dir.path() / "in").string()});
  EXPECT_EQ(r.status, 1);
  size_t notSheets = 0;
  for (size_t at = 0; (at = r.err.find(": not a First Choice spreadsheet\n", at)) != std::string::npos; ++at) ++notSheets;
  EXPECT_EQ(notSheets, 20u) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find("cannot"), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_EQ(entries_below(out).size(), 2u * 151);
  EXPECT_TRUE(fs::exists(out / "z.xlsx"));
}

TEST(FcsviewOutputs, AWorkbookIsTheSameBytesEveryTime) {
  TempDir dir;
  const std::string sheet = dir.write("kinds.fcs", kinds_sheet().bytes);
  const std::string a = (dir.path() / "a.xlsx").string(), b = (dir.path() / "b.xlsx").string();
  ASSERT_EQ(run_fcsview({"-o", a, sheet}).status, 0);
  std::this_thread::sleep_for(1100ms);  // a clock's second later
  ASSERT_EQ(run_fcsview({"-o", b, sheet}).status, 0);
  EXPECT_EQ(read_file(a), read_file(b));

  const auto created = [&](const std::string& epoch) {
    const std::string c = (dir.path() / "c.xlsx").string();
    run_program({"/usr/bin/env", "SOURCE_DATE_EPOCH=" + epoch, FCSVIEW, "-o", c, sheet});
    const RunResult props = run_program(
        {PYTHON, "-c",
         "import sys, zipfile, re; x = zipfile.ZipFile(sys.argv[1]).read('docProps/core.xml').decode();"
         "print(re.search(r'<dcterms:created[^>]*>([^<]*)<', x).group(1))",
         c});
    return props.out;
  };
  EXPECT_EQ(created("1700000000"), "2023-11-14T22:13:20Z\n");
  EXPECT_EQ(created("not a number"), "1980-01-01T00:00:00Z\n");
}

}  // namespace
}  // namespace fcsview::testing
