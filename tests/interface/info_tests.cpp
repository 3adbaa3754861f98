// What the filter tells about itself: the information items and the
// exported identity record and month table.
#include <fcsfilter.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Item `item` written into a buffer filled with 0xAA: the result and the
// bytes written before the first untouched one.
struct Answer {
  // 1 for a known item, 0 for an unknown one.
  int32_t result;
  std::vector<uint8_t> written;
};

// Looks for the end of the answer from the back of the buffer. Written zeros count, so an item
// that answers 0 shows two bytes, but an answer ending in 0xAA would come out too short.
Answer info(uint16_t item) {
  uint8_t buf[64];
  std::memset(buf, 0xAA, sizeof buf);
  Answer a{VwGetInfo(buf, item, 0), {}};
  size_t end = sizeof buf;
  while (end > 0 && buf[end - 1] == 0xAA) --end;
  a.written.assign(buf, buf + end);
  return a;
}

// Low byte first, as x86-64 stores it: 1414 is 0x0586 and gives 0x86, 0x05.
std::vector<uint8_t> u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }  // x86-64

// VW_INFO_WORK_SIZE is left out of the table, because its answer depends on the block's layout;
// work_size_tests.cpp checks it.
TEST(GetInfo, AnswersItemsOneToTwelve) {
  const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> cases = {
      {VW_INFO_SAVE_SIZE, u16(24)},
      {VW_INFO_SAVE_SIZE_2, u16(24)},
      {VW_INFO_HOST_4, u16(400)},
      {VW_INFO_HOST_5, u16(440)},
      {VW_INFO_TYPE_COUNT, u16(1)},
      {VW_INFO_TYPE_IDS, u16(1414)},
      {VW_INFO_DATE, {'O', 'c', 't', ' ', '1', '2', ' ', '1', '9', '9', '5', 0}},
      {VW_INFO_TIME, {'1', '6', ':', '5', '2', ':', '3', '3', 0}},
      {VW_INFO_PAGE_SIZE, u16(256)},
      {VW_INFO_HOST_11, u16(0)},
      {VW_INFO_HOST_12, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& [item, bytes] : cases) {
    Answer a = info(item);
    EXPECT_EQ(a.result, 1) << "item " << item;
    EXPECT_EQ(a.written, bytes) << "item " << item;
  }
}

TEST(GetInfo, UnknownItemsWriteNothing) {
  // 0 and 13 lie just outside the known range on either side.
  for (uint16_t item : {0, 13, 14, 255, 65535}) {
    Answer a = info(item);
    EXPECT_EQ(a.result, 0) << item;
    EXPECT_TRUE(a.written.empty()) << item;
  }
}

TEST(Identity, OneRecordForTheFileTypeOfItemSeven) {
  const uint8_t* rec = VwFcsOverlayId[0];
  uint16_t id;
  std::memcpy(&id, rec, 2);
  EXPECT_EQ(id, FCS_FILE_TYPE_ID);
  EXPECT_EQ(info(VW_INFO_TYPE_IDS).written, std::vector<uint8_t>(rec, rec + 2));
  EXPECT_EQ(rec[2], 0x79);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 3), FCS_FORMAT_NAME);
  EXPECT_EQ(std::strlen(FCS_FORMAT_NAME), 26u);
  // The name starts at byte 3 and has 26 characters, so bytes 29 to 43 are its terminator and zero
  // padding.
  for (int i = 3 + 26; i < 44; ++i) EXPECT_EQ(rec[i], 0) << "byte " << i;
  EXPECT_EQ(sizeof VwFcsOverlayId, 44u);
}

TEST(Identity, MonthLengths) {
  const uint16_t months[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Compares 24 bytes, so the table must hold 16-bit entries.
  EXPECT_EQ(std::memcmp(FcsInit, months, sizeof months), 0);
}

}  // namespace
