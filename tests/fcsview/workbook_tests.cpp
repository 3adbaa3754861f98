// A workbook counts as written only when every byte of it was. The
// workbook library does not check the writes to its temporary files: one
// cut short by a file size limit or a full file system must fail the
// output, and the file it would have replaced stays.
#include "support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

// 400 rows of 50 numbers: some 800 kB of worksheet XML, packed into a
// workbook of a fraction of that.
fcsfixture::Image number_sheet() {
  fcsfixture::Sheet s;
  for (int16_t row = 1; row <= 400; ++row)
    for (int16_t col = 1; col <= 50; ++col) s.number(row, col, row * 1000.25 + col / 7.0);
  return s.build();
}

TEST(FcsviewWorkbook, TemporaryFilesCutShortByTheFileSizeLimitFailIt) {
  constexpr uint64_t kLimit = 256 << 10;
  TempDir dir;
  const std::string sheet = dir.write("in/big.fcs", number_sheet().bytes);
  const std::string whole = (dir.path() / "whole.xlsx").string();
  ASSERT_EQ(run_fcsview({"-o", whole, sheet}).status, 0);
  ASSERT_LT(fs::file_size(whole), kLimit) << "the workbook itself fits under the limit";

  const fs::path out = dir.path() / "out";
  const std::string book = dir.write("out/big.xlsx", bytes_of("OLD"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", book, sheet}, {"--to", "xlsx", "-d", out.string(), sheet}}) {
    const RunResult r = run_fcsview(args, with_file_size_limit(kLimit));
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("cannot write " + book + ": the workbook reads back incomplete: " +
                         "xl/worksheets/sheet1.xml is cut short"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(book) == "OLD") << args[0] << ": the old file is kept";
    EXPECT_EQ(entries_below(out), std::vector<std::string>{"big.xlsx"}) << args[0];
  }
}

// A tmpfs mounted for the test's time.
class Tmpfs {
 public:
  Tmpfs(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    error_ = errno;
  }
  ~Tmpfs() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  // Writes a file that takes all the room left.
  void fill() const {
    std::ofstream f(at_ / "fill", std::ios::binary);
    const std::string block(4096, '\0');
    while (f.write(block.data(), static_cast<std::streamsize>(block.size())) && f.flush()) {
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(FcsviewWorkbook, AFullFileSystemNeverGivesAWorkbookWithPartsMissing) {
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: no small tmpfs to fill can be mounted";
  TempDir dir;
  const fs::path full = dir.path() / "full";
  const Tmpfs tmpfs(full, "256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(tmpfs.error());
  const std::string sheet = dir.write("in/big.fcs", number_sheet().bytes);
  const std::string whole = (dir.path() / "whole.xlsx").string();
  ASSERT_EQ(run_fcsview({"-o", whole, sheet}).status, 0);
  const std::string tmpdir = "TMPDIR=" + full.string();

  // Too small for the worksheet's temporary files, which are written on
  // the output's file system.
  const std::string onFull = dir.write("full/o.xlsx", bytes_of("OLD"));
  const RunResult tooSmall = run_fcsview({"-o", onFull, sheet});
  EXPECT_EQ(tooSmall.status, 1);
  EXPECT_NE(tooSmall.err.find("cannot write " + onFull + ": "), std::string::npos) << tooSmall.err;
  EXPECT_TRUE(read_file(onFull) == "OLD") << "the old file is kept";
  EXPECT_EQ(entries_below(full), std::vector<std::string>{"o.xlsx"});

  tmpfs.fill();
  // $TMPDIR full: an output elsewhere does not need it.
  const std::string beside = dir.write("o.xlsx", bytes_of("OLD"));
  const RunResult elsewhere = run_program({"/usr/bin/env", tmpdir, FCSVIEW, "-o", beside, sheet});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_TRUE(read_file(beside) == read_file(whole)) << "the same workbook as with room";
  // Standard output is written through $TMPDIR: it fails.
  const RunResult piped = run_program({"/usr/bin/env", tmpdir, FCSVIEW, "--to", "xlsx", sheet});
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("cannot write standard output"), std::string::npos) << piped.err;
  // The output's own file system full.
  const RunResult onItself = run_fcsview({"-o", onFull, sheet});
  EXPECT_EQ(onItself.status, 1);
  EXPECT_NE(onItself.err.find("cannot write " + onFull + ": "), std::string::npos) << onItself.err;
  EXPECT_TRUE(read_file(onFull) == "OLD") << "the old file is kept";
  EXPECT_EQ(entries_below(full), (std::vector<std::string>{"fill", "o.xlsx"}));
}

}  // namespace
}  // namespace fcsview::testing
