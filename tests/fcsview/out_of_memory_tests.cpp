// fcsview when allocations are refused: with fail_alloc.so preloaded,
// every Nth allocation from main on (or from the Kth on, again and again)
// fails, over a sweep of N and K that reaches every part of a run. Each
// run ends by its exit status, never by an abort, says why on standard
// error, and leaves every output complete or absent: for each output
// format, a batch with its rescue note and its report, --check --json, and
// the parsing of a long command line.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

struct Refusal {
  uint64_t every = 0;  // 0: none
  uint64_t after = 0;
};

// Runs fcsview with `args` in `dir` (the working directory given by a shell).
RunResult run_refused(const TempDir& dir, const std::vector<std::string>& args, Refusal r,
                      const std::string& countFile = {}) {
  std::vector<std::string> all{"/usr/bin/env", "LD_PRELOAD=" FAIL_ALLOC,
                               "FCS_FAIL_EVERY=" + std::to_string(r.every),
                               "FCS_FAIL_AFTER=" + std::to_string(r.after)};
  if (!countFile.empty()) all.push_back("FCS_ALLOC_COUNT=" + countFile);
  all.insert(all.end(),
             {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path().string(), FCSVIEW});
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all);
}

// What a run leaves in the folder `out`: each file and its bytes (a
// workbook, whose bytes hold the time it was made, as whether it ends as a
// zip archive does).
std::vector<std::pair<std::string, std::string>> left_in(const fs::path& out) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!fs::exists(out)) return files;
  for (const std::string& name : entries_below(out)) {
    if (fs::is_directory(out / name)) continue;
    std::string bytes = read_file((out / name).string());
    if (name.ends_with(".xlsx")) {
      const bool whole = bytes.size() >= 22 && bytes.compare(bytes.size() - 22, 4, "PK\5\6") == 0;
      bytes = whole ? "a whole zip archive" : "a broken zip archive";
    }
    files.emplace_back(name, std::move(bytes));
  }
  return files;
}

struct Case {
  const char* name;
  std::vector<std::string> args;  // run in the test's folder, writing into out/
  bool linesOut = false;          // its standard output is lines of its own (--check)
  bool reportOut = false;         // its standard output is a report (--report -)
};

// A case by its name: the test framework would otherwise print its bytes,
// padding and all, which memcheck rightly calls uninitialised.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FcsviewOutOfMemory : public ::testing::TestWithParam<Case> {};

