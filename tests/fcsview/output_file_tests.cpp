// Outputs committed together in this process: when a later one cannot be
// put under its name, the ones already renamed into place are taken back,
// so the formats of an input appear all or none.
#include "output.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CommitAll, ALaterRenameThatFailsTakesBackTheEarlierOnes) {
  for (size_t failing = 0; failing < 3; ++failing) {
    fcshost::testing::TempDir dir;
    const std::array<std::string, 3> names{"a.csv", "b.json", "c.xlsx"};
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const std::string& name : names) {
      files.push_back(
          std::make_unique<OutputFile>((dir.path() / name).string(), OutputFile::Kind::Binary));
      std::fputs("data\n", files.back()->stream());
    }
    // A folder takes the name after the output was planned: its rename fails.
    fs::create_directory(dir.path() / names[failing]);
    std::vector<OutputFile*> all;
    for (const auto& f : files) all.push_back(f.get());
    try {
      commit_all(all);
      ADD_FAILURE() << names[failing] << ": committed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write " + (dir.path() / names[failing]).string() + ": Is a directory");
    }
    files.clear();  // and their temporary files with them
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{names[failing]}) << names[failing];
  }
}

}  // namespace
}  // namespace fcsview
