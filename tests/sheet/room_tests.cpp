// A file judged by its first bytes before the rest is read: one that is no
// sheet's is read no further, in a conversion, a check or from a stream;
// one larger than any sheet with its header is refused from the header's
// counts, while a sheet with bytes behind it, or damaged behind a sound
// header, is read as before.
#include "faulty_file.h"
#include "linked_filter.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <fcsfixture/fixture.h>
#include <fcssheet/checked.h>
#include <fcssheet/source.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fcs/reach.h"

namespace fcssheet {
namespace {

using fcshost::testing::TempDir;

// A sheet of labels alone: no cell blocks, no texts, so its header's
// counts bound how far the filter reads.
std::vector<uint8_t> labels_only() {
  return fcsfixture::Sheet().size(2, 2).columnLabel(1, {"a"}).rowLabel(2, {"b"}).build().bytes;
}

// `bytes` and then zeros up to `size` bytes, as a sparse file.
std::string sparse(const TempDir& dir, const std::string& name, std::vector<uint8_t> bytes,
                   uint64_t size) {
  const std::string path = dir.write(name, bytes);
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate");
  return path;
}

TEST(Room, IsWhatTheHeaderLetsTheFilterRead) {
  const uint64_t most = fcs::layout::kReaderReach + kTrailingRoom;
  std::vector<uint8_t> lostMark = fcsfixture::Sheet().number(1, 1, 2).build().bytes;
  lostMark[kMarkOffset + 3] = 'd';
  const std::vector<uint8_t> labels = labels_only();
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    uint64_t room;
  } cases[] = {
      {"empty", {}, 0},
      {"zeros", std::vector<uint8_t>(4096), 0},
      {"text", std::vector<uint8_t>(600, 'x'), 0},
      {"a sheet with cell blocks", fcsfixture::Sheet().number(1, 1, 2).build().bytes, most},
      {"a lost mark before a body", lostMark, most},
      {"the mark, cut before the body", std::vector<uint8_t>(labels.begin(), labels.begin() + 300),
       fcs::layout::reach(fcs::layout::header_counts(labels.data(), 300)) + kTrailingRoom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sheet_room(c.head), c.room);
  }
  // Labels alone: as far as labels of the longest kind reach, no further.
  const uint64_t room = sheet_room(labels);
  EXPECT_GT(room, labels.size() + kTrailingRoom);
  EXPECT_LT(room, uint64_t{400} << 10 | kTrailingRoom);
}

TEST(File, NoSheetIsReadPastItsFirstBytes) {
  TempDir dir;
  const std::string path = dir.write("big.bin", std::vector<uint8_t>(1 << 20, 'x'));
  // A conversion's source: from disk, though small enough for memory.
  auto file = open_source(path, InputUse::Convert, fcstest::linked_filter());
  EXPECT_EQ(file->memory().data(), nullptr);
  EXPECT_EQ(file->size(), uint64_t{1} << 20);
  // The checker's verdict from the header alone.
  fcstest::FaultyFile faulty(std::vector<uint8_t>(1 << 20, 'x'), "big.bin");
  EXPECT_FALSE(check_bytes(faulty).sheet);
  EXPECT_LE(fcstest::bytes_delivered(faulty.log), 1u << 15) << "one read of the first bytes";
  faulty.log.clear();
  std::unique_ptr<fcshost::BlockFile> held =
      std::make_unique<fcstest::FaultyFile>(std::vector<uint8_t>(1 << 20, 'x'), "big.bin");
  auto* seen = static_cast<fcstest::FaultyFile*>(held.get());
  const Checked checked = check_file(held);
  EXPECT_FALSE(checked.report.sheet);
  EXPECT_FALSE(checked.rescued);
  EXPECT_LE(fcstest::bytes_delivered(seen->log), 1u << 15);
}

TEST(File, LargerThanAnySheetWithItsHeaderIsRefused) {
  TempDir dir;
  const std::vector<uint8_t> labels = labels_only();
  const uint64_t room = sheet_room(labels);
  const auto refused = [](const std::string& path, uint64_t size, uint64_t most) {
    try {
      open_source(path, InputUse::Convert, fcstest::linked_filter());
      ADD_FAILURE() << path << " opened";
    } catch (const SourceError& e) {
      EXPECT_EQ(e.error(), EFBIG);
      EXPECT_EQ(std::string(e.what()), "cannot read: the file holds " + std::to_string(size) +
                                           " bytes, more than any sheet with its header (" +
                                           std::to_string(most) + " at most)");
    }
  };
  // Labels alone, then padding: up to the room, read; one byte more, not.
  EXPECT_EQ(open_source(sparse(dir, "fits.fcs", labels, room), InputUse::Convert)->size(), room);
  refused(sparse(dir, "over.fcs", labels, room + 1), room + 1, room);
  // A sheet of cell blocks past the farthest the filter reads at all.
  const uint64_t huge = fcs::layout::kReaderReach + kTrailingRoom + 1;
  const std::string far =
      sparse(dir, "far.fcs", fcsfixture::Sheet().number(1, 1, 2).build().bytes, huge);
  refused(far, huge, huge - 1);
  // The same verdict where the file is checked without open_source.
  std::unique_ptr<fcshost::BlockFile> file = fcshost::BlockFile::open_path(far);
  ASSERT_TRUE(file);
  EXPECT_THROW(check_file(file), SourceError);
  EXPECT_THROW(check_bytes(*file), SourceError);
}

// A sheet with bytes behind it, damaged behind a sound header, is still
// read whole and rescued.
TEST(File, ADamagedSheetWithJunkBehindIsReadAndRescued) {
  TempDir dir;
  fcsfixture::Image img = fcsfixture::Sheet().number(1, 1, 2).number(40, 3, 5).build();
  img.zeroSector(1);
  img.append(std::vector<uint8_t>(3000, 0xEE));
  const std::string path = dir.write("junk.fcs", img.bytes);
  CheckedSource src = open_checked(path, fcstest::linked_filter());
  EXPECT_TRUE(src.check.damaged());
  EXPECT_TRUE(src.check.rescued);
}

// A stream of `head` and then `fill` bytes without end, counting what is
// read.
struct Endless {
  std::vector<uint8_t> head;
  uint8_t fill = 0;
  uint64_t given = 0;
  size_t operator()(uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i, ++given) to[i] = given < head.size() ? head[given] : fill;
    return n;
  }
};

