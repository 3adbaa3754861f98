// fcsview judges a file by its header before it reads the rest: a device
// or an endless stream of no sheet is "not a First Choice spreadsheet" at
// once, in --check as in a conversion; a file larger than any sheet with
// its header is refused by both, and one with bytes behind it that fit is
// read.
#include "support.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace fcsview::testing {
namespace {

// The farthest the filter reads at all, and the padding a sheet may have.
constexpr uint64_t kMost = uint64_t{INT32_MAX} + 512 + (uint64_t{1} << 20);

std::string sparse(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                   uint64_t size) {
  const std::string path = dir.write(name, bytes);
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) ADD_FAILURE() << "truncate " << path;
  return path;
}

TEST(FcsviewHeader, AnEndlessInputOfNoSheetIsNoSheetAtItsHeader) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", "/dev/zero"}, {"--check", "-"}, {"/dev/zero"}}) {
    const RunResult r = run_fcsview(args, with_stdin("/dev/zero"));
    const std::string name = args.back() == "-" ? "(standard input)" : args.back();
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out + r.err,
              (args.size() == 1 ? "fcsview: " : "") + name + ": not a First Choice spreadsheet\n");
  }
}

TEST(FcsviewHeader, AFileLargerThanAnySheetWithItsHeaderIsRefused) {
  TempDir dir;
  const std::string huge = sparse(dir, "huge.SS", kinds_sheet().bytes, kMost + 1);
  const std::string why = huge + ": cannot read: the file holds " + std::to_string(kMost + 1) +
                          " bytes, more than any sheet with its header (" + std::to_string(kMost) +
                          " at most)\n";
  const RunResult check = run_fcsview({"--check", huge});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, why);
  const RunResult converted = run_fcsview({"--to", "csv", huge});
  EXPECT_EQ(converted.status, 1);
  EXPECT_EQ(converted.err, "fcsview: " + why);
  // The same sheet with bytes behind it that fit is read.
  const std::string padded = sparse(dir, "padded.SS", kinds_sheet().bytes, 1 << 20);
  const std::string plain = dir.write("plain.SS", kinds_sheet().bytes);
  EXPECT_EQ(run_fcsview({"--to", "csv", padded}).out, run_fcsview({"--to", "csv", plain}).out);
}

}  // namespace
}  // namespace fcsview::testing
