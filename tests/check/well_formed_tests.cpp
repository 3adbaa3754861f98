// Sheets that are not damaged must never be taken for damaged, and must
// never be rebuilt: every sheet the fixture builder writes, the samples,
// and a generated set of many shapes.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <gtest/gtest.h>

#include <string>

#include "rich_sheet.h"
#include "support.h"

namespace {

using namespace checktest;
using fcsfixture::File;
using fcsfixture::Sheet;

void expect_well_formed(const Bytes& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  const fcscheck::Report report = fcscheck::check(bytes);
  EXPECT_TRUE(report.sheet);
  EXPECT_TRUE(report.ok()) << report.summary();
  EXPECT_TRUE(report.notes.empty()) << report.notes.front().text;
  EXPECT_EQ(report.cellsAffected, 0u);
  // Not rebuilt: the bytes come back as they are.
  const fcscheck::Rescue r = fcscheck::rescue(bytes, report);
  EXPECT_FALSE(r.rebuilt);
  EXPECT_EQ(r.bytes, bytes);
  EXPECT_TRUE(r.leftOut.empty());
}

TEST(CheckWellFormed, TheSamples) {
  expect_well_formed(example("budget.SS"), "budget.SS");
  expect_well_formed(example("wide.fcs"), "wide.fcs");
}

TEST(CheckWellFormed, FixtureSheets) {
  expect_well_formed(readertest::rich_sheet().build().bytes, "rich sheet");
  expect_well_formed(Sheet().build().bytes, "the empty sheet");
  File none;  // no column records, no row records: 00 FA 02 FA 01 FA 02 FA
  expect_well_formed(none.build().bytes, "no records at all");
  expect_well_formed(Sheet().size(300, 40).build().bytes, "records only");
  expect_well_formed(Sheet().text(1, 1, "").text(2, 1, std::string(255, 'x')).build().bytes,
                     "an empty and a long text");
  expect_well_formed(Sheet().number(1, 767, 1.0).build().bytes, "the last column");
  expect_well_formed(Sheet().number(1, 1, 1.0).number(2000, 1, 2.0).build().bytes,
                     "a column of 125 blocks, 123 of them empty");
  expect_well_formed(Sheet().version(7).number(3, 2, 0.0).number(4, 2, -0.0).build().bytes,
                     "zeros");
  expect_well_formed(Sheet().number(1, 1, 1e-310).number(2, 1, 4.9e-324).build().bytes,
                     "subnormal values");
  expect_well_formed(Sheet().columnLabel(1, {}).rowLabel(1, {"", "a", ""}).build().bytes,
                     "labels without parts and with empty parts");
  expect_well_formed(Sheet().extent(100, 20).number(1, 1, 1).build().bytes,
                     "extents beyond the records");
  File manyTexts = Sheet().file();
  for (int16_t r = 1; r <= 300; ++r) manyTexts.texts.emplace_back(r, 1, fcsfixture::TextEntry("t"));
  manyTexts.rows.resize(301);
  manyTexts.columns.resize(2);
  expect_well_formed(manyTexts.build().bytes, "texts only");
  File noEntry = Sheet().text(1, 1, "a").text(2, 1, "b").file();
  noEntry.texts[0].entry.reset();  // a directory record without an entry (length 0)
  expect_well_formed(noEntry.build().bytes, "a text record without an entry");
}

TEST(CheckWellFormed, AGeneratedSetOfShapes) {
  for (uint32_t seed = 1; seed <= 300; ++seed)
    expect_well_formed(generated_sheet(seed).bytes, "generated sheet " + std::to_string(seed));
}

// Writers leave anything in the bytes the reader never reads: the filter
// reads such a sheet exactly as the same sheet without, so the checker
// must take it for as well-formed.
TEST(CheckWellFormed, LeftoversInEveryUnreadByte) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const Bytes plain = generated_sheet(seed).bytes, junk = leftover_sheet(seed).bytes;
    ASSERT_EQ(cells_of(junk).cells, cells_of(plain).cells) << "seed " << seed;
    expect_well_formed(junk, "generated sheet " + std::to_string(seed) + " with leftovers");
  }
  File rich = readertest::rich_sheet();
  fcsfixture::add_leftovers(rich, 5);
  expect_well_formed(rich.build().bytes, "the rich sheet with leftovers");
  for (int16_t rows : {15, 16, 17, 5000}) {
    // Texts in the last block past the last row, and on value cells.
    Sheet s;
    for (int16_t r = 1; r <= rows; r = static_cast<int16_t>(r + 7))
      s.number(r, 1, r).text(r, 2, "t");
    File f = s.file();
    fcsfixture::add_leftovers(f, static_cast<uint32_t>(rows));
    expect_well_formed(f.build().bytes, std::to_string(rows) + " rows with leftovers");
  }
}

