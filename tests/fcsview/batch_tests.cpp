// fcsview on many files: conversion into an output directory, files that
// fail among good ones, outputs that cannot be written, --identify, the
// magic(5) entry and the bundled samples.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

// Every file below `dir`, as paths relative to it, sorted.
std::vector<std::string> files_below(const fs::path& dir) {
  // `dir` must exist, since the iterator throws otherwise. Hidden files are listed too, so a
  // leftover temporary file would show up in a comparison; directories are not.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no defined order, and the tests compare with lists in sorted order.
  std::sort(names.begin(), names.end());
  return names;
}

// A sheet whose CSV is some 20 kB.
fcsfixture::Image big_sheet() {
  // 2000 numbers, from 1001.25 in the first cell to 400105 in the last, so that the output runs
  // well past the 4096-byte limit set in the test of failed writes.
  fcsfixture::Sheet s;
  for (int16_t row = 1; row <= 400; ++row)
    for (int16_t col = 1; col <= 5; ++col) s.number(row, col, row * 1000.25 + col);
  return s.build();
}

TEST(FcsviewBatch, ConvertsADirectoryInParallelAndNamesTheFileSkipped) {
  TempDir dir;
  dir.write("in/a.fcs", kinds_sheet().bytes);
  dir.write("in/sub/b.fcs", fcsfixture::Sheet().number(1, 1, 2.5).build().bytes);
  dir.write("in/notes.txt", bytes_of("not a sheet at all\n"));
  // A valid sheet under a hidden name: it gets no output, no message and no place in the counts
  // below.
  dir.write("in/.hidden.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";

  // The summary counts inputs, not outputs: two sheets in two formats make four files but "2
  // converted".
  const RunResult r = run_fcsview(
      {"-j", "2", "--to", "csv,xlsx", "-d", out.string(), (dir.path() / "in").string()});
  EXPECT_EQ(r.status, 0) << "a folder may hold other files";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fcsview: " + (dir.path() / "in/notes.txt").string() +
                       ": skipped: not a First Choice spreadsheet\n"
                       "fcsview: 2 converted, 0 damaged, 0 failed, 1 skipped\n");
  EXPECT_EQ(files_below(out),
            (std::vector<std::string>{"a.csv", "a.xlsx", "sub/b.csv", "sub/b.xlsx"}));
  // Row 0 and column 0 are empty, so the number at row 1, column 1 comes out as the second field
  // of the second line.
  EXPECT_EQ(read_file((out / "sub/b.csv").string()), ",\n,2.5\n");
}

