// Index building: the walk over the body, the column widths it stores, the
// position table it hands to the host page by page, and the lookups that
// ask for pages back.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::Block;
using fcsfixture::CellRecord;
using fcsfixture::ColumnSection;
using fcsfixture::ExtensionItem;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Label;
using fcsfixture::Sheet;
using Page = std::array<uint32_t, 64>;
constexpr uint32_t kNone = 0xFFFFFFFFu;

Page page(Host& host, uint32_t number) {
  Page p{};
  EXPECT_TRUE(host.stream.pages().load(number, p.data())) << "page " << number;
  return p;
}

bool saves_pages(const std::string& trace) {
  return trace.find("SOSaveTablePage") != std::string::npos;
}

TEST(IndexWidths, FromTheRecordsBroughtInto6To20AndTheDefaultBehind) {
  File f;
  f.header.defaultWidth = 9;
  f.header.extentCol = 5;
  f.columns.resize(3);
  f.columns[0].width = 3;
  f.columns[1].width = 12;
  f.columns[2].width = 30;
  f.rows.resize(1);
  Host host(f.build());
  ASSERT_EQ(host.open(), 0);
  EXPECT_EQ(column_infos(host.section()),
            (std::vector<std::string>{column_info(0, 6), column_info(1, 12), column_info(2, 20),
                                      column_info(3, 9), column_info(4, 9), column_info(5, 9)}));
}

TEST(IndexWidths, NoColumnRecordsAtAll) {
  // colCount -1: the label framing comes right at 514, every column has the
  // default width, and the rest of the body is found.
  File f = Sheet().defaultWidth(11).number(1, 1, 5.0).size(1, 2).file();
  f.columns.clear();
  f.header.extentCol = 2;
  Image img = f.build();
  ASSERT_EQ(img.at.columnLabelsFraming, 514u);
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  EXPECT_EQ(column_infos(host.section()),
            (std::vector<std::string>{column_info(0, 11), column_info(1, 11), column_info(2, 11)}));
  EXPECT_EQ(cells(host.read()).at(4), number(5.0));
}

TEST(IndexTable, EntriesColumnByColumnWithNoneWhereNoBlockIs) {
  // lastCol 3, lastRow 17: two entries per column; one section, column 2,
  // one block.
  Image img = Sheet().size(17, 3).number(1, 2, 1.0).build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  std::vector<std::string> got = lines(host.section());
  EXPECT_EQ(got.at(0), "SOSectionKind 1");
  EXPECT_EQ(got.at(1), "SOSaveTablePage #0");
  EXPECT_EQ(got.at(2), "SODateBase 2415020 1");
  EXPECT_EQ(host.stream.pages().size(), 1u);
  Page expected;
  expected.fill(kNone);  // slots behind the last entry too
  expected[2] = img.at.sections[0].blocks[0].firstRecord;
  EXPECT_EQ(page(host, 0), expected);
}

TEST(IndexTable, EntriesPerColumnFollowTheLastRow) {
  struct Case {
    int16_t rowCount, extentRow, lastCol;
    size_t pages;  // entries / 64 full pages, and the last one
  };
  for (Case c : {Case{16, 0, 64, 2}, Case{17, 0, 64, 3}, Case{0, 0, 64, 2}, Case{0, 32767, 1, 33},
                 Case{-14, -14, 64, 2}, Case{-15, -15, 64, 1}}) {
    SCOPED_TRACE(std::to_string(c.rowCount) + "/" + std::to_string(c.extentRow));
    File f = Sheet().size(0, c.lastCol).extent(c.extentRow, 0).file();
    if (c.rowCount < 0)
      f.rows.clear();
    else
      f.rows.resize(static_cast<size_t>(c.rowCount) + 1);
    f.header.rowCount = c.rowCount;
    Host host(f.build());
    ASSERT_EQ(host.open(), 0);
    host.section();
    EXPECT_EQ(host.stream.pages().size(), c.pages);
  }
}

