// Identification for archive inventories: --identify in one line and as
// JSON records, the magic(5) entry's MIME type and extensions, and one
// verdict for each file whichever way it is asked.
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
                            {"size", image.bytes.size()},
                            {"damaged", false}}));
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
  framing.poke(513, {0xFB});  // the magic, but not the section mark: damaged
  const std::string bad = dir.write("bad.SS", framing.bytes);

  const auto file = [&](const char* option, const std::string& path) {
    const RunResult r = run_program({"/usr/bin/file", "-b", "-m", MAGIC_FILE, option, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(file("--mime-type", good), "application/x-first-choice-spreadsheet\n");
  EXPECT_EQ(file("--extension", good), "ss/fcs\n");
  EXPECT_EQ(file("--mime-type", bad), "application/x-first-choice-spreadsheet\n")
      << "a sheet whatever its body holds";
  EXPECT_EQ(file("--mime-type", std::string(EXAMPLES_DIR) + "/budget.SS"),
            "application/x-first-choice-spreadsheet\n");
}

// What is a sheet, damaged or not, is told alike by --identify, --check,
// the conversion and the magic entry; --check's status is the
// conversion's, file by file and for the batch, whose counts add up to it.
TEST(FcsviewIdentify, EveryWayOfAskingGivesOneVerdict) {
  TempDir dir;
  const std::vector<uint8_t> sheet = kinds_sheet().bytes;
  auto zeroed = kinds_sheet();
  zeroed.poke(512, std::vector<uint8_t>(512, 0));  // the first body sector lost
  auto noMark = kinds_sheet();
  noMark.poke(11, {'d'});  // the body proves the sheet
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool sheet;        // --identify, and the MIME type
    bool damaged;      // --identify
    const char* kind;  // --check --json
    int status;        // of the conversion, and of --check
  } cases[] = {
      {"BUDGET.SS", sheet, true, false, "ok", 0},
      {"ZEROED.SS", zeroed.bytes, true, true, "damaged", 4},
      {"NOMARK.SS", noMark.bytes, true, true, "damaged", 4},
      {"CUT.SS", fcsfixture::Image(kinds_sheet()).cut(100).bytes, true, true, "damaged", 1},
      {"EMPTY.SS", {}, false, false, "empty", 1},
      {"README.TXT", bytes_of("not a sheet\n"), false, false, "not-a-sheet", 1},
  };
  const bool haveFile = fs::exists("/usr/bin/file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string("tree/") + c.name, c.bytes);
    const RunResult id = run_fcsview({"--identify", "--json", path});
    const auto record = nlohmann::json::parse(id.out);
    EXPECT_EQ(record["accepted"], c.sheet);
    EXPECT_EQ(record.value("damaged", false), c.damaged);
    EXPECT_EQ(id.status, !c.sheet ? 1 : c.damaged ? 4 : 0);

    const RunResult check = run_fcsview({"--check", "--json", path});
    EXPECT_EQ(nlohmann::json::parse(check.out)["status"], c.kind);
    EXPECT_EQ(nlohmann::json::parse(check.out)["size"], c.bytes.size());
    const RunResult converted = run_fcsview({"--to", "csv", path});
    EXPECT_EQ(converted.status, c.status) << converted.err;
    EXPECT_EQ(check.status, c.status);

    if (haveFile && !c.bytes.empty()) {
      const RunResult mime =
          run_program({"/usr/bin/file", "-b", "--mime-type", "-m", MAGIC_FILE, path});
      EXPECT_EQ(mime.out == "application/x-first-choice-spreadsheet\n",
                c.sheet && c.name != std::string("NOMARK.SS"))
          << mime.out;
    }
  }
  const RunResult empty = run_fcsview({"--identify", (dir.path() / "tree/EMPTY.SS").string()});
  EXPECT_EQ(empty.out, (dir.path() / "tree/EMPTY.SS").string() + ": empty\n");

  // The walk: what is no sheet is skipped, in both; a broken link fails both.
  fs::create_symlink("gone.SS", dir.path() / "tree/LINK.SS");
  const std::string tree = (dir.path() / "tree").string();
  const RunResult check = run_fcsview({"--check", tree});
  const RunResult batch = run_fcsview({"--to", "csv", "-d", (dir.path() / "out").string(), tree});
  const std::string summary = "1 converted, 2 damaged, 2 failed, 2 skipped\n";
  EXPECT_TRUE(batch.err.ends_with("fcsview: " + summary)) << batch.err;
  EXPECT_TRUE(check.err.ends_with("fcsview: 1 ok, 2 damaged, 2 failed, 2 skipped\n")) << check.err;
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(check.status, 1);
}

}  // namespace
}  // namespace fcsview::testing
