// Opening: the magic and the first framing pair decide; the header's counts,
// extents, version and default width shape everything read later.
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Sheet;

// The smallest file an open accepts: a header with the magic and 0x00 0xFA.
Image minimal_file() { return File().build().cut(514); }

int32_t open_result(const std::vector<uint8_t>& bytes) {
  Host host(bytes);
  return host.open();
}

TEST(Open, AcceptsTheMagicAndTheFirstFramingWhateverElseTheHeaderHolds) {
  File f;
  for (uint16_t i = 0; i < 512; ++i)
    if (i < 8 || i > 11) f.header.raw[i] = 0x77;
  EXPECT_EQ(open_result(f.build().bytes), 0);
  EXPECT_EQ(open_result(minimal_file().bytes), 0);
}

TEST(Open, RejectsAnyOtherFile) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t byte;
  };
  for (const Case& c : {Case{"byte 8", 8, 0x0D}, Case{"byte 9", 9, 'j'}, Case{"byte 10", 10, 'F'},
                        Case{"byte 11 lower case", 11, 'd'}, Case{"body type 1", 512, 0x01},
                        Case{"body mark", 513, 0xFB}}) {
    SCOPED_TRACE(c.what);
    Image img = minimal_file();
    img.bytes[c.offset] = c.byte;
    EXPECT_EQ(open_result(img.bytes), -2);
  }
  for (size_t size : {513, 512, 300, 11, 0}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(open_result(minimal_file().cut(size).bytes), -2);
  }
}

TEST(Open, AFileTheHostCannotReadIsRejected) {
  Host host(minimal_file());
  host.file.set_faults({.failReadAt = 1, .failFromThenOn = true});
  EXPECT_EQ(host.open(), -2);
}

TEST(Open, ShortReadsFromTheHostStillFindTheHeader) {
  Image img = Sheet().number(1, 1, 2.0).build();
  Host host(img);
  host.file.set_faults({.maxReadBytes = 7});
  EXPECT_EQ(host.open(), 0);
  host.section();
  EXPECT_EQ(cells(host.read()).at(3), number(2.0));
}

// With a host that delivers one byte per read, every fetch is a read of its
// own: each check stops at the first byte that differs and fetches no more.
TEST(Open, EachCheckStopsAtTheFirstByteThatDiffers) {
  for (size_t wrong : {8, 9, 10, 11, 512, 513}) {
    SCOPED_TRACE(wrong);
    Image img = Sheet().build();
    img.bytes[wrong] ^= 0x40;
    Host host(img);
    host.file.set_faults({.maxReadBytes = 1});
    ASSERT_EQ(host.open(), -2);
    ASSERT_GE(host.ops().size(), 2u);
    EXPECT_EQ(host.ops().end()[-2], "seek 0 " + std::to_string(wrong));
    EXPECT_EQ(host.ops().back(), "read 512 -> 1");
  }
}

TEST(Open, FillsTheFileInfoWhateverTheResultAndTheTypeId) {
  for (bool accepted : {true, false}) {
    for (uint16_t typeId : {uint16_t{FCS_FILE_TYPE_ID}, uint16_t{7}}) {
      SCOPED_TRACE(std::to_string(accepted) + " " + std::to_string(typeId));
      Image img = minimal_file();
      if (!accepted) img.bytes[11] = 'd';
      FileInfo info;
      std::memset(&info, 0xAB, sizeof info);
      Host host(img);
      EXPECT_EQ(host.open(&info, typeId), accepted ? 0 : -2);
      EXPECT_EQ(info.hostBytes[0], 0xAB);
      EXPECT_EQ(info.hostBytes[1], 0xAB);
      EXPECT_EQ(info.one, 1);
      EXPECT_EQ(0, std::memcmp(info.formatName, "First Choice (Spreadsheet)", 27));
    }
  }
}