TEST(IndexTable, SixtyFourEntriesFillPageZeroAndTheLastPageHoldsNone) {
  Image img = Sheet().size(16, 64).number(1, 1, 1.0).number(1, 64, 64.0).build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  std::vector<std::string> sec = lines(host.section());
  EXPECT_EQ(sec.at(1), "SOSaveTablePage #0");
  EXPECT_EQ(sec.at(2), "SOSaveTablePage #1");
  Page first;
  first.fill(kNone);
  first[0] = img.at.sections[0].blocks[0].firstRecord;
  first[63] = img.at.sections[1].blocks[0].firstRecord;
  EXPECT_EQ(page(host, 0), first);
  Page last;
  last.fill(kNone);
  EXPECT_EQ(page(host, 1), last);

  // The page in hand is the last one, so row 1 asks for page 0 once.
  host.answers.range = VW_RANGE(1, 64);
  std::vector<std::string> got = lines(host.read());
  std::vector<std::string> loads;
  for (const std::string& line : got)
    if (line.rfind("SOLoadTablePage", 0) == 0) loads.push_back(line);
  EXPECT_EQ(loads, std::vector<std::string>{"SOLoadTablePage 0 -> ok"});
  auto load = std::find(got.begin(), got.end(), "SOLoadTablePage 0 -> ok");
  auto value = std::find(got.begin(), got.end(), number(1.0));
  EXPECT_EQ(load + 1, value);
  EXPECT_NE(std::find(got.begin(), got.end(), number(64.0)), got.end());
}

TEST(IndexTable, ABlockCountOfZeroReadsNoSection) {
  File f = Sheet().number(1, 1, 1.0).file();
  f.header.blockCount = 0;
  Host host(f.build());
  ASSERT_EQ(host.open(), 0);
  EXPECT_TRUE(saves_pages(host.section()));
  Page none;
  none.fill(kNone);
  EXPECT_EQ(page(host, 0), none);
  EXPECT_EQ(lines(host.read()), empty_read(1, 1));
}

TEST(IndexTable, SurplusBlocksOfASectionArePassedOverWithoutEntries) {
  File f = Sheet().size(16, 2).number(1, 1, 1.0).number(1, 2, 2.0).file();
  Block surplus;
  surplus.records[0] = CellRecord::number(9.0);
  surplus.records[0].flags |= 0x80;
  surplus.extensions = {ExtensionItem::sized(3, 3, 3, 3)};
  f.sections[0].blocks.push_back(surplus);
  Image img = f.build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  host.section();
  Page expected;
  expected.fill(kNone);
  expected[0] = img.at.sections[0].blocks[0].firstRecord;
  expected[1] = img.at.sections[1].blocks[0].firstRecord;
  EXPECT_EQ(page(host, 0), expected);
  std::vector<std::string> got = cells(host.read());
  EXPECT_EQ(got.at(4), number(1.0));
  EXPECT_EQ(got.at(5), number(2.0));
}

// Records 3 and 9 of column 1's block carry extension items; the walk must
// pass over both to find column 2's section.
TEST(IndexWalk, PassesOverExtensionItems) {
  for (ExtensionItem item :
       {ExtensionItem::sized(2, 0, -1, 3), ExtensionItem::sized(0, 200, 0, 0),
        ExtensionItem::sized(0, 0, 300, 0), ExtensionItem::sized(0, 0, 0, -7),
        ExtensionItem::sized(255, 255, 1000, 1000), ExtensionItem::sized(0, 0, -300, 0)}) {
    SCOPED_TRACE(item.bytes().size());
    CellRecord flagged;
    flagged.flags = 0x80;
    CellRecord value = CellRecord::number(7.0, 0x80);
    File f = Sheet().size(16, 2).cell(4, 1, flagged).cell(10, 1, value).number(1, 2, 8.0).file();
    f.sections[0].blocks[0].extensions = {item, ExtensionItem::sized(1, 1, 1, 1)};
    Host host(f.build());
    ASSERT_EQ(host.open(), 0);
    EXPECT_TRUE(saves_pages(host.section()));
    std::vector<std::string> got = cells(host.read());
    EXPECT_EQ(got.at(3 * 1 + 2), number(8.0));   // row 1, column 2
    EXPECT_EQ(got.at(3 * 10 + 1), number(7.0));  // row 10, column 1
  }
}

