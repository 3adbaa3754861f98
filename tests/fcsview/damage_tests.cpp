// fcsview on damaged inputs: a sheet cut at every offset, the warning and
// exit status 4, --strict, the warnings of the JSON output, batches, and
// clean sheets that must never warn.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

// The path returned is also the name fcsview prints in its messages, so the tests build their
// expected lines from the very string they pass on the command line.
std::string examples(const char* name) { return std::string(EXAMPLES_DIR) + "/" + name; }

// The sentence of a rescued input: converted from the rebuilt sheet.
constexpr std::string_view kRescued =
    ": converted from the sheet rebuilt of the file's sound parts; ";

// Gives a complete stderr line, prefix and newline included, so that ends_with can match it as the
// last line of a run. The size is the length of the file as stored, not that of the uncut sheet: a
// budget cut to 1000 bytes gives "(1000 bytes)". The words come from the filter's own read, so
// they show under --no-rescue and not after a rescue.
std::string cut_warning(const std::string& name, size_t size) {
  return "fcsview: warning: " + name + ": the sheet continues past the end of the file (" +
         std::to_string(size) + " bytes); cells from there on are empty\n";
}

// Labels, numbers, a date, a time and texts in 14-byte records.
fcsfixture::Image small_sheet() {
  // Cells are given as row, column, value. The last argument of a number decides how it prints:
  // with 0x08 the value 34701 comes out as 1995-01-03, and with 0x80 the value 0.5, half a day,
  // comes out as 12:00:00. The tests below quote fault texts for this sheet cut at byte 700, cell
  // count included, so a change to a cell here can change those texts too.
  return fcsfixture::Sheet()
      .version(7)
      .columnLabel(1, {"Jan", "1995"})
      .rowLabel(1, {"Rent"})
      .number(1, 1, 850)
      .number(2, 1, 34701, 0, 0, 0x08)
      .number(3, 2, 0.5, 0, 0, 0x80)
      .text(2, 2, "a note")
      .text(4, 1, "the last text")
      .build();
}

// A file that ends early: before the format mark it is no sheet; with the
// mark but no first section it is refused as cut short; from the first
// section on it converts with a warning and status 4; whole, without one.
TEST(FcsviewDamage, ASheetCutAtEveryOffset) {
  TempDir dir;
  const fcsfixture::Image whole = small_sheet();
  const std::string path = (dir.path() / "t.fcs").string();
  // The bound includes the full size, so the last round tests the undamaged sheet. Each round cuts
  // a fresh copy and saves it under the same path, which leaves the original at full length for
  // the comparisons below.
  for (size_t size = 0; size <= whole.bytes.size(); ++size) {
    SCOPED_TRACE(size);
    fcsfixture::Image(whole).cut(size).save(path);
    const RunResult r = run_fcsview({"--to", "csv", path});
    // --check foretells what the conversion comes to.
    EXPECT_EQ(run_fcsview({"--check", path}).status, r.status);
    // The branches go from small to large, each relying on the ones before it: 11 bytes are no
    // spreadsheet, 12 to 513 are a sheet that ends too early, and 514 is the first size that
    // converts.
    if (size == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "fcsview: " + path + ": empty\n");
    } else if (size < 12) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "fcsview: " + path + ": not a First Choice spreadsheet\n");
    } else if (size < 514) {
      // The first section's framing starts at byte 512, so at 513 bytes no more than one byte of
      // it is there. With nothing to rescue, this is a failure with status 1 and not damage with
      // status 4.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "fcsview: " + path + ": the file ends after " + std::to_string(size) +
                           " bytes, before the sheet begins\n");
    } else if (size < whole.bytes.size()) {
      EXPECT_EQ(r.status, 4);
      // Searched for and not compared whole, because the fault named in the message varies with
      // the place of the cut.
      EXPECT_NE(r.err.find(path + std::string(kRescued)), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("past the end of the file"), std::string::npos)
          << "the rebuilt sheet is whole";
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // The first field of a line is the row label, so rows without one begin with a comma. The
      // two label parts are joined by a space, and row 3 has a value in column 2 only, which puts
      // two commas before its time.
      EXPECT_EQ(r.out, ",Jan 1995,\nRent,850,\n,1995-01-03,a note\n,,12:00:00\n,the last text,\n");
    }
  }
}

