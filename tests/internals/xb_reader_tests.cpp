// The stream's buffered reader: refills, seeks, the end-of-data count and
// the little-endian value readers.
#include <gtest/gtest.h>

#include <numeric>

#include "io/xb_reader.h"
#include "faulty_file.h"

namespace fcs::io {
namespace {

using Log = std::vector<std::string>;

std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// A reader in its start state over `file`.
struct ReaderOn {
  explicit ReaderOn(fcstest::FaultyFile &file) : wrapper(VwBlockToChar(file.vw())) {
    xb_start(r, wrapper);
  }
  ~ReaderOn() { VwCharToBlock(wrapper); }
  VwCharFile *wrapper;
  XbReader r{};
};

TEST(BufferedReader, FirstFetchSeeksToStartAndAsksFor512) {
  fcstest::FaultyFile file(counting_bytes(1000));
  ReaderOn rd(file);
  EXPECT_EQ(xbgetc(rd.r), 0);
  EXPECT_EQ(xbgetc(rd.r), 1);
  EXPECT_EQ(file.log, (Log{"seek 0 0", "read 512 -> 512"}));
  EXPECT_EQ(xbtell(rd.r), 2u);
}

TEST(BufferedReader, ShortFileEndsWithMinusOneAndPositionKeepsRising) {
  fcstest::FaultyFile file(counting_bytes(300));
  ReaderOn rd(file);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(xbgetc(rd.r), i & 0xFF);
  EXPECT_EQ(xbgetc(rd.r), -1);
  EXPECT_EQ(xbtell(rd.r), 301u);
  EXPECT_EQ(file.log, (Log{"seek 0 0", "read 512 -> 300", "seek 0 300", "read 512 -> 0"}));
  // However long the run, no byte is handed out and the count never wraps.
  // The host said end of file: until the next seek it is not asked again.
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(xbgetc(rd.r), -1);
  EXPECT_EQ(xbtell(rd.r), 300u + 100001u);
  EXPECT_EQ(file.log.size(), 4u);
  // A relative seek is still relative to that rising position, and asks
  // the host again.
  EXPECT_EQ(xbseek(rd.r, -100001, kSeekRelative), 0);
  EXPECT_EQ(xbtell(rd.r), 300u);
  EXPECT_EQ(xbgetc(rd.r), -1);
  EXPECT_EQ(file.log.size(), 7u);
}

TEST(BufferedReader, SeekInsideTheFillCostsNoHostCall) {
  fcstest::FaultyFile file(counting_bytes(1000));
  ReaderOn rd(file);
  xbgetc(rd.r);
  file.log.clear();
  EXPECT_EQ(xbseek(rd.r, 300, kSeekSet), 0);
  EXPECT_EQ(xbgetc(rd.r), 300 & 0xFF);
  EXPECT_EQ(xbseek(rd.r, 511, kSeekSet), 0);
  EXPECT_EQ(xbgetc(rd.r), 511 & 0xFF);
  EXPECT_TRUE(file.log.empty());
  // Just behind the fill: the buffer empties and the host is seeked; the
  // next fetch refills there.
  EXPECT_EQ(xbseek(rd.r, 512, kSeekSet), 0);
  EXPECT_EQ(file.log, (Log{"seek 0 512"}));
  EXPECT_EQ(xbtell(rd.r), 512u);
  EXPECT_EQ(xbgetc(rd.r), 512 & 0xFF);
  EXPECT_EQ(file.log, (Log{"seek 0 512", "seek 0 512", "read 512 -> 488"}));
}

TEST(BufferedReader, RelativeSeekCountsFromLogicalPosition) {
  fcstest::FaultyFile file(counting_bytes(1000));
  ReaderOn rd(file);
  xbseek(rd.r, 512, kSeekSet);
  xbgetc(rd.r);
  xbgetc(rd.r);
  EXPECT_EQ(xbseek(rd.r, 10, kSeekRelative), 0);
  EXPECT_EQ(xbtell(rd.r), 524u);
  EXPECT_EQ(xbgetc(rd.r), 524 & 0xFF);
}

TEST(BufferedReader, ReadSizeChosenAfterSeekIsWhatTheHostIsAskedFor) {
  fcstest::FaultyFile file(counting_bytes(1000));
  ReaderOn rd(file);
  xbseek(rd.r, 700, kSeekSet);
  rd.r.readSize = kReadLength;
  file.log.clear();
  EXPECT_EQ(get_int(rd.r), static_cast<int16_t>((701 & 0xFF) << 8 | (700 & 0xFF)));
  EXPECT_EQ(file.log, (Log{"seek 0 700", "read 4 -> 4"}));
}

TEST(BufferedReader, AHostThatReportsMoreThanAskedFillsOnlyWhatWasAsked) {
  fcstest::FaultyFile file(counting_bytes(1100));
  file.overstateReadBy = 1000;  // a read that reports more than it gave
  ReaderOn rd(file);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(xbgetc(rd.r), i & 0xFF) << "byte " << i;
  EXPECT_EQ(xbseek(rd.r, 1040, kSeekSet), 0);
  rd.r.readSize = kReadLength;
  file.log.clear();
  for (int i = 1040; i < 1048; ++i) ASSERT_EQ(xbgetc(rd.r), i & 0xFF) << "byte " << i;
  EXPECT_EQ(file.log, (Log{"seek 0 1040", "read 4 -> 4", "seek 0 1044", "read 4 -> 4"}));
}

TEST(BufferedReader, FailedReadCountsAsNoDataAndIsRetried) {
  fcstest::FaultyFile file(counting_bytes(100));
  file.failReadAt = 1;
  file.countOnFailedRead = 77;  // not believed after a failure
  ReaderOn rd(file);
  EXPECT_EQ(xbgetc(rd.r), -1);
  EXPECT_EQ(rd.r.bufFill, 0);
  EXPECT_EQ(xbgetc(rd.r), 0);  // a failure is not the end: the next fetch reads there again
  EXPECT_EQ(file.log, (Log{"seek 0 0", "read 512 fails", "seek 0 0", "read 512 -> 100"}));
}

// A refill whose seek fails reads nothing that counts: the host file stands
// wherever the last read left it, so what a read there delivers belongs to
// another place. The fetch finds end of data, and the next one tries again.
TEST(BufferedReader, ARefillWhoseSeekFailsDeliversNoBytes) {
  fcstest::FaultyFile file(counting_bytes(1000));
  ReaderOn rd(file);
  EXPECT_EQ(xbgetc(rd.r), 0);
  EXPECT_EQ(xbseek(rd.r, 700, kSeekSet), 0);
  file.move_to(100);    // the host used its file in between
  file.failSeekAt = 3;  // and the refill's seek back to 700 fails
  EXPECT_EQ(xbgetc(rd.r), -1);
  EXPECT_EQ(rd.r.bufFill, 0);
  EXPECT_EQ(xbgetc(rd.r), 700 & 0xFF);  // a failure is not the end
  EXPECT_EQ(file.log, (Log{"seek 0 0", "read 512 -> 512", "seek 0 700", "seek 0 700 fails",
                           "read 512 -> 512", "seek 0 700", "read 512 -> 300"}));
}

TEST(BufferedReader, SkipOfManyBytesEqualsThatManyFetches) {
  fcstest::FaultyFile file(counting_bytes(1200));
  ReaderOn rd(file);
  xbskip_n(rd.r, 1100);
  EXPECT_EQ(xbtell(rd.r), 1100u);
  EXPECT_EQ(xbgetc(rd.r), 1100 & 0xFF);
  EXPECT_EQ(file.log, (Log{"seek 0 0", "read 512 -> 512", "seek 0 512", "read 512 -> 512",
                           "seek 0 1024", "read 512 -> 176"}));
  xbskip_n(rd.r, 0);
  xbskip_n(rd.r, -5);
  EXPECT_EQ(xbtell(rd.r), 1101u);
}

struct IntCase {
  std::vector<uint8_t> bytes;  // fewer than 2: end of data follows
  int16_t expected;
};

TEST(BufferedReader, GetIntIsLittleEndianWithEndOfDataAsFF) {
  const IntCase cases[] = {
      {{0x34, 0x12}, 4660},
      {{0xFF, 0xFF}, -1},
      {{0x00, 0x80}, -32768},
      {{0x41}, static_cast<int16_t>(0xFF41)},
      {{}, -1},
  };
  for (const IntCase &c : cases) {
    fcstest::FaultyFile file(c.bytes);
    ReaderOn rd(file);
    EXPECT_EQ(get_int(rd.r), c.expected) << "bytes: " << c.bytes.size();
  }
}

struct DoubleCase {
  uint8_t byte6, byte7;
  int expected;
};

TEST(BufferedReader, DoubleIsCopiedAsStoredAndNotFiniteGivesTwo) {
  const DoubleCase cases[] = {
      {0xF0, 0x7F, 2},  // +infinity
      {0xF8, 0xFF, 2},  // NaN, sign set
      {0xE0, 0x7F, 0},  // largest exponents below all-ones
      {0xF0, 0x3F, 0},  // 1.0
  };
  for (const DoubleCase &c : cases) {
    fcstest::FaultyFile file({1, 2, 3, 4, 5, 6, c.byte6, c.byte7});
    ReaderOn rd(file);
    uint8_t value[8];
    EXPECT_EQ(get_8_byte_double(value, rd.r), c.expected);
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(value[5], 6);
    EXPECT_EQ(value[6], c.byte6);
    EXPECT_EQ(value[7], c.byte7);
  }
  fcstest::FaultyFile empty;
  ReaderOn rd(empty);
  uint8_t value[8];
  EXPECT_EQ(get_8_byte_double(value, rd.r), 2);
  for (uint8_t b : value) EXPECT_EQ(b, 0xFF);
}

}  // namespace
}  // namespace fcs::io
