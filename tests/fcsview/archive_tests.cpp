// Feeding fcsview from other tools: --files-from (lines, or NUL-separated
// names with -0, from a file or standard input) and the summary that ends a
// batch; the sheets inside a disk image (--scan).
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

class FcsviewArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    one_ = dir_.write("archive/1994/ONE.SS", fcsfixture::Sheet().number(1, 1, 1).build().bytes);
    two_ =
        dir_.write("archive/1995/two words.SS", fcsfixture::Sheet().number(1, 1, 2).build().bytes);
    notes_ = dir_.write("archive/README", bytes_of("not a sheet\n"));
    missing_ = (dir_.path() / "archive/gone.SS").string();
    outDir_ = (dir_.path() / "out").string();
    archive_ = (dir_.path() / "archive").string();
  }
  // The files below the output directory, as paths relative to it.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    if (fs::exists(outDir_))
      for (const auto& e : fs::recursive_directory_iterator(outDir_))
        if (e.is_regular_file()) names.push_back(e.path().lexically_relative(outDir_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::string one_, two_, notes_, missing_, outDir_, archive_;
};

TEST_F(FcsviewArchive, NamesComeFromAListOrStandardInputAndTheBatchEndsWithASummary) {
  const std::string summary = "fcsview: 2 converted, 0 damaged, 2 failed, 0 skipped\n";
  const std::string lines =
      one_ + "\n\n" + two_ + "\n" + notes_ + "\n" + missing_;  // no newline at the end
  const std::string list = dir_.write("list.txt", bytes_of(lines));
  const std::string nul =
      dir_.write("list.nul", bytes_of(one_ + '\0' + two_ + '\0' + notes_ + '\0' + missing_ + '\0'));

  const std::vector<std::vector<std::string>> ways = {
      {"--files-from", list},
      {"--files-from", "-", "-0"},  // as find -print0 | fcsview --files-from - -0
      {"--null", "--files-from", nul, "-j", "3"},
  };
  for (const auto& way : ways) {
    fs::remove_all(outDir_);
    std::vector<std::string> args{"--to", "csv", "-d", outDir_, "--base", archive_};
    args.insert(args.end(), way.begin(), way.end());
    const RunResult r = run_fcsview(args, with_stdin(nul));
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(way);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(notes_ + ": not a First Choice spreadsheet\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(missing_ + ": cannot open"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(summary)) << r.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"1994/ONE.csv", "1995/two words.csv"}))
        << ::testing::PrintToString(way);
  }

  // Listed names join those given; an output two of them would share fails
  // the later one (their extensions do not part them).
  dir_.write("again/ONE.SS", fcsfixture::Sheet().number(1, 1, 9).build().bytes);
  const std::string short_list = dir_.write("short.txt", bytes_of("ONE.SS\n"));
  const RunResult clash = run_fcsview({"--to", "csv", "-d", outDir_, one_, "--files-from",
                                       short_list, "--base", (dir_.path() / "again").string()});
  EXPECT_EQ(clash.status, 1);
  EXPECT_TRUE(clash.err.ends_with("fcsview: 1 converted, 0 damaged, 1 failed, 0 skipped\n"))
      << clash.err;

  // --identify takes the list too, and a clean batch says so.
  const RunResult identify = run_fcsview({"--identify", "--files-from", "-"},
                                         with_stdin(dir_.write("ok.txt", bytes_of(one_ + "\n"))));
  EXPECT_EQ(identify.status, 0) << identify.err;
  EXPECT_TRUE(identify.out.starts_with(one_ + ": First Choice (Spreadsheet), version 6"))
      << identify.out;
  const RunResult clean = run_fcsview({"--to", "json", "-d", outDir_, one_, two_});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "fcsview: 2 converted, 0 damaged, 0 failed, 0 skipped\n");
}

TEST_F(FcsviewArchive, ListedNamesKeepTheirPathsBelowTheOutputDirectory) {
  // As tar -T and rsync --files-from do: two BUDGET.SS of different folders
  // are two outputs.
  const auto sheet = fcsfixture::Sheet().number(1, 1, 3).build().bytes;
  dir_.write("x/BUDGET.SS", sheet);
  dir_.write("y/BUDGET.SS", sheet);
  const std::string root = dir_.path().string(), rootBelow = root.substr(1);  // without the "/"
  const struct {
    std::string list, base, cwd;  // cwd: the folder the run starts in
    std::vector<std::string> outputs;
  } cases[] = {
      {"x/BUDGET.SS\ny/BUDGET.SS\n", "", root, {"x/BUDGET.csv", "y/BUDGET.csv"}},
      {"./1994/../1994/ONE.SS\n../y/BUDGET.SS\n",
       "",
       archive_,
       {"1994/ONE.csv", "y/BUDGET.csv"}},  // "." and ".." are left out
      {"1994/ONE.SS\n1995\n", archive_, root, {"1994/ONE.csv", "1995/two words.csv"}},
      {one_ + "\n" + two_ + "\n", archive_, root, {"1994/ONE.csv", "1995/two words.csv"}},
      // An absolute name outside the base, or without one, keeps its whole path.
      {one_ + "\n" + two_ + "\n",
       archive_ + "/1994",
       root,
       {"ONE.csv", rootBelow + "/archive/1995/two words.csv"}},
      {one_ + "\n", "", root, {rootBelow + "/archive/1994/ONE.csv"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(outDir_);
    const std::string list = dir_.write("list.txt", bytes_of(c.list));
    std::vector<std::string> args{"/bin/sh",      "-c",    "cd \"$0\" && exec \"$@\"",
                                  c.cwd,          FCSVIEW, "--to",
                                  "csv",          "-d",    outDir_,
                                  "--files-from", list};
    if (!c.base.empty()) args.insert(args.end(), {"--base", c.base});
    const RunResult r = run_program(args);
    EXPECT_EQ(r.status, 0) << c.list << r.err;
    EXPECT_TRUE(r.err.ends_with(" converted, 0 damaged, 0 failed, 0 skipped\n")) << r.err;
    EXPECT_EQ(outputs(), c.outputs) << c.list << " --base " << c.base;
  }
}

TEST_F(FcsviewArchive, ListErrors) {
  const std::string list = dir_.write("list.txt", bytes_of(one_ + "\n"));
  const std::string empty = dir_.write("empty.txt", {});
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-0", one_}, 2},                // -0 without --files-from
      {{"--files-from", "-", "-"}, 2},  // standard input twice
      {{"--files-from", (dir_.path() / "no-list").string()}, 1},
      {{"--files-from", empty}, 1},
      {{"--files-from", dir_.path().string()}, 1},  // a directory: cannot be read
      {{"--files-from", list, one_}, 2},            // two inputs and no -d
      {{"--base", dir_.path().string(), one_}, 2},  // --base without --files-from
      {{"--files-from", list, "--base", missing_}, 1},
      {{"--files-from", list, "--base", one_}, 1},  // not a directory
  };
  for (const auto& c : cases) {
    const RunResult r = run_fcsview(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.err, "") << ::testing::PrintToString(c.args);
    EXPECT_TRUE(r.err.starts_with("fcsview: ")) << r.err;
  }
  // One listed name into a directory is still a batch, with its summary.
  const RunResult slice = run_fcsview({"--to", "csv", "-d", outDir_, "--files-from", list});
  EXPECT_EQ(slice.status, 0) << slice.err;
  EXPECT_EQ(slice.err, "fcsview: 1 converted, 0 damaged, 0 failed, 0 skipped\n");

  // A single listed name converts to standard output, like a single argument.
  const RunResult single = run_fcsview({"--to", "csv", "--files-from", list});
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out, ",\n,1\n");
}

// A 1.44 MB floppy image: three sheets at sector boundaries among other
// files' bytes, one damaged (a body sector lost), one whose header was cut
// off with the cluster before it.
TEST(FcsviewScan, FindsEverySheetOfAFloppyImage) {
  TempDir dir;
  std::vector<uint8_t> image(1474560);
  std::mt19937 gen(7);
  for (uint8_t& b : image) b = static_cast<uint8_t>(gen());
  const std::string text = "Dear Sir, in reply to your letter of the 3rd of January... ";
  for (size_t at = 600000; at + text.size() < 700000; at += text.size())
    std::copy(text.begin(), text.end(), image.begin() + static_cast<long>(at));
  const auto place = [&](const std::vector<uint8_t>& bytes, size_t at) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
  };
  const std::vector<uint8_t> whole = kinds_sheet().bytes;
  auto damaged = kinds_sheet();
  damaged.poke(1024, std::vector<uint8_t>(512, 0));
  const std::vector<uint8_t> body(whole.begin() + 512, whole.end());
  place(whole, 40 * 512);
  place(damaged.bytes, 300 * 512);
  place(body, 2000 * 512);
  const std::string floppy = dir.write("floppy.img", image);
  const std::string sheet = dir.write("whole.SS", whole);

  const RunResult check = run_fcsview({"--scan", "--check", floppy});
  EXPECT_EQ(check.status, 4) << check.err;
  const std::vector<std::string> lines = {
      floppy + "@20480: ok",
      floppy + "@153600: damaged: ", floppy + "@1024000: damaged: header at byte 8: the magic"};
  size_t at = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(check.out.compare(at, line.size(), line), 0)
        << line << " in:\n                                                              "
        << check.out;
    at = check.out.find('\n', at) + 1;
  }
  EXPECT_EQ(at, check.out.size()) << check.out;
  EXPECT_EQ(check.err, "fcsview: 1 ok, 2 damaged, 0 failed, 0 skipped\n");

  const std::string out = (dir.path() / "out").string();
  const RunResult converted = run_fcsview({"--scan", "--to", "csv", "-d", out, floppy});
  EXPECT_EQ(converted.status, 4);
  EXPECT_TRUE(converted.err.ends_with("fcsview: 1 converted, 2 damaged, 0 failed, 0 skipped\n"))
      << converted.err;
  const std::string expected = run_fcsview({"--to", "csv", sheet}).out;
  EXPECT_EQ(read_file(out + "/floppy@20480.csv"), expected);
  EXPECT_TRUE(fs::exists(out + "/floppy@153600.rescue.txt"));
  EXPECT_TRUE(fs::exists(out + "/floppy@1024000.csv"));

  // Without --scan, the image is no sheet, and says where one begins.
  const RunResult plain = run_fcsview({"--to", "csv", floppy});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "fcsview: " + floppy +
                           ": not a First Choice spreadsheet; a sheet begins at byte 20480; "
                           "--scan reads it\n");
  EXPECT_EQ(run_fcsview({"--check", floppy}).status, 1) << "as the conversion";
}

TEST(FcsviewScan, ASecondSheetBehindTheFirstIsSaid) {
  TempDir dir;
  std::vector<uint8_t> two = kinds_sheet().bytes;
  const size_t first = two.size();
  two.insert(two.end(), two.begin(), two.end());
  const std::string joined = dir.write("joined.SS", two);
  const RunResult r = run_fcsview({"--to", "csv", joined});
  EXPECT_EQ(r.status, 0) << "the first sheet is whole";
  EXPECT_EQ(r.err, "fcsview: " + joined + ": another sheet begins at byte " +
                       std::to_string(first) + "; --scan reads it\n");
  const RunResult listed = run_fcsview({"--scan", "--identify", joined});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find(joined + "@" + std::to_string(first) + ": First Choice"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(run_fcsview({"--scan", "-", "--check"}).status, 2)
      << "standard input cannot be searched";
}

}  // namespace
}  // namespace fcsview::testing
