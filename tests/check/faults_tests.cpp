// Each kind of fault, made on purpose with the fixture builder, and the
// words the report finds for it.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "rich_sheet.h"
#include "support.h"

namespace {

using namespace checktest;
using fcscheck::Kind;
using fcsfixture::CellRecord;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Sheet;

// Three columns of 40 rows (three blocks each), labels, and texts long
// enough that the pool spans more than a sector.
Sheet base() {
  Sheet s;
  s.version(7);
  s.columnLabel(1, {"Amount"}).columnLabel(2, {"Rate", "1995"}).columnLabel(3, {"Note"});
  for (int16_t r = 1; r <= 40; ++r) {
    // Labels go to rows 1, 6, 11 and so on up to 36, so labelled and unlabelled rows are both
    // present in the sheet.
    if (r % 5 == 1) s.rowLabel(r, {"Row", std::to_string(r)});
    s.number(r, 1, r * 1.5, 0x06, 2).number(r, 2, r + 0.25);
    // Rows 3, 6, ... 39 give 13 texts. Each is 17 characters, the row number and 50 dots, so 68 or
    // 69; together they come to 894 characters, more than the 512 bytes of a sector.
    if (r % 3 == 0)
      s.text(r, 3, "a note about row " + std::to_string(r) + std::string(50, '.'));
    else
      s.number(r, 3, r * 100.0);
  }
  return s;
}

struct Case {
  const char* what;
  // The kind that must be among those reported. One damage may raise others beside it, so the test
  // asks for membership, not equality.
  Kind kind;
  // Called inside the test loop, after the trace is set, so a failure while building still carries
  // the case's name.
  std::function<Bytes()> damaged;
};

Bytes built(const File& f) { return f.build().bytes; }

std::vector<Case> cases() {
  return {
      {"a magic byte in lower case", Kind::Magic,
       [] {
         Image img = base().build();
         img.bytes[11] = 'd';
         return img.bytes;
       }},
      {"a block count that the sections do not hold", Kind::Count,
       [] {
         File f = base().file();
         f.header.blockCount = 2;
         return built(f);
       }},
      {"a column count of fewer records", Kind::Count,
       [] {
         File f = base().file();
         f.header.colCount = 1;
         return built(f);
       }},
      {"a row count of more records", Kind::Count,
       [] {
         File f = base().file();
         f.header.rowCount = 70;
         return built(f);
       }},
      {"a text count the directory does not hold", Kind::Count,
       [] {
         File f = base().file();
         f.header.textCountMinusOne = 3;
         return built(f);
       }},
      {"12-byte records announced for 14-byte ones", Kind::RecordSize,
       [] {
         Image img = base().build();
         img.bytes[30] = 6;
         return img.bytes;
       }},
      {"a cut inside a block", Kind::Cut,
       [] {
         Image img = base().build();
         return img.cut(img.at.sections[1].blocks[1].head + 50).bytes;
       }},
      {"a framing byte flipped", Kind::Framing,
       [] {
         File f = base().file();
         f.rowRecordsFraming.mark = 0xFB;
         return built(f);
       }},
      {"a sector of zeros in the text pool", Kind::ZeroSector,
       [] {
         Image img = base().build();
         return img.zeroSector(Image::sectorOf(img.at.textPool + 300)).bytes;
       }},
      {"a sector of random bytes in the text pool", Kind::ForeignSector,
       [] {
         Image img = base().build();
         return img.randomSector(Image::sectorOf(img.at.textPool + 300), 5).bytes;
       }},
      {"a label length flipped", Kind::LabelLength,
       [] {
         Bytes b = example("budget.SS");
         b[516] ^= 1;
         return b;
       }},
      {"a label entry whose part count lies", Kind::LabelEntry,
       [] {
         File f = base().file();
         f.columns[2].label->partCount = 3;
         return built(f);
       }},
      {"a section that names the column before it", Kind::SectionColumn,
       [] {
         File f = base().file();
         f.sections[1].column = 1;
         return built(f);
       }},
      {"a block count lower than the blocks that follow", Kind::SectionBlocks,
       [] {
         File f = base().file();
         f.sections[1].blockCount = 2;
         return built(f);
       }},
      {"a block count higher than the blocks that follow", Kind::BlockHead,
       [] {
         File f = base().size(100, 3).file();
         f.sections[1].blockCount = 4;
         f.header.blockCount = 10;
         return built(f);
       }},
      {"an extension flag without its item", Kind::BlocksEnd,
       [] {
         File f = base().file();
         f.sections[1].blocks[0].records[3].flags |= 0x80;
         return built(f);
       }},
      {"two directory records swapped", Kind::TextOrder,
       [] { return base().build().swapTextRecords(2, 3).bytes; }},
      {"a negative entry length", Kind::TextLength,
       [] {
         File f = base().file();
         f.texts[2].entryLength = -4;
         return built(f);
       }},
      {"a text entry whose length byte lies", Kind::TextEntry,
       [] {
         File f = base().file();
         f.texts[2].entry->length = 99;
         return built(f);
       }},
  };
}

TEST(CheckFaults, EveryKindIsFound) {
  std::set<Kind> covered;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const fcscheck::Report r = fcscheck::check(c.damaged());
    EXPECT_TRUE(r.sheet);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(kinds_of(r).count(c.kind))
        << fcscheck::info(c.kind).name << " not in: " << r.summary();
    covered.insert(c.kind);
  }
  // The cases cover the table, but for the two kinds the reading never
  // proves: bytes of a record without a value and a text record no lookup
  // reaches are harmless (CheckWellFormed.WhatTheReaderNeverReadsIsHarmless).
  EXPECT_EQ(covered.size(), fcscheck::kKindCount - 2);
  EXPECT_FALSE(covered.count(Kind::ValuelessBytes));
  EXPECT_FALSE(covered.count(Kind::TextCell));
}

