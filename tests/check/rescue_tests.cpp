// Rescues read back through the filter: the cells whose bytes are sound
// come back as the intact sheet shows them, no cell comes back wrong, and
// the rebuilt sheet passes the checker.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "rich_sheet.h"
#include "support.h"

namespace {

using namespace checktest;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Sheet;

// The rescue of `damaged` shows no cell otherwise than the intact sheet
// does, and every cell of it that the report does not name, but where the
// damage changed the cell's own bytes (known when `layout` gives them).
void expect_rescue(const Bytes& intact, const Bytes& damaged, const std::string& what,
                   const Image* layout = nullptr) {
  SCOPED_TRACE(what);
  const fcscheck::Report report = fcscheck::check(damaged);
  ASSERT_TRUE(report.sheet);
  ASSERT_FALSE(report.ok());
  const fcscheck::Rescue r = fcscheck::rescue(damaged, report);
  ASSERT_TRUE(r.rebuilt);
  const fcscheck::Report again = fcscheck::check(r.bytes);
  EXPECT_TRUE(again.ok()) << again.summary();

  const fcstest::SheetCells before = cells_of(intact), after = cells_of(r.bytes);
  ASSERT_TRUE(after.accepted);
  EXPECT_FALSE(after.damage);
  for (const auto& [cell, value] : after.cells) {
    auto it = before.cells.find(cell);
    if (touched(layout, damaged, cell)) continue;
    ASSERT_TRUE(it != before.cells.end() && it->second == value)
        << "(" << cell.first << ", " << cell.second << ") shows " << value;
  }
  std::set<std::pair<int32_t, int32_t>> affected;
  uint64_t unplaced = 0;
  for (const fcscheck::Fault& f : report.faults) {
    for (const auto& c : named(f.cells())) affected.insert(c);
    unplaced += f.cells().unplaced;
  }
  if (unplaced > 0) return;  // which cells those are the report cannot say
  for (const auto& [cell, value] : before.cells) {
    if (affected.count(cell) || touched(layout, damaged, cell)) continue;
    EXPECT_TRUE(after.cells.count(cell)) << "(" << cell.first << ", " << cell.second << ") "
                                         << value << " is missing; " << report.summary();
  }
}

void expect_rescue(const Image& intact, const Bytes& damaged, const std::string& what) {
  expect_rescue(intact.bytes, damaged, what, &intact);
}

// Six columns of 120 rows: five of numbers (r × 10 + c / 8, plus `shift`),
// one of texts; the same layout whatever the shift.
Sheet numbers_and_texts(double shift = 0) {
  Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 6; ++c) s.columnLabel(c, {"Col", std::to_string(c)});
  for (int16_t r = 1; r <= 120; ++r) {
    s.rowLabel(r, {"Row", std::to_string(r)});
    for (int16_t c = 1; c <= 5; ++c) s.number(r, c, r * 10.0 + c / 8.0 + shift, 0x06, 2);
    s.text(r, 6, "a note on row " + std::to_string(r));
  }
  return s;
}

TEST(CheckRescue, TheFlippedBudgetComesBackWhole) {
  const Bytes intact = example("budget.SS");
  Bytes b = intact;
  b[516] ^= 1;
  expect_rescue(intact, b, "b[516] ^= 1");
  EXPECT_EQ(cells_of(fcscheck::rescue(b, fcscheck::check(b)).bytes).cells, cells_of(intact).cells);
}

