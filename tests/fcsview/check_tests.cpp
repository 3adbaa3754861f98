// fcsview and the checker: --check's lines, JSON records and exit status,
// rescuing by default and --no-rescue, --to ss, and well-formed sheets that
// never warn and convert as the filter reads them.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

std::string examples(const char* name) { return std::string(EXAMPLES_DIR) + "/" + name; }

fcsfixture::Image small_sheet() {
  // Labels, numbers and texts over several columns, small enough that a cut at byte 700 falls
  // inside the section of column 1 and takes cells with it.
  return fcsfixture::Sheet()
      .version(7)
      .columnLabel(1, {"Jan", "1995"})
      .rowLabel(1, {"Rent"})
      .number(1, 1, 850)
      .number(2, 1, 34701, 0, 0, 0x08)
      .text(2, 2, "a note")
      .text(4, 1, "the last text")
      .build();
}

// One framing byte flipped: the filter's walk fails and gives empty cells.
std::string budget_516(TempDir& dir) {
  const std::string b = read_file(examples("budget.SS"));
  std::vector<uint8_t> bytes(b.begin(), b.end());
  // The byte was 0 and becomes 1, which the checker then reports as a label length of 1 for column
  // 0, a column that has no label text.
  bytes[516] ^= 1;
  return dir.write("BUDGET.SS", bytes);
}