// The file ends right behind the block's records: every length of the
// extension item is fetched at end of data and counts as -1, so nothing is
// skipped or sought for it: seven fetches, each one a refill attempt.
TEST(IndexWalk, ExtensionLengthsAtEndOfDataSkipNothing) {
  File f = Sheet().number(1, 1, 5.0, 0x80).file();
  f.sections[0].blocks[0].extensions.clear();
  Image img = f.build();
  const uint32_t end = img.at.sections[0].blocks[0].end;
  ASSERT_EQ(end, img.bytes.size());
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  EXPECT_TRUE(saves_pages(host.section()));
  // The item's seven fetches all find the end of the file: the host is asked
  // once (later fetches before a seek count as end of data without a call),
  // and no length read there makes a seek or a skip.
  std::vector<std::string> expected = {"seek 0 " + std::to_string(end), "read 512 -> 0",
                                       "seek 0 " + std::to_string(img.at.rowRecords)};
  EXPECT_EQ(host.ops(), expected);
  EXPECT_EQ(cells(host.read()).at(3), number(5.0));
}

// One sequential pass of 512-byte reads; the label texts and the m and j
// bytes of extension items are sought over, not read.
TEST(IndexWalk, ReadsTheBodyOnceAndSeeksOverLabelTextsAndExtensionBytes) {
  File f = Sheet().size(1, 1).number(1, 1, 1.0, 0x80).file();
  f.columns[1].label = Label();
  f.columns[1].label->raw = std::vector<uint8_t>(2000, 'x');
  f.sections[0].blocks[0].extensions = {ExtensionItem::sized(0, 200, 0, 1000)};
  Image img = f.build();
  const uint32_t item = img.at.sections[0].blocks[0].extensions[0];
  const uint32_t behindJ = item + 1 + 1 + 200 + 2 + 2 + 1000;
  ASSERT_LT(img.at.rowRecordsFraming + 512, behindJ);         // j leaves the fill
  ASSERT_GT(img.at.rowRecordsFraming + 512, item + 2 + 200);  // m stays inside
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  EXPECT_TRUE(saves_pages(host.section()));
  std::string rowFraming = std::to_string(img.at.rowRecordsFraming);
  std::string j = std::to_string(behindJ);
  EXPECT_EQ(host.ops(),
            (std::vector<std::string>{
                "seek 0 " + rowFraming, "seek 0 " + rowFraming, "read 512 -> 512", "seek 0 " + j,
                "seek 0 " + j, "read 512 -> 1", "seek 0 " + std::to_string(img.at.rowRecords)}));
}

TEST(IndexWalk, ColumnCountAbove768PassesEveryRecordAndDropsTheirWidths) {
  File f = Sheet().size(1, 770).number(1, 1, 1.0).file();
  f.columns[768].width = 7;
  f.columns[769].width = 15;
  f.columns[770].width = 15;
  f.columns[769].label = Label({"X"});
  f.columns[770].label = Label({"Y"});
  Host host(f.build());
  ASSERT_EQ(host.open(), 0);
  std::string sec = host.section();
  EXPECT_NE(sec.find("SOSaveTablePage #12"), std::string::npos);  // 770 entries: complete
  std::vector<std::string> cols = column_infos(sec);
  ASSERT_EQ(cols.size(), 771u);
  EXPECT_EQ(cols.at(768), column_info(768, 7));
  EXPECT_EQ(cols.at(769), column_info(769, 10));
  EXPECT_EQ(cols.at(770), column_info(770, 10));
  host.answers.range = VW_RANGE(769, 770);
  host.answers.stopEvery = 2;
  EXPECT_EQ(cells(host.read()), (std::vector<std::string>{text("X", 2), text("Y", 2)}));
}

