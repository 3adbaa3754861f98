// How much the default keeps of damaged sheets, one sheet for each kind of
// damage archives meet: every cell the filter shows of the intact sheet
// counts, a rule that keeps fewer of them fails, and none may come back
// wrong unless the damage changed its own bytes. Then what the checker
// says of each: its fault count and its first sentence.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support.h"

namespace {

using namespace checktest;
using fcsfixture::Image;

struct Kept {
  uint64_t kept = 0;   // cells as the intact sheet shows them
  uint64_t wrong = 0;  // cells shown otherwise whose own bytes are intact
  uint64_t cells = 0;  // cells of the intact sheet
};

// What the default output (the checker, then the rescue of a damaged file)
// shows of `damaged`, against the intact sheet.
Kept kept_of(const Image& intact, const Bytes& damaged, const fcscheck::Report& report) {
  const Bytes shown = report.ok() ? damaged : fcscheck::rescue(damaged, report).bytes;
  const auto before = cells_of(intact.bytes).cells, after = cells_of(shown).cells;
  Kept k;
  k.cells = before.size();
  for (const auto& [cell, value] : after) {
    auto it = before.find(cell);
    if (it != before.end() && it->second == value)
      ++k.kept;
    else if (!touched(&intact, damaged, cell))
      ++k.wrong;
  }
  return k;
}

// The 128-byte boundary at or after `offset`.
size_t boundary(size_t offset) { return (offset + 127) / 128 * 128; }

TEST(CheckKeeping, EachKindOfDamage) {
  // A sheet of 24 columns and 276 rows, values, dates, texts marked in
  // their records and extension items: 4,460 cells in 136 KiB.
  const Image sheet = generated_sheet(145);
  const Image junk = leftover_sheet(145);
  // Two columns of 4,000 values, blocks without items: 8,000 cells in
  // 130 KiB.
  fcsfixture::Sheet values;
  values.version(7);
  for (int16_t r = 1; r <= 4000; ++r) values.number(r, 1, r + 0.5).number(r, 2, r * 3.0);
  const Image column = values.build();
  // A time sheet: four columns of values, notes in a fifth, 365 rows, no
  // labels, leftovers in every unread byte.
  fcsfixture::Sheet times;
  times.version(7);
  for (int16_t r = 1; r <= 365; ++r) {
    for (int16_t c = 1; c <= 4; ++c) times.number(r, c, r * 0.25 + c, 0x06, 2);
    if (r % 5 == 0) times.text(r, 5, "note " + std::to_string(r));
  }
  fcsfixture::File timesJunk = times.file();
  fcsfixture::add_leftovers(timesJunk, 11);
  const Image timesheet = timesJunk.build();
  const Bytes other = generated_sheet(146).bytes;
  const Bytes third = generated_sheet(151).bytes;
  struct Case {
    const char* what;
    const Image& intact;
    std::function<void(Image&)> damage;
    uint64_t keptAtLeast;
    size_t faults;
    std::string summary;  // how the first fault's sentence begins
  } cases[] = {
      {"leftovers in every unread byte, no damage", junk, [](Image&) {}, 4460, 0, "ok"},
      {"two random sectors far apart", sheet,
       [](Image& i) {
         i.randomSector(30, 1);
         i.randomSector(110, 2);
       },
       4370, 4,
       "column section of C3 at byte 15211: its blocks do not lead to the next column section"},
      {"two random sectors far apart, with leftovers", junk,
       [](Image& i) {
         i.randomSector(30, 1);
         i.randomSector(110, 2);
       },
       4312, 4,
       "column section of C3 at byte 15310: its blocks do not lead to the next column section"},
      {"a random sector every 16 KiB of two long columns", column,
       [](Image& i) {
         for (size_t sector = 8; sector * Image::kSectorSize < i.bytes.size(); sector += 32)
           i.randomSector(sector, uint32_t(sector));
       },
       7748, 10,
       "row records at byte 1024: the label lengths of row 79 to row 3918 do not add up to the "
       "label texts' 0 bytes"},
      {"row records overwritten with a framing and a head where no count puts them", column,
       [](Image& i) {
         // Rows without labels: the row labels' framing at record 20, then
         // a section of no blocks and the next section's framing, which
         // would walk; the header's count and its framing stand.
         i.poke(i.at.rowRecord(20), {0x02, 0xFA, 0x03, 0xFA, 0x01, 0x00, 0x00, 0x00, 0x03, 0xFA});
       },
       8000, 1,
       "row records at byte 670: the label lengths of row 20 to row 3918 do not add up to the "
       "label texts' 0 bytes"},
      {"a random sector, and a directory's framings in a sheet without texts", column,
       [](Image& i) {
         // A directory of one record and its pool, as bytes of C1's values
         // may read, far before the sheet's end.
         i.poke(i.at.record(0, 100, 3) + 4,
                {0x05, 0xFA, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0xFA, 0x41});
         i.randomSector(Image::sectorOf(i.at.record(0, 50, 0)), 7);
       },
       7928, 3,
       "column section of C1 at byte 35840: its blocks do not lead to the next column section"},
      {"the column records zeroed, a random sector in each column", column,
       [](Image& i) {
         i.zeroSector(1);
         i.randomSector(Image::sectorOf(i.at.record(0, 100, 0)), 8);
         i.randomSector(Image::sectorOf(i.at.record(1, 100, 0)), 9);
       },
       7898, 7,
       "column records at byte 512: the framing of the column records is 00 00, not 00 FA"},
      {"a sector of zeros over the row labels' framing and C1's head", column,
       [](Image& i) { i.zeroSector(Image::sectorOf(i.at.sections[0].head)); }, 7999, 7,
       "row labels at byte 1024: bytes 1024–24575 are sectors of zeros"},
      {"a random sector over the column records", junk, [](Image& i) { i.randomSector(1, 5); },
       4387, 3,
       "column records at byte 512: the framing of the column records is EF BE, not 00 FA"},
      {"a random sector over the row labels' framing and C1's head", timesheet,
       [](Image& i) { i.randomSector(Image::sectorOf(i.at.sections[0].head), 6); }, 1501, 5,
       "row labels at byte 2560: the reading fails in bytes 2560–3071"},
      {"two random sectors in the text directory", sheet,
       [](Image& i) {
         i.randomSector(Image::sectorOf(i.at.textDirectory) + 2, 31);
         i.randomSector(Image::sectorOf(i.at.textDirectory) + 8, 32);
       },
       4332, 4,
       "text directory at byte 114176: the record of a cell outside the sheet does not follow"},
      {"four sectors: zeros, random, another sheet's, zeros", sheet,
       [&other](Image& i) {
         i.zeroSector(25);
         i.randomSector(60, 3);
         i.foreignSector(95, other, 95);
         i.zeroSector(130);
       },
       4334, 6,
       "column section of C3 at byte 12800: bytes 12800–13311 are a whole sector of zeros"},
      {"4 KiB of 0x1A among the cells", sheet,
       [](Image& i) { i.fill(boundary(i.at.sections[5].blocks[3].head), 4096, 0x1A); }, 4298, 2,
       "column section of C6 at byte 26800: its blocks do not lead to the next column section"},
      {"4 KiB of 0xF6 among the cells", sheet,
       [](Image& i) { i.fill(boundary(i.at.sections[9].blocks[2].head), 4096, 0xF6); }, 4286, 2,
       "column section of C10 at byte 45397: its blocks do not lead to the next column section"},
      {"a bit of a section head's column flipped", sheet,
       [](Image& i) { i.flipBit(i.at.sections[8].head, 2); }, 4460, 1,
       "column section of C9 at byte 39943: the column section names column 13, which cannot stand "
       "where it does; the order gives C9"},
      {"the first sector random", sheet, [](Image& i) { i.randomSector(0, 4); }, 4460, 5,
       "header at byte 8: the magic is 1C 15 B8 6F, not 0C 4A 45 44"},
      // The header's extents are as random as its magic: they raise the
      // last row past the records left behind it, which stay unread.
      {"the first sector random, with leftovers", junk, [](Image& i) { i.randomSector(0, 4); },
       4460, 5, "header at byte 8: the magic is 1C 15 B8 6F, not 0C 4A 45 44"},
      {"the tail lost from a 128-byte boundary on, padded with 0x1A", sheet,
       [](Image& i) {
         const size_t from = boundary(i.at.sections[12].blocks[7].head);
         i.fill(from, i.bytes.size() - from, 0x1A);
       },
       1883, 1,
       "column section of C13 at byte 60288: the file ends at byte 139669, its bytes from 60288 on "
       "all 1A, a lost tail's fill"},
      {"the body overwritten by another sheet's from a block on", sheet,
       [&other](Image& i) { i.overwriteFrom(i.at.sections[15].blocks[4].head + 50, other); }, 2304,
       4, "header at byte 22: the header gives 407 blocks; the column sections hold 271"},
      // The column whose blocks break has its head where the walk before
      // it ends; another sheet's section behind the break that names the
      // same column and walks is not this sheet's.
      {"the body overwritten by another sheet's early in a column, with leftovers", junk,
       [&other](Image& i) { i.overwriteFrom(i.at.sections[1].blocks[9].head + 50, other); }, 295, 9,
       "header at byte 22: the header gives 407 blocks; the column sections hold 39"},
      {"the body overwritten by a third sheet's inside a column", sheet,
       [&third](Image& i) { i.overwriteFrom(i.at.sections[3].blocks[7].head + 50, third); }, 554,
       10, "column section of C4 at byte 18432: the reading fails in bytes 18432–19013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image damaged = c.intact;
    c.damage(damaged);
    const fcscheck::Report report = fcscheck::check(damaged.bytes);
    const Kept k = kept_of(c.intact, damaged.bytes, report);
    EXPECT_EQ(k.wrong, 0u);
    EXPECT_GE(k.kept, c.keptAtLeast) << "of " << k.cells;
    EXPECT_EQ(report.faults.size(), c.faults);
    EXPECT_TRUE(report.summary().starts_with(c.summary)) << report.summary();
  }
}

// A lost tail's fill that begins among the row labels, before any column
// section: the labels before it are kept and nothing read from the fill is
// shown, labels included.
TEST(CheckKeeping, NothingReadFromALostTailsFillIsShown) {
  fcsfixture::Sheet s;
  s.version(7);
  for (int16_t r = 1; r <= 300; ++r)
    s.rowLabel(r, {std::to_string(r)}).number(r, 1, r * 1.5).number(r, 2, r + 0.25);
  const Image sheet = s.build();
  const auto intact = cells_of(sheet.bytes).cells;
  for (size_t from = boundary(sheet.at.rowLabels); from < sheet.at.sections[0].head; from += 128) {
    SCOPED_TRACE(from);
    Image damaged = sheet;
    damaged.fill(from, damaged.bytes.size() - from, 0x1A);
    const fcscheck::Report report = fcscheck::check(damaged.bytes);
    ASSERT_FALSE(report.ok());
    uint64_t kept = 0, otherwise = 0;
    for (const auto& [cell, value] :
         cells_of(fcscheck::rescue(damaged.bytes, report).bytes).cells) {
      const auto it = intact.find(cell);
      ++(it != intact.end() && it->second == value ? kept : otherwise);
    }
    EXPECT_EQ(otherwise, 0u);
    uint64_t before = 0;  // row labels whose entries end before the fill
    for (size_t r = 1; r + 1 < sheet.at.rowLabel.size(); ++r)
      before += sheet.at.rowLabel[r + 1] <= from;
    EXPECT_GE(kept, before);
  }
}

}  // namespace