TEST(CheckRescue, DamageOfEveryKind) {
  const Image sheet = numbers_and_texts().build();
  const Image rich = readertest::rich_sheet().build();
  const Bytes other = example("wide.fcs");
  // Another sheet of the same layout whose C2 section names C9 and six
  // blocks: its sector over this one's C2 head fits where it lands.
  File look_alike = numbers_and_texts(1000).file();
  look_alike.sections[1].column = 9;
  look_alike.sections[1].blockCount = 6;
  const Bytes alike = look_alike.build().bytes;
  // C1 holds rows 1–16 and 209–224, its blocks between all zeros; C2
  // holds every row.
  Sheet gap_sheet;
  gap_sheet.version(7);
  for (int16_t r = 1; r <= 224; ++r) {
    if (r <= 16 || r >= 209) gap_sheet.number(r, 1, r + 0.5, 0x06, 2);
    gap_sheet.number(r, 2, r * 2.0, 0x06, 2);
  }
  const Image gapped = gap_sheet.build();
  // Values whose low bytes are not zeros.
  Sheet thirds;
  thirds.version(7);
  for (int16_t r = 1; r <= 120; ++r)
    for (int16_t c = 1; c <= 4; ++c) thirds.number(r, c, r / 3.0 + c, 0x06, 2);
  const Image third = thirds.build();
  // Block 3 of C1 has an extension item of 13 bytes.
  File with_item = numbers_and_texts().file();
  with_item.sections[0].blocks[3].records[0].flags |= 0x80;
  with_item.sections[0].blocks[3].extensions = {fcsfixture::ExtensionItem::sized(2, 0, 4, 0)};
  const Image itemed = with_item.build();
  // C2 holds one value, tiny, in its fifth block, and a text record stands
  // behind it, which no lookup reaches while C2's section stands.
  Sheet behind_sheet;
  behind_sheet.version(7);
  for (int16_t r = 1; r <= 80; ++r) behind_sheet.number(r, 1, r + 0.5).number(r, 3, r * 2.0);
  behind_sheet.number(70, 2, 1e-300);
  File behind_file = behind_sheet.file();
  behind_file.texts.push_back(fcsfixture::TextRecord(70, 2, fcsfixture::TextEntry("behind")));
  const Image behind = behind_file.build();
  // Texts behind values of C2 and of C4, which no lookup reaches while
  // their sections stand.
  File two_behind_file = numbers_and_texts().file();
  for (int16_t col : {2, 4}) {
    auto at = std::find_if(two_behind_file.texts.begin(), two_behind_file.texts.end(),
                           [&](const fcsfixture::TextRecord& t) {
                             return t.row > 50 || (t.row == 50 && t.col > col);
                           });
    two_behind_file.texts.insert(at, fcsfixture::TextRecord(50, col, fcsfixture::TextEntry("hid")));
  }
  const Image two_behind = two_behind_file.build();
  struct Case {
    const char* what;
    const Image& intact;
    std::function<Image(Image)> damage;
  } cases[] = {
      {"a cut in a block", sheet,
       [](Image i) { return i.cut(i.at.sections[2].blocks[3].head + 77); }},
      {"a cut in the text directory", sheet,
       [](Image i) { return i.cut(i.at.textDirectory + 333); }},
      {"a cut in the row labels", sheet, [](Image i) { return i.cut(i.at.rowLabels + 90); }},
      {"a zeroed sector among extension items", rich,
       [](Image i) {
         return i.zeroSector(Image::sectorOf(i.at.sections[20].blocks[1].extensions[0]));
       }},
      {"a random sector among values", sheet,
       [](Image i) { return i.randomSector(Image::sectorOf(i.at.record(3, 2, 0)), 9); }},
      {"a random sector across two sections", sheet,
       [](Image i) { return i.randomSector(Image::sectorOf(i.at.sections[3].framing), 4); }},
      {"a random sector in the text directory", sheet,
       [](Image i) { return i.randomSector(Image::sectorOf(i.at.textDirectory + 400), 2); }},
      {"a random sector in the pool", rich,
       [](Image i) { return i.randomSector(Image::sectorOf(i.at.textPool + 2000), 3); }},
      {"a sector of another sheet", sheet,
       [&other](Image i) {
         return i.foreignSector(Image::sectorOf(i.at.record(2, 1, 0)), other, 5);
       }},
      {"a sector of a sheet of the same layout over a section's head", sheet,
       [&alike](Image i) {
         const size_t sector = Image::sectorOf(i.at.sections[1].head);
         return i.foreignSector(sector, alike, sector);
       }},
      {"the header zeroed", sheet, [](Image i) { return i.zeroSector(0); }},
      {"the version's bit flipped", sheet, [](Image i) { return i.flipBit(30, 0); }},
      {"the block count's bit flipped", sheet, [](Image i) { return i.flipBit(22, 3); }},
      {"the text count's bit flipped", sheet, [](Image i) { return i.flipBit(28, 2); }},
      {"a section's framing flipped", sheet,
       [](Image i) { return i.flipBit(i.at.sections[2].framing + 1, 1); }},
      {"a section's column flipped", sheet,
       [](Image i) { return i.flipBit(i.at.sections[2].head, 3); }},
      {"the text directory's framing flipped", sheet,
       [](Image i) { return i.flipBit(i.at.textDirectoryFraming, 2); }},
      {"two directory records swapped", sheet, [](Image i) { return i.swapTextRecords(40, 41); }},
      {"an extension flag set in a record", rich,
       [](Image i) { return i.flipBit(i.at.record(5, 0, 4), 7); }},
      {"the body overwritten from a block on", sheet,
       [&other](Image i) { return i.overwriteFrom(i.at.sections[3].blocks[2].head + 20, other); }},
      {"bytes that do not belong where C1's last block begins, behind zeros", gapped,
       [](Image i) {
         // A flag 0x80 in block 12 breaks the walk; the first records of
         // block 13, found from behind, read as values.
         const auto& blocks = i.at.sections[0].blocks;
         i.bytes[blocks[12].firstRecord + 15 * 14] = 0x80;
         for (uint32_t j = 0; j < 3; ++j) {
           const uint32_t rec = blocks[13].firstRecord + j * 14;
           i.bytes[rec] = 0x10;
           i.bytes[rec + 12] = 0x5E;
           i.bytes[rec + 13] = 0x40;
         }
         return i;
       }},
      {"bytes of zeros from inside a value on, random bytes in the next sector", third,
       [](Image i) {
         // The first value whose flags and last bytes lie in two sectors,
         // the low bytes of its value in the first.
         for (const auto& sec : i.at.sections)
           for (const auto& bl : sec.blocks)
             for (uint32_t j = 0; j < 16; ++j) {
               const uint32_t rec = bl.firstRecord + j * 14, high = rec + 13;
               const uint32_t boundary = high / 512 * 512;
               if (!(i.bytes[rec] & 0x10) || i.bytes[rec + 6] == 0 || rec / 512 == high / 512 ||
                   boundary <= rec + 8)
                 continue;
               for (uint32_t k = boundary; k <= high; ++k) i.bytes[k] = 0;
               return i.randomSector(boundary / 512 + 1, 7);
             }
         return i;
       }},
      {"flags 0x80 in damaged bytes of a section whose blocks hold no items", sheet,
       [](Image i) {
         // Block 3's last record gains a flag 0x80, its item the first 7
         // bytes of block 4, all zeros; a block read there shows a value
         // in its first record and has a flag 0x80 in its last; behind
         // its item the walk meets a record without a value that holds
         // value bytes.
         const auto& blocks = i.at.sections[0].blocks;
         i.bytes[blocks[3].firstRecord + 15 * 14] |= 0x80;
         const uint32_t shifted = blocks[4].head + 7;
         std::fill_n(i.bytes.begin() + blocks[4].head, 7 + 10 + 16 * 14 + 7, 0);
         const double v = 1234.5;
         i.bytes[shifted + 10] = 0x10;
         std::memcpy(&i.bytes[shifted + 10 + 6], &v, 8);
         i.bytes[shifted + 10 + 15 * 14] = 0x80;
         i.bytes[shifted + 10 + 16 * 14 + 7 + 10 + 13] = 0x40;
         return i;
       }},
      {"a section head whose count and column are both wrong, its column the texts'", sheet,
       [](Image i) {
         i.flipBit(i.at.sections[4].head, 0);             // C5 reads C4 ...
         i.flipBit(i.at.sections[4].head, 1);             // ... and then C6, the texts' column
         return i.flipBit(i.at.sections[4].head + 2, 0);  // 8 blocks read 9
       }},
      {"C2's section lost, a text record behind one of its values", behind,
       [](Image i) {
         // Its head and first blocks; the fifth, behind them, intact.
         const size_t first = Image::sectorOf(i.at.sections[1].head);
         const size_t last = Image::sectorOf(i.at.sections[1].blocks[4].head) - 1;
         for (size_t sector = first; sector <= last; ++sector)
           i.randomSector(sector, uint32_t(sector));
         return i;
       }},
      {"the heads of C2 and C4 lost, texts behind their values", two_behind,
       [](Image i) {
         i.randomSector(Image::sectorOf(i.at.sections[1].head), 21);
         return i.randomSector(Image::sectorOf(i.at.sections[3].head), 22);
       }},
      {"a section head's column flipped to the next section's", sheet,
       [](Image i) { return i.flipBit(i.at.sections[3].head, 0); }},  // C4 reads C5
      {"a broken section whose head names the next one's column", sheet,
       [](Image i) {
         i.flipBit(i.at.sections[3].head, 0);  // C4 reads C5
         return i.flipBit(i.at.record(3, 2, 15), 7);
       }},
      {"an item's length grown by two blocks, so that C1 ends at C2 two blocks short", itemed,
       [](Image i) {
         const uint32_t k = i.at.sections[0].blocks[3].extensions[0] + 1 + 2 + 1;
         const int16_t grown = 4 + 2 * (10 + 16 * 14);
         i.bytes[k] = static_cast<uint8_t>(grown & 0xFF);
         i.bytes[k + 1] = static_cast<uint8_t>(grown >> 8);
         return i;
       }},
  };
  for (const Case& c : cases) expect_rescue(c.intact, c.damage(c.intact).bytes, c.what);
}

