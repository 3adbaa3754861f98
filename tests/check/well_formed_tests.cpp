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