TEST(Open, ReadsTheHeaderInOneFillAndTheBodyFromOffset512) {
  Image img = Sheet().size(3, 3).build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  std::string body = std::to_string(std::min<size_t>(512, img.bytes.size() - 512));
  EXPECT_EQ(host.ops(), (std::vector<std::string>{"seek 0 0", "read 512 -> 512", "seek 0 512",
                                                  "seek 0 512", "read 512 -> " + body}));
}

// A value at row 1 and one at row 2 of column 1 land 12 or 14 bytes apart;
// only byte 30 of the header decides which.
TEST(Open, TheVersionByteAloneChoosesTheRecordSize) {
  struct Case {
    uint8_t version, high;
  };
  for (Case c : {Case{6, 0}, Case{0, 0}, Case{7, 0}, Case{255, 0}, Case{6, 1}}) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.high));
    File f = Sheet().version(c.version).number(1, 1, 1.5).number(2, 1, 2.5).file();
    f.header.versionHigh = c.high;
    Host host(f.build());
    std::vector<std::string> got = cells(host.read_all());
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.at(3), number(1.5));
    EXPECT_EQ(got.at(5), number(2.5));
  }
}

TEST(Open, TextCountIsTheHeaderValuePlusOne) {
  // 0 at offset 28: one directory record.
  Image one = Sheet().text(1, 1, "one").build();
  ASSERT_EQ(one.bytes[28], 0);
  EXPECT_EQ(cells(Host(one).read_all()).at(3), text("one"));

  // 32767 at offset 28 wraps to -32768: no directory is expected, so the
  // index is complete and the value is found.
  File wrapped = Sheet().number(1, 1, 4.0).file();
  wrapped.header.textCountMinusOne = 32767;
  EXPECT_EQ(cells(Host(wrapped.build()).read_all()).at(3), number(4.0));
}

TEST(Open, ExtentsRaiseTheLastColumnAndRow) {
  struct Case {
    int16_t extentCol, extentRow;
    size_t columns, rows;
  };
  for (Case c : {Case{25, 5, 26, 6}, Case{-3, -3, 11, 3}, Case{10, 2, 11, 3}}) {
    SCOPED_TRACE(std::to_string(c.extentCol) + "," + std::to_string(c.extentRow));
    Image img = Sheet().size(2, 10).extent(c.extentRow, c.extentCol).build();
    Host host(img);
    ASSERT_EQ(host.open(), 0);
    EXPECT_EQ(column_infos(host.section()).size(), c.columns);
    EXPECT_EQ(cells(host.read()).size(), c.columns * c.rows);
  }
}

TEST(Open, DefaultWidthIsBroughtInto6To20) {
  struct Case {
    uint8_t stored, announced;
  };
  for (Case c : {Case{0, 6}, Case{5, 6}, Case{6, 6}, Case{13, 13}, Case{20, 20}, Case{21, 20},
                 Case{255, 20}}) {
    SCOPED_TRACE(int(c.stored));
    // Column 1 has no column record: it gets the default width.
    Image img = Sheet().defaultWidth(c.stored).extent(0, 1).build();
    Host host(img);
    ASSERT_EQ(host.open(), 0);
    EXPECT_EQ(column_infos(host.section()).at(1), column_info(1, c.announced));
  }
}

TEST(Open, AfterARejectedOpenEveryEntryStillReturns) {
  Image img = minimal_file();
  img.bytes[512] = 0x03;
  Host host(img);
  ASSERT_EQ(host.open(), -2);
  host.section();
  host.read();
  SUCCEED();
}

TEST(Open, ASecondOpenStartsOverWithANewIndex) {
  Image img = Sheet().columnLabel(1, {"A"}).number(1, 1, 3.0).build();
  Host host(img);
  std::string first = host.read_all();
  ASSERT_EQ(host.open(), 0);
  EXPECT_NE(host.section().find("SOSaveTablePage #0"), std::string::npos);
  EXPECT_EQ(host.read(), first);
}

}  // namespace
