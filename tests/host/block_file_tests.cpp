// The host file objects: the five operations over disk and memory and the
// sibling open of spec kinds 1 and 9; the test double's planned failures,
// short reads and log.
#include <fcshost/host.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>

#include <unistd.h>

#include "faulty_file.h"
#include "temp_dir.h"

namespace fcshost {
namespace {

using fcstest::FaultPlan;
using fcstest::FaultyFile;
using testing::TempDir;

// Byte i holds i, so a value read back tells the offset it came from: 15 means the read began at
// offset 15. The values wrap at 256, so in a longer file, such as the 1000-byte one below, they no
// longer tell offsets apart.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// Calls go through the function pointers of `vw()`, as from a caller that holds just a
// VwBlockFile. The return value is 0 on success and says nothing of how much was read: a short
// read also returns 0, with the count in `got`.
int32_t read_op(BlockFile& f, void* dest, uint16_t count, uint32_t* got) {
  return f.vw()->read(f.vw(), dest, count, got);
}
// Whence 0 counts from the start, 1 from the current position and 2 from the end; a negative
// offset moves back.
int32_t seek_op(BlockFile& f, uint16_t whence, int32_t offset) {
  return f.vw()->seek(f.vw(), whence, offset);
}
int32_t tell_op(BlockFile& f, uint32_t* pos) { return f.vw()->tell(f.vw(), pos); }
// What `spec` must point to depends on `kind`: a VwSiblingSpec for VW_SPEC_SIBLING, a C string for
// VW_SPEC_NAME. On success `*made` is a new file that the caller closes through its own `close`.
int32_t open_op(BlockFile& f, VwBlockFile** made, uint16_t kind, const void* spec) {
  return f.vw()->open(f.vw(), made, kind, spec, 1);
}

// The spec starts zeroed and at most size - 1 bytes are copied, so baseName stays terminated; a
// longer name would be cut without notice. `spec.file` points into the parent, which must outlive
// the spec.
VwSiblingSpec sibling_spec(BlockFile& parent, const std::string& base) {
  VwSiblingSpec spec{};
  spec.file = parent.vw();
  std::strncpy(spec.baseName, base.c_str(), sizeof spec.baseName - 1);
  return spec;
}

// The same behaviour is asked of a file on disk and of one in memory, from
// a vector or from a buffer taken over.
enum class Kind { Disk, Memory, Buffer };
class BothKinds : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<BlockFile> make(std::vector<uint8_t> bytes) {
    if (GetParam() == Kind::Memory)
      return BlockFile::from_memory(std::move(bytes), "mem/sheet.fcs");
    if (GetParam() == Kind::Buffer) {
      // The allocation is larger than the size handed over, so the end of the file has to come
      // from that size: with 100 bytes given, reads stop at 100 and not at 103.
      auto buffer = std::make_unique<uint8_t[]>(bytes.size() + 3);  // 3 bytes not its own
      std::copy(bytes.begin(), bytes.end(), buffer.get());
      auto f = BlockFile::from_buffer(std::move(buffer), bytes.size(), "mem/sheet.fcs");
      EXPECT_EQ(f->memory().size(), bytes.size());
      return f;
    }
    return BlockFile::open_path(dir_.write("sheet.fcs", bytes));
  }
  // A member and not a local of `make`, so that the file on disk stays in place until the test
  // body is done with it.
  TempDir dir_;
};

TEST_P(BothKinds, ReadsSeeksAndTellsLikeAFile) {
  auto f = make(counting_bytes(100));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->vw(), static_cast<VwBlockFile*>(f->vw()));
  EXPECT_EQ(BlockFile::from_vw(f->vw()), f.get());
  EXPECT_EQ(f->size(), 100u);

