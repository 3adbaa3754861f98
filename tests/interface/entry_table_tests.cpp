// The entry table, the entries that do nothing, the output routine table
// and its calling convention, the saved position, and streams that were
// never opened or whose open failed.
#include <fcsfilter.h>
#include <fcsfixture/fixture.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "routines.h"
#include "faulty_file.h"

namespace {

using fcstest::Call;
using fcstest::FaultyFile;
using fcstest::Routines;

VwRoutine as_routine(auto* fn) { return reinterpret_cast<VwRoutine>(fn); }
const VwRoutine kUntouched = reinterpret_cast<VwRoutine>(uintptr_t{0x5EED});

std::vector<VwRoutine> expected_table() {
  return {as_routine(&VwStreamOpen),
          as_routine(&VwStreamSection),
          as_routine(&VwStreamRead),
          as_routine(&VwStreamTell),
          as_routine(&VwStreamSeek),
          as_routine(&VwGetInfo),
          as_routine(&VwGetData),
          as_routine(&VwSetData),
          as_routine(&VwLocalUp),
          as_routine(&VwLocalDown),
          as_routine(&VwAllocProc),
          as_routine(&VwFreeProc),
          as_routine(&VwSetUser),
          as_routine(&VwSetSoRtn),
          as_routine(&VwStreamClose),
          nullptr,
          nullptr,
          as_routine(&VwStreamReadRecord),
          as_routine(&VwDoSpecial)};
}

TEST(GetRtns, FillsEighteenSlotsAndTheNineteenthOnlyWhenThereIsRoom) {
  for (uint16_t count : {18, 19, 65535}) {
    SCOPED_TRACE(count);
    std::vector<VwRoutine> table(20, kUntouched);
    VwGetRtns(table.data(), count);
    std::vector<VwRoutine> expected = expected_table();
    if (count < 19) expected[18] = kUntouched;
    expected.push_back(kUntouched);  // slot 19 is never written
    EXPECT_EQ(table, expected);
  }
}

TEST(GetRtns, SlotsFifteenAndSixteenAreNulledEvenWhenTheHostHadSomething) {
  std::vector<VwRoutine> table(19, kUntouched);
  VwGetRtns(table.data(), 19);
  EXPECT_EQ(table[15], nullptr);
  EXPECT_EQ(table[16], nullptr);
}

TEST(Entries, ThoseThatDoNothingAnswerAsSaid) {
  EXPECT_EQ(VwStreamTell(0, 0), 0);
  EXPECT_EQ(VwStreamTell(-1, 12345), 0);
  EXPECT_EQ(VwStreamSeek(7, -7), 0);
  EXPECT_EQ(VwDoSpecial(42), 42);
  EXPECT_EQ(VwDoSpecial(-3, 1, 2, 3), -3);
  VwStreamClose(1, 2);
  VwStreamReadRecord(1, 2, 3);
  VwGetSectionData(1, 2);
  VwSetSectionData(1, 2);
  VwFreeProc(nullptr);

  auto* mem = static_cast<uint8_t*>(SUAlloc(1000, 0));
  ASSERT_NE(mem, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(mem[i], 0) << i;
  free(mem);
}

TEST(AllocProc, HandsOutAZeroFilledBlock) {
  FcsProc* block = VwAllocProc();
  ASSERT_NE(block, nullptr);
  uint8_t save[24];
  std::memset(save, 0xAA, sizeof save);
  VwGetData(save, block);
  for (uint8_t b : save) EXPECT_EQ(b, 0);
  VwFreeProc(block);
}

// Before VwLocalUp every slot holds SODummy already: a host that installs
// only SOBreak and drives a stream over a wrapper of its own reaches no
// null routine.
TEST(AllocProc, EveryRoutineSlotIsCallableBeforeLocalUp) {
  Routines::reset();
  FaultyFile file(fcsfixture::Sheet().size(3, 2).text(1, 1, "t").number(1, 2, 2.0).build().bytes);
  FcsProc* block = VwAllocProc();
  ASSERT_NE(block, nullptr);
  VwCharFile* c = VwBlockToChar(file.vw());
  VwSetUser(7, 9, block);
  VwSetSoRtn(SO_BREAK, &fcstest::record<SO_BREAK>, block);
  ASSERT_EQ(VwStreamOpen(c, FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
  EXPECT_EQ(VwStreamSection(c, block), 0);  // section kind, pages, date base, columns
  Routines::current().breakAnswers = {0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(VwStreamRead(c, block), 0);  // query, labels, text, number, empty cells
  EXPECT_EQ(Routines::current().ids_called(), std::vector<int>(8, SO_BREAK));
  VwCharToBlock(c);
  VwFreeProc(block);
}

TEST(SavedPosition, SetDataThenGetDataGivesTheBytesBack) {
  FcsProc* block = VwAllocProc();
  uint8_t in[24], out[28];
  for (int i = 0; i < 24; ++i) in[i] = static_cast<uint8_t>(0xF0 ^ i);
  std::memset(out, 0x11, sizeof out);
  VwSetData(in, block);
  VwGetData(out, block);
  EXPECT_EQ(std::memcmp(in, out, 24), 0);
  for (int i = 24; i < 28; ++i) EXPECT_EQ(out[i], 0x11) << "exactly 24 bytes";
  VwFreeProc(block);
}

// A block with a wrapped file and every routine installed.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { Routines::reset(); }
  void TearDown() override {
    for (FcsProc* b : blocks_) {
      VwBlockFile* back = nullptr;
      if (wrappers_.count(b)) VwLocalDown(wrappers_[b], &back, 0);
      VwFreeProc(b);
    }
  }
  FcsProc* stream(FaultyFile& file, uint32_t user1 = 7, uint32_t user2 = 9) {
    FcsProc* block = VwAllocProc();
    blocks_.push_back(block);
    VwSetUser(user1, user2, block);
    wrap(file, block);
    Routines::install_all(block);
    return block;
  }
  VwCharFile* wrap(FaultyFile& file, FcsProc* block) {
    VwBlockFile* back = nullptr;
    if (wrappers_.count(block)) VwLocalDown(wrappers_[block], &back, 0);
    VwLocalUp(file.vw(), &wrappers_[block], block);
    return wrappers_[block];
  }
  VwCharFile* wrapper(FcsProc* block) { return wrappers_[block]; }

  std::vector<FcsProc*> blocks_;
  std::map<FcsProc*, VwCharFile*> wrappers_;
};

fcsfixture::Image sheet() {
  return fcsfixture::Sheet()
      .size(1100, 2)  // 69 entries per column: column 2 lies on page 1
      .text(1, 1, std::string(200, 'x'))
      .number(1, 2, 2.0)
      .build();
}

TEST_F(StreamTest, LocalUpWrapsTheFileAndLocalDownGivesItBack) {
  FaultyFile file;
  FcsProc* block = VwAllocProc();
  blocks_.push_back(block);
  VwCharFile* c = nullptr;
  VwLocalUp(file.vw(), &c, block);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blockFile, file.vw());
  EXPECT_EQ(VwCharTell(c), 0u);
  VwBlockFile* back = nullptr;
  VwLocalDown(c, &back, 0);
  EXPECT_EQ(back, file.vw());
  EXPECT_TRUE(file.log.empty()) << "neither read nor closed";
}

// A second VwLocalDown on the same wrapper gives back nothing and touches
// neither the host's file nor freed memory; the block then takes a new
// wrapper and reads on.
TEST_F(StreamTest, ASecondLocalDownDoesNothing) {
  FaultyFile file(sheet().bytes);
  FcsProc* block = VwAllocProc();
  blocks_.push_back(block);
  VwCharFile* c = nullptr;
  VwLocalUp(file.vw(), &c, block);
  ASSERT_NE(c, nullptr);
  VwBlockFile* back = nullptr;
  VwLocalDown(c, &back, 0);
  EXPECT_EQ(back, file.vw());
  EXPECT_EQ(c->blockFile, nullptr) << "the released wrapper holds no file";
  back = file.vw();
  VwLocalDown(c, &back, 0);
  EXPECT_EQ(back, nullptr) << "nothing to give back the second time";
  EXPECT_TRUE(file.log.empty()) << "the host's file is not touched";

  VwLocalUp(file.vw(), &c, block);
  Routines::install_all(block);
  ASSERT_EQ(VwStreamOpen(c, FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
  EXPECT_EQ(VwStreamSection(c, block), 0);
  EXPECT_FALSE(Routines::current().calls.empty());
  VwLocalDown(c, &back, 0);
  EXPECT_EQ(back, file.vw());
}

// A stream entry handed a wrapper that holds no host file (released by
// VwLocalDown, or none at all) answers an error and calls nothing: no
// routine, no file operation. The block reads on once it is wrapped again.
TEST_F(StreamTest, StreamEntriesWithoutAHostFileAnswerAnError) {
  FaultyFile file(sheet().bytes);
  FcsProc* block = stream(file);
  Routines& r = Routines::current();
  r.breakAnswers.assign(4, 0);
  VwCharFile* c = wrapper(block);
  VwBlockFile* back = nullptr;
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "after the open and the index build" : "before the open");
    if (opened) {
      c = wrap(file, block);
      Routines::install_all(block);
      ASSERT_EQ(VwStreamOpen(c, FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
      ASSERT_EQ(VwStreamSection(c, block), 0);
    }
    VwLocalDown(c, &back, 0);
    wrappers_.erase(block);
    file.log.clear();
    r.calls.clear();
    FileInfo info{};
    EXPECT_EQ(VwStreamOpen(c, FCS_FILE_TYPE_ID, 0, &info, block), -2);
    EXPECT_STREQ(info.formatName, FCS_FORMAT_NAME) << "the record is filled all the same";
    EXPECT_EQ(VwStreamOpen(nullptr, FCS_FILE_TYPE_ID, 0, nullptr, block), -2);
    EXPECT_EQ(VwStreamSection(c, block), -1);
    EXPECT_EQ(VwStreamSection(nullptr, block), -1);
    EXPECT_EQ(VwStreamRead(c, block), -1);
    EXPECT_EQ(VwStreamRead(nullptr, block), -1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(file.log.empty());
  }

  c = wrap(file, block);
  Routines::install_all(block);
  ASSERT_EQ(VwStreamOpen(c, FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
  EXPECT_EQ(VwStreamSection(c, block), 0);
  r.calls.clear();
  EXPECT_EQ(VwStreamRead(c, block), 0);
  EXPECT_FALSE(r.calls.empty());
}

// Each routine receives its own arguments, then user1 and user2 zero-
// extended, then zeros.
TEST_F(StreamTest, RoutinesGetTheirArgumentsThenTheHostValues) {
  const std::map<int, int> ownArgs = {
      {SO_BREAK, 2},         {SO_DATA_CELL, 1},   {SO_TEXT_CELL, 4},       {SO_MORE_TEXT, 3},
      {SO_COLUMNS_BEGIN, 0}, {SO_COLUMN_INFO, 1}, {SO_COLUMNS_END, 0},     {SO_SECTION_KIND, 1},
      {SO_DATE_BASE, 2},     {SO_QUERY, 2},       {SO_SAVE_TABLE_PAGE, 1}, {SO_LOAD_TABLE_PAGE, 2}};
  FaultyFile file(sheet().bytes);
  FcsProc* block = stream(file, 0xFFFFFFFFu, 0x80000001u);
  Routines& r = Routines::current();
  r.range = VW_RANGE(1, 2);
  r.breakAnswers.assign(10, 0);
  ASSERT_EQ(VwStreamOpen(wrapper(block), FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
  VwStreamSection(wrapper(block), block);
  VwStreamRead(wrapper(block), block);

  std::set<int> seen;
  for (const Call& c : r.calls) {
    SCOPED_TRACE("routine " + std::to_string(c.id));
    seen.insert(c.id);
    const int n = ownArgs.at(c.id);
    EXPECT_EQ(c.args[n], intptr_t{0xFFFFFFFF});
    EXPECT_EQ(c.args[n + 1], intptr_t{0x80000001});
    for (int i = n + 2; i < 6; ++i) EXPECT_EQ(c.args[i], 0) << "argument " << i;
  }
  EXPECT_EQ(seen.size(), ownArgs.size()) << "every routine was called";
}

TEST_F(StreamTest, SetSoRtnIgnoresIdsOutsideTheTable) {
  FaultyFile file;
  FcsProc* block = stream(file);
  SoRoutine other = &fcstest::record<99>;
  for (int16_t id : {0, 66, -1, 1, 65, 12, 14, 32767, -32768}) VwSetSoRtn(id, other, block);
  VwStreamRead(wrapper(block), block);  // never opened: SOBreak(BreakEnd) alone
  ASSERT_EQ(Routines::current().calls.size(), 1u);
  const Call& c = Routines::current().calls[0];
  EXPECT_EQ(c.id, SO_BREAK) << "neither its neighbours nor ids outside 1..65 reached id 13";
  EXPECT_EQ(c.args, (std::array<intptr_t, 6>{BreakEnd, 0, 7, 9, 0, 0}))
      << "nothing was stored over the host values";
}

// Routines installed before VwLocalUp, or removed with null, are gone:
// SODummy stands in their place and the host hears nothing of them.
TEST_F(StreamTest, LocalUpAndNullRoutinesPutTheDummyBack) {
  FaultyFile file(sheet().bytes);
  FcsProc* block = stream(file);
  wrap(file, block);  // discards every routine
  VwSetSoRtn(SO_BREAK, &fcstest::record<SO_BREAK>, block);
  VwSetSoRtn(SO_SAVE_TABLE_PAGE, &fcstest::record<SO_SAVE_TABLE_PAGE>, block);
  VwSetSoRtn(SO_LOAD_TABLE_PAGE, &fcstest::record<SO_LOAD_TABLE_PAGE>, block);
  VwSetSoRtn(SO_DATA_CELL, &fcstest::record<SO_DATA_CELL>, block);
  VwSetSoRtn(SO_DATA_CELL, nullptr, block);
  ASSERT_EQ(VwStreamOpen(wrapper(block), FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
  VwStreamSection(wrapper(block), block);
  VwStreamRead(wrapper(block), block);
  for (int id : Routines::current().ids_called())
    EXPECT_TRUE(id == SO_BREAK || id == SO_SAVE_TABLE_PAGE || id == SO_LOAD_TABLE_PAGE) << id;
  EXPECT_FALSE(Routines::current().calls.empty());
}

// The answer to a break is compared as 16 bits; a stream that was never
// opened sends BreakEnd until the host stops it, and starts its section
// without a host call.
TEST_F(StreamTest, ANeverOpenedStreamIsInert) {
  FaultyFile file(sheet().bytes);
  FcsProc* block = stream(file);
  Routines& r = Routines::current();
  EXPECT_EQ(VwStreamSection(wrapper(block), block), 0);
  EXPECT_TRUE(r.calls.empty());
  r.breakAnswers = {0, 0x10000, 2, 0x10001};
  EXPECT_EQ(VwStreamRead(wrapper(block), block), 0);
  EXPECT_EQ(r.ids_called(), (std::vector<int>(4, SO_BREAK)));
  for (const Call& c : r.calls) EXPECT_EQ(c.args[0], BreakEnd);
  EXPECT_TRUE(file.log.empty()) << "the file is not touched";
}

TEST_F(StreamTest, AStreamWhoseOpenFailedIsInert) {
  fcsfixture::Image bad = sheet();
  bad.poke(513, {0xFB});
  FaultyFile good(sheet().bytes), rejected(bad.bytes);
  FcsProc* block = stream(good);
  ASSERT_EQ(VwStreamOpen(wrapper(block), FCS_FILE_TYPE_ID, 0, nullptr, block), 0);
  wrap(rejected, block);
  Routines::install_all(block);
  FileInfo info{};
  EXPECT_EQ(VwStreamOpen(wrapper(block), FCS_FILE_TYPE_ID, 0, &info, block), -2);
  EXPECT_STREQ(info.formatName, FCS_FORMAT_NAME);
  EXPECT_EQ(info.one, 1);
  rejected.log.clear();
  EXPECT_EQ(VwStreamSection(wrapper(block), block), 0);
  EXPECT_EQ(VwStreamRead(wrapper(block), block), 0);
  EXPECT_EQ(Routines::current().ids_called(), (std::vector<int>{SO_BREAK}));
  EXPECT_TRUE(rejected.log.empty());
}

}  // namespace