// --no-rescue: the checker's faults, then what the filter's read met.
TEST(FcsviewDamage, TheCutBudgetAndTheDamagedExampleWarn) {
  TempDir dir;
  const std::string bytes = read_file(examples("budget.SS"));
  // The sizes run from the smallest that still converts to one byte short of whole. Each must stay
  // within the length of budget.SS, since the iterator range below is built without a check.
  for (size_t size : {size_t{514}, size_t{1000}, size_t{1810}, bytes.size() - 1}) {
    SCOPED_TRACE(size);
    const std::string path =
        dir.write("t.fcs", {bytes.begin(), bytes.begin() + static_cast<long>(size)});
    const RunResult r = run_fcsview({"--no-rescue", "--to", "csv", path});
    EXPECT_EQ(r.status, 4);
    // The order is part of the test: the checker's faults come first and the filter's complaint
    // about the end of the file comes last.
    EXPECT_TRUE(r.err.starts_with("fcsview: warning: " + path + ": ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(cut_warning(path, size))) << r.err;
    EXPECT_NE(r.err.find("; those cells may be shown empty or wrong\n"), std::string::npos)
        << r.err;
  }
  const RunResult damaged = run_fcsview({"--no-rescue", "--to", "csv", examples("damaged.fcs")});
  EXPECT_EQ(damaged.status, 4);
  EXPECT_TRUE(damaged.err.ends_with(
      cut_warning(examples("damaged.fcs"), read_file(examples("damaged.fcs")).size())));
  EXPECT_NE(damaged.out.find("Telephone,23.5,NaN,"), std::string::npos)
      << "what could be read is written";
}

// Every format of the well-formed sheets: no warning, status 0.
TEST(FcsviewDamage, CleanSheetsNeverWarn) {
  TempDir dir;
  const std::vector<std::string> sheets = {examples("budget.SS"), examples("wide.fcs"),
                                           dir.write("kinds.fcs", kinds_sheet().bytes),
                                           dir.write("small.fcs", small_sheet().bytes)};
  // Outputs in the -d directory are named by the input's stem and the format, as in budget.json
  // for budget.SS. The four stems differ, so each sheet has outputs of its own.
  std::vector<std::string> args = {"--to", "table,csv,tsv,json,xlsx,html,trace", "-d",
                                   (dir.path() / "out").string()};
  args.insert(args.end(), sheets.begin(), sheets.end());
  const RunResult r = run_fcsview(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "fcsview: 4 converted, 0 damaged, 0 failed, 0 skipped\n")
      << "no warning, only the summary";
  const nlohmann::json j =
      nlohmann::json::parse(read_file((dir.path() / "out/budget.json").string()));
  EXPECT_EQ(j["warnings"], nlohmann::json::array());
}

TEST(FcsviewDamage, JsonCarriesTheWarnings) {
  TempDir dir;
  const std::string path = dir.write("t.fcs", fcsfixture::Image(small_sheet()).cut(700).bytes);
  const RunResult r = run_fcsview({"--no-rescue", "--to", "json", path});
  EXPECT_EQ(r.status, 4);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // The test must stop here if the count is wrong, because the lines below index both entries.
  ASSERT_EQ(j["warnings"].size(), 2u) << j["warnings"];
  EXPECT_EQ(j["warnings"][0],
            "column section of C1 at byte 700: the file ends at byte 700, inside block 0; "
            "18 cells whose place is lost cannot be located; "
            "those cells may be shown empty or wrong");
  EXPECT_EQ(j["warnings"][1],
            "the sheet continues past the end of the file (700 bytes); "
            "cells from there on are empty");
  EXPECT_TRUE(j.contains("rows"));
  // Rescued: the fault, then what the rebuilt sheet leaves out.
  const nlohmann::json rescued =
      nlohmann::json::parse(run_fcsview({"--to", "json", path}).out)["warnings"];
  ASSERT_EQ(rescued.size(), 2u) << rescued;
  EXPECT_TRUE(
      rescued[0].get<std::string>().ends_with("; those cells are left out of the rescued sheet"));
  // The parentheses repeat the part, offset and cause of the fault, so this entry can be read
  // without the one before it.
  EXPECT_EQ(rescued[1],
            "converted from the sheet rebuilt of the file's sound parts; 18 cells whose place "
            "is lost left out (column section of C1 at byte 700: "
            "the file ends at byte 700, inside block 0)");
}

// --strict makes damage a failure: status 1, the reason, and no output.
TEST(FcsviewDamage, StrictLeavesNoOutput) {
  TempDir dir;
  const std::string cut = dir.write("cut.fcs", fcsfixture::Image(small_sheet()).cut(700).bytes);
  const std::string good = dir.write("good.fcs", small_sheet().bytes);
  // The fault is worded as in the warnings, but the line has no "warning: " and closes with the
  // strict clause. Its newline lets the batch check below append the summary directly.
  const std::string failure = "fcsview: " + cut +
                              ": column section of C1 at byte 700: the file ends at byte 700, "
                              "inside block 0; 18 cells whose place is lost cannot be located; "
                              "nothing written (--strict)\n";

  const std::string single = (dir.path() / "cut.csv").string();
  const RunResult r = run_fcsview({"--strict", "-o", single, cut});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failure);
  EXPECT_FALSE(fs::exists(single));

  for (const char* format : {"csv", "trace"}) {
    const RunResult toStdout = run_fcsview({"--strict", "--to", format, cut});
    EXPECT_EQ(toStdout.status, 1) << format;
    EXPECT_EQ(toStdout.out, "") << format << ": found before anything is written";
  }

  const fs::path out = dir.path() / "out";
  // The cut sheet is named first and good.csv must still appear, so one failed input does not stop
  // the rest. Under --strict it counts as failed and not as damaged.
  const RunResult batch =
      run_fcsview({"--strict", "--to", "csv,json,trace", "-d", out.string(), cut, good});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, failure + "fcsview: failed: " + cut +
                           "\nfcsview: 1 converted, 0 damaged, 1 failed, 0 skipped\n");
  EXPECT_FALSE(fs::exists(out / "cut.csv"));
  EXPECT_FALSE(fs::exists(out / "cut.json"));
  EXPECT_FALSE(fs::exists(out / "cut.trace"));
  EXPECT_TRUE(fs::exists(out / "good.csv"));
}