TEST(FcsviewBatch, JobsZeroConvertsOneFileAProcessor) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"})
    dir.write(std::string("in/") + name + ".fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  // How many processes run depends on the machine, so what is checked is the result: 0 is accepted
  // and each input is converted once.
  const RunResult r =
      run_fcsview({"-j", "0", "--to", "csv", "-d", out.string(), (dir.path() / "in").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "fcsview: 3 converted, 0 damaged, 0 failed, 0 skipped\n");
  EXPECT_EQ(files_below(out), (std::vector<std::string>{"a.csv", "b.csv", "c.csv"}));
}

TEST(FcsviewBatch, AFileThatCannotBeReadIsReportedAndTheOthersGoOn) {
  TempDir dir;
  const std::string good = dir.write("good.fcs", kinds_sheet().bytes);
  const std::string missing = (dir.path() / "missing.fcs").string();
  const fs::path out = dir.path() / "out";
  // The missing file comes first, so the good one is converted only if the run goes on after a
  // failure.
  const RunResult r = run_fcsview({"--to", "json", "-d", out.string(), missing, good});
  EXPECT_EQ(r.status, 1);
  // A failed input is named twice, once with the reason and once in the list of failures ahead of
  // the summary.
  EXPECT_EQ(r.err, "fcsview: " + missing +
                       ": cannot open: No such file or directory\n"
                       "fcsview: failed: " +
                       missing + "\nfcsview: 1 converted, 0 damaged, 1 failed, 0 skipped\n");
  EXPECT_EQ(files_below(out), std::vector<std::string>{"good.json"});
}

TEST(FcsviewBatch, OutputsThatCannotBeWrittenLeaveNothingBehind) {
  TempDir dir;
  const std::string sheet = dir.write("big.fcs", big_sheet().bytes);
  const std::string notADir = dir.write("plain-file", bytes_of("x"));
  const fs::path out = dir.path() / "out";
  // Made beforehand because fs::is_empty throws on a path that does not exist, and a failing run
  // might not create it.
  fs::create_directory(out);

  const RunResult intoFile = run_fcsview({"--to", "csv", "-d", notADir, sheet});
  EXPECT_EQ(intoFile.status, 1);
  EXPECT_NE(intoFile.err.find("cannot create the output directory " + notADir), std::string::npos)
      << intoFile.err;

  // Here the plain file stands in the middle of the path, so the directory below it cannot be made
  // either.
  const RunResult below = run_fcsview({"--to", "csv", "-d", notADir + "/sub", sheet});
  EXPECT_EQ(below.status, 1);
  EXPECT_NE(below.err.find("cannot create the output directory"), std::string::npos) << below.err;

  // Writes fail with EFBIG past 4 kB: neither the output nor its temporary
  // file may remain. (The workbook library adds lines of its own.)
  for (const char* format : {"csv", "xlsx", "json"}) {
    const RunResult full =
        run_fcsview({"--to", format, "-d", out.string(), sheet}, with_file_size_limit(4096));
    EXPECT_EQ(full.status, 1) << format;
    EXPECT_NE(full.err.find("big.fcs: cannot write"), std::string::npos) << full.err;
    // The first and the last occurrence are the same one, so there is a single message. A lone
    // input given as an argument therefore gets no summary after its failure.
    EXPECT_EQ(full.err.find("fcsview:"), full.err.rfind("fcsview:")) << "one message: " << full.err;
    // is_empty also sees hidden files, so a temporary file left under any name fails the test.
    EXPECT_TRUE(fs::is_empty(out)) << format;
  }
  // The same limit with a named output file instead of a directory.
  const RunResult single =
      run_fcsview({"-o", (out / "big.csv").string(), sheet}, with_file_size_limit(4096));
  EXPECT_EQ(single.status, 1);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(FcsviewBatch, AnOutputThatCannotBeMadeCountsAsFailedNotSkipped) {
  // Skipped means not a sheet, or an output another input writes: an
  // output that is a directory, or a name too long, is a failure.
  TempDir dir;
  const std::string a = dir.write("in/a.fcs", kinds_sheet().bytes);
  // The input's name is 251 + 4 = 255 bytes, which common file systems still accept. With ".json"
  // the output's name would be 256 bytes, one too many.
  const std::string b = dir.write("in/" + std::string(251, 'b') + ".fcs", kinds_sheet().bytes);
  const std::string c = dir.write("in/c.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  // A directory already stands where the output of a.fcs would go.
  fs::create_directories(out / "a.json");
  const RunResult r = run_fcsview({"--to", "json", "-d", out.string(), a, b, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("fcsview: 1 converted, 0 damaged, 2 failed, 0 skipped\n")) << r.err;
  // The directory a.json is still there, but files_below lists regular files only.
  EXPECT_EQ(files_below(out), std::vector<std::string>{"c.json"});
}

TEST(FcsviewBatch, ABrokenLinkInAWalkFailsTheRunThoughEverySheetConverts) {
  TempDir dir;
  dir.write("in/a.fcs", kinds_sheet().bytes);
  // The target is relative to the link's own folder, and nothing of that name exists there. The
  // message repeats the target as it is written in the link.
  fs::create_symlink("gone.fcs", dir.path() / "in/broken.fcs");
  const std::string in = (dir.path() / "in").string(), out = (dir.path() / "out").string();
  const RunResult r = run_fcsview({"--to", "csv", "-d", out, in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fcsview: " + in +
                       "/broken.fcs: the link leads to nothing (gone.fcs)\n"
                       "fcsview: 1 converted, 0 damaged, 1 failed, 0 skipped\n");
  EXPECT_EQ(files_below(out), std::vector<std::string>{"a.csv"});
  const RunResult identify = run_fcsview({"--identify", in});
  // Identifying also ends with 1 because of the link, although the sheet beside it is still
  // described.
  EXPECT_EQ(identify.status, 1) << identify.out;
  EXPECT_NE(identify.out.find("a.fcs: First Choice (Spreadsheet)"), std::string::npos);
}

TEST(FcsviewBatch, IncludeAndExcludeChooseTheFilesOfAWalk) {
  TempDir dir;
  // The names differ in depth and in the case of the extension: "*.SS" takes in/sub/old/c.SS at
  // any depth but not in/e.ss.
  for (const char* name : {"in/A.SS", "in/sub/b.SS", "in/sub/old/c.SS", "in/old/d.SS", "in/e.ss"})
    dir.write(name, kinds_sheet().bytes);
  dir.write("in/notes.txt", bytes_of("not a sheet\n"));
  fs::create_symlink("gone.txt", dir.path() / "in/gone.lnk");
  const std::string in = (dir.path() / "in").string(), out = (dir.path() / "out").string();
  const struct {
    std::vector<std::string> options;
    int status;
    std::vector<std::string> outputs;
  } cases[] = {
      // Every file: the one that is not a sheet is skipped, the broken link fails the run.
      {{}, 1, {"A.csv", "e.csv", "old/d.csv", "sub/b.csv", "sub/old/c.csv"}},
      // Only what is taken is looked at: the link is none of it.
      {{"--include", "*.SS"}, 0, {"A.csv", "old/d.csv", "sub/b.csv", "sub/old/c.csv"}},
      {{"--include", "*.SS", "--include", "*.ss", "--exclude", "old"},
       0,
       {"A.csv", "e.csv", "sub/b.csv"}},
      {{"--include", "sub/*.SS"}, 0, {"sub/b.csv"}},  // a * does not cross a /
      {{"--exclude", "sub/old", "--exclude", "*.lnk"},
       0,
       {"A.csv", "e.csv", "old/d.csv", "sub/b.csv"}},
      {{"--include", "*.xyz"}, 1, {}},
  };
  for (const auto& c : cases) {
    // Outputs of the case before would otherwise be listed as outputs of this one.
    fs::remove_all(out);
    std::vector<std::string> args{"--to", "csv", "-d", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    const RunResult r = run_fcsview(args);
    const std::string what = ::testing::PrintToString(c.options);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    // A run that selects no files may leave no output directory, and files_below would throw on a
    // missing one.
    EXPECT_EQ(fs::exists(out) ? files_below(out) : std::vector<std::string>{}, c.outputs) << what;
    if (c.outputs.empty()) {
      // The message stands alone, without a summary, because no batch was started.
      EXPECT_EQ(r.err, "fcsview: " + in + ": --include and --exclude leave no files in it\n");
    }
  }
  // A file named is converted whatever the patterns; named, what is not a
  // sheet fails the run.
  const RunResult named =
      run_fcsview({"--to", "csv", "-d", out, "--include", "*.SS", in + "/notes.txt", in + "/e.ss"});
  // Neither name matches "*.SS". The sheet e.ss is converted all the same, and notes.txt counts as
  // failed where a walk would have counted it as skipped.
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "fcsview: " + in + "/notes.txt: not a First Choice spreadsheet\n" +
                           "fcsview: failed: " + in + "/notes.txt\n" +
                           "fcsview: 1 converted, 0 damaged, 1 failed, 0 skipped\n");
  // An empty pattern is an error of usage, status 2, and not a pattern that matches nothing.
  EXPECT_EQ(run_fcsview({"--to", "csv", "-d", out, "--include", "", in}).status, 2);
}

TEST(FcsviewBatch, AnOutputDirectoryInsideTheInputIsNotWalked) {
  // Run twice: the second run must not take the first one's outputs for
  // inputs (which would refuse to replace them).
  TempDir dir;
  dir.write("sheets/a.fcs", kinds_sheet().bytes);
  // The output directory does not exist in the first run and holds a.csv in the second, so both
  // states are covered.
  const fs::path in = dir.path() / "sheets", out = in / "csv";
  for (int run = 0; run < 2; ++run) {
    const RunResult r = run_fcsview({"--to", "csv", "-d", out.string(), in.string()});
    EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
    // The counts are exact on purpose: had the walk gone into csv/, its a.csv would have been
    // reported as skipped or failed.
    EXPECT_EQ(r.err, "fcsview: 1 converted, 0 damaged, 0 failed, 0 skipped\n") << "run " << run;
  }
  EXPECT_EQ(files_below(out), std::vector<std::string>{"a.csv"});
}

TEST(FcsviewBatch, NoInputIsLeftOutForItsOutputsName) {
  // A damaged BUDGET.BAK sorts first: the sound BUDGET.SS must not lose
  // its output to it.
  TempDir dir;
  dir.write("in/BUDGET.SS", kinds_sheet().bytes);
  // Cut at 700 bytes, the file keeps its 512-byte header and part of the next sector, so it is
  // still taken for a sheet, but a damaged one.
  dir.write("in/BUDGET.BAK", fcsfixture::Image(kinds_sheet()).cut(700).bytes);
  dir.write("in/BUDGET.OLD", kinds_sheet().bytes);
  const std::string in = (dir.path() / "in").string(), out = (dir.path() / "out").string();
  const RunResult r = run_fcsview({"--to", "csv", "-d", out, in});
  // Status 4 means that everything was converted but some input was damaged.
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(r.err.starts_with("fcsview: " + in + "/BUDGET.BAK, " + in + "/BUDGET.OLD and " + in +
                                "/BUDGET.SS would share the output " + out +
                                "/BUDGET.csv: each output keeps its input's extension "
                                "(BUDGET.BAK.csv, BUDGET.OLD.csv and BUDGET.SS.csv)\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("fcsview: 2 converted, 1 damaged, 0 failed, 0 skipped\n")) << r.err;
  // Three inputs make four files, because the damaged one also gets a rescue report, named after
  // its output.
  EXPECT_EQ(files_below(out), (std::vector<std::string>{"BUDGET.BAK.csv", "BUDGET.BAK.rescue.txt",
                                                        "BUDGET.OLD.csv", "BUDGET.SS.csv"}));
  // The two sound inputs have the same bytes, so their outputs must agree. Had the damaged file's
  // cells gone into either output, they would differ.
  EXPECT_EQ(read_file(out + "/BUDGET.SS.csv"), read_file(out + "/BUDGET.OLD.csv"));

  // One name from two folders: the later input fails, with a message.
  const std::string a = dir.write("x/same.fcs", kinds_sheet().bytes);
  const std::string b = dir.write("y/same.fcs", kinds_sheet().bytes);
  // Both inputs end in .fcs, so keeping the extension cannot tell their outputs apart as it did
  // above. The first one given wins.
  const RunResult clash = run_fcsview({"--to", "csv", "-d", out + "2", a, b});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find(b + ": its output"), std::string::npos) << clash.err;
  EXPECT_TRUE(clash.err.ends_with("1 converted, 0 damaged, 1 failed, 0 skipped\n")) << clash.err;
  EXPECT_EQ(files_below(out + "2"), std::vector<std::string>{"same.csv"});
}

TEST(FcsviewBatch, SlicesOfTheListAreDisjointWholeAndTheSameWhenRunAlone) {
  // 23 files in four folders, two of them of one output name.
  TempDir dir;
  // The number i picks the folder by i % 4, so s5.SS lies in f1. The stems differ, and only the
  // BUDGET pair added below shares an output name.
  for (int i = 0; i < 20; ++i)
    dir.write("in/f" + std::to_string(i % 4) + "/s" + std::to_string(i) + ".SS",
              fcsfixture::Sheet().number(1, 1, i).build().bytes);
  dir.write("in/f1/BUDGET.SS", kinds_sheet().bytes);
  dir.write("in/f1/BUDGET.BAK", kinds_sheet().bytes);
  dir.write("in/top.SS", kinds_sheet().bytes);
  const std::string in = (dir.path() / "in").string();
  // The names --check gives, one a line ("NAME: ok").
  const auto names = [&](std::vector<std::string> extra) {
    // The options go in front of the slice arguments, so a call with an empty list checks the
    // whole folder.
    extra.insert(extra.begin(), {"--check", in});
    const RunResult r = run_fcsview(extra);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      got.push_back(line.substr(0, line.find(": ")));
    return got;
  };
  const std::vector<std::string> all = names({});
  // Stops here if the list is wrong, since the slices below are measured against it: 20 numbered
  // files, the BUDGET pair and top.SS.
  ASSERT_EQ(all.size(), 23u);
  // One slice is the whole list, and 40 slices are more than there are files. With 23, two files
  // share a slice, so at least one other is empty; an empty slice must still end with status 0.
  for (const uint64_t n : {1, 2, 3, 7, 23, 40}) {
    std::vector<std::string> joined;
    for (uint64_t i = 1; i <= n; ++i) {
      const std::string slice = std::to_string(i) + "/" + std::to_string(n);
      const std::vector<std::string> part = names({"--slice", slice});
      // The same slice asked for again gives the same names in the same order, which lets separate
      // runs divide the work without talking to each other.
      EXPECT_EQ(names({"--slice", slice}), part) << slice;
      // A run knows only the files of its own slice. If the pair were split, each run would see
      // one BUDGET, find no clash and write BUDGET.csv, and the two would collide in a shared
      // output tree.
      const auto budgets = std::count_if(part.begin(), part.end(), [](const std::string& name) {
        return name.find("BUDGET") != std::string::npos;
      });
      EXPECT_TRUE(budgets == 0 || budgets == 2) << "one output name, one slice: " << slice;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    // Names come slice by slice, not in list order, so both sides are sorted. Duplicates stay in
    // the vectors and would make them differ.
    std::sort(joined.begin(), joined.end());
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(joined, sorted) << "slices of " << n;  // whole, and no name twice
  }

  // Converted in three slices into one tree: the tree of one run.
  const fs::path sliced = dir.path() / "sliced", whole = dir.path() / "whole";
  // Run out of order, to show that a slice does not depend on those before it having been run.
  for (const char* slice : {"2/3", "1/3", "3/3"})
    ASSERT_EQ(run_fcsview({"--slice", slice, "--to", "csv", "-d", sliced.string(), in}).status, 0);
  ASSERT_EQ(run_fcsview({"--to", "csv", "-d", whole.string(), in}).status, 0);
  EXPECT_EQ(files_below(sliced), files_below(whole));
  // The extension is kept just as in a single run, which shows that the slice saw both BUDGET
  // files.
  EXPECT_TRUE(fs::exists(sliced / "f1/BUDGET.SS.csv"));

  for (const char* bad : {"0/4", "5/4", "1/0", "4", "a/b", "1/", "/4", "-1/4", "1/4/2", "1 /4"}) {
    const RunResult r = run_fcsview({"--slice", bad, "--check", in});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(std::string("--slice ") + bad + ": expected I/N"), std::string::npos)
        << r.err;
  }
}

TEST(FcsviewBatch, IdentifySaysForEachFileWhetherItIsASheet) {
  TempDir dir;
  const std::string good = dir.write("good.fcs", kinds_sheet().bytes);
  auto wrong = kinds_sheet();
  wrong.poke(11, {'d'});  // the magic's last letter in lower case: the body is a sheet's
  const std::string bad = dir.write("bad.fcs", wrong.bytes);
  const std::string notes = dir.write("notes.txt", bytes_of("not a sheet\n"));
  const std::string missing = (dir.path() / "missing").string();

  const RunResult r = run_fcsview({"--identify", good, bad, notes, missing, "-"}, with_stdin(good));
  // The missing file sets the status: 1 takes precedence over the 4 that the damaged sheet alone
  // would give, as the last check shows.
  EXPECT_EQ(r.status, 1);
  const std::string facts = ": First Choice (Spreadsheet), version 7, columns 0-20, rows 0-40, " +
                            std::to_string(kinds_sheet().bytes.size()) + " bytes";
  // The answers follow the order of the arguments, and with --identify the failures are part of
  // standard output. The damaged file has the same facts as the good one because a single byte
  // differs.
  EXPECT_EQ(r.out, good + facts + "\n" + bad + facts +
                       ", damaged: the magic is 0C 4A 45 64, not 0C 4A 45 44\n" + notes +
                       ": not a First Choice spreadsheet\n" + missing +
                       ": cannot open: No such file or directory\n(standard input)" + facts + "\n");
  EXPECT_EQ(run_fcsview({"--identify", good}).status, 0);
  EXPECT_EQ(run_fcsview({"--identify", good, bad}).status, 4) << "a sheet, damaged";
}

TEST(FcsviewBatch, TheMagicEntryKnowsTheFormat) {
  if (!fs::exists("/usr/bin/file")) GTEST_SKIP() << "file(1) is not installed";
  TempDir dir;
  const std::string good = dir.write("good.fcs", kinds_sheet().bytes);
  auto framing = kinds_sheet();
  framing.poke(513, {0xFB});  // not the section mark
  const std::string bad = dir.write("bad.fcs", framing.bytes);
  // -m makes file(1) use this entry instead of the system's database, so the answer can come from
  // nowhere else; -b leaves out the file names.
  const RunResult r = run_program({"/usr/bin/file", "-b", "-m", MAGIC_FILE, good, bad});
  ASSERT_EQ(r.status, 0) << r.err;
  // The format and its version, in the words of --identify.
  const std::string identified = run_fcsview({"--identify", good}).out;
  // The 2 skips the ": " after the file name. What lies between there and ", columns" is the
  // format with its version.
  const size_t from = good.size() + 2, to = identified.find(", columns");
  ASSERT_NE(to, std::string::npos) << identified;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), identified.substr(from, to - from));
  // The exact words are checked as well, since the comparison above would still hold if both
  // programs changed together.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "First Choice (Spreadsheet), version 7");
  // The mark makes it a sheet, whatever its body: damaged, as --identify says.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "First Choice (Spreadsheet), version 7, damaged\n");

  // Beside the system's database, the entry adds the format and takes
  // nothing away.
  const std::string text = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
  const std::string pdf = dir.write("x.pdf", std::vector<uint8_t>(text.begin(), text.end()));
  // The colon joins two databases into one search list, the system's first.
  const RunResult both = run_program(
      {"/usr/bin/file", "-b", "-m", std::string("/usr/share/misc/magic:") + MAGIC_FILE, good, pdf});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out.substr(0, both.out.find('\n')), "First Choice (Spreadsheet), version 7");
  // The newline in front ties the match to the start of the second answer, the one for the PDF.
  EXPECT_NE(both.out.find("\nPDF document"), std::string::npos) << both.out;
}

TEST(FcsviewExamples, TheSamplesAreWhatTheirGeneratorMakes) {
  TempDir dir;
  const RunResult made = run_program({MAKE_EXAMPLES, dir.path().string()});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* name : {"budget.SS", "wide.fcs", "damaged.fcs"}) {
    // The generator must give the same bytes on each run, as the files are compared whole with the
    // stored samples.
    EXPECT_EQ(read_file((dir.path() / name).string()),
              read_file(std::string(EXAMPLES_DIR) + "/" + name))
        << name << " is stale: run examples/regenerate.sh";
  }
}

TEST(FcsviewExamples, TheBudgetShowsAsATable) {
  const RunResult r = run_fcsview({std::string(EXAMPLES_DIR) + "/budget.SS"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A sound sheet shown on standard output gives no messages, not even a summary.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Rent"), std::string::npos);
  EXPECT_NE(r.out.find("1995-01-03"), std::string::npos);
  EXPECT_NE(r.out.find("14:15:00"), std::string::npos);
  // The accented letters are expected as Unicode text, so the sheet's own character codes must
  // have been converted on the way.
  EXPECT_NE(r.out.find("Caf\u00E9 M\u00FCller"), std::string::npos);

  const RunResult damaged =
      run_fcsview({"--to", "csv", std::string(EXAMPLES_DIR) + "/damaged.fcs"});
  ASSERT_EQ(damaged.status, 4) << damaged.err;  // converted, with a warning
  // The row survives with its other cells in place, and the lost number shows as NaN instead of
  // being dropped or replaced by 0.
  EXPECT_NE(damaged.out.find("Telephone,23.5,NaN,"), std::string::npos) << damaged.out;
}

}  // namespace
}  // namespace fcsview::testing