// The example of the issue: one flipped byte that the filter reads as an
// empty sheet, without a word.
TEST(CheckFaults, AFlippedLabelLengthOfTheBudgetIsSeen) {
  Bytes b = example("budget.SS");
  // The length was 0, and 0 ^ 1 = 1, the length quoted in the summary.
  b[516] ^= 1;
  const fcscheck::Report r = fcscheck::check(b);
  EXPECT_EQ(r.summary(),
            "column records at byte 516: the label length of C0 is 1; the label texts hold 0 "
            "bytes for it; the column label of C0 cannot be located; 1 fault, 1 cell affected");
  EXPECT_TRUE(cells_of(b).cells.empty());  // what the filter makes of it
}

// The table only asks that the kind be present; here the fault must be the sole one, with its
// place and its cells. Blocks count from 0, so block 3 is the fourth and covers rows 3 × 16 + 1 =
// 49 to 64. It is looked for where C2's three blocks end, which is the framing of the next
// section.
TEST(CheckFaults, ABlockHeadWhereTheNextSectionBegins) {
  File f = base().size(100, 3).file();
  f.sections[1].blockCount = 4;
  f.header.blockCount = 10;
  const Image img = f.build();
  const fcscheck::Report r = fcscheck::check(img.bytes);
  ASSERT_EQ(r.faults.size(), 1u) << r.summary();
  EXPECT_EQ(r.faults[0].text(), "column section of C2 at byte " +
                                    std::to_string(img.at.sections[2].framing) +
                                    ": block 3's head is not a block head; rows 49–64 of C2 cannot "
                                    "be located");
  EXPECT_EQ(r.cellsAffected, 16u);
}

// A fault names only cells of the sheet: rows past its last row hold none,
// though the block that the damage took would reach them.
TEST(CheckFaults, FaultsNameOnlyCellsOfTheSheet) {
  File f = base().size(100, 3).file();
  f.sections[1].blockCount = 7;  // blocks 3 to 6: rows 49-112 of a 100-row sheet
  f.header.blockCount = 13;
  const Image img = f.build();
  const fcscheck::Report r = fcscheck::check(img.bytes);
  ASSERT_EQ(r.faults.size(), 1u) << r.summary();
  EXPECT_EQ(r.faults[0].text(), "column section of C2 at byte " +
                                    std::to_string(img.at.sections[2].framing) +
                                    ": block 3's head is not a block head; rows 49–100 of C2 "
                                    "cannot be located");
  EXPECT_EQ(r.cellsAffected, 52u);
}

TEST(CheckFaults, TheDamagedSample) {
  const fcscheck::Report r = fcscheck::check(example("damaged.fcs"));
  EXPECT_EQ(r.summary(),
            "text pool at byte 1931: the file ends at byte 1931, inside the text pool; row 7 of C5 "
            "cannot be located; 1 fault, 1 cell affected");
}

TEST(CheckFaults, NotASheet) {
  std::mt19937 g(3);
  Bytes random(3000);
  for (uint8_t& b : random) b = static_cast<uint8_t>(g());
  // A wrong magic alone still leaves a sheet, as the first of the cases shows, so the body has to
  // be spoiled too.
  Bytes wrongMagic = base().build().bytes;
  wrongMagic[9] = 'X';
  wrongMagic[513] = 0;  // and the body is no sheet's either
  // Eleven bytes are one too few for the magic, whose last byte is at offset 11.
  for (const Bytes& b : {Bytes{}, Bytes(11, 0), Bytes(100, 0), random, wrongMagic}) {
    const fcscheck::Report r = fcscheck::check(b);
    EXPECT_FALSE(r.sheet);
    EXPECT_EQ(r.summary(), "not a First Choice spreadsheet");
    // Without a recognised sheet the rescuer has nothing to rebuild from and must say so.
    EXPECT_FALSE(fcscheck::rescue(b, r).rebuilt);
  }
}

