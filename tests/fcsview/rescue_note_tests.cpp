// The NAME.rescue.txt of a batch is one of its planned outputs: it never
// replaces an input, another input's output or a file fcsview did not
// write there; it then keeps its input's extension, and no input is
// skipped for it.
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

fcsfixture::Image damaged_sheet() { return fcsfixture::Image(kinds_sheet()).cut(700); }

TEST(FcsviewRescueNote, NeverReplacesAnInputAnotherOutputOrAForeignFile) {
  TempDir dir;
  const std::string damaged = dir.write("in/a.SS", damaged_sheet().bytes);
  const std::string out = (dir.path() / "out").string();

  // An input sheet where the note would go.
  const std::string input = dir.write("out/a.rescue.txt", kinds_sheet().bytes);
  const RunResult overInput = run_fcsview({"--to", "csv", "-d", out, damaged, input});
  EXPECT_EQ(overInput.status, 4) << overInput.err;
  EXPECT_TRUE(overInput.err.ends_with("fcsview: 1 converted, 1 damaged, 0 failed, 0 skipped\n"))
      << overInput.err;
  EXPECT_EQ(read_file(input), read_file(dir.write("expected.SS", kinds_sheet().bytes)));
  EXPECT_NE(overInput.err.find(" in " + out + "/a.SS.rescue.txt)"), std::string::npos)
      << overInput.err;
  EXPECT_EQ(entries_below(out),
            (std::vector<std::string>{"a.SS.rescue.txt", "a.csv", "a.rescue.csv", "a.rescue.txt"}));

  // Another input's output: a.rescue.SS's table is a.rescue.txt.
  const std::string out2 = (dir.path() / "out2").string();
  const std::string other = dir.write("in/a.rescue.SS", kinds_sheet().bytes);
  for (const char* jobs : {"1", "2"}) {
    const RunResult overOutput =
        run_fcsview({"-j", jobs, "--to", "table", "-d", out2, damaged, other});
    EXPECT_EQ(overOutput.status, 4) << overOutput.err;
    EXPECT_TRUE(overOutput.err.ends_with("fcsview: 1 converted, 1 damaged, 0 failed, 0 skipped\n"))
        << overOutput.err;
    EXPECT_EQ(entries_below(out2),
              (std::vector<std::string>{"a.SS.rescue.txt", "a.rescue.txt", "a.txt"}));
    EXPECT_TRUE(read_file(out2 + "/a.SS.rescue.txt").starts_with(damaged + ": converted from"));
    EXPECT_EQ(read_file(out2 + "/a.rescue.txt").find("converted from"), std::string::npos);
  }

  // A file of someone else's stays; a note of an earlier run is replaced.
  const std::string out3 = (dir.path() / "out3").string();
  const std::string foreign = dir.write("out3/a.rescue.txt", bytes_of("my own notes\n"));
  const std::string good = dir.write("in/b.SS", kinds_sheet().bytes);
  for (int run = 0; run < 2; ++run) {
    const RunResult r = run_fcsview({"--to", "csv", "-d", out3, damaged, good});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(read_file(foreign), "my own notes\n");
    EXPECT_EQ(entries_below(out3),
              (std::vector<std::string>{"a.SS.rescue.txt", "a.csv", "a.rescue.txt", "b.csv"}))
        << "run " << run;
  }
  fs::remove(foreign);
  const RunResult own = run_fcsview({"--to", "csv", "-d", out3, damaged, good});
  EXPECT_EQ(own.status, 4) << own.err;
  const std::string note = read_file(out3 + "/a.rescue.txt");
  EXPECT_TRUE(note.starts_with(damaged + ": converted from")) << note;
  const RunResult again = run_fcsview({"--to", "csv", "-d", out3, damaged, good});
  EXPECT_NE(again.err.find(" in " + out3 + "/a.rescue.txt)"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(out3 + "/a.rescue.txt"), note);
}

}  // namespace
}  // namespace fcsview::testing
