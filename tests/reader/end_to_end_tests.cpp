// Whole sheets through the reference host: however the reading is cut up
// (stops after every k cells, new wrappers between calls, positions saved
// and put back), the host receives the same cells and is asked for the same
// file operations as in one uninterrupted read; and damaged files are read
// to their end without harm.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>

#include "rich_sheet.h"
#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::Image;
using fcsfixture::Sheet;

const Image& rich() {
  static const Image img = rich_sheet().build();
  return img;
}

struct Reading {
  std::vector<std::string> cells;
  std::vector<std::string> ops;  // of the VwStreamRead calls
  int calls = 0;
};

// Reads `img` to its end; `between` runs before every read call.
template <class Between>
Reading read_through(const Image& img, int stopEvery, Between between) {
  Host host(img);
  host.answers.stopEvery = stopEvery;
  EXPECT_EQ(host.open(), 0);
  host.section();
  Reading r;
  while (!host.stream.at_end() && r.calls < 100000) {
    between(host);
    std::vector<std::string> got = cells(host.read());
    r.cells.insert(r.cells.end(), got.begin(), got.end());
    r.ops.insert(r.ops.end(), host.ops().begin(), host.ops().end());
    ++r.calls;
  }
  EXPECT_FALSE(host.stream.damage()) << "the host notes no damage on a well-formed sheet";
  return r;
}

Reading read_through(const Image& img, int stopEvery) {
  return read_through(img, stopEvery, [](Host&) {});
}

TEST(EndToEnd, TheRichSheetAsOneRead) {
  Reading whole = read_through(rich(), 0);
  EXPECT_EQ(whole.calls, 1);
  auto firstPieces =
      std::count_if(whole.cells.begin(), whole.cells.end(),
                    [](const std::string& c) { return c.rfind("SOMoreText", 0) != 0; });
  EXPECT_EQ(firstPieces, (kRichLastRow + 1) * (kRichLastCol + 1));
  // Spot checks of each kind of cell, read alone within a one-column range.
  auto at = [&](int row, int col) {
    Host host(rich());
    host.answers.range = VW_RANGE(col, col);
    EXPECT_EQ(host.open(), 0);
    host.section();
    host.answers.stopEvery = row + 1;
    const std::string cell = cells(host.read()).back();
    EXPECT_FALSE(host.stream.damage());
    return cell;
  };
  EXPECT_EQ(at(0, 2), text("Q1 1995", 2));
  EXPECT_EQ(at(0, 3), text("A B", 2));
  EXPECT_EQ(at(0, 70), text("Last", 2));
  EXPECT_EQ(at(4, 0), text("Row 4"));
  EXPECT_EQ(at(1, 1), text("r1c1"));
  EXPECT_EQ(at(4, 1), number(4.01));
  EXPECT_EQ(at(8, 1), number(35008, 6, 0x20C100, 1672));
  EXPECT_EQ(at(10, 1), number(0.25, 7, 0x40000, 4096));
  EXPECT_EQ(at(5, 1), text("marked r5c1"));
  EXPECT_EQ(at(7, 1), not_finite(fcsfixture::CellRecord::highBytes(0xF0, 0x7F)));
  EXPECT_EQ(at(40, 70), number(-60.0, 2, 8, 2));  // on the last page of the table
}

TEST(EndToEnd, StoppingAfterEveryKCellsChangesNothing) {
  const Reading whole = read_through(rich(), 0);
  for (int k : {1, 2, 3, 7, 16, 71, 1000}) {
    SCOPED_TRACE(k);
    Reading cut = read_through(rich(), k);
    EXPECT_GT(cut.calls, 1);
    EXPECT_EQ(cut.cells, whole.cells);
    EXPECT_EQ(cut.ops, whole.ops);
  }
}

TEST(EndToEnd, ANewWrapperBeforeEveryCallChangesNothing) {
  const Reading whole = read_through(rich(), 0);
  Reading cut = read_through(rich(), 5, [](Host& host) { host.stream.rewrap(); });
  EXPECT_EQ(cut.cells, whole.cells);
  EXPECT_EQ(cut.ops, whole.ops);
}

// After every call the host saves the position, reads one more call whose
// cells it throws away, and puts the saved position back.
TEST(EndToEnd, ReadingOnAndPuttingBackTheSavedPositionChangesNothing) {
  const Reading whole = read_through(rich(), 0);
  for (int k : {1, 9, 64}) {
    SCOPED_TRACE(k);
    Host host(rich());
    host.answers.stopEvery = k;
    ASSERT_EQ(host.open(), 0);
    host.section();
    std::vector<std::string> kept;
    for (int calls = 0; calls < 100000; ++calls) {
      std::string t = host.read();
      std::vector<std::string> got = cells(t);
      kept.insert(kept.end(), got.begin(), got.end());
      if (t.find(kEndStop) != std::string::npos) break;
      FcsSave saved = host.stream.save();
      host.read();
      host.stream.restore(saved);
    }
    EXPECT_EQ(kept, whole.cells);
    EXPECT_FALSE(host.stream.damage());
  }
}