  uint8_t buf[64];
  // Starting values that differ from the expected 10, so a call that returned 0 without setting
  // its result would show.
  uint32_t got = 7, pos = 7;
  ASSERT_EQ(read_op(*f, buf, 10, &got), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(buf[9], 9);
  ASSERT_EQ(tell_op(*f, &pos), 0);
  EXPECT_EQ(pos, 10u);

  // The read of 10 bytes left the position at 10, and 10 + 5 = 15 is the offset and so the value
  // of the next byte.
  ASSERT_EQ(seek_op(*f, 1, 5), 0);  // from the current position
  ASSERT_EQ(read_op(*f, buf, 1, &got), 0);
  EXPECT_EQ(buf[0], 15);
  // 100 - 4 = 96, which leaves 4 of the 64 bytes asked for.
  ASSERT_EQ(seek_op(*f, 2, -4), 0);  // from the end
  ASSERT_EQ(read_op(*f, buf, 64, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buf[0], 96);
  ASSERT_EQ(read_op(*f, buf, 64, &got), 0);  // at the end: nothing, no failure
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(seek_op(*f, 0, 3), 0);
  ASSERT_EQ(read_op(*f, nullptr, 0, &got), 0);  // nothing asked: no buffer needed
  EXPECT_EQ(got, 0u);

  ASSERT_EQ(seek_op(*f, 0, 500), 0);  // past the end is a position like any other
  ASSERT_EQ(tell_op(*f, &pos), 0);
  EXPECT_EQ(pos, 500u);
  ASSERT_EQ(read_op(*f, buf, 64, &got), 0);
  EXPECT_EQ(got, 0u);

  // Both offsets lead to -1: directly here, and as 100 - 101 on the next line. The position was
  // 500 before these three seeks and must still be 500 after them.
  EXPECT_NE(seek_op(*f, 0, -1), 0);  // before the start
  EXPECT_NE(seek_op(*f, 2, -101), 0);
  EXPECT_NE(seek_op(*f, 3, 0), 0);  // no such whence
  ASSERT_EQ(tell_op(*f, &pos), 0);
  EXPECT_EQ(pos, 500u) << "a refused seek leaves the position";
}

// Damage is a read that starts at or past the end: a short read that ends
// there is how every well-formed file ends, and asks nothing beyond it.
TEST_P(BothKinds, AReadStartingAtOrPastTheEndIsNotedAsDamage) {
  const struct {
    int32_t at;
    uint16_t count;
    bool damaged;
  } cases[] = {
      {0, 64, false},   // within the file
      {90, 64, false},  // short: ends at the end
      {99, 1, false},   // the last byte
      {100, 0, false},  // nothing asked at the end
      {100, 1, true},   // at the end
      {150, 16, true},  // past it
  };
  // A file keeps its first damage until it is cleared, so each case starts with a new one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    auto f = make(counting_bytes(100));
    uint8_t buf[64];
    uint32_t got = 0;
    ASSERT_EQ(seek_op(*f, 0, c.at), 0);
    ASSERT_EQ(read_op(*f, buf, c.count, &got), 0) << "still a successful read of what is there";
    if (c.damaged)
      EXPECT_EQ(f->damage(),
                (Damage{.kind = Damage::PastEnd, .offset = uint64_t(c.at), .fileSize = 100}));
    else
      EXPECT_FALSE(f->damage());
  }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, BothKinds,
                         ::testing::Values(Kind::Disk, Kind::Memory, Kind::Buffer),
                         [](const auto& info) {
                           // The last branch takes whatever is neither Disk nor Memory. A new Kind
                           // needs a name of its own here, since GoogleTest requires the names in
                           // a suite to be unique.
                           return info.param == Kind::Disk     ? "Disk"
                                  : info.param == Kind::Memory ? "Memory"
                                                               : "Buffer";
                         });

TEST(BlockFile, OpenPathFailsForAMissingFileOrADirectory) {
  TempDir dir;
  EXPECT_EQ(BlockFile::open_path((dir.path() / "none").string()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A read-only open(2) of a directory succeeds on Linux, so this answer depends on the host
  // looking for the case itself.
  EXPECT_EQ(BlockFile::open_path(dir.path().string()), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST(FaultyFile, ShortReadsDeliverAtMostTheCap) {
  FaultyFile f(counting_bytes(10));
  f.set_faults({.maxReadBytes = 3});
  uint8_t buf[16];
  std::vector<uint32_t> gots;
  // `got` starts at 1 just to enter the loop. Ten bytes at no more than 3 a call come as 3, 3, 3
  // and 1, and the 0 at the end of the file stops it.
  for (uint32_t got = 1; got != 0;) {
    ASSERT_EQ(read_op(f, buf, 16, &got), 0);
    gots.push_back(got);
  }
  EXPECT_EQ(gots, (std::vector<uint32_t>{3, 3, 3, 1, 0}));
}

TEST(FaultyFile, TheNthCallOfEachKindFails) {
  FaultyFile f(counting_bytes(100));
  // Calls are counted from 1 and separately for each operation, so the reads before the first seek
  // do not use up its failure. Without failFromThenOn just the one call fails and the next
  // succeeds.
  f.set_faults({.failReadAt = 2, .failSeekAt = 1, .failTellAt = 3});
  uint8_t buf[8];
  uint32_t got = 0, pos = 0;
  EXPECT_EQ(read_op(f, buf, 8, &got), 0);
  got = 99;
  // Cleared so that the EIO found below must come from this read.
  errno = 0;
  EXPECT_NE(read_op(f, buf, 8, &got), 0);
  EXPECT_EQ(errno, EIO) << "the host's own read met the failure";
  EXPECT_EQ(got, 99u) << "a failing read leaves the count by default";
  EXPECT_EQ(read_op(f, buf, 8, &got), 0);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(buf[0], 8) << "the failed read moved nothing";

  EXPECT_NE(seek_op(f, 0, 0), 0);
  EXPECT_EQ(seek_op(f, 0, 0), 0);

  EXPECT_EQ(tell_op(f, &pos), 0);
  EXPECT_EQ(tell_op(f, &pos), 0);
  pos = 1234;
  EXPECT_NE(tell_op(f, &pos), 0);
  EXPECT_EQ(pos, 1234u) << "a failing tell reports no position";
}

TEST(FaultyFile, FailuresCanLastAndReportAnyCount) {
  FaultyFile f(counting_bytes(100));
  FaultPlan plan{.failReadAt = 2, .failFromThenOn = true};
  f.set_faults(plan);
  uint8_t buf[8];
  uint32_t got = 0;
  EXPECT_EQ(read_op(f, buf, 8, &got), 0);
  for (int i = 0; i < 3; ++i) {
    got = 0xABCD;
    EXPECT_NE(read_op(f, buf, 8, &got), 0);
    EXPECT_EQ(got, 0xABCDu) << "the count is left unwritten";
  }
  // The count reported with a failure is free of what was asked: here it far exceeds the 8 bytes
  // requested.
  plan.countOnFailedRead = 0x12345;
  plan.failFromThenOn = false;
  plan.failReadAt = 1;
  f.set_faults(plan);  // counts start again
  EXPECT_NE(read_op(f, buf, 8, &got), 0);
  EXPECT_EQ(got, 0x12345u);
}

// The host notes what the test double makes fail as it would a failure of
// the disk.
TEST(FaultyFile, OnlyTheFirstDamageIsKeptUntilCleared) {
  auto f = std::make_unique<FaultyFile>(counting_bytes(100));
  uint8_t buf[8];
  uint32_t got = 0;
  ASSERT_EQ(seek_op(*f, 0, 120), 0);
  read_op(*f, buf, 8, &got);
  // The position is still 120, but this second failure must not replace the PastEnd noted by the
  // read before it.
  f->set_faults({.failReadAt = 1});
  read_op(*f, buf, 8, &got);
  EXPECT_EQ(f->damage().kind, Damage::PastEnd);
  EXPECT_EQ(f->damage().offset, 120u);
  f->clear_damage();
  EXPECT_FALSE(f->damage());
  // The earlier plan has spent its first read; setting it again restarts the count, so the read at
  // 40 is the one that fails.
  f->set_faults({.failReadAt = 1});
  ASSERT_EQ(seek_op(*f, 0, 40), 0);
  read_op(*f, buf, 8, &got);
  EXPECT_EQ(f->damage(),
            (Damage{.kind = Damage::ReadFailed, .offset = 40, .fileSize = 100, .error = EIO}))
      << "an injected failure reads as EIO";
}

TEST(BlockFile, AFileThatShrinksWhileReadIsDamagedAtItsNewEnd) {
  TempDir dir;
  const std::string path = dir.write("shrinks.fcs", counting_bytes(1000));
  auto f = BlockFile::open_path(path);
  uint8_t buf[64];
  uint32_t got = 0;
  ASSERT_EQ(read_op(*f, buf, 64, &got), 0);
  // The file is cut while open, after a first read at the old size. From 280 just 20 bytes remain,
  // a plain short read; the read after it starts at 300, the new end, and is the damage. The size
  // noted is 300, not the 1000 it was opened with.
  ASSERT_EQ(truncate(path.c_str(), 300), 0);
  ASSERT_EQ(seek_op(*f, 0, 280), 0);
  ASSERT_EQ(read_op(*f, buf, 64, &got), 0);
  EXPECT_EQ(got, 20u);
  EXPECT_FALSE(f->damage());
  ASSERT_EQ(read_op(*f, buf, 64, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f->damage(), (Damage{.kind = Damage::PastEnd, .offset = 300, .fileSize = 300}));
}

TEST(FaultyFile, LogsTheOperationsAskedFor) {
  FaultyFile f(counting_bytes(100), "/d/a.fcs");
  f.add_memory_file("/d/b.fcs", {1});
  uint8_t buf[512];
  uint32_t got = 0, pos = 0;
  f.logging = false;
  // Not logged, yet it moves the position to 4, which is why the read of 512 below delivers 96.
  read_op(f, buf, 4, &got);
  EXPECT_TRUE(f.log.empty());

  f.logging = true;
  // The second seek and second tell fail by plan, while the seek to -1 is refused as out of range.
  // Neither moves the position, so the first tell gives 10.
  f.set_faults({.failSeekAt = 2, .failTellAt = 2});
  read_op(f, buf, 512, &got);
  seek_op(f, 0, 10);
  seek_op(f, 1, 3);
  seek_op(f, 0, -1);
  tell_op(f, &pos);
  tell_op(f, &pos);
  VwBlockFile* made = nullptr;
  EXPECT_EQ(open_op(f, &made, VW_SPEC_NAME, "b.fcs"), 0) << "the host's own open";
  // Closing the opened file adds nothing to the parent's log; the one "close" expected there is
  // the parent's own.
  made->close(made);
  f.vw()->close(f.vw());
  EXPECT_EQ(f.log, (std::vector<std::string>{"read 512 -> 96", "seek 0 10", "seek 1 3 fails",
                                             "seek 0 -1 fails", "tell -> 10", "tell fails",
                                             "open 1 \"b.fcs\"", "close"}));
  // Failed seeks count too.
  EXPECT_EQ(fcstest::count_ops(f.log, "seek"), 3u);
  EXPECT_EQ(fcstest::bytes_delivered(f.log), 96u);
}

// Spec kind 9 opens a base name beside the parent and nothing else.
TEST(BlockFile, SiblingOpenTakesOnlyABaseName) {
  // Three files share the name b.fcs and differ in their byte: 42 beside the parent, 43 one folder
  // up, 44 one below. "../b.fcs" and "sub/b.fcs" therefore name files that exist, and their
  // refusal is due to the form of the name.
  TempDir dir;
  std::string parentPath = dir.write("data/a.fcs", counting_bytes(8));
  dir.write("data/b.fcs", {42});
  dir.write("b.fcs", {43});
  dir.write("data/sub/b.fcs", {44});
  auto parent = BlockFile::open_path(parentPath);
  ASSERT_TRUE(parent);

  struct Case {
    std::string base;
    bool opens;
  } cases[] = {
      {"b.fcs", true},       {"", false},          {".", false},
      {"..", false},         {"sub/b.fcs", false}, {"../b.fcs", false},
      {"sub\\b.fcs", false}, {"c:b.fcs", false},   {"missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("base name \"" + c.base + "\"");
    VwSiblingSpec spec = sibling_spec(*parent, c.base);
    VwBlockFile* made = nullptr;
    int32_t answer = open_op(*parent, &made, VW_SPEC_SIBLING, &spec);
    EXPECT_EQ(answer == 0, c.opens);
    if (answer != 0) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    BlockFile* child = BlockFile::from_vw(made);
    EXPECT_EQ(child->path(), (dir.path() / "data/b.fcs").string());
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(read_op(*child, &byte, 1, &got), 0);
    EXPECT_EQ(byte, 42);
    EXPECT_EQ(made->close(made), 0);  // frees the child
  }
}

TEST(BlockFile, NameOpenResolvesRelativeNamesBesideTheParent) {
  TempDir dir;
  auto parent = BlockFile::open_path(dir.write("data/a.fcs", {1}));
  dir.write("data/sub/b.fcs", {2});
  std::string absolute = dir.write("elsewhere/c.fcs", {3});

  // Unlike a sibling open, a name may hold folders or be absolute. "b.fcs" is refused because that
  // file lies in data/sub and not beside the parent.
  struct Case {
    std::string name;
    int byte;  // -1: refused
  } cases[] = {{"sub/b.fcs", 2}, {absolute, 3}, {"", -1}, {"b.fcs", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    VwBlockFile* made = nullptr;
    int32_t answer = open_op(*parent, &made, VW_SPEC_NAME, c.name.c_str());
    ASSERT_EQ(answer == 0, c.byte >= 0);
    if (answer != 0) continue;
    uint8_t byte = 0;
    uint32_t got = 0;
    made->read(made, &byte, 1, &got);
    EXPECT_EQ(byte, c.byte);
    made->close(made);
  }
  VwBlockFile* made = nullptr;
  EXPECT_NE(open_op(*parent, &made, 5, "sub/b.fcs"), 0) << "unknown spec kind";
}

TEST(BlockFile, MemoryFilesOpenTheFilesOfTheirDirectory) {
  auto parent = std::make_unique<FaultyFile>(std::vector<uint8_t>{1}, "/d/a.fcs");
  parent->add_memory_file("/d/b.fcs", {2});
  parent->add_memory_file("/d/c.fcs", {3});
  // Counts the opens asked of the parent; the later open through `b` is not one of them and
  // succeeds.
  parent->set_faults({.failOpenAt = 2});

  VwSiblingSpec spec = sibling_spec(*parent, "b.fcs");
  VwBlockFile* b = nullptr;
  ASSERT_EQ(open_op(*parent, &b, VW_SPEC_SIBLING, &spec), 0);
  VwBlockFile* failed = nullptr;
  EXPECT_NE(open_op(*parent, &failed, VW_SPEC_SIBLING, &spec), 0) << "the 2nd open fails";

  // A sibling opens the other files of the directory in its turn.
  VwBlockFile* c = nullptr;
  ASSERT_EQ(open_op(*BlockFile::from_vw(b), &c, VW_SPEC_NAME, "c.fcs"), 0);
  uint8_t byte = 0;
  uint32_t got = 0;
  c->read(c, &byte, 1, &got);
  EXPECT_EQ(byte, 3);
  c->close(c);
  b->close(b);

  // Same path as the parent above, but no files were added to this one: sharing a directory name
  // is not enough to find them.
  auto loose = BlockFile::from_memory({1}, "/d/a.fcs");
  EXPECT_NE(open_op(*loose, &b, VW_SPEC_NAME, "b.fcs"), 0) << "nothing registered";
}

TEST(BlockFile, CloseOfAnOwnedFileLeavesItButReadsFail) {
  auto f = BlockFile::from_memory(counting_bytes(4));
  // A file held by a unique_ptr is not freed by `close`, unlike one made by `open`, so it can
  // still be asked for its damage. Reads then fail with EBADF, even though the bytes were in
  // memory.
  EXPECT_EQ(f->vw()->close(f->vw()), 0);
  uint8_t buf[4];
  uint32_t got = 0;
  EXPECT_NE(read_op(*f, buf, 4, &got), 0);
  EXPECT_EQ(f->damage().kind, Damage::ReadFailed);
  EXPECT_EQ(f->damage().error, EBADF);
}

}  // namespace
}  // namespace fcshost
