// Streams through the reference host: the routines reach the receiver of
// their own stream (also with streams on several threads), stops, saved
// positions, a new wrapper, page loads, what a receiver throws,
// identification, reading a whole sheet, and loading the filter by path.
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <fcshost/trace.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "faulty_file.h"
#include "faulty_pages.h"
#include "linked_filter.h"

namespace fcshost {
namespace {

// Answers the query with a fixed range and stops after every `stopEvery`
// cells (0: only at the end).
class Policy : public Receiver {
 public:
  explicit Policy(VwRangeRecord range, int stopEvery = 0) : range_(range), stopEvery_(stopEvery) {}
  bool on_break(int code) override {
    if (code == BreakEnd) return true;
    return stopEvery_ > 0 && ++cells_ % stopEvery_ == 0;
  }
  std::optional<VwRangeRecord> column_range(intptr_t) override { return range_; }

 private:
  VwRangeRecord range_;
  int stopEvery_;
  int cells_ = 0;
};

std::unique_ptr<BlockFile> memory_file(const fcsfixture::Image& img) {
  return BlockFile::from_memory(img.bytes, "/sheets/a.fcs");
}

// Section and reads to the end; the trace of it all.
std::string read_all(Stream& s, TraceRecorder& trace) {
  EXPECT_EQ(s.open(), 0);
  s.section();
  for (int calls = 0; !s.at_end() && calls < 100000; ++calls) s.read();
  EXPECT_TRUE(s.at_end());
  return trace.take();
}

const fcsfixture::Image& small_sheet() {
  static const fcsfixture::Image img = fcsfixture::Sheet()
                                           .columnLabel(1, {"Price"})
                                           .number(1, 1, 1.0)
                                           .text(1, 2, "Jan 1")
                                           .size(1, 2)
                                           .build();
  return img;
}

TEST(Stream, EveryRoutineReachesTheReceiverWithItsArguments) {
  auto file = memory_file(small_sheet());
  Policy policy(VW_RANGE(0, 2));
  TraceRecorder trace(&policy);
  Stream s(fcstest::linked_filter(), *file, trace);
  FileInfo info{};
  ASSERT_EQ(s.open(FCS_FILE_TYPE_ID, &info), 0);
  EXPECT_STREQ(info.formatName, FCS_FORMAT_NAME);
  s.section();
  while (!s.at_end()) s.read();
  EXPECT_EQ(trace.text(),
            "SOSectionKind 1\n"
            "SOSaveTablePage #0\n"
            "SODateBase 2415020 1\n"
            "SOColumnsBegin\n"
            "SOColumnInfo width=10 name=\"C0\"\n"
            "SOColumnInfo width=10 name=\"C1\"\n"
            "SOColumnInfo width=10 name=\"C2\"\n"
            "SOColumnsEnd\n"
            "SOQuery 1 -> 0..2\n"
            "SODataCell kind=9 class=0 flags=0 param=0 mark=0 value=0x0000000000000000\n"
            "SOBreak 4 -> 0\n"
            "SOTextCell mark=2 len=5 more=0 \"Price\"\n"
            "SOBreak 4 -> 0\n"
            "SODataCell kind=9 class=0 flags=0 param=0 mark=0 value=0x0000000000000000\n"
            "SOBreak 4 -> 0\n"
            "SODataCell kind=9 class=0 flags=0 param=0 mark=0 value=0x0000000000000000\n"
            "SOBreak 4 -> 0\n"
            "SODataCell kind=4 class=4 flags=0 param=0 mark=1 value=0x3ff0000000000000\n"
            "SOBreak 4 -> 0\n"
            "SOTextCell mark=0 len=5 more=0 \"Jan 1\"\n"
            "SOBreak 4 -> 0\n"
            "SOBreak 2 -> 1\n");
}

TEST(Stream, EachStreamHasItsOwnHandle) {
  auto f1 = memory_file(small_sheet()), f2 = memory_file(small_sheet());
  Receiver r1, r2;
  auto s1 = std::make_unique<Stream>(fcstest::linked_filter(), *f1, r1);
  Stream s2(fcstest::linked_filter(), *f2, r2);
  EXPECT_NE(s1->handle(), 0u);
  EXPECT_NE(s1->handle(), s2.handle());
  s1.reset();
  Stream s3(fcstest::linked_filter(), *f1, r1);
  EXPECT_NE(s3.handle(), s2.handle());
}

// A trace without what stopping changes: the answers to BreakCell and the
// query that each read call begins with.
std::string without_stops(const std::string& trace) {
  std::string out;
  size_t start = 0;
  for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(trace.data() + start, end - start);
    if (line.starts_with("SOQuery")) continue;
    out += line == "SOBreak 4 -> 1" ? "SOBreak 4 -> 0" : line;
    out += '\n';
  }
  return out;
}

// Streams on several threads at once: each receiver gets exactly the calls
// of its own stream.
TEST(Stream, StreamsOnSeveralThreadsKeepTheirCallsApart) {
  fcsfixture::Sheet sheet;
  sheet.size(40, 20);
  for (int16_t r = 1; r <= 40; ++r) sheet.number(r, static_cast<int16_t>(r % 20 + 1), r);
  const fcsfixture::Image img = sheet.build();

  auto trace_one = [&img](int stopEvery) {
    auto file = memory_file(img);
    Policy policy(VW_RANGE(0, 20), stopEvery);
    TraceRecorder trace(&policy);
    Stream s(fcstest::linked_filter(), *file, trace);
    return read_all(s, trace);
  };
  const std::string expected = trace_one(0);
  ASSERT_NE(expected.find("value=0x4044000000000000"), std::string::npos);  // 40.0

  std::vector<std::string> traces(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < traces.size(); ++t)
    threads.emplace_back([&, t] { traces[t] = trace_one(static_cast<int>(t) + 1); });
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < traces.size(); ++t)
    EXPECT_TRUE(without_stops(traces[t]) == without_stops(expected)) << "thread " << t;
}

