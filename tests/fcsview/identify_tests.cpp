// Identification for archive inventories: --identify in one line and as
// JSON records, and the magic(5) entry's MIME type and extensions.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

TEST(FcsviewIdentify, JsonRecordsCarryFormatVersionExtentAndSize) {
  TempDir dir;
  // Version 6 (12-byte records), counts beyond the extents: the greater of
  // each pair is the declared extent.
  const auto image = fcsfixture::Sheet().version(6).size(9, 3).extent(4, 2).number(1, 1, 5).build();
  const std::string old = dir.write("OLD.SS", image.bytes);
  const std::string notes = dir.write("notes.txt", {'h', 'i', '\n'});

  const RunResult r = run_fcsview({"--identify", "--json", old, notes});
  EXPECT_EQ(r.status, 1) << "one file is not a sheet";
  EXPECT_EQ(r.err, "");
  const size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(r.out.substr(0, nl)),
            (nlohmann::json{{"file", old},
                            {"accepted", true},
                            {"format", "First Choice (Spreadsheet)"},
                            {"version", 6},
                            {"lastColumn", 3},
                            {"lastRow", 9},
                            {"size", image.bytes.size()}}));
  EXPECT_EQ(
      nlohmann::json::parse(r.out.substr(nl + 1)),
      (nlohmann::json{
          {"file", notes}, {"accepted", false}, {"reason", "not a First Choice spreadsheet"}}));

  const RunResult line = run_fcsview({"--identify", old});
  EXPECT_EQ(line.out, old + ": First Choice (Spreadsheet), version 6, columns 0-3, rows 0-9, " +
                          std::to_string(image.bytes.size()) + " bytes\n");

  EXPECT_EQ(run_fcsview({"--json", old}).status, 2) << "--json is for --identify";
}

// A name with a line break or another control byte stays on its one line
// of --identify and of a message: escaped, with a backslash doubled so that
// no name reads as another. The JSON records keep the name itself.
TEST(FcsviewIdentify, NamesWithControlBytesAreShownEscaped) {
  TempDir dir;
  const auto image = fcsfixture::Sheet().number(1, 1, 5).build();
  const std::string sheet = dir.write("a\nb\\c.SS", image.bytes);
  const std::string notes = dir.write("n\r\t\x01\x7F.txt", {'h', 'i', '\n'});
  const std::string base = dir.path().string() + "/";

  const RunResult line = run_fcsview({"--identify", sheet, notes});
  EXPECT_EQ(line.status, 1);
  EXPECT_TRUE(line.out.starts_with(base + "a\\nb\\\\c.SS: First Choice (Spreadsheet), version "))
      << line.out;
  EXPECT_NE(line.out.find("\n" + base + "n\\r\\t\\x01\\x7F.txt: not a First Choice spreadsheet\n"),
            std::string::npos)
      << line.out;
  EXPECT_EQ(std::count(line.out.begin(), line.out.end(), '\n'), 2) << line.out;

  const RunResult message = run_fcsview({"--to", "csv", notes});
  EXPECT_EQ(message.err,
            "fcsview: " + base + "n\\r\\t\\x01\\x7F.txt: not a First Choice spreadsheet\n");

  const RunResult output = run_fcsview({"-o", base + "none/x\ny.csv", sheet});
  EXPECT_EQ(output.err, "fcsview: " + base + "a\\nb\\\\c.SS: cannot create " + base +
                            "none/x\\ny.csv: No such file or directory\n");

  const RunResult json = run_fcsview({"--identify", "--json", sheet});
  EXPECT_EQ(nlohmann::json::parse(json.out)["file"], sheet);
}

TEST(FcsviewIdentify, TheMagicEntryGivesTheMimeTypeAndExtensions) {
  if (!fs::exists("/usr/bin/file")) GTEST_SKIP() << "file(1) is not installed";
  TempDir dir;
  const std::string good = dir.write("good.SS", kinds_sheet().bytes);
  auto framing = kinds_sheet();
  framing.poke(513, {0xFB});  // the magic, but not the section mark
  const std::string bad = dir.write("bad.SS", framing.bytes);

  const auto file = [&](const char* option, const std::string& path) {
    const RunResult r = run_program({"/usr/bin/file", "-b", "-m", MAGIC_FILE, option, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(file("--mime-type", good), "application/x-first-choice-spreadsheet\n");
  EXPECT_EQ(file("--extension", good), "ss/fcs\n");
  EXPECT_NE(file("--mime-type", bad), "application/x-first-choice-spreadsheet\n");
  EXPECT_EQ(file("--mime-type", std::string(EXAMPLES_DIR) + "/budget.SS"),
            "application/x-first-choice-spreadsheet\n");
}

}  // namespace
}  // namespace fcsview::testing
