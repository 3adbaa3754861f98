// The block adapters and the character services over the wrapper, checked
// call by call against a scripted host file.
#include <fcsfilter.h>
#include <gtest/gtest.h>

#include <numeric>

#include "faulty_file.h"

namespace {

using fcstest::FaultyFile;
using Log = std::vector<std::string>;

// The byte at offset i holds i & 0xFF, because uint8_t wraps after 255. A test can therefore check
// a fetched byte against its file offset, but offsets 256 apart look the same.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// ---- Block adapters ----

TEST(BlockRead, ShortReadsAreNoError) {
  FaultyFile f(counting_bytes(300));
  uint8_t buf[512];
  uint16_t got = 0;
  EXPECT_EQ(VwBlockRead(f.vw(), buf, 512, &got), 0);
  EXPECT_EQ(got, 300);
  // Offset 299 holds 299 - 256 = 43, so this checks that the last byte of the short read arrived.
  EXPECT_EQ(buf[299], 299 & 0xFF);
  EXPECT_EQ(f.log, (Log{"read 512 -> 300"}));
}

TEST(BlockRead, AFailedReadStoresTheLowBitsOfTheCountOrZero) {
  uint8_t buf[16];
  FaultyFile reporting(counting_bytes(16));
  reporting.failReadAt = 1;
  // The count is wider than the caller's 16 bits: 0x12345 loses its top digit and 0x2345 is
  // stored.
  reporting.countOnFailedRead = 0x12345;
  uint16_t got = 0;
  EXPECT_EQ(VwBlockRead(reporting.vw(), buf, 16, &got), -1);
  EXPECT_EQ(got, 0x2345);

  FaultyFile silent(counting_bytes(16));
  silent.failReadAt = 1;  // stores no count
  // A nonzero leftover proves that the adapter stores the zero itself when the host gives no
  // count.
  got = 0xBEEF;
  EXPECT_EQ(VwBlockRead(silent.vw(), buf, 16, &got), -1);
  EXPECT_EQ(got, 0);
}

// The adapter takes the offset before whence, while the host's log shows whence before the offset.
// Swapping the two would still compile, so the log lines are the real check.
TEST(BlockSeek, HandsWhenceFirstToTheHost) {
  FaultyFile f(counting_bytes(2000));
  EXPECT_EQ(VwBlockSeek(f.vw(), 1000, 0), 0);
  EXPECT_EQ(VwBlockSeek(f.vw(), -10, 2), 0);
  // Failures are scripted by call number, counted from one. Two seeks have been made, so the third
  // is the next.
  f.failSeekAt = 3;
  EXPECT_EQ(VwBlockSeek(f.vw(), 5, 0), -1);
  EXPECT_EQ(f.log, (Log{"seek 0 1000", "seek 2 -10", "seek 0 5 fails"}));
}

TEST(BlockTell, TellsThePositionOrMinusOne) {
  FaultyFile f(counting_bytes(100));
  f.move_to(77);
  EXPECT_EQ(VwBlockTell(f.vw()), 77);
  f.failTellAt = 2;
  EXPECT_EQ(VwBlockTell(f.vw()), -1);
}

TEST(BlockClose, AnswersZeroWhateverCloseAnswers) {
  FaultyFile f;
  // A nonzero answer is needed here, or a close that passed on the host's answer would pass too.
  f.closeAnswer = 7;
  EXPECT_EQ(VwBlockClose(f.vw()), 0);
  EXPECT_EQ(f.log, (Log{"close"}));
}

TEST(BlockToChar, WrapsWithoutTouchingTheFile) {
  FaultyFile f(counting_bytes(10));
  VwCharFile* c = VwBlockToChar(f.vw());
  ASSERT_NE(c, nullptr);
  // charPos is the file offset of the fill, charFill the bytes in it and charLeft those not yet
  // fetched. The logical position is charPos + charFill - charLeft, here 0.
  EXPECT_EQ(c->charPos, 0u);
  EXPECT_EQ(c->charFill, 0u);
  EXPECT_EQ(c->charLeft, 0);
  EXPECT_EQ(c->blockFile, f.vw());
  EXPECT_EQ(VwCharTell(c), 0u);
  EXPECT_EQ(VwCharToBlock(c), f.vw());
  EXPECT_TRUE(f.log.empty()) << "neither read, moved nor closed";
}

// ---- Character services ----

struct Wrapped {
  explicit Wrapped(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
    c = VwBlockToChar(file.vw());
  }
  // The destructor body runs before the members are destroyed, so the wrapper is taken down while
  // the file under it still exists.
  ~Wrapped() { VwCharToBlock(c); }
  // What a byte fetch over the wrapper does while bytes are left.
  int fetch() {
    // vxfilbuf returns the first byte of the new fill and already counts it as fetched, so nothing
    // is decremented here. At the end of the file it gives -1, which no byte value can equal.
    if (c->charLeft <= 0) return vxfilbuf(c);
    --c->charLeft;
    return *c->charNext++;
  }
  FaultyFile file;
  VwCharFile* c;
};

TEST(Vxfilbuf, RefillsBehindTheLastFillUntilTheEnd) {
  Wrapped w(counting_bytes(3000));
  EXPECT_EQ(vxfilbuf(w.c), 0);
  EXPECT_EQ(w.c->charFill, 2048u);
  // Byte 0 was handed out by the refill itself, so 2047 of the 2048 are left and charNext stands
  // at the second byte.
  EXPECT_EQ(w.c->charLeft, 2047);
  EXPECT_EQ(w.c->charNext, w.c->charBuf + 1);
  EXPECT_EQ(w.file.log, (Log{"tell -> 0", "read 2048 -> 2048"}));

  // Fetches the other 2047 bytes, so that the next fetch has to refill.
  for (int i = 1; i < 2048; ++i) ASSERT_EQ(w.fetch(), i & 0xFF);
  w.file.log.clear();
  EXPECT_EQ(w.fetch(), 2048 & 0xFF);
  EXPECT_EQ(w.c->charPos, 2048u);
  EXPECT_EQ(w.c->charFill, 952u);
  // 2048 + 952 - 951: one byte of the second fill has been handed out.
  EXPECT_EQ(VwCharTell(w.c), 2049u);
  EXPECT_EQ(w.file.log, (Log{"tell -> 2048", "read 2048 -> 952"}));

  w.c->charLeft = 0;  // as if every byte were fetched
  w.file.log.clear();
  // Kept to show that a refill that gets nothing leaves charNext where it was.
  uint8_t* next = w.c->charNext;
  EXPECT_EQ(vxfilbuf(w.c), -1);
  // The refill starts at the old charPos plus charFill, 2048 + 952 = 3000. With an empty fill that
  // sum stays the same, so a repeated refill asks at 3000 again.
  EXPECT_EQ(w.c->charPos, 3000u);
  EXPECT_EQ(w.c->charFill, 0u);
  EXPECT_EQ(w.c->charLeft, 0);
  EXPECT_EQ(w.c->charNext, next);
  EXPECT_EQ(vxfilbuf(w.c), -1) << "tries again at the same place";
  EXPECT_EQ(w.c->charPos, 3000u);
  EXPECT_EQ(w.file.log, (Log{"tell -> 3000", "read 2048 -> 0", "tell -> 3000", "read 2048 -> 0"}));
}

// A refill first asks the host where it stands and seeks only if that is not the offset it needs.
// A failed tell counts as a mismatch.
TEST(Vxfilbuf, SeeksWhenTheHostFileStandsElsewhereOrCannotTell) {
  Wrapped moved(counting_bytes(100));
  // The wrapper still expects offset 0, so a host standing at 50 has to be moved back before the
  // read.
  moved.file.move_to(50);
  EXPECT_EQ(vxfilbuf(moved.c), 0);
  EXPECT_EQ(moved.file.log, (Log{"tell -> 50", "seek 0 0", "read 2048 -> 100"}));

  Wrapped silent(counting_bytes(100));
  silent.file.failTellAt = 1;
  EXPECT_EQ(vxfilbuf(silent.c), 0);
  EXPECT_EQ(silent.file.log, (Log{"tell fails", "seek 0 0", "read 2048 -> 100"}));
}

TEST(Vxfilbuf, AFailedReadLeavesAnEmptyFill) {
  Wrapped w(counting_bytes(100));
  w.file.failReadAt = 1;
  // The host claims 40 bytes along with the failure. The wrapper must drop that count, or charFill
  // would cover bytes from a failed read.
  w.file.countOnFailedRead = 40;
  EXPECT_EQ(vxfilbuf(w.c), -1);
  EXPECT_EQ(w.c->charFill, 0u);
  EXPECT_EQ(vxfilbuf(w.c), 0) << "the next refill reads at the same place";
  EXPECT_EQ(w.c->charFill, 100u);
}

TEST(Vxfilbuf, ShortReadsAreHandedOutAndFollowed) {
  Wrapped w(counting_bytes(250));
  // The 250 bytes arrive in fills of 100, 100 and 50. A short fill must not be taken for the end
  // of the file; only the read that gives nothing ends it.
  w.file.maxReadBytes = 100;
  for (int i = 0; i < 250; ++i) ASSERT_EQ(w.fetch(), i) << "byte " << i;
  EXPECT_EQ(w.fetch(), -1);
  EXPECT_EQ(std::count_if(w.file.log.begin(), w.file.log.end(),
                          [](const std::string& e) { return e.rfind("seek", 0) == 0; }),
            0)
      << "each refill starts where the host file stands";
}

TEST(Vxfilbuf, AHostThatReportsMoreThanAskedFillsOnlyTheBuffer) {
  Wrapped w(counting_bytes(5000));
  // A read of 2048 is reported as 3048. Taken as it stands, the count would let fetches run beyond
  // the buffer, so the fill is held to the 2048 bytes asked for.
  w.file.overstateReadBy = 1000;  // a read that reports more than it gave
  EXPECT_EQ(vxfilbuf(w.c), 0);
  EXPECT_EQ(w.c->charFill, 2048u);
  EXPECT_EQ(w.c->charLeft, 2047);
  // The loop runs one byte into the second fill. Byte 2048 would be wrong if the next refill
  // started at the reported 3048.
  for (int i = 1; i <= 2048; ++i) ASSERT_EQ(w.fetch(), i & 0xFF) << "byte " << i;
  EXPECT_EQ(w.c->charPos, 2048u) << "the second fill starts behind the buffer";
}

TEST(CharTell, SignExtendsCharLeft) {
  Wrapped w(counting_bytes(10));
  w.c->charPos = 100;
  w.c->charFill = 10;
  // charLeft is subtracted as a signed number: 100 + 10 - (-1) = 111, and below 100 + 10 - 4 =
  // 106.
  w.c->charLeft = -1;
  EXPECT_EQ(VwCharTell(w.c), 111u);
  w.c->charLeft = 4;
  EXPECT_EQ(VwCharTell(w.c), 106u);
}

TEST(CharSeek, InsideTheFillCostsNoHostCall) {
  Wrapped w(counting_bytes(3000));
  vxfilbuf(w.c);
  w.file.log.clear();
  EXPECT_EQ(VwCharSeek(w.c, 100, 0), 0);
  // A seek inside the fill only moves charNext and charLeft. Here 1948 bytes are left, and the
  // position comes out as 0 + 2048 - 1948 = 100.
  EXPECT_EQ(w.c->charLeft, 2048 - 100);
  EXPECT_EQ(w.c->charNext, w.c->charBuf + 100);
  EXPECT_EQ(VwCharTell(w.c), 100u);
  EXPECT_EQ(w.fetch(), 100);
  // 2047 and 0 are the last and the first offset of the fill, and both count as inside.
  EXPECT_EQ(VwCharSeek(w.c, 2047, 0), 0);
  EXPECT_EQ(VwCharSeek(w.c, 0, 0), 0);
  EXPECT_TRUE(w.file.log.empty());
}

TEST(CharSeek, RelativeSeeksCountFromTheLogicalPosition) {
  Wrapped w(counting_bytes(3000));
  EXPECT_EQ(w.fetch(), 0);
  EXPECT_EQ(w.fetch(), 1);
  w.file.log.clear();
  // Two bytes are fetched, so the target is 2 + 10 = 12. Counting from the host's own position,
  // 2048 after the refill, would land at 2058.
  EXPECT_EQ(VwCharSeek(w.c, 10, 1), 0);
  EXPECT_EQ(VwCharTell(w.c), 12u);
  EXPECT_EQ(w.fetch(), 12);
  EXPECT_TRUE(w.file.log.empty());
}

TEST(CharSeek, OutsideTheFillEmptiesTheBufferAndSeeksTheHost) {
  Wrapped w(counting_bytes(3000));
  vxfilbuf(w.c);
  w.file.log.clear();
  EXPECT_EQ(VwCharSeek(w.c, 2048, 0), 0) << "just behind the fill is outside it";
  EXPECT_EQ(w.c->charFill, 0u);
  EXPECT_EQ(w.c->charLeft, 0);
  EXPECT_EQ(w.c->charPos, 2048u);
  EXPECT_EQ(w.file.log, (Log{"seek 0 2048"}));
  EXPECT_EQ(w.fetch(), 2048 & 0xFF);

  // seeks holds the number of seeks made so far, so this makes the very next one fail.
  w.file.failSeekAt = w.file.seeks + 1;
  EXPECT_EQ(VwCharSeek(w.c, 10, 0), -1);
  EXPECT_EQ(w.c->charPos, 10u) << "the target is kept for the next refill";
  EXPECT_EQ(w.c->charFill, 0u);
  w.file.log.clear();
  EXPECT_EQ(w.fetch(), 10);
  // The fetch before the failed seek read bytes 2048 to 2999 and left the host at 3000. The refill
  // wants 10, sees the difference and repeats the seek that failed.
  EXPECT_EQ(w.file.log, (Log{"tell -> 3000", "seek 0 10", "read 2048 -> 2048"}));
}

TEST(CharSeek, AnyOtherWhenceIsFromTheStart) {
  for (int16_t whence : {0, 3, -1, 7}) {
    // The new wrapper has an empty fill, so offset 40 is outside it and the host is asked, which
    // makes the offset visible in the log.
    Wrapped w(counting_bytes(100));
    EXPECT_EQ(VwCharSeek(w.c, 40, whence), 0) << whence;
    EXPECT_EQ(w.file.log, (Log{"seek 0 40"})) << whence;
  }
}

TEST(CharSeek, FromTheEndAsksTheHostWhereThatIs) {
  Wrapped w(counting_bytes(3000));
  vxfilbuf(w.c);
  w.file.log.clear();
  // The offset parameter is unsigned, so a negative distance is passed as its 32-bit pattern and
  // reaches the host as -2990 again: 3000 - 2990 = 10.
  EXPECT_EQ(VwCharSeek(w.c, static_cast<uint32_t>(-2990), 2), 0);  // lands at 10, in the fill
  EXPECT_EQ(VwCharTell(w.c), 10u);
  // Only the host knows where the end is, so it seeks first and its tell gives the absolute
  // target. That target lies in the fill, which is kept: no read follows.
  EXPECT_EQ(w.file.log, (Log{"seek 2 -2990", "tell -> 10"}));
  EXPECT_EQ(w.fetch(), 10);

  // The host file now stands at 10, not behind the fill: the next refill
  // puts that right.
  w.c->charLeft = 0;
  w.file.log.clear();
  EXPECT_EQ(w.fetch(), 2048 & 0xFF);
  EXPECT_EQ(w.file.log, (Log{"tell -> 10", "seek 0 2048", "read 2048 -> 952"}));
}

TEST(CharSeek, FromTheEndFailsWhenTheHostSeekOrTellFails) {
  for (bool tellFails : {false, true}) {
    Wrapped w(counting_bytes(3000));
    // The fill costs the host one tell and no seek, so the next tell is number 2 and the next seek
    // number 1.
    vxfilbuf(w.c);
    (tellFails ? w.file.failTellAt : w.file.failSeekAt) = tellFails ? 2 : 1;
    EXPECT_EQ(VwCharSeek(w.c, 0, 2), -1);
    EXPECT_EQ(w.c->charFill, 2048u) << "the wrapper is unchanged";
    // Still 1, as vxfilbuf handed out one byte before the seek.
    EXPECT_EQ(VwCharTell(w.c), 1u);
  }
}

// ---- Sibling files ----

struct OpenCase {
  const char* name;
  // What follows the last backslash, slash or colon of the name: "a/b\\c:d" gives "d", and a name
  // that ends in a separator gives an empty base.
  const char* base;
};

TEST(BlockOpen, TriesTheNameThenItsBaseName) {
  const OpenCase cases[] = {
      {"c:\\data\\sheet1", "sheet1"},
      {"data/sheet1", "sheet1"},
      {"sheet1", "sheet1"},
      {"/sheet1", "sheet1"},
      {"dir/", ""},
      {"a/b\\c:d", "d"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFile parent, sibling;
    parent.opened = sibling.vw();
    // A nonzero answer refuses the open and 0 grants it, so the first try fails and the second
    // gets the sibling.
    parent.openAnswers = {1, 0};
    EXPECT_EQ(VwBlockOpen(parent.vw(), c.name, 77), sibling.vw());
    ASSERT_EQ(parent.opens.size(), 2u);
    EXPECT_EQ(parent.opens[0].kind, VW_SPEC_NAME);
    EXPECT_EQ(parent.opens[0].name, c.name);
    EXPECT_EQ(parent.opens[0].one, 1);
    EXPECT_EQ(parent.opens[1].kind, VW_SPEC_SIBLING);
    EXPECT_EQ(parent.opens[1].name, c.base);
    EXPECT_EQ(parent.opens[1].specFile, parent.vw());
    EXPECT_EQ(parent.opens[1].one, 1);
  }
}

TEST(BlockOpen, StopsAtTheFirstSuccessOrFailsWithMinusOne) {
  FaultyFile parent, sibling;
  parent.opened = sibling.vw();
  parent.openAnswers = {0};
  EXPECT_EQ(VwBlockOpen(parent.vw(), "data/sheet1", 0), sibling.vw());
  EXPECT_EQ(parent.opens.size(), 1u);

  // No answers are scripted here, and the host refuses both tries.
  FaultyFile refusing;
  EXPECT_TRUE(VW_OPEN_FAILED(VwBlockOpen(refusing.vw(), "data/sheet1", 0)));
  EXPECT_EQ(refusing.opens.size(), 2u);

  FaultyFile untouched;
  EXPECT_TRUE(VW_OPEN_FAILED(VwBlockOpen(untouched.vw(), "", 0)));
  EXPECT_TRUE(untouched.log.empty()) << "an empty name never reaches the host";
}

TEST(BlockOpen, ABaseNameMustFitTheRecord) {
  // 255 characters is the longest base name that is handed on. One more and the second open is
  // left out, rather than made with a shortened name that could match another file.
  const std::string fits(255, 'n'), tooLong(256, 'n');
  FaultyFile a;
  VwBlockOpen(a.vw(), ("dir/" + fits).c_str(), 0);
  ASSERT_EQ(a.opens.size(), 2u);
  EXPECT_EQ(a.opens[1].name, fits);

  FaultyFile b;
  EXPECT_TRUE(VW_OPEN_FAILED(VwBlockOpen(b.vw(), ("dir/" + tooLong).c_str(), 0)));
  ASSERT_EQ(b.opens.size(), 1u) << "no kind-9 open for a base name of 256 characters";
  EXPECT_EQ(b.opens[0].kind, VW_SPEC_NAME);
}

TEST(CharBlockOpen, WrapsTheSiblingAndCloseClosesIt) {
  FaultyFile sibling(counting_bytes(5));
  Wrapped w({});
  w.file.opened = sibling.vw();
  w.file.openAnswers = {0};
  VwCharFile* c = VwCharBlockOpen(w.c, "b.fcs", 3);
  ASSERT_FALSE(VW_OPEN_FAILED(c));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blockFile, sibling.vw());
  EXPECT_EQ(VwCharTell(c), 0u);
  // Opening only wraps the sibling; its first read waits for the first fetch.
  EXPECT_TRUE(sibling.log.empty());

  sibling.closeAnswer = 9;
  EXPECT_EQ(VwCharBlockClose(c), 0);
  EXPECT_EQ(sibling.log, (Log{"close"}));
  // Closing the sibling must leave the file it was opened from open, since that wrapper is still
  // in use.
  EXPECT_EQ(std::count(w.file.log.begin(), w.file.log.end(), "close"), 0);

  Wrapped refused({});
  EXPECT_TRUE(VW_OPEN_FAILED(VwCharBlockOpen(refused.c, "b.fcs", 3)));
}

}  // namespace
