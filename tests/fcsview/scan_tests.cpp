// Finding sheets inside other bytes (--scan): behind zeros, random bytes,
// another file's tail or text; two sheets joined, a sheet after itself, a
// cut sheet before a whole one, a sheet whose header is lost; and a mark
// inside a sheet's own text, which is no second sheet.
#include "scan.h"

#include <fcscheck/check.h>
#include <fcsfixture/fixture.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fcsview {
namespace {

using Bytes = std::vector<uint8_t>;

// The returned reader keeps a reference to `bytes`, not a copy, so the vector must outlive it; the
// callers here pass a named vector or a parameter that lives through the call. A read that runs
// past the end is cut short, and the count returned says how much arrived.
ReadAt memory_reader(const Bytes& bytes) {
  return [&bytes](uint64_t offset, uint8_t* to, size_t n) -> size_t {
    // Must come before the subtraction below, which is unsigned: an offset past the end would wrap
    // to a huge count and memcpy would read outside the vector.
    if (offset >= bytes.size()) return 0;
    const size_t got = std::min<uint64_t>(n, bytes.size() - offset);
    std::memcpy(to, bytes.data() + offset, got);
    return got;
  };
}

Bytes sheet() {
  return fcsfixture::Sheet()
      .columnLabel(1, {"Price"})
      .number(1, 1, 9.5)
      .text(2, 1, "n/a")
      .number(40, 2, 3)
      .build()
      .bytes;
}

// A fixed seed gives the same bytes on every run, so a failing scan can be repeated.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(gen());
  return b;
}

// Appends whole lines of 48 bytes, then cuts to size: for 1000 bytes, 21 lines make 1008 and the
// last 8 are dropped. A sheet placed behind them starts at an offset that is no multiple of 512.
Bytes text(size_t n) {
  const std::string line = "Minutes of the meeting held on 3 January 1995.\r\n";
  Bytes b;
  while (b.size() < n) b.insert(b.end(), line.begin(), line.end());
  b.resize(n);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<SheetSlice> scan(const Bytes& bytes) {
  return find_sheets(memory_reader(bytes), bytes.size());
}

TEST(Scan, FindsASheetBehindOtherBytesWhole) {
  // The tail of `other` taken below starts at byte 600, past its first 512 bytes, and must not be
  // reported as a sheet itself.
  const Bytes s = sheet(), other = fcsfixture::Sheet().number(1, 1, 2).build().bytes;
  const struct {
    const char* what;
    Bytes before;
  } cases[] = {
      {"512 zeros", Bytes(512, 0)},
      {"4096 zeros", Bytes(4096, 0)},
      {"random bytes", random_bytes(4096, 1)},
      {"another file's tail", Bytes(other.begin() + 600, other.end())},
      {"text", text(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes image = join({c.before, s, random_bytes(300, 2)});
    const std::vector<SheetSlice> found = scan(image);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, c.before.size());
    EXPECT_EQ(found[0].length, s.size()) << "the random bytes behind are not its own";
    EXPECT_FALSE(found[0].headerless);
    EXPECT_EQ(slice_bytes(memory_reader(image), found[0]), s);
    EXPECT_EQ(slice_name("disk.img", found[0]), "disk.img@" + std::to_string(c.before.size()));
  }
}

TEST(Scan, FindsEverySheetOfAJoinedFile) {
  const Bytes s = sheet(), other = fcsfixture::Sheet().number(1, 1, 2).build().bytes;
  // Keeps the first 512 bytes and 188 of the body: enough to be found at offset 0, too little for
  // the checker to pass.
  const Bytes cut(s.begin(), s.begin() + 700);
  const struct {
    const char* what;
    Bytes image;
    std::vector<uint64_t> offsets;
    std::vector<bool> ok;  // as the checker reads each slice
  } cases[] = {
      {"two sheets joined", join({s, other}), {0, s.size()}, {true, true}},
      {"a sheet after itself", join({s, s}), {0, s.size()}, {true, true}},
      {"a cut sheet before a whole one", join({cut, other}), {0, cut.size()}, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<SheetSlice> found = scan(c.image);
    // Has to stop the test on a mismatch, since the loop indexes `offsets` and `ok` by the
    // position in `found`.
    ASSERT_EQ(found.size(), c.offsets.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].offset, c.offsets[i]) << i;
      EXPECT_EQ(fcscheck::check(slice_bytes(memory_reader(c.image), found[i])).ok(), c.ok[i]) << i;
    }
  }
}

// The cell's text holds 0x0c and "JED", the four bytes that find_marks looks for. Were each mark
// taken for a sheet, the scan would report two.
TEST(Scan, AMarkInsideASheetsTextIsNoSecondSheet) {
  const Bytes s = fcsfixture::Sheet()
                      .number(1, 1, 9.5)
                      .text(2, 1,
                            std::string("0123456789\x0c"
                                        "JED and more"))
                      .build()
                      .bytes;
  const std::vector<SheetSlice> found = scan(join({random_bytes(1024, 3), s}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].offset, 1024u);
  EXPECT_EQ(found[0].length, s.size());
}

TEST(Scan, FindsABodyWhoseHeaderIsLost) {
  const Bytes s = sheet();
  const Bytes body(s.begin() + 512, s.end());
  // The body starts at 2048, so that is the offset expected, not 512 bytes earlier where the
  // header would have been.
  const Bytes image = join({random_bytes(2048, 4), body, Bytes(1024, 0)});
  const std::vector<SheetSlice> found = scan(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].offset, 2048u);
  EXPECT_TRUE(found[0].headerless);
  const fcscheck::Report report = fcscheck::check(slice_bytes(memory_reader(image), found[0]));
  EXPECT_TRUE(report.sheet);
  EXPECT_EQ(fcscheck::info(report.faults.front().kind).name, "magic");
}

// Positions come back in ascending order with the base of 1000 added: 4093 becomes 5093. The marks
// sit at the very start, across the 4096 boundary (4093 to 4096), at 65536, and in the last four
// bytes, where a search ending one byte early would miss it.
TEST(Scan, MarksAreFoundAcrossTheWholeSpan) {
  Bytes b(100000, 'x');
  for (const size_t at : {size_t{0}, size_t{4093}, size_t{65536}, b.size() - 4})
    std::memcpy(b.data() + at, "\x0cJED", 4);
  std::vector<uint64_t> at;
  find_marks(b, 1000, at);
  EXPECT_EQ(at, (std::vector<uint64_t>{1000, 5093, 66536, 1000 + b.size() - 4}));
}

}  // namespace
}  // namespace fcsview