TEST_P(FcsviewOutOfMemory, EndsTheOutputOrTheRunWithAMessageAndLeavesNothingHalfWritten) {
  const Case& c = GetParam();
  TempDir dir;
  dir.write("in/a.SS", kinds_sheet().bytes);
  dir.write("in/cut.SS", fcsfixture::Image(kinds_sheet()).cut(700).bytes);
  fcsfixture::Sheet wide;
  for (int16_t row = 1; row <= 40; ++row)
    for (int16_t col = 1; col <= 6; ++col) wide.number(row, col, row * 100.5 + col);
  dir.write("in/wide.SS", wide.build().bytes);
  fs::create_directories(dir.path() / "out");

  const std::string countFile = (dir.path() / "count").string();
  const RunResult clean = run_refused(dir, c.args, {}, countFile);
  ASSERT_LT(clean.status, 128) << clean.err;
  const auto expected = left_in(dir.path() / "out");
  const uint64_t total = std::stoull(read_file(countFile));
  ASSERT_GT(total, 100u);

  std::vector<Refusal> sweep;
  // The first refusal at every place (in steps), and from then on every
  // Nth: a run that meets one refusal after another.
  const uint64_t step = std::max<uint64_t>(1, total / 150);
  for (uint64_t n = 1; n <= total; n += step) sweep.push_back({n, 0});
  for (uint64_t k = 0; k < total; k += std::max<uint64_t>(1, total / 25))
    for (uint64_t n : {1, 2, 3, 7}) sweep.push_back({n, k});

  for (const Refusal& r : sweep) {
    fs::remove_all(dir.path() / "out");
    fs::create_directories(dir.path() / "out");
    const RunResult run = run_refused(dir, c.args, r);
    const std::string what =
        "every " + std::to_string(r.every) + " after " + std::to_string(r.after) + ": " + run.err;
    ASSERT_LT(run.status, 128) << what;
    if (run.status != clean.status) {
      EXPECT_NE(run.err.find("fcsview: "), std::string::npos) << what;
      // Said by fcsview, or by the system of a library it could not load.
      EXPECT_TRUE(run.err.find("out of memory") != std::string::npos ||
                  run.err.find("Cannot allocate memory") != std::string::npos ||
                  run.err.find("cannot load") != std::string::npos ||
                  run.err.find("cannot start more threads") != std::string::npos)
          << what;
    }
    // Each output as the clean run wrote it, or not there.
    for (const auto& [name, bytes] : left_in(dir.path() / "out")) {
      const auto it = std::find_if(expected.begin(), expected.end(),
                                   [&](const auto& e) { return e.first == name; });
      ASSERT_NE(it, expected.end()) << name << " is no output: " << what;
      EXPECT_EQ(bytes, it->second) << name << ": " << what;
    }
    if (c.linesOut) {
      // Each line one of the clean run's, in its order.
      size_t at = 0;
      for (size_t from = 0, end; (end = run.out.find('\n', from)) != std::string::npos;
           from = end + 1) {
        const std::string line = run.out.substr(from, end - from + 1);
        const size_t found = clean.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << ": " << what;
        at = found + line.size();
      }
      EXPECT_EQ(run.out.empty() || run.out.back() == '\n', true) << what;
    }
    if (c.reportOut) {
      // Whole records only, one a line, none for an input twice; their
      // times differ from the clean run's.
      size_t lines = 0;
      for (size_t from = 0, end; (end = run.out.find('\n', from)) != std::string::npos;
           from = end + 1, ++lines) {
        const std::string line = run.out.substr(from, end - from);
        EXPECT_TRUE(line.starts_with("{\"source\":\"in/") && line.ends_with("]}"))
            << line << ": " << what;
      }
      EXPECT_LE(lines, 3u) << what;
      EXPECT_TRUE(run.out.empty() || run.out.back() == '\n') << what;
    }
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* format : {"table", "csv", "tsv", "json", "xlsx", "html", "trace", "ss"})
    all.push_back({format, {"--to", format, "-o", std::string("out/x.") + format, "in/wide.SS"}});
  all.push_back(
      {"batch",
       {"-j", "2", "--to", "csv,json,xlsx", "-d", "out", "in/a.SS", "in/cut.SS", "in/wide.SS"}});
  all.push_back({"walk", {"--to", "csv", "-d", "out", "in"}});
  all.push_back({"report",
                 {"-j", "2", "--to", "csv", "-d", "out", "--report", "-", "in/a.SS", "in/cut.SS",
                  "in/wide.SS"},
                 false,
                 true});
  all.push_back({"check_json", {"--check", "--json", "in/a.SS", "in/cut.SS", "in/wide.SS"}, true});
  all.push_back({"check_walk", {"--check", "--json", "in"}, true});
  all.push_back(
      {"options",
       {"--rows",        "1-30",     "--columns",   "1-5",        "--charset",   "CP437",
        "--to",          "csv",      "--delimiter", ";",          "--bom",       "--crlf",
        "--date-format", "%d.%m.%Y", "--quote",     "nonnumeric", "--max-cells", "1000000",
        "--no-progress", "-o",       "out/x.csv",   "in/a.SS"}});
  all.push_back({"usage", {"--to", "csv", "--rows", "9-1", "in/a.SS"}});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Runs, FcsviewOutOfMemory, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fcsview::testing