// Each case damages one place; the walk stops there. The widths are all in
// place, no page is handed over, and the read hands over empty cells only.
TEST(IndexWalk, StopsAtTheFirstFramingOrColumnOutOfPlace) {
  struct Case {
    const char* what;
    void (*damage)(File&);
  };
  const Case cases[] = {
      {"column-label texts, type", [](File& f) { f.columnLabelsFraming.type = 1; }},
      {"column-label texts, mark", [](File& f) { f.columnLabelsFraming.mark = 0; }},
      {"row records, type", [](File& f) { f.rowRecordsFraming.type = 2; }},
      {"row records, mark", [](File& f) { f.rowRecordsFraming.mark = 0xFB; }},
      {"row-label texts, type", [](File& f) { f.rowLabelsFraming.type = 1; }},
      {"row-label texts, mark", [](File& f) { f.rowLabelsFraming.mark = 0x00; }},
      {"column section, type", [](File& f) { f.sections[1].framing.type = 4; }},
      {"column section, mark", [](File& f) { f.sections[0].framing.mark = 0xAF; }},
      {"text directory, type", [](File& f) { f.textDirectoryFraming.type = 6; }},
      {"text directory, mark", [](File& f) { f.textDirectoryFraming.mark = 0xFF; }},
      {"text pool, type", [](File& f) { f.textPoolFraming.type = 5; }},
      {"text pool, mark", [](File& f) { f.textPoolFraming.mark = 0x06; }},
      {"section for column 0", [](File& f) { f.sections[0].column = 0; }},
      {"section for column 768", [](File& f) { f.sections[1].column = 768; }},
      {"section for the same column", [](File& f) { f.sections[1].column = 1; }},
      {"section for a lower column", [](File& f) { f.sections[0].column = 3; }},
      {"block count promises another section", [](File& f) { f.header.blockCount = 3; }},
      {"section promises another block", [](File& f) { f.sections[0].blockCount = 2; }},
      {"text count promises another record", [](File& f) { f.header.textCountMinusOne = 2; }},
      {"text count promises one record less", [](File& f) { f.header.textCountMinusOne = 0; }},
      {"negative label sum seeks back onto the label framing",
       [](File& f) { f.columns[1].labelLength = -2; }},
      {"row label longer than the file", [](File& f) { f.rows[1].labelLength = 30000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File f = Sheet()
                 .width(0, 8)
                 .width(2, 14)
                 .columnLabel(1, {"A"})
                 .rowLabel(1, {"R"})
                 .number(1, 1, 1.0)
                 .number(1, 2, 2.0)
                 .text(1, 3, "t")
                 .text(1, 4, "u")
                 .file();
    c.damage(f);
    Host host(f.build());
    ASSERT_EQ(host.open(), 0);
    std::string sec = host.section();
    EXPECT_FALSE(saves_pages(sec));
    EXPECT_EQ(column_infos(sec),
              (std::vector<std::string>{column_info(0, 8), column_info(1, 10), column_info(2, 14),
                                        column_info(3, 10), column_info(4, 10)}));
    EXPECT_EQ(lines(host.read()), empty_read(1, 4));
    // The build is not tried again.
    EXPECT_FALSE(saves_pages(host.section()));
    EXPECT_TRUE(host.ops().empty());
  }
}

TEST(IndexWalk, StopsAtEndOfData) {
  Image full = Sheet().columnLabel(1, {"A"}).number(1, 1, 1.0).text(2, 1, "t").build();
  for (uint32_t cut : {full.at.columnLabelsFraming, full.at.rowRecordsFraming + 1,
                       full.at.sections[0].framing, full.at.textPoolFraming + 1}) {
    SCOPED_TRACE(cut);
    Image img = full;
    Host host(img.cut(cut));
    ASSERT_EQ(host.open(), 0);
    EXPECT_FALSE(saves_pages(host.section()));
    EXPECT_EQ(lines(host.read()), empty_read(2, 1));
  }
}

// The framing check stops at the first byte that differs: with the type byte
// wrong the mark byte is not fetched. The row framing is put at 1023, the
// last byte of the fill, so fetching the mark would ask the host for more.
TEST(IndexWalk, AWrongTypeByteEndsTheCheckBeforeTheMark) {
  for (bool typeWrong : {true, false}) {
    SCOPED_TRACE(typeWrong);
    File f = Sheet().number(1, 1, 1.0).file();
    f.columns[0].label = Label();
    f.columns[0].label->raw = std::vector<uint8_t>(1023 - f.build().at.columnLabels, 'x');
    f.trailer.assign(600, 0);
    if (typeWrong)
      f.rowRecordsFraming.type = 7;
    else
      f.rowRecordsFraming.mark = 7;
    Image img = f.build();
    ASSERT_EQ(img.at.rowRecordsFraming, 1023u);
    Host host(img);
    ASSERT_EQ(host.open(), 0);
    EXPECT_FALSE(saves_pages(host.section()));
    if (typeWrong)
      EXPECT_EQ(host.ops(), std::vector<std::string>{});
    else
      EXPECT_EQ(host.ops(), (std::vector<std::string>{"seek 0 1024", "read 512 -> 512"}));
  }
}

TEST(IndexWalk, WithoutATextDirectoryNothingBehindTheSectionsIsRead) {
  // The header says no text records; the directory that follows is ignored.
  File f = Sheet().number(1, 1, 1.0).text(1, 2, "t").file();
  f.header.textCountMinusOne = -1;
  Host host(f.build());
  ASSERT_EQ(host.open(), 0);
  EXPECT_TRUE(saves_pages(host.section()));
  std::vector<std::string> got = cells(host.read());
  EXPECT_EQ(got.at(4), number(1.0));
  EXPECT_EQ(got.at(5), kEmpty);
}

// ---- Page lookups ------------------------------------------------------------

// 65 columns of one entry each: page 0 holds columns 1 to 64, page 1
// column 65, and page 1 is the one in hand after the build.
TEST(TablePages, EachPageIsAskedForWhenTheLookupLeavesThePageInHand) {
  Image img = Sheet().size(1, 65).number(1, 1, 1.0).number(1, 64, 64.0).number(1, 65, 65.0).build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  host.section();
  ASSERT_EQ(host.stream.pages().size(), 2u);
  host.answers.range = VW_RANGE(1, 65);
  std::vector<std::string> got;
  for (const std::string& line : lines(host.read()))
    if (line != kCellBreak && line != kEmpty) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"SOQuery 1 -> 1..65", "SOLoadTablePage 0 -> ok",
                                           number(1.0), number(64.0), "SOLoadTablePage 1 -> ok",
                                           number(65.0), kEndStop}));
}