// A position saved from one stream goes on in another stream of the file.
TEST(EndToEnd, ASavedPositionGoesOnInAnotherStreamOfTheFile) {
  const Reading whole = read_through(rich(), 0);
  Host first(rich());
  first.answers.stopEvery = 1000;
  ASSERT_EQ(first.open(), 0);
  first.section();
  std::vector<std::string> got = cells(first.read());
  FcsSave saved = first.stream.save();

  Host second(rich());
  ASSERT_EQ(second.open(), 0);
  second.section();
  second.stream.restore(saved);
  std::vector<std::string> rest = cells(second.read());
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, whole.cells);
  EXPECT_FALSE(second.stream.damage());
}

// A host that delivers fewer bytes than asked gives the same cells.
TEST(EndToEnd, ShortReadsFromTheHostChangeNoCell) {
  const Reading whole = read_through(rich(), 0);
  for (uint32_t most : {1, 5, 13, 100}) {
    SCOPED_TRACE(most);
    Reading cut = read_through(
        rich(), 97, [most](Host& host) { host.file.set_faults({.maxReadBytes = most}); });
    EXPECT_EQ(cut.cells, whole.cells);
  }
}

// Reads ask for 4, 16 or 64 bytes; no seek is asked of the host for an
// offset inside the bytes the last read delivered.
TEST(EndToEnd, FileOperationsOfARead) {
  Host host(rich());
  ASSERT_EQ(host.open(), 0);
  host.section();
  host.read();
  const std::vector<std::string>& ops = host.ops();
  ASSERT_FALSE(ops.empty());
  int64_t fillStart = -1, fillEnd = -1, lastSeek = -1;
  for (const std::string& op : ops) {
    SCOPED_TRACE(op);
    long a = -1, b = -1;
    if (std::sscanf(op.c_str(), "seek %ld %ld", &a, &b) == 2) {
      EXPECT_EQ(a, 0);
      EXPECT_FALSE(b >= fillStart && b < fillEnd);
      lastSeek = b;
    } else {
      ASSERT_EQ(std::sscanf(op.c_str(), "read %ld -> %ld", &a, &b), 2);
      EXPECT_TRUE(a == 4 || a == 16 || a == 64);
      fillStart = lastSeek;
      fillEnd = lastSeek + b;
    }
  }
}

// Every cut of a small sheet that has a bit of everything, and every byte
// of it set to 0x00, 0x80 and 0xFF in turn: each call returns, and the read
// reaches the end.
TEST(EndToEnd, DamagedFilesAreReadToTheirEnd) {
  fcsfixture::File f = Sheet()
                           .version(7)
                           .columnLabel(1, {"A", "b"})
                           .rowLabel(2, {"R"})
                           .number(1, 1, 1.0, 0x80)
                           .number(17, 2, 2.0, 0x06, 0x01, 0x08)
                           .text(1, 2, "text")
                           .text(3, 1, std::string(150, 'l'))
                           .file();
  f.sections[0].blocks[0].extensions[0] = fcsfixture::ExtensionItem::sized(2, 3, 4, 5);
  const Image img = f.build();
  auto read_to_end = [](const std::vector<uint8_t>& bytes) {
    Host host(bytes);
    if (host.open() != 0) return;
    host.section();
    host.answers.stopEvery = 10;
    int calls = 0;
    while (!host.stream.at_end() && calls++ < 100000) host.read();
    EXPECT_TRUE(host.stream.at_end());
  };
  // A host whose reads fail from the Nth on.
  auto with_failing_reads = [&img](uint32_t n) {
    Host host(img);
    host.file.set_faults({.failReadAt = n, .failFromThenOn = true});
    if (host.open() != 0) return;
    host.section();
    host.read();
    EXPECT_TRUE(host.stream.at_end());
  };
  for (uint32_t n = 1; n < 40; ++n) {
    SCOPED_TRACE("failing read " + std::to_string(n));
    with_failing_reads(n);
  }
  for (size_t size = 0; size <= img.bytes.size(); ++size) {
    SCOPED_TRACE(size);
    read_to_end(Image(img).cut(size).bytes);
  }
  for (size_t at = 0; at < img.bytes.size(); ++at) {
    for (uint8_t b : {0x00, 0x80, 0xFF}) {
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string(b));
      std::vector<uint8_t> bytes = img.bytes;
      bytes[at] = b;
      read_to_end(bytes);
    }
  }
}

}  // namespace
