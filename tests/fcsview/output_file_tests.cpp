// Outputs committed together in this process: when a later one cannot be
// put under its name, the ones already put in place are taken back (a new
// one removed, a replaced one restored), so the formats of an input appear
// all or none; written through unnamed files and through named ones.
#include "output.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

std::string contents(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CommitAll : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { OutputFile::use_unnamed_files(GetParam()); }
  void TearDown() override { OutputFile::use_unnamed_files(true); }
};

TEST_P(CommitAll, ALaterRenameThatFailsTakesBackTheEarlierOnes) {
  const std::array<std::string, 3> names{"a.csv", "b.json", "c.xlsx"};
  for (size_t failing = 0; failing < names.size(); ++failing) {
    for (const bool replacing : {false, true}) {
      const std::string what = names[failing] + (replacing ? ", replacing" : ", new");
      fcshost::testing::TempDir dir;
      if (replacing)
        for (const std::string& name : names)
          if (name != names[failing]) std::ofstream(dir.path() / name) << "old " << name;
      std::vector<std::unique_ptr<OutputFile>> files;
      for (const std::string& name : names) {
        files.push_back(
            std::make_unique<OutputFile>((dir.path() / name).string(), OutputFile::Kind::Binary));
        std::fputs("data\n", files.back()->stream());
      }
      // A folder takes the name after the output was located: its rename fails.
      fs::create_directory(dir.path() / names[failing]);
      std::vector<OutputFile*> all;
      for (const auto& f : files) all.push_back(f.get());
      try {
        commit_all(all);
        ADD_FAILURE() << what << ": committed";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(
            std::string(e.what()).find("cannot write " + (dir.path() / names[failing]).string()),
            std::string::npos)
            << what << ": " << e.what();
      }
      files.clear();  // and their temporary files with them
      std::vector<std::string> expected{names.begin(), names.end()};
      if (!replacing) expected = {names[failing]};
      EXPECT_EQ(entries(dir.path()), expected) << what;
      for (const std::string& name : names) {
        if (replacing && name != names[failing]) {
          EXPECT_EQ(contents(dir.path() / name), "old " + name) << what << ": " << name;
        }
      }
    }
  }
}

TEST_P(CommitAll, ReplacedFilesAreDroppedOnceAllAreInPlace) {
  fcshost::testing::TempDir dir;
  std::ofstream(dir.path() / "a.csv") << "old";
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<OutputFile*> all;
  for (const char* name : {"a.csv", "b.json"}) {
    files.push_back(
        std::make_unique<OutputFile>((dir.path() / name).string(), OutputFile::Kind::Text));
    std::fputs("new\n", files.back()->stream());
    all.push_back(files.back().get());
  }
  // Nothing but the old file under a name while the outputs are written.
  EXPECT_EQ(entries(dir.path()).size(), GetParam() ? 1u : 3u);
  commit_all(all);
  files.clear();
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.csv", "b.json"}));
  EXPECT_EQ(contents(dir.path() / "a.csv"), "new\n");
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, CommitAll, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace fcsview