// A page the host cannot give back makes the cell empty without looking in
// the text directory; the failed page is not taken as loaded, so the next
// lookup on it asks the host again.
TEST(TablePages, AFailedLoadIsForgotten) {
  Image img = Sheet().size(1, 65).text(1, 1, "t").number(1, 2, 2.0).build();
  Host host(img, {.loadFailAt = 1});
  ASSERT_EQ(host.open(), 0);
  host.section();
  host.answers.range = VW_RANGE(1, 2);
  host.answers.stopEvery = 1;
  host.read();  // row 0, column 1
  host.read();  // row 0, column 2
  EXPECT_EQ(lines(host.read()),
            (std::vector<std::string>{"SOQuery 1 -> 1..2", "SOLoadTablePage 0 -> fail", kEmpty,
                                      kCellStop}));
  EXPECT_EQ(host.ops(), std::vector<std::string>{});
  EXPECT_EQ(lines(host.read()),
            (std::vector<std::string>{"SOQuery 1 -> 1..2", "SOLoadTablePage 0 -> ok", number(2.0),
                                      kCellStop}));
}

// Entry index 4194304 and above would need page 65536: not asked for, empty.
TEST(TablePages, AnEntryBeyondPage65535IsNotLookedUp) {
  Image img = Sheet().extent(32767, 2049).build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  host.section();
  host.answers.range = VW_RANGE(2048, 2049);
  host.answers.stopEvery = 4;
  EXPECT_EQ(lines(host.read()),
            (std::vector<std::string>{"SOQuery 1 -> 2048..2049", kEmpty, kCellBreak, kEmpty,
                                      kCellBreak, "SOLoadTablePage 65504 -> ok", kEmpty, kCellBreak,
                                      kEmpty, kCellStop}));
}

}  // namespace