// What the reader never reads, or reads and never uses, is no damage: the
// value bytes of a record without a value, text records for cells no
// lookup reaches (row 0, past the last row, behind a value), a column
// extent above C767, which is only unusual.
TEST(CheckWellFormed, WhatTheReaderNeverReadsIsHarmless) {
  fcsfixture::CellRecord leftover;
  leftover.value = fcsfixture::doubleBytes(5.0);
  expect_well_formed(Sheet().number(1, 1, 1.0).cell(2, 1, leftover).build().bytes,
                     "value bytes in a record without a value");
  File rowZero = Sheet().number(1, 1, 1.0).text(2, 1, "a").file();
  rowZero.texts.insert(rowZero.texts.begin(),
                       fcsfixture::TextRecord(0, 1, fcsfixture::TextEntry("x")));
  expect_well_formed(rowZero.build().bytes, "a text record for row 0");
  File pastEnd = Sheet().number(1, 1, 1.0).text(2, 1, "a").file();
  pastEnd.texts.emplace_back(9, 1, fcsfixture::TextEntry("past the last row"));
  pastEnd.texts.emplace_back(9, 40, fcsfixture::TextEntry("past the last column"));
  expect_well_formed(pastEnd.build().bytes, "text records for cells outside the sheet");
  expect_well_formed(Sheet().number(1, 1, 1.0).text(1, 1, "behind a value").build().bytes,
                     "a text record behind a value");

  const Bytes wide = Sheet().extent(3, 4000).number(1, 1, 1.0).build().bytes;
  const fcscheck::Report r = fcscheck::check(wide);
  EXPECT_TRUE(r.ok()) << r.summary();
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].text,
            "unusual: the header's column extent is 4000; no column above C767 holds cells");
  EXPECT_FALSE(fcscheck::rescue(wide, r).rebuilt);
}

// Bytes behind the end of the sheet are no damage: the filter never reads
// them. The report says where they are.
TEST(CheckWellFormed, BytesBehindTheEndAreANote) {
  // A sheet without cells, where anything may follow the row labels, whose
  // row records hold a sector of zeros before the one labelled.
  const Bytes unlabelled = Sheet().size(300, 2).rowLabel(299, {"last"}).build().bytes;
  for (const Bytes& sheet : {example("budget.SS"), Sheet().number(1, 1, 1.0).build().bytes,
                             generated_sheet(7).bytes, unlabelled}) {
    for (const Bytes& junk :
         {Bytes{0}, Bytes(512, 0), Bytes{3, 0xFA, 1, 0, 1, 0}, Bytes(5000, 0x41)}) {
      Bytes padded = sheet;
      padded.insert(padded.end(), junk.begin(), junk.end());
      const fcscheck::Report r = fcscheck::check(padded);
      EXPECT_TRUE(r.ok()) << r.summary();
      ASSERT_EQ(r.notes.size(), 1u);
      EXPECT_EQ(r.notes[0].part, fcscheck::Part::AfterEnd);
      EXPECT_EQ(r.notes[0].offset, sheet.size());
      EXPECT_EQ(r.notes[0].text,
                "bytes " + std::to_string(sheet.size()) + "–" + std::to_string(padded.size() - 1) +
                    " (" + std::to_string(junk.size()) + (junk.size() == 1 ? " byte" : " bytes") +
                    ") lie after the end of the sheet");
      EXPECT_FALSE(fcscheck::rescue(padded, r).rebuilt);
    }
  }
}

}  // namespace