// Every cut is seen, wherever it falls, and the cells behind it are named.
TEST(CheckFaults, EveryCutIsSeen) {
  const Bytes whole = base().build().bytes;
  // Twelve bytes are the shortest cut that still holds the whole magic. The full size is left out,
  // since that file is intact.
  for (size_t size = 12; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
    const fcscheck::Report r = fcscheck::check(cut);
    ASSERT_TRUE(r.sheet);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(kinds_of(r).count(Kind::Cut)) << r.summary();
    if (size >= 32) {  // the header's counts are in the file
      EXPECT_GT(r.cellsAffected, 0u) << r.summary();
    }
  }
}

// Whatever the bytes, the checker and the rescuer stay inside them, and a
// rescue always passes the checker. (The sanitizer build catches a read
// outside.)
TEST(CheckFaults, AnyDamageIsReadSafely) {
  const Bytes rich = readertest::rich_sheet().build().bytes;
  // The seed is fixed, so the mutation number in a failure message leads back to the same bytes.
  std::mt19937 g(11);
  for (int i = 0; i < 600; ++i) {
    Bytes b = rich;
    const int edits = 1 + int(g() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = g() % b.size();
      switch (g() % 4) {
        case 0:
          b[at] ^= static_cast<uint8_t>(1u << (g() % 8));
          break;
        case 1:
          std::fill(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + g() % 600)), 0);
          break;
        case 2:
          for (size_t k = at; k < std::min(b.size(), at + g() % 600); ++k)
            b[k] = static_cast<uint8_t>(g());
          break;
        default:
          b.resize(at);
      }
      // A cut at offset 0 empties the file, and the next edit would take a remainder by zero.
      if (b.empty()) break;
    }
    const fcscheck::Report r = fcscheck::check(b);
    // Edits may destroy the sheet beyond recognition or change nothing the checker objects to;
    // neither leaves anything to rescue.
    if (!r.sheet || r.ok()) continue;
    const fcscheck::Rescue rescued = fcscheck::rescue(b, r);
    ASSERT_TRUE(rescued.rebuilt);
    const fcscheck::Report again = fcscheck::check(rescued.bytes);
    ASSERT_TRUE(again.ok()) << "mutation " << i << ": " << again.summary();
    ASSERT_TRUE(again.notes.empty());
  }
}

}  // namespace

namespace {

// A sector read as zeros that begins inside a value's record: its flags
// before the sector, its high bytes in it, its low bytes left, so the value
// reads as a tiny subnormal, and the sector's other records as empty rows.
// Nothing the reader reads disagrees there: the file is taken as it reads.
// Where the same sector also holds something that does disagree (here the
// text directory's framing), the sector is the stretch that proof marks,
// and the value's record, which reaches into it, is left out.
TEST(CheckFaults, ASectorOfZerosIsDamageWhereProofMarksIt) {
  bool tried[2] = {false, false};
  for (int16_t rows = 8; rows < 400 && !(tried[0] && tried[1]); ++rows) {
    Sheet s;
    s.version(7);
    for (int16_t r = 1; r <= rows; ++r) s.number(r, 1, r + 0.1);
    s.text(1, 2, "a note");
    Image img = s.build();
    for (int16_t row = 1; row <= rows; ++row) {
      const uint32_t rec = img.at.cellRecord(row, 1);
      const size_t sector = Image::sectorOf(rec + 13);
      if (Image::sectorOf(rec + 6) == sector || Image::sectorOf(rec) == sector) continue;
      const bool proof = Image::sectorOf(img.at.textDirectoryFraming) == sector;
      if (tried[proof] || (!proof && Image::sectorOf(img.at.textDirectoryFraming) <= sector + 1))
        continue;
      tried[proof] = true;
      SCOPED_TRACE("rows " + std::to_string(rows) + (proof ? ", with proof" : ", without"));
      Image damaged = img;
      damaged.zeroSector(sector);
      const fcscheck::Report r = fcscheck::check(damaged.bytes);
      if (!proof) {
        EXPECT_TRUE(r.ok()) << r.summary();
        break;
      }
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(kinds_of(r).count(Kind::Framing)) << r.summary();
      EXPECT_TRUE(kinds_of(r).count(Kind::ZeroSector)) << r.summary();
      const auto cells = cells_of(fcscheck::rescue(damaged.bytes, r).bytes).cells;
      EXPECT_EQ(cells.count({row, 1}), 0u);
      EXPECT_EQ(cells.count({row - 1, 1}), 1u);
      break;
    }
  }
  EXPECT_TRUE(tried[0] && tried[1]) << "no layout ends so";
}

}  // namespace