// Damage that leaves everything the reader reads in agreement is beyond
// proof: the file passes, and converts as the filter reads it. A sector of
// zeros among blocks without extension items reads as empty cells, and a
// sheet of the same layout over the body from the sections on reads as
// that sheet's cells.
TEST(CheckRescue, DamageNothingReadDisagreesWithIsInvisible) {
  const Image sheet = numbers_and_texts().build();
  File wider_file = numbers_and_texts(1000).file();
  wider_file.sections[3].column = 7;
  wider_file.sections[4].column = 8;
  const Bytes wider = wider_file.build().bytes;
  Image zeroed = sheet;
  zeroed.zeroSector(Image::sectorOf(sheet.at.record(1, 3, 5)));
  Image overwritten = sheet;
  overwritten.overwriteFrom(sheet.at.sections[0].framing, wider);
  for (const Image* damaged : {&zeroed, &overwritten}) {
    const fcscheck::Report report = fcscheck::check(damaged->bytes);
    EXPECT_TRUE(report.ok()) << report.summary();
    EXPECT_FALSE(fcscheck::rescue(damaged->bytes, report).rebuilt);
  }
}

// Each fault that loses cells says so once, in a sentence a front end can
// show as it stands.
TEST(CheckRescue, WhatIsLeftOut) {
  File f = numbers_and_texts().size(200, 6).file();
  f.sections[1].blockCount = 9;  // 8 blocks follow
  f.header.blockCount = 41;
  const Image img = f.build();
  const fcscheck::Report report = fcscheck::check(img.bytes);
  const fcscheck::Rescue r = fcscheck::rescue(img.bytes, report);
  ASSERT_EQ(r.leftOut.size(), 1u);
  EXPECT_EQ(r.leftOut[0], "rows 129–144 of C2 left out (column section of C2 at byte " +
                              std::to_string(img.at.sections[2].framing) +
                              ": block 8's head is not a block head)");
  expect_rescue(numbers_and_texts().size(200, 6).build().bytes, img.bytes,
                "a block promised that is not there");
}

