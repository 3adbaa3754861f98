// The trace format: one stable line per call, with annotations for records
// that carry a wrong size or stray bytes.
#include <fcshost/trace.h>
#include <gtest/gtest.h>

#include <cstring>

namespace fcshost {
namespace {

// Feeds hand-built records to a `TraceRecorder` and compares the text it accumulates, exactly or
// by fragment. A well-formed number cell is the baseline; one test damages copies of it to bring
// out the annotations. Calls with an answer go through an optional inner receiver, whose result is
// both logged and returned. Text stays in the recorder until taken, or moves in pieces to a sink.
VwDataCellRecord number_cell() {
  VwDataCellRecord rec{};
  rec.size = sizeof rec;
  rec.kind = VW_CELL_NUMBER;
  rec.displayClass = VW_CLASS_2;
  rec.displayFlags = VW_FLAG_FORMAT_BIT4;
  rec.formatParam = 2;
  rec.valueMark = 1;
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0, little-endian
  std::memcpy(rec.value, one, 8);
  return rec;
}

TEST(Trace, WritesOneLinePerCall) {
  TraceRecorder t;
  t.section_kind(1);
  t.date_base(FCS_DATE_BASE_JULIAN, 1);
  t.columns_begin();
  VwColumnInfoRecord col{};
  col.size = sizeof col;
  col.width = 9;
  std::strcpy(col.name, "C1");
  t.column_info(col);
  t.columns_end();
  t.data_cell(number_cell());
  VwTextCellRecord text{sizeof(VwTextCellRecord), 2, 0};
  t.text_cell(text, "Jan 1", 5, false);
  // Seven bytes after C escapes: a, quote, b, backslash, c, 0x01, 0xff. The trace escapes the
  // quote and backslash and writes the last two bytes as hex, so the line stays printable.
  t.more_text("a\"b\\c\x01\xff", 7, true);
  t.table_page_saved(3);
  t.table_page_loaded(7, true);
  t.table_page_loaded(8, false);
  EXPECT_EQ(t.text(),
            "SOSectionKind 1\n"
            "SODateBase 2415020 1\n"
            "SOColumnsBegin\n"
            "SOColumnInfo width=9 name=\"C1\"\n"
            "SOColumnsEnd\n"
            "SODataCell kind=4 class=2 flags=8 param=2 mark=1 value=0x3ff0000000000000\n"
            "SOTextCell mark=2 len=5 more=0 \"Jan 1\"\n"
            "SOMoreText len=7 more=1 \"a\\\"b\\\\c\\x01\\xff\"\n"
            "SOSaveTablePage #3\n"
            "SOLoadTablePage 7 -> ok\n"
            "SOLoadTablePage 8 -> fail\n");
}

// Breaks and queries show the inner receiver's answers, which pass through.
TEST(Trace, ShowsTheAnswersOfTheInnerReceiver) {
  struct Inner : Receiver {
    bool on_break(int code) override { return code == BreakCell; }
    std::optional<VwRangeRecord> column_range(intptr_t item) override {
      if (item == 1) return VW_RANGE(-1, 768);
      return std::nullopt;
    }
  } inner;
  TraceRecorder t(&inner);
  EXPECT_TRUE(t.on_break(BreakCell));
  EXPECT_FALSE(t.on_break(BreakEnd));
  EXPECT_EQ(t.column_range(1), VW_RANGE(-1, 768));
  EXPECT_EQ(t.column_range(2), std::nullopt);
  // `take()` hands over the text and empties the recorder, which the check on `text()` below
  // relies on.
  EXPECT_EQ(t.take(),
            "SOBreak 4 -> 1\n"
            "SOBreak 2 -> 0\n"
            "SOQuery 1 -> -1..768\n"
            "SOQuery 2 -> unwritten\n");
  EXPECT_EQ(t.text(), "");
}

TEST(Trace, FlagsWrongSizesAndStrayBytes) {
  TraceRecorder t;
  VwDataCellRecord cell = number_cell();
  cell.size = 30;
  t.data_cell(cell);
  cell = number_cell();
  // The last of the record's 32 bytes, so the raw dump below ends in 77.
  cell.reserved28[3] = 0x77;
  t.data_cell(cell);
  // The stray 0x0100 is stored little-endian, hence the 00 01 that ends the raw dump.
  VwTextCellRecord text{sizeof(VwTextCellRecord), 0, 0x0100};
  t.text_cell(text, "", 0, false);
  VwColumnInfoRecord col{};
  col.size = sizeof col;
  col.width = 6;
  std::strcpy(col.name, "C1");
  col.name[39] = 'x';  // behind the NUL
  t.column_info(col);
  const std::string out = t.text();
  EXPECT_NE(out.find("value=0x3ff0000000000000 size=30\n"), std::string::npos) << out;
  EXPECT_NE(out.find("value=0x3ff0000000000000 raw=20000400020000000800000002000100000000000000"
                     "00000000f03f00000077\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SOTextCell mark=0 len=0 more=0 \"\" raw=060000000001\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("SOColumnInfo width=6 name=\"C1\" raw="), std::string::npos) << out;
}

TEST(Trace, WritesToASinkInPieces) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  {
    TraceRecorder t(nullptr, sink);
    // Each line is 14 characters and a newline, so 10000 calls make 150000 bytes, more than the 64
    // KiB allowed to stay in memory.
    for (int i = 0; i < 10000; ++i) t.on_break(BreakCell);
    EXPECT_LT(t.text().size(), 64u * 1024) << "full pieces went to the sink";
  }  // the rest at destruction
  std::fseek(sink, 0, SEEK_END);
  // `sizeof` counts the literal's NUL, which stands in for the newline: 15 bytes per line. The
  // total is right only after the recorder's destructor has written the remainder.
  EXPECT_EQ(std::ftell(sink), 10000L * static_cast<long>(sizeof "SOBreak 4 -> 0"));
  std::fclose(sink);
}

}  // namespace
}  // namespace fcshost