// In a batch: 4 when an input is damaged and none failed; a failure wins.
// A damaged input is one line there, its first fault, and the rest in
// NAME.rescue.txt; -q keeps failures and the summary alone.
TEST(FcsviewDamage, BatchStatusCountsDamageApartFromFailure) {
  TempDir dir;
  const std::string cut = dir.write("cut.fcs", fcsfixture::Image(small_sheet()).cut(700).bytes);
  const std::string good = dir.write("good.fcs", small_sheet().bytes);
  // Two bytes and not none, since an empty file gets a different message, "empty".
  const std::string bad = dir.write("bad.fcs", {'n', 'o'});
  const fs::path out = dir.path() / "out";

  const RunResult damaged = run_fcsview({"-j", "2", "--to", "csv", "-d", out.string(), good, cut});
  EXPECT_EQ(damaged.status, 4);
  EXPECT_TRUE(damaged.err.ends_with("fcsview: 1 converted, 1 damaged, 0 failed, 0 skipped\n"));
  const std::string fault =
      "column section of C1 at byte 700: the file ends at byte 700, inside block 0; 18 cells "
      "whose place is lost cannot be located; those cells are left out of the rescued sheet";
  // The cut sheet has two warnings, the fault and the rescue sentence. The first is printed and
  // the other is counted, hence "1 more".
  EXPECT_EQ(damaged.err, "fcsview: warning: " + cut + ": " + fault + " (1 more in " +
                             (out / "cut.rescue.txt").string() +
                             ")\nfcsview: 1 converted, 1 damaged, 0 failed, 0 skipped\n");
  // The left-out cells appear twice: once in the opening summary, and again because both warnings
  // are listed in full under "The damage found:". Dropping two characters of kRescued removes its
  // leading colon and space, as the sentence starts a line here.
  EXPECT_EQ(read_file((out / "cut.rescue.txt").string()),
            cut +
                ": converted from the sheet rebuilt of its sound parts\n"
                "18 cells whose place is lost left out "
                "(column section of C1 at byte 700: the file ends at byte 700, inside block 0)\n"
                "The damage found:\n" +
                fault + "\n" + std::string(kRescued).substr(2) +
                "18 cells whose place is lost left out "
                "(column section of C1 at byte 700: the file ends at byte 700, inside block 0)\n");
  EXPECT_FALSE(fs::exists(out / "good.rescue.txt"));
  EXPECT_TRUE(fs::exists(out / "cut.csv")) << "written with what could be read";
  EXPECT_TRUE(fs::exists(out / "good.csv"));

  // The directory still holds the first run's outputs, and both sheets must convert over them.
  const RunResult failed = run_fcsview({"--to", "csv", "-d", out.string(), good, cut, bad});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find(cut + ": " + fault), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find(bad + ": not a First Choice spreadsheet"), std::string::npos)
      << failed.err;
  const RunResult quiet = run_fcsview({"-q", "--to", "csv", "-d", out.string(), good, cut, bad});
  EXPECT_EQ(quiet.status, 1);
  // With -q the cut sheet is no longer named, yet the summary still counts it as damaged.
  EXPECT_EQ(quiet.err, "fcsview: " + bad + ": not a First Choice spreadsheet\nfcsview: failed: " +
                           bad + "\nfcsview: 1 converted, 1 damaged, 1 failed, 0 skipped\n");
  EXPECT_TRUE(failed.err.ends_with("fcsview: 1 converted, 1 damaged, 1 failed, 0 skipped\n"))
      << failed.err;
}