// A header cut short keeps the values it holds, as far as the rebuilt
// sheet can have them: not a column extent no column can reach.
TEST(CheckRescue, AHeaderCutShort) {
  for (size_t size : {353, 295}) {  // behind both extents; between them
    Image img = Sheet().extent(10, 4000).number(1, 1, 1.0).build();
    img.cut(size);
    const fcscheck::Report report = fcscheck::check(img.bytes);
    const fcscheck::Rescue r = fcscheck::rescue(img.bytes, report);
    ASSERT_TRUE(r.rebuilt);
    EXPECT_TRUE(fcscheck::check(r.bytes).ok())
        << size << ": " << fcscheck::check(r.bytes).summary();
  }
}

// A sheet without texts cut where a block of its last section begins: its
// blocks end where the file does, fewer than the count the header bears
// out, which is what a cut looks like there, not items misread; the whole
// blocks before the cut are kept, extension items and all.
TEST(CheckRescue, ACutBetweenBlocksOfASheetWithoutTexts) {
  Sheet s;
  s.version(7);
  for (int16_t r = 1; r <= 64; ++r) s.number(r, 1, r + 0.25, 0x06, 2);
  File f = s.file();
  f.sections[0].blocks[0].records[0].flags |= 0x80;
  f.sections[0].blocks[0].extensions = {fcsfixture::ExtensionItem::sized(2, 0, 4, 0)};
  const Image intact = f.build();
  Image cut = intact;
  cut.cut(intact.at.sections[0].blocks[2].head);
  const fcscheck::Report report = fcscheck::check(cut.bytes);
  auto kept = cells_of(intact.bytes).cells;
  std::erase_if(kept, [](const auto& cell) { return cell.first.first > 32; });
  EXPECT_EQ(cells_of(fcscheck::rescue(cut.bytes, report).bytes).cells, kept) << report.summary();
}

