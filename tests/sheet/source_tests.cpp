// Sources and refusals: why the filter refused a file, told from the damage
// of the open; a stream read header first and no further than the limit;
// the sentences of damage.
#include "linked_filter.h"
#include "temp_dir.h"

#include <fcsfixture/fixture.h>
#include <fcssheet/damage.h>
#include <fcssheet/source.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fcssheet {
namespace {

// The size goes in twice, the first time as the offset of the damage, so past_end(1000) is
// expected to report offset 1000 further down.
fcshost::Damage past_end(uint64_t size) { return {fcshost::Damage::PastEnd, size, size, 0, 0}; }
fcshost::Damage read_failed(uint64_t offset) {
  return {fcshost::Damage::ReadFailed, offset, 2048, EIO, 0};
}

// For a file that ended early, its size alone picks the answer: 0 bytes is empty, 11 is still no
// sheet, and from 12 in this table it counts as a sheet cut short.
TEST(Refusal, IsToldFromTheDamageOfTheOpen) {
  const struct {
    fcshost::Damage damage;
    Refusal reason;
    const char* message;
  } cases[] = {
      {{}, Refusal::NotASheet, "not a First Choice spreadsheet"},
      {past_end(0), Refusal::NotASheet, "empty"},                            // as file(1) says
      {past_end(11), Refusal::NotASheet, "not a First Choice spreadsheet"},  // no format mark
      {past_end(12), Refusal::CutBeforeSheet,
       "the file ends after 12 bytes, before the sheet begins"},
      {read_failed(512), Refusal::Unreadable, "read error (Input/output error) at byte 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refusal_of(c.damage), c.reason);
    EXPECT_EQ(refusal_message(c.damage), c.message);
    try {
      throw_refused(c.damage);
    } catch (const NotASheet& e) {
      // A NotASheet reason has to arrive as its own exception type, every other reason as a
      // Refused that carries it; the check in the second handler fails if a NotASheet reason lands
      // there.
      EXPECT_EQ(c.reason, Refusal::NotASheet);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const Refused& e) {
      EXPECT_NE(c.reason, Refusal::NotASheet);
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Damage, EachKindIsWordedOnce) {
  const struct {
    fcshost::Damage damage;
    const char* sentence;
    // Empty for a page that failed to load: that damage is placed by its page number, not by a
    // byte.
    std::optional<uint64_t> offset;
  } cases[] = {
      {past_end(1000),
       "the sheet continues past the end of the file (1000 bytes); cells from there on are empty",
       1000},
      {read_failed(4096),
       "read error (Input/output error) at byte 4096; cells from there on may be empty or wrong",
       4096},
      {{fcshost::Damage::PageLoadFailed, 0, 0, 0, 3},
       "position-table page 3 could not be loaded; the cells it locates are empty",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<DamageEntry> entry = damage_entry(c.damage);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sentence(), c.sentence);
    EXPECT_EQ(entry->offset, c.offset);
  }
  // A default Damage means nothing happened, so it yields no entry.
  EXPECT_FALSE(damage_entry({}));

  // The three bytes are never parsed. The damage is noted by hand, and the second DamageRecord::of
  // sees it because it is taken after the note.
  auto file = fcshost::BlockFile::from_memory({1, 2, 3});
  EXPECT_TRUE(DamageRecord::of(*file).empty());
  file->note_damage(past_end(3));
  EXPECT_EQ(DamageRecord::of(*file).sentences(),
            std::vector<std::string>{damage_entry(past_end(3))->sentence()});
}

// A stream of `head` and then zeros without end, counting what is read.
struct Endless {
  std::vector<uint8_t> head;
  // Runs on across calls, so it is both the position in the stream and the total handed out.
  uint64_t given = 0;
  // Fills the whole request every time and never returns 0, so only the reader's own limit can end
  // the reading.
  size_t operator()(uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i, ++given) to[i] = given < head.size() ? head[given] : 0;
    return n;
  }
};

TEST(Stream, IsReadNoFurtherThanAHeaderTheFilterRefuses) {
  for (const InputUse use : {InputUse::Convert, InputUse::Identify}) {
    Endless zeros;
    // Captures by reference so that the count ends up in the object checked below, not in a copy.
    const ReadSome read = [&](uint8_t* to, size_t n) { return zeros(to, n); };
    if (use == InputUse::Convert)
      EXPECT_THROW(open_stream(read, "zeros", use, fcstest::linked_filter()), NotASheet);
    else
      EXPECT_EQ(open_stream(read, "zeros", use, fcstest::linked_filter())->size(), kHeaderBytes);
    // Exactly the header in both uses, whether the refusal is thrown or the header is returned for
    // identifying.
    EXPECT_EQ(zeros.given, kHeaderBytes);
  }
}

TEST(Stream, IsRefusedPastTheStreamLimitAndLeavesNoSpoolBehind) {
  fcshost::testing::TempDir dir;
  SourceOptions options;
  // 1 MiB, so that the stream outgrows memory early and the spool comes into play.
  options.inMemoryUpTo = off_t{1} << 20;
  options.spool.directory = [&] { return dir.path().string(); };
  int created = 0;
  // Counts the named files made. mkstemp writes the final name over the pattern, which is why the
  // string is taken by non-const reference.
  options.spool.create = [&](std::string& pattern) {
    ++created;
    return mkstemp(pattern.data());
  };
  // Begins with a real sheet, since zeros alone would be refused at the header and never reach the
  // limit.
  Endless sheet{fcsfixture::Sheet().number(1, 1, 2.5).build().bytes};
  // Where the folder has unnamed files, the spool has no name even while
  // it is written: a SIGKILL then leaves nothing.
  const int probe = open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
  const bool unnamed = probe >= 0;
  if (unnamed) close(probe);
  bool namedWhileRead = false;
  const ReadSome read = [&](uint8_t* to, size_t n) {
    // Looks into the folder only after 2 MiB were given, 1 MiB past what memory may hold, so the
    // spool must exist by then. One sighting is enough and is kept.
    if (sheet.given > static_cast<uint64_t>(options.inMemoryUpTo) + (uint64_t{1} << 20))
      namedWhileRead = namedWhileRead || !std::filesystem::is_empty(dir.path());
    return sheet(to, n);
  };
  try {
    open_stream(read, "endless", InputUse::Convert, fcstest::linked_filter(), options);
    FAIL() << "read without end";
  } catch (const SourceError& e) {
    EXPECT_EQ(e.error(), EFBIG);
    EXPECT_STREQ(e.what(),
                 "cannot read: more than 256 MiB, the most read from standard input, a fifo or a "
                 "device; save it to a file and name that");
  }
  // A stream longer than the limit can only be told by reading past it; the next check keeps that
  // excess below 2 MiB.
  EXPECT_GT(sheet.given, kStreamLimit);
  EXPECT_LT(sheet.given, kStreamLimit + (uint64_t{2} << 20));
  EXPECT_EQ(created, unnamed ? 0 : 1);
  EXPECT_EQ(namedWhileRead, !unnamed);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A regular file is read into memory whole, whatever its size said: one of
// the size it had, a file that holds more than its size (as /proc's files
// do, which say 0), and the same cut at the bound of what is held.
TEST(File, IsHeldWholeWhateverItsSizeSaid) {
  fcshost::testing::TempDir dir;
  const auto bytes = fcsfixture::Sheet().number(1, 1, 2.5).text(2, 1, "x").build().bytes;
  const std::string path = (dir.path() / "s.fcs").string();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closed before the file is opened again, as buffered bytes might otherwise not be in it yet.
    std::fclose(f);
  }
  const auto held = [](const std::string& name, off_t upTo) {
    SourceOptions options;
    options.inMemoryUpTo = upTo;
    // With nullptr where the stream tests pass the linked filter, content that is no sheet, such
    // as /proc/version, opens too.
    auto file = open_source(name, InputUse::Convert, nullptr, options);
    const auto m = file->memory();
    // Copied out because the file that holds the memory goes away on return.
    return std::vector<uint8_t>(m.begin(), m.end());
  };
  EXPECT_EQ(held(path, kInMemoryUpTo), bytes);
  std::vector<uint8_t> version;
  {
    std::FILE* f = std::fopen("/proc/version", "rb");
    ASSERT_NE(f, nullptr);
    // An int, so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) version.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  // Makes sure that the bound of 8 below really cuts something off and that begin() + 8 is in
  // range.
  ASSERT_GT(version.size(), 8u);
  EXPECT_EQ(held("/proc/version", kInMemoryUpTo), version);
  EXPECT_EQ(held("/proc/version", 8), std::vector<uint8_t>(version.begin(), version.begin() + 8));
}

}  // namespace
}  // namespace fcssheet
