// Where an output lands, on the file system itself: below the output
// directory no link is followed (of a folder or of the output), missing
// folders are made there and nowhere else, and an output is looked up again
// when it is written, so a folder swapped for a link in between stops it.
// With -o a link is followed, but not one of another user in a sticky
// folder that others may write, wherever it stands on the path.
#include "output.h"

#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

// Runs `act` and returns the message of the std::exception it throws, or "" when it returns
// normally, so a comparison with "" checks for success. Anything thrown that is not a
// std::exception passes through and fails the test.
std::string error_of(const auto& act) {
  try {
    act();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A file that cannot be opened reads as "", so the PRECIOUS checks below fail for a deleted file
// as well as for a changed one.
std::string contents(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OutputPlace, BelowTheOutputDirectoryNoLinkIsFollowed) {
  // PATH stands for the output's path, OUT for the output directory's.
  const struct {
    // Relative to the output directory. The rows share one tree, and the folders that
    // new/deep/c.csv needs are looked for after the loop.
    const char* below;
    const char* error;  // "" for a place to write
  } cases[] = {
      {"out-link/deep/c.csv",
       "its output PATH leads through the symbolic link OUT/out-link: links are not followed in "
       "the output directory"},
      {"in-link/c.csv",
       "its output PATH leads through the symbolic link OUT/in-link: links are not followed in "
       "the output directory"},
      {"loop/c.csv",
       "its output PATH leads through the symbolic link OUT/loop: links are not followed in the "
       "output directory"},
      {"sub/leaf-link.csv",
       "its output PATH is a symbolic link: links are not followed in the output directory"},
      {"../victim/c.csv", "its output PATH leads out of the output directory OUT"},
      {"sub/../../victim/c.csv", "its output PATH leads out of the output directory OUT"},
      {"file/c.csv", "cannot write PATH: Not a directory"},
      {"sub", "cannot write PATH: Is a directory"},
      {"new/deep/c.csv", ""},
      {"sub/old.csv", ""},
  };
  fcshost::testing::TempDir dir;
  const fs::path out = dir.path() / "out", victim = dir.path() / "victim";
  fs::create_directories(out / "sub");
  fs::create_directories(victim);
  // A relative target is resolved from the folder holding the link: ../victim from out, but
  // ../../victim from out/sub.
  fs::create_symlink("../victim", out / "out-link");
  // Leads to a folder inside the output directory and is refused all the same: being a link is
  // enough, wherever it points.
  fs::create_symlink("sub", out / "in-link");
  // Points to itself. The expected message is the one for any link, not the system's error for too
  // many levels of links.
  fs::create_symlink("loop", out / "loop");
  // The target does not exist yet, so writing through this link would create victim/c.csv, which
  // the check that victim is empty would catch.
  fs::create_symlink("../../victim/c.csv", out / "sub/leaf-link.csv");
  std::ofstream(out / "sub/old.csv") << "old\n";
  std::ofstream(out / "file") << "a file\n";
  const OutputRoot root(out.string());

  for (const auto& c : cases) {
    const std::string path = (out / c.below).string();
    std::string expected = c.error;
    // Fills in the placeholders: with the output directory at /t/out, OUT/in-link becomes
    // /t/out/in-link. The search restarts at the front after each replacement, so the text put in
    // must not contain the placeholder itself.
    for (const auto& [from, to] : {std::pair{"PATH", path}, std::pair{"OUT", out.string()}})
      for (size_t at; (at = expected.find(from)) != std::string::npos;)
        expected.replace(at, std::string_view(from).size(), to);
    EXPECT_EQ(error_of([&] { locate_output_below(root, c.below, path); }), expected) << c.below;
  }
  EXPECT_TRUE(fs::is_empty(victim)) << "nothing made outside the directory";
  // Locating an output already makes its missing folders, though nothing has been written.
  EXPECT_TRUE(fs::is_directory(out / "new/deep"));
  // The file is found by the root and the relative path; the last argument is the name that
  // messages show, so a bare x does here.
  EXPECT_EQ(locate_output_below(root, "sub/old.csv", "x").kind, OutputPlace::Kind::Regular);
  EXPECT_EQ(locate_output_below(root, "sub/none.csv", "x").kind, OutputPlace::Kind::Absent);
}

TEST(OutputPlace, AFolderSwappedForALinkBeforeTheWriteStopsIt) {
  fcshost::testing::TempDir dir;
  const fs::path out = dir.path() / "out", victim = dir.path() / "victim";
  fs::create_directories(victim);
  std::ofstream(victim / "x.csv") << "PRECIOUS\n";
  fs::create_directories(out);
  const OutputRoot root(out.string());
  // This call also makes the folder a, which has to be removed before a link can take its name.
  ASSERT_EQ(locate_output_below(root, "a/x.csv", "out/a/x.csv").kind, OutputPlace::Kind::Absent);
  // Planned; then the folder becomes a link to elsewhere.
  fs::remove_all(out / "a");
  fs::create_symlink("../victim", out / "a");
  // Construction and commit run in one call, so the refusal may come from either step. Followed,
  // the link would lead to the existing x.csv in victim.
  for (OutputFile::Kind kind : {OutputFile::Kind::Text, OutputFile::Kind::Binary})
    EXPECT_EQ(error_of([&] { OutputFile(root, "a/x.csv", "out/a/x.csv", kind).commit(); }),
              "its output out/a/x.csv leads through the symbolic link " + (out / "a").string() +
                  ": links are not followed in the output directory");
  EXPECT_EQ(contents(victim / "x.csv"), "PRECIOUS\n");
}

TEST(OutputPlace, ALinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links other owners";
  fcshost::testing::TempDir dir;
  const fs::path shared = dir.path() / "shared", victim = dir.path() / "victim.csv";
  fs::create_directories(shared);
  // Set with chmod because the umask would cut the mode of a newly made folder. 01777 is the
  // sticky bit plus write permission for everyone.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::ofstream(victim) << "PRECIOUS\n";
  const uid_t other = 4242;
  // The first row meets every condition for a refusal, and the later ones each lift one: the link
  // belongs to the folder's owner, or to this user (root, 0), or the folder lacks the sticky bit,
  // or 01775 denies others the write bit. In the third row the folder has another owner, so only
  // this user's ownership of the link can explain the result.
  const struct {
    const char* what;
    uid_t folderOwner, linkOwner;
    mode_t folderMode;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky folder", 0, other, 01777, false},
      {"the folder owner's link", other, other, 01777, true},
      {"this user's link", other, 0, 01777, true},
      {"another user's link in a folder that is not sticky", 0, other, 0777, true},
      {"another user's link in a sticky folder others may not write", 0, other, 01775, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    const fs::path link = shared / "out.csv";
    // Removes the link and not its target, so that each row starts with a new link owned by root.
    fs::remove(link);
    fs::create_symlink(victim, link);
    // lchown changes the owner of the link itself, where chown would follow it and change the
    // victim file.
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
    const std::string error = error_of([&] { locate_output(link.string()); });
    if (c.followed) {
      EXPECT_EQ(error, "") << c.what;
      EXPECT_EQ(locate_output(link.string()).path, victim.string()) << c.what;
    } else {
      EXPECT_EQ(error, "cannot write " + link.string() + ": " + link.string() +
                           " is a symbolic link of another user in a sticky folder that others "
                           "may write, which is not followed")
          << c.what;
      // OutputFile has to refuse the link by its own lookup, as no result of locate_output is
      // handed to it.
      EXPECT_NE(error_of([&] { OutputFile(link.string(), OutputFile::Kind::Text).commit(); }), "");
    }
  }
  EXPECT_EQ(contents(victim), "PRECIOUS\n");
}

TEST(OutputPlace, NoLinkOfAnotherUserInAStickyFolderIsFollowedAnywhereOnThePath) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links other owners";
  fcshost::testing::TempDir dir;
  const fs::path shared = dir.path() / "shared", victim = dir.path() / "victim",
                 mine = dir.path() / "mine";
  fs::create_directories(shared);
  fs::create_directories(victim);
  fs::create_directories(mine);
  std::ofstream(victim / "x.csv") << "PRECIOUS\n";
  const fs::path dirLink = shared / "dirlink";
  fs::create_symlink(victim, dirLink);
  // The one link here with another owner. The two made next belong to root and stand in a folder
  // that is not sticky, so a refusal through them comes from reaching this one.
  ASSERT_EQ(lchown(dirLink.c_str(), 4242, 0), 0);
  // This user's links that lead through it: of a folder, and of the output.
  fs::create_symlink(dirLink, mine / "alias");
  fs::create_symlink("../shared/dirlink/x.csv", mine / "leaf.csv");
  // Names dirlink even when the output was given through alias or leaf.csv: the message shows the
  // link that stopped the lookup, after the path asked for.
  const std::string refused = dirLink.string() +
                              " is a symbolic link of another user in a sticky folder that others "
                              "may write, which is not followed";
  // In the second row, shortening dirlink/.. as text would give shared/x.csv and miss the link, so
  // the path must be walked step by step. The row for alias/x.csv appears twice, refused with mode
  // 01777 and followed with 0777, so the folder's mode alone decides.
  const struct {
    const char* what;
    fs::path output;
    uid_t folderOwner;
    mode_t folderMode;
    bool followed;
  } cases[] = {
      {"a folder of the path", shared / "dirlink/x.csv", 0, 01777, false},
      {"a folder of the path, then up", shared / "dirlink/../x.csv", 0, 01777, false},
      {"a folder reached through a link of this user's", mine / "alias/x.csv", 0, 01777, false},
      {"a folder of the link's target", mine / "leaf.csv", 0, 01777, false},
      {"the folder owner's", shared / "dirlink/x.csv", 4242, 01777, true},
      {"in a folder that is not sticky", mine / "alias/x.csv", 0, 0777, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    const std::string error = error_of([&] { locate_output(c.output.string()); });
    if (c.followed) {
      EXPECT_EQ(error, "") << c.what;
      // Regular shows that the lookup went through the links to the existing x.csv in victim; a
      // lookup that ended elsewhere could give Absent.
      EXPECT_EQ(locate_output(c.output.string()).kind, OutputPlace::Kind::Regular) << c.what;
    } else {
      EXPECT_EQ(error, "cannot write " + c.output.string() + ": " + refused) << c.what;
      for (OutputFile::Kind kind : {OutputFile::Kind::Text, OutputFile::Kind::Binary})
        EXPECT_NE(error_of([&] { OutputFile(c.output.string(), kind).commit(); }), "") << c.what;
    }
  }
  EXPECT_EQ(contents(victim / "x.csv"), "PRECIOUS\n");
  // The one entry is x.csv, so the refused writes left no temporary or extra file beside it, which
  // its contents alone would not show.
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace fcsview