TEST(Stream, SavedPositionsAndNewWrappersGoOnWhereTheyWere) {
  auto file = memory_file(small_sheet());
  Policy policy(VW_RANGE(0, 2), 1);
  TraceRecorder trace(&policy);
  Stream s(fcstest::linked_filter(), *file, trace);
  ASSERT_EQ(s.open(), 0);
  s.section();
  s.read();
  s.read();
  EXPECT_FALSE(s.at_end());
  const FcsSave pos = s.save();
  trace.take();
  while (!s.at_end()) s.read();
  const std::string rest = trace.take();

  s.restore(pos);
  s.rewrap();
  while (!s.at_end()) s.read();
  EXPECT_EQ(trace.take(), rest);
}

// A directory whose entry lengths place a text below the start of the file:
// the seek there fails, and the text reads as end of data, an empty text,
// never as bytes from wherever the file was read last. So the cell is the
// same in one read as in a read put back to a saved position.
TEST(Stream, ATextPlacedBelowTheFileReadsEmptyWhereverTheReadStood) {
  fcsfixture::File f = fcsfixture::Sheet()
                           .text(1, 1, "first")
                           .text(2, 1, std::string(200, 's'))
                           .number(3, 1, 7.0)
                           .text(4, 1, std::string(200, 't'))
                           .file();
  f.texts[0].entryLength = -30000;  // entries behind it lie 30000 bytes before the pool
  auto file = BlockFile::from_memory(f.build().bytes, "/sheets/a.fcs");
  Policy policy(VW_RANGE(1, 1), 1);
  TraceRecorder trace(&policy);
  Stream s(fcstest::linked_filter(), *file, trace);
  const std::string whole = read_all(s, trace);
  EXPECT_NE(whole.find("SOTextCell mark=0 len=0 more=0 \"\"\n"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("sss"), std::string::npos);
  EXPECT_EQ(whole.find("ttt"), std::string::npos);

  // Again from the corner, with the position saved before row 2 and put
  // back after the sheet was read to its end.
  ASSERT_EQ(s.open(), 0);
  s.section();
  for (int i = 0; i < 2; ++i) s.read();
  const FcsSave pos = s.save();
  trace.take();
  while (!s.at_end()) s.read();
  const std::string rest = trace.take();
  s.read();
  s.restore(pos);
  trace.take();
  while (!s.at_end()) s.read();
  EXPECT_EQ(trace.take(), rest);
}

TEST(Stream, PageLoadsAreAnsweredByTheStoreAndCanFail) {
  // 1100 rows: 69 entries per column, so column 2 lies on page 1.
  const fcsfixture::Image img = fcsfixture::Sheet().size(1100, 2).number(1, 2, 2.0).build();
  for (uint32_t failAt : {0u, 1u}) {
    SCOPED_TRACE(failAt);
    auto file = memory_file(img);
    Policy policy(VW_RANGE(2, 2), 1);
    TraceRecorder trace(&policy);
    Stream s(fcstest::linked_filter(), *file, trace, fcstest::faulty_pages(failAt));
    ASSERT_EQ(s.open(), 0);
    s.section();
    EXPECT_EQ(s.pages().size(), 3u);  // 138 entries: pages 0 and 1 full, page 2 at the end
    trace.take();
    s.read();  // row 0, column 2
    s.read();  // row 1, column 2
    const std::string text = trace.take();
    if (failAt == 0) {
      EXPECT_NE(text.find("SOLoadTablePage 1 -> ok\nSODataCell kind=4"), std::string::npos) << text;
      EXPECT_FALSE(s.damage());
    } else {
      EXPECT_NE(text.find("SOLoadTablePage 1 -> fail\nSODataCell kind=9"), std::string::npos)
          << text;
      EXPECT_EQ(s.damage(), (Damage{.kind = Damage::PageLoadFailed, .page = 1}));
    }
  }
}

// Every read of a whole sheet failing in turn, once and from then on: the
// stream notes the first failure with the offset the filter had sought.
TEST(Stream, AReadFailingAtCallNIsNotedWithItsOffset) {
  fcsfixture::Sheet sheet;
  for (int16_t row = 1; row <= 40; ++row) {
    sheet.number(row, 1, row).number(row, 3, -row);
    if (row % 8 == 0) sheet.text(row, 2, "text of row " + std::to_string(row));
  }
  const fcsfixture::Image img = sheet.build();
  std::vector<int64_t> readAt;  // where each read of a clean pass starts
  {
    fcstest::FaultyFile file(img.bytes);
    Policy policy(VW_RANGE(0, INT16_MAX));
    TraceRecorder trace(&policy);
    Stream s(fcstest::linked_filter(), file, trace);
    read_all(s, trace);
    EXPECT_FALSE(s.damage());
    readAt = fcstest::read_offsets(file.log);
  }
  ASSERT_GT(readAt.size(), 5u);
  for (bool lasting : {false, true}) {
    for (uint32_t n = 1; n <= readAt.size() + 1; ++n) {
      SCOPED_TRACE(std::to_string(n) + (lasting ? " and on" : ""));
      fcstest::FaultyFile file(img.bytes);
      file.logging = false;
      file.set_faults({.failReadAt = n, .failFromThenOn = lasting});
      Policy policy(VW_RANGE(0, INT16_MAX));
      Stream s(fcstest::linked_filter(), file, policy);
      if (s.open() == 0) {
        s.section();
        for (int calls = 0; !s.at_end() && calls < 100000; ++calls) s.read();
      }
      if (n > readAt.size()) {
        EXPECT_FALSE(s.damage());
        continue;
      }
      EXPECT_EQ(s.damage(), (Damage{.kind = Damage::ReadFailed,
                                    .offset = uint64_t(readAt[n - 1]),
                                    .fileSize = img.bytes.size(),
                                    .error = EIO}));
    }
  }
}

// A sheet cut anywhere behind its header: the read that finds nothing is
// noted with the file's size; the whole sheet, or one with bytes behind
// everything the sheet holds, shows none.
TEST(Stream, ASheetCutShortIsNotedAtTheCut) {
  fcsfixture::File f = fcsfixture::Sheet()
                           .columnLabel(1, {"Price"})
                           .rowLabel(1, {"Jan"})
                           .number(1, 1, 1.0)
                           .text(2, 2, "a text")
                           .file();
  const fcsfixture::Image whole = f.build();
  f.trailer = {1, 2, 3};
  for (const auto& [name, img] : {std::pair{"whole", whole}, {"trailer", f.build()}}) {
    auto file = memory_file(img);
    Policy policy(VW_RANGE(0, INT16_MAX));
    TraceRecorder trace(&policy);
    Stream s(fcstest::linked_filter(), *file, trace);
    read_all(s, trace);
    EXPECT_FALSE(s.damage()) << name;
  }
  for (size_t size = 514; size < whole.bytes.size(); ++size) {
    SCOPED_TRACE(size);
    auto file = memory_file(fcsfixture::Image(whole).cut(size));
    Policy policy(VW_RANGE(0, INT16_MAX));
    Stream s(fcstest::linked_filter(), *file, policy);
    ASSERT_EQ(s.open(), 0);
    s.section();
    for (int calls = 0; !s.at_end() && calls < 100000; ++calls) s.read();
    EXPECT_EQ(s.damage().kind, Damage::PastEnd);
    EXPECT_EQ(s.damage().fileSize, size);
    EXPECT_GE(s.damage().offset, size);
  }
}

// A receiver that throws from the Nth call of one kind (None: never), and
// notes the cells it is handed.
class Throwing : public Receiver {
 public:
  enum Where { None, Cell, Break, PageSave, Query };
  Throwing(Where where, int at) : where_(where), at_(at) {}
  void data_cell(const VwDataCellRecord& rec) override {
    cells.push_back("kind " + std::to_string(rec.kind));
    maybe_throw(Cell);
  }
  void text_cell(const VwTextCellRecord&, const char* chars, size_t len, bool) override {
    cells.emplace_back(chars, len);
  }
  bool on_break(int code) override {
    maybe_throw(Break);
    return code == BreakEnd;
  }
  void table_page_saved(uint32_t) override { maybe_throw(PageSave); }
  std::optional<VwRangeRecord> column_range(intptr_t) override {
    maybe_throw(Query);
    return VW_RANGE(0, 2);
  }
  std::vector<std::string> cells;
  int callsAfter = 0;  // calls while the exception was pending
  bool thrown = false;
  bool pending = false;

 private:
  void maybe_throw(Where where) {
    if (pending) ++callsAfter;
    if (where == where_ && --at_ == 0) {
      thrown = pending = true;
      throw std::runtime_error("receiver failed");
    }
  }
  Where where_;
  int at_;
};

// What a receiver throws comes out of the entry after the filter has
// returned, with nothing passed on meanwhile. The filter finished its step
// normally, so reading goes on with the next cell: every cell is handed over
// once, as in a read without the exception. The stream then closes cleanly
// (the sanitizer build checks that nothing leaks).
TEST(Stream, WhatTheReceiverThrowsComesOutOfTheCall) {
  auto read_whole = [](Throwing& receiver, bool inSection) {
    auto file = memory_file(small_sheet());
    auto s = std::make_unique<Stream>(fcstest::linked_filter(), *file, receiver);
    EXPECT_EQ(s->open(), 0);
    if (inSection) {
      EXPECT_THROW(s->section(), std::runtime_error);
    } else {
      s->section();
      EXPECT_THROW(s->read(), std::runtime_error);
    }
    EXPECT_TRUE(receiver.thrown);
    EXPECT_EQ(receiver.callsAfter, 0) << "nothing passed on once it threw";
    EXPECT_FALSE(s->at_end());
    receiver.pending = false;
    for (int calls = 0; !s->at_end() && calls < 100; ++calls) EXPECT_NO_THROW(s->read());
    EXPECT_TRUE(s->at_end());
  };
  Throwing plain(Throwing::None, 0);
  auto file = memory_file(small_sheet());
  ASSERT_TRUE(read_sheet(fcstest::linked_filter(), *file, plain));

  struct Case {
    Throwing::Where where;
    int at;
    bool inSection;  // thrown during section(), not read()
  } cases[] = {{Throwing::Cell, 1, false},
               {Throwing::Cell, 2, false},
               {Throwing::Break, 3, false},
               {Throwing::Query, 1, false},
               {Throwing::PageSave, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.where) + " at " + std::to_string(c.at));
    Throwing receiver(c.where, c.at);
    read_whole(receiver, c.inSection);
    if (c.where == Throwing::Cell || c.where == Throwing::Break) {
      EXPECT_EQ(receiver.cells, plain.cells);
    }
  }
}