TEST(FcsviewDamage, DamagedOkExitsZeroAndStillSaysAndRecordsTheDamage) {
  TempDir dir;
  const std::string cut = dir.write("cut.fcs", fcsfixture::Image(small_sheet()).cut(700).bytes);
  const std::string good = dir.write("good.fcs", small_sheet().bytes);
  const std::string bad = dir.write("bad.fcs", {'n', 'o'});
  const std::string out = (dir.path() / "out").string();
  const std::string report = (dir.path() / "r.jsonl").string();

  const RunResult r =
      run_fcsview({"--damaged-ok", "--report", report, "--to", "csv", "-d", out, good, cut});
  // The same two inputs give status 4 in the batch test above, where the option is not set.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("fcsview: warning: " + cut + ": column section of C1"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("fcsview: 1 converted, 1 damaged, 0 failed, 0 skipped\n"));
  EXPECT_NE(read_file(report).find("\"verdict\":\"rescued\""), std::string::npos);
  // --check predicts it; a failure is still one; --identify has no use for it.
  EXPECT_EQ(run_fcsview({"--damaged-ok", "--check", good, cut}).status, 0);
  // The option forgives the cut sheet but not the file that is no spreadsheet, so the status is 1.
  EXPECT_EQ(run_fcsview({"--damaged-ok", "--to", "csv", "-d", out, cut, bad}).status, 1);
  EXPECT_EQ(run_fcsview({"--damaged-ok", "--identify", cut}).status, 2);
}

}  // namespace
}  // namespace fcsview::testing