// The rescue of a rescue is the rescue itself: it is well-formed.
TEST(CheckRescue, ARescueIsNeverRebuiltAgain) {
  Image img = numbers_and_texts().build();
  img.zeroSector(Image::sectorOf(img.at.record(2, 4, 1)));
  const fcscheck::Rescue once = fcscheck::rescue(img.bytes, fcscheck::check(img.bytes));
  const fcscheck::Rescue twice = fcscheck::rescue(once.bytes, fcscheck::check(once.bytes));
  EXPECT_FALSE(twice.rebuilt);
  EXPECT_EQ(twice.bytes, once.bytes);
}

// A sector read as zeros, wherever it falls, never makes the rescue show
// a cell other than the intact sheet does (but a value left reading 0): among blocks of extension
// items, a block whose flags the zeros took cannot be placed by where it
// ends, since the flags 0x80 it lost decided its length.
TEST(CheckRescue, NoSectorOfZerosShowsAWrongCell) {
  std::vector<Image> sheets = {readertest::rich_sheet().build()};
  for (uint32_t seed = 1; seed <= 40; ++seed) sheets.push_back(generated_sheet(seed));
  // Two generated sheets the rules need beside those: blocks with items
  // whose flags a sector of zeros takes (seed 100, sectors 65 and 78), and
  // a stretch before the blocks found from behind longer than the damaged
  // block's items, with no block lost (seed 98, sector 4), and blocks of
  // fixed size that end short of the next part because the zeros took a
  // flag 0x80 from the one block with items (seed 182, sector 7), or that
  // fail later, in a section none of whose blocks shows items any more
  // (seed 271, sector 3); and a block read from zeroed flags whose items
  // then run over the head of the next section (seed 49, sector 56), and
  // a section whose head the zeros took, behind one whose blocks they cut
  // (seed 1179, sector 22). Row labels whose records the zeros take: with
  // the framings around them (seed 734, sector 1), or in a sheet without
  // cells, where anything may follow them (seed 1073, sector 2). Blocks
  // shifted by a flag the zeros took whose chain an item read from other
  // bytes brings back in step (seed 1483, sector 43), or whose items the
  // zeros shortened (seed 1298, sector 41), in a sheet without texts too,
  // where the walk ends short of the file's end (seed 1617, sector 3), or
  // that took the next section's head, read where the shifted blocks end
  // (seed 6744, sector 6).
  for (uint32_t seed : {100u, 98u, 182u, 271u, 49u, 1179u, 734u, 1073u, 1483u, 1298u, 1617u, 6744u})
    sheets.push_back(generated_sheet(seed));
  for (const Image& intact : sheets) {
    const auto before = cells_of(intact.bytes).cells;
    for (size_t sector = 1; sector * Image::kSectorSize < intact.bytes.size(); ++sector) {
      Image damaged = intact;
      damaged.zeroSector(sector);
      const fcscheck::Report report = fcscheck::check(damaged.bytes);
      if (report.ok() || !report.sheet) continue;
      const auto after = cells_of(fcscheck::rescue(damaged.bytes, report).bytes).cells;
      for (const auto& [cell, value] : after) {
        auto it = before.find(cell);
        // A 0 where the zeros took a value's bytes, the low ones zeros too,
        // is what a sheet's own 0 looks like: not to be told apart.
        if (it != before.end() && value.ends_with(" v0000000000000000")) continue;
        ASSERT_TRUE(it != before.end() && it->second == value)
            << "sheet " << (&intact - sheets.data()) << ", sector " << sector << ": (" << cell.first
            << ", " << cell.second << ") shows " << value << "; " << report.summary();
      }
    }
  }
}