TEST(Stream, IsReadNoFurtherThanAHeaderOfNoSheetWithoutTheFilter) {
  for (const uint8_t fill : {uint8_t{0}, uint8_t{'y'}}) {
    Endless bytes{{}, fill};
    const ReadSome read = [&](uint8_t* to, size_t n) { return bytes(to, n); };
    auto file = open_stream(read, "endless", InputUse::Convert);
    EXPECT_EQ(file->size(), kHeaderBytes);
    EXPECT_FALSE(check_bytes(*file).sheet);
    EXPECT_EQ(bytes.given, kHeaderBytes);
  }
}

TEST(Stream, IsRefusedPastTheRoomOfItsHeader) {
  Endless sheet{labels_only()};
  const uint64_t room = sheet_room(sheet.head);
  const ReadSome read = [&](uint8_t* to, size_t n) { return sheet(to, n); };
  try {
    open_stream(read, "endless", InputUse::Convert, fcstest::linked_filter());
    FAIL() << "read without end";
  } catch (const SourceError& e) {
    EXPECT_EQ(e.error(), EFBIG);
    EXPECT_EQ(std::string(e.what()), "cannot read: more than " + std::to_string(room) +
                                         " bytes, more than any sheet with its header");
  }
  EXPECT_LT(sheet.given, room + (uint64_t{1} << 20));
}

}  // namespace
}  // namespace fcssheet