TEST(Identify, GivesTheFormatNameOfAcceptedFilesOnly) {
  auto filter = fcstest::linked_filter();
  auto good = memory_file(small_sheet());
  EXPECT_EQ(identify(*filter, *good), std::optional<std::string>(FCS_FORMAT_NAME));
  fcsfixture::Image cut = small_sheet();
  cut.cut(513);
  auto bad = memory_file(cut);
  EXPECT_EQ(identify(*filter, *bad), std::nullopt);
  auto empty = BlockFile::from_memory({});
  EXPECT_EQ(identify(*filter, *empty), std::nullopt);
}

TEST(ReadSheet, ReadsEveryCellOfAcceptedFilesOnly) {
  struct Cells : Receiver {
    int numbers = 0;
    std::string texts;
    void data_cell(const VwDataCellRecord& rec) override { numbers += rec.kind == VW_CELL_NUMBER; }
    void text_cell(const VwTextCellRecord&, const char* chars, size_t len, bool) override {
      texts.append(chars, len) += ';';
    }
  } cells;
  auto file = memory_file(small_sheet());
  EXPECT_TRUE(read_sheet(fcstest::linked_filter(), *file, cells));
  EXPECT_EQ(cells.numbers, 1);
  EXPECT_EQ(cells.texts, "Price;Jan 1;");
  auto empty = BlockFile::from_memory({});
  EXPECT_FALSE(read_sheet(fcstest::linked_filter(), *empty, cells));
}