// A sector of random bytes, wherever it falls, never makes the rescue show
// a cell other than the intact sheet does when the cell's record lies
// outside the sector and it has no text: the blocks found behind the
// damage stand where they should, and hold the rows they should. Two
// generated sheets where items read from the random bytes took the walk
// to the next section two blocks short (seed 110, sector 31), and where
// the first block found from behind was one read two records off (seed
// 145, sector 65).
TEST(CheckRescue, NoRandomSectorShowsAnIntactCellWrong) {
  for (uint32_t seed : {110u, 145u}) {
    const Image intact = generated_sheet(seed);
    const auto before = cells_of(intact.bytes).cells;
    for (size_t sector = 1; sector * Image::kSectorSize < intact.bytes.size(); ++sector) {
      Image damaged = intact;
      damaged.randomSector(sector, seed * 7919 + static_cast<uint32_t>(sector));
      const fcscheck::Report report = fcscheck::check(damaged.bytes);
      if (report.ok() || !report.sheet) continue;
      const uint64_t from = sector * Image::kSectorSize, to = from + Image::kSectorSize;
      const auto after = cells_of(fcscheck::rescue(damaged.bytes, report).bytes).cells;
      for (const auto& [cell, value] : after) {
        auto it = before.find(cell);
        if (it != before.end() && it->second == value) continue;
        const uint32_t record = intact.at.cellRecord(cell.first, cell.second);
        const bool intactRecord = record != fcsfixture::kNoOffset &&
                                  (record + intact.at.recordSize <= from || record >= to);
        if (cell.first < 1 || cell.second < 1 || !intactRecord ||
            intact.at.textEntryOf(cell.first, cell.second) != fcsfixture::kNoOffset)
          continue;
        ADD_FAILURE() << "seed " << seed << ", sector " << sector << ": (" << cell.first << ", "
                      << cell.second << ") shows " << value << "; " << report.summary();
        break;
      }
    }
  }
}

}  // namespace