TEST(FcsviewCheck, OneLineAFileAndTheExitStatus) {
  TempDir dir;
  const std::string budget = examples("budget.SS");
  const std::string budget_bytes = read_file(budget);
  const std::string flipped = budget_516(dir);
  const std::string cut = dir.write("cut.fcs", fcsfixture::Image(small_sheet()).cut(700).bytes);
  const std::string other = dir.write("notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
  const std::string missing = (dir.path() / "missing.SS").string();
  const std::string padded =
      dir.write("padded.fcs", fcsfixture::Image(small_sheet()).append({1, 2, 3}).bytes);
  struct Case {
    std::vector<std::string> files;
    int status;
    std::string firstLine;
  };
  const Case cases[] = {
      {{budget}, 0, budget + ": ok"},
      {{flipped},
       4,
       flipped + ": damaged: column records at byte 516: the label length of C0 is 1; the label "
                 "texts hold 0 bytes for it; the column label of C0 cannot be located; 1 fault, "
                 "1 cell affected"},
      {{cut},
       4,
       cut + ": damaged: column section of C1 at byte 700: the file ends at byte 700, inside "
             "block 0; 2 cells whose place is lost cannot be located; 1 fault, 2 cells "
             "affected"},
      {{other}, 1, other + ": not a First Choice spreadsheet"},
      {{missing}, 1, missing + ": cannot open: No such file or directory"},
      {{budget, cut}, 4, budget + ": ok"},
      {{cut, missing}, 1, cut + ": damaged: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const RunResult r = run_fcsview(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.starts_with(c.firstLine)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(c.files.size()));
  }
  const RunResult notes = run_fcsview({"--check", padded});
  EXPECT_EQ(notes.status, 0) << "bytes after the end are a note, not damage";
  EXPECT_TRUE(notes.out.starts_with(padded + ": ok (note: ")) << notes.out;

  // A file named that is no sheet fails the run and is counted so; one
  // found in a directory is skipped, as a conversion skips it.
  const RunResult batch = run_fcsview({"--check", "-j", "3", budget, cut, other, missing});
  // The summary names the files that failed, in name order.
  EXPECT_EQ(batch.err, "fcsview: failed: " + std::min(other, missing) + " and " +
                           std::max(other, missing) +
                           "\nfcsview: 1 ok, 1 damaged, 2 failed, 0 skipped\n");
  EXPECT_EQ(batch.status, 1);
  TempDir folder;
  folder.write("BUDGET.SS", std::vector<uint8_t>(budget_bytes.begin(), budget_bytes.end()));
  folder.write("README.TXT", {'n', 'o', 't', 'e', 's', '\n'});
  const RunResult walk = run_fcsview({"--check", folder.path().string()});
  EXPECT_EQ(walk.err, "fcsview: 1 ok, 0 damaged, 0 failed, 1 skipped\n");
  EXPECT_EQ(walk.status, 0);
}

TEST(FcsviewCheck, JsonRecordsCarryEveryFault) {
  TempDir dir;
  const std::string flipped = budget_516(dir);
  // Each file has one record on a line of its own, in the order of the arguments, so the lines can
  // be parsed one at a time.
  const RunResult r = run_fcsview({"--check", "--json", examples("budget.SS"), flipped});
  EXPECT_EQ(r.status, 4);
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  const nlohmann::json ok = nlohmann::json::parse(line);
  EXPECT_EQ(ok["status"], "ok");
  // A sound file has the key with an empty array, so a reader can loop over the faults without
  // testing for it.
  EXPECT_EQ(ok["faults"], nlohmann::json::array());
  std::getline(lines, line);
  const nlohmann::json bad = nlohmann::json::parse(line);
  EXPECT_EQ(bad["file"], flipped);
  EXPECT_EQ(bad["status"], "damaged");
  EXPECT_EQ(bad["cellsAffected"], 1);
  // The element is read next, and indexing past the end of a const array is undefined, so the test
  // must stop here if the count is wrong.
  ASSERT_EQ(bad["faults"].size(), 1u);
  const nlohmann::json& f = bad["faults"][0];
  EXPECT_EQ(f["kind"], "label-length");
  EXPECT_EQ(f["part"], "column records");
  EXPECT_EQ(f["offset"], 516);
  EXPECT_EQ(f["lost"]["count"], 1);
  // Row ranges include both ends: 0 to 0 is the single row 0, where column labels stand, and
  // agrees with the count of 1.
  EXPECT_EQ(f["lost"]["boxes"][0]["rows"], nlohmann::json({0, 0}));
}

// Rescued by default: the labels come back; --no-rescue: the filter's read
// of the damaged bytes (an empty sheet), warned of all the same.
TEST(FcsviewCheck, RescueByDefaultAndNoRescue) {
  TempDir dir;
  const std::string flipped = budget_516(dir);
  // The intact sheet's CSV is the measure for both reads of the damaged copy: the rescued one must
  // equal it, the raw one must not.
  const RunResult whole = run_fcsview({"--to", "csv", examples("budget.SS")});
  const RunResult rescued = run_fcsview({"--to", "csv", flipped});
  // The status is 4 even though the output turns out the same as that of the intact sheet: it
  // tells of the input, not of what was lost.
  EXPECT_EQ(rescued.status, 4);
  EXPECT_EQ(rescued.out, whole.out) << "column 0 has no label: nothing of it is lost";
  EXPECT_NE(rescued.err.find(flipped + ": converted from the sheet rebuilt of the file's sound "
                                       "parts; the column label of C0 left out"),
            std::string::npos)
      << rescued.err;

  const RunResult raw = run_fcsview({"--no-rescue", "--to", "csv", flipped});
  EXPECT_EQ(raw.status, 4);
  EXPECT_NE(raw.out, whole.out);
  EXPECT_EQ(raw.err, "fcsview: warning: " + flipped +
                         ": column records at byte 516: the label length of C0 is 1; the label "
                         "texts hold 0 bytes for it; the column label of C0 cannot be located; "
                         "those cells may be shown empty or wrong\n");

  // With --strict damage becomes a failure: status 1 instead of 4, and standard output stays
  // empty, so a pipe gets no partial sheet.
  const RunResult strict = run_fcsview({"--strict", "--to", "csv", flipped});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, "");
}

// --to ss (or -o NAME.SS): the rebuilt sheet passes the checker and
// converts; a well-formed file comes out unchanged.
TEST(FcsviewCheck, ToSsWritesTheRebuiltSheet) {
  TempDir dir;
  const std::string cut = dir.write("cut.fcs", fcsfixture::Image(small_sheet()).cut(700).bytes);
  const std::string fixed = (dir.path() / "FIXED.SS").string();
  // No --to is given: the name's ending chooses the format. The status is still 4, because the
  // input was damaged although the file written is well formed.
  const RunResult r = run_fcsview({"-o", fixed, cut});
  EXPECT_EQ(r.status, 4);
  // The whole line is compared, so a note after "ok" would fail the test as well.
  EXPECT_EQ(run_fcsview({"--check", fixed}).out, fixed + ": ok\n");
  const RunResult converted = run_fcsview({"--to", "csv", fixed});
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  // Going through the rebuilt file must give the same CSV as rescuing the cut one directly, so
  // both ways keep the same cells.
  EXPECT_EQ(converted.out, run_fcsview({"--to", "csv", cut}).out);

  const std::string same = (dir.path() / "same.ss").string();
  EXPECT_EQ(run_fcsview({"--to", "ss", "-o", same, examples("budget.SS")}).status, 0);
  EXPECT_EQ(read_file(same), read_file(examples("budget.SS")));
}

// Well-formed sheets: no warning, and the same bytes as the filter's read
// of them without the checker (--no-rescue reads what the filter reads).
TEST(FcsviewCheck, WellFormedSheetsNeverWarnAndConvertAsBefore) {
  TempDir dir;
  // The samples are joined by two sheets built here, so the comparison does not rest on the
  // bundled files alone.
  const std::vector<std::string> sheets = {examples("budget.SS"), examples("wide.fcs"),
                                           dir.write("kinds.fcs", kinds_sheet().bytes),
                                           dir.write("small.fcs", small_sheet().bytes)};
  for (const std::string& s : sheets) {
    SCOPED_TRACE(s);
    EXPECT_EQ(run_fcsview({"--check", s}).out, s + ": ok\n");
    for (const char* format : {"csv", "json", "trace"}) {
      // The two runs differ in whether the checker may step in. Equal output in all three formats
      // shows that it changes nothing in a sound sheet.
      const RunResult checked = run_fcsview({"--to", format, s});
      const RunResult plain = run_fcsview({"--no-rescue", "--to", format, s});
      EXPECT_EQ(checked.status, 0) << format;
      EXPECT_EQ(checked.err, "") << format;
      EXPECT_EQ(checked.out, plain.out) << format;
    }
  }
}

}  // namespace
}  // namespace fcsview::testing