TEST(Filter, LoadsTheLibraryByPathLikeAViewer) {
  auto loaded = Filter::load(FCSFILTER_LIBRARY);
  EXPECT_EQ(loaded->path(), FCSFILTER_LIBRARY);
  for (int i = 0; i < VW_ENTRY_COUNT; ++i)
    EXPECT_EQ(loaded->slot(i) == nullptr, i == 15 || i == 16) << "slot " << i;
  EXPECT_NE(loaded->symbol("VwFcsOverlayId"), nullptr);
  EXPECT_EQ(loaded->symbol("fcs_goto_cell"), nullptr) << "internal names stay hidden";
  uint16_t pageSize = 0;
  EXPECT_EQ(loaded->get_info(&pageSize, VW_INFO_PAGE_SIZE), 1);
  EXPECT_EQ(pageSize, FCS_TABLE_PAGE_BYTES);

  auto file = memory_file(small_sheet());
  Policy policy(VW_RANGE(0, 2));
  TraceRecorder trace(&policy);
  Stream s(loaded, *file, trace);
  EXPECT_NE(read_all(s, trace).find("SOTextCell mark=0 len=5 more=0 \"Jan 1\""), std::string::npos);
}

TEST(Filter, LoadFailuresSayWhy) {
  try {
    Filter::load("/nonexistent/libfcsfilter.so.1");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/libfcsfilter.so.1"), std::string::npos);
  }
  // A library without the entry.
  EXPECT_THROW(Filter::load("libm.so.6"), std::runtime_error);
}

TEST(Filter, FindsTheDefaultLibrary) {
  const std::string path = Filter::default_library_path();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(path.ends_with("/libfcsfilter.so.1")) << path;
  EXPECT_NO_THROW(Filter::load(path));
}

}  // namespace
}  // namespace fcshost
