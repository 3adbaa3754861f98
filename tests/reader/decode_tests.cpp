// Cell decoding: format bytes to display fields, values not finite, texts
// in pieces of at most 128 characters, label entries joined from parts.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::CellRecord;
using fcsfixture::doubleBytes;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Label;
using fcsfixture::Sheet;
using fcsfixture::TextEntry;

// The hand-over of cell (1,1) of a one-cell sheet.
std::vector<std::string> decoded(const Sheet& sheet) {
  Host host(sheet.build());
  std::vector<std::string> got = cells(host.read_all());
  // The second cell puts the last row and column at 1, so cells (0,0), (0,1) and (1,0) come first
  // and are skipped. Everything behind them is kept, because a long text takes more than one
  // entry.
  return std::vector<std::string>(got.begin() + 3, got.end());
}

// at() throws when nothing was handed over, so a missing cell fails the test instead of reading
// past the vector.
std::string first(const Sheet& sheet) { return decoded(sheet).at(0); }

TEST(DecodeNumbers, FormatBitsAndParameterOfA12ByteRecord) {
  struct Case {
    uint8_t byte0, byte1, byte2;
    int displayClass;
    uint32_t flags;
    int param;
  };
  // In byte 0, bit 0x04 gives flags 8, bit 0x02 gives class 2, bit 0x08 without 0x02 gives class
  // 1, and neither gives class 4. So 0x1E has both class bits and is still class 2. The parameter
  // is the low four bits of byte 1: 0xF3 gives 3.
  const Case cases[] = {
      {0x16, 0x02, 0, 2, 8, 2}, {0x18, 0x00, 0, 1, 0, 0},    {0x10, 0x0F, 0, 4, 0, 15},
      {0x10, 0xF3, 0, 4, 0, 3}, {0x1C, 0x05, 0, 1, 8, 5},    {0x14, 0x00, 0, 4, 8, 0},
      {0x1E, 0x01, 0, 2, 8, 1}, {0x1A, 0x00, 0, 2, 0, 0},    {0x71, 0x00, 0, 4, 0, 0},
      {0x90, 0x07, 0, 4, 0, 7}, {0x10, 0x00, 0x88, 4, 0, 0},  // the third byte of a 12-byte record
                                                              // is no date/time byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.byte0) << " " << int(c.byte1));
    CellRecord r = CellRecord::number(1.25);
    r.flags = c.byte0;
    r.param = c.byte1;
    r.unread[0] = c.byte2;
    EXPECT_EQ(first(Sheet().cell(1, 1, r)), number(1.25, c.displayClass, c.flags, c.param));
  }
}

TEST(DecodeNumbers, TheDateTimeByteOfA14ByteRecordReplacesTheFormat) {
  struct Case {
    uint8_t dateTime;
    int displayClass;
    uint32_t flags;
    int param;
  };
  // Bit 0x08 is decided first, so 0x88 and 0xFF give class 6 although 0x80 is set too. 0xF7 has
  // 0x80 but not 0x08 and gives class 7. With neither bit, as in 0x40, the format bytes 0x06 and
  // 0x02 stay in force.
  const Case cases[] = {
      {0x08, 6, 0x20C100, 1672}, {0x88, 6, 0x20C100, 1672}, {0xFF, 6, 0x20C100, 1672},
      {0x80, 7, 0x40000, 4096},  {0xF7, 7, 0x40000, 4096},  {0x40, 2, 8, 2},
      {0x00, 2, 8, 2},  // not replaced: bytes 0 and 1 decide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.dateTime));
    EXPECT_EQ(first(Sheet().version(7).number(1, 1, 35000.5, 0x06, 0x02, c.dateTime)),
              number(35000.5, c.displayClass, c.flags, c.param));
  }
}

TEST(DecodeNumbers, ValuesThatAreNotFiniteCarryTheirBytesAndNoDisplayFields) {
  for (uint8_t version : {6, 7}) {
    for (auto value : {CellRecord::highBytes(0xF0, 0x7F), CellRecord::highBytes(0xF8, 0xFF),
                       CellRecord::highBytes(0xFF, 0xFF), CellRecord::highBytes(0xF0, 0xFF)}) {
      // A nonzero low byte shows that the value's bytes arrive unchanged and are not replaced by
      // one standard NaN.
      value[0] = 0x5A;
      CellRecord r;
      // These format bytes would give a finite number display fields, in version 7 even those of a
      // date, so a leak into the expected line would show.
      r.flags = 0x16;
      r.param = 0x03;
      r.dateTime = 0x08;
      r.value = value;
      EXPECT_EQ(first(Sheet().version(version).cell(1, 1, r)), not_finite(value));
    }
  }
}

// ---- Texts ----------------------------------------------------------------------

std::vector<std::string> pieces(const std::string& chars) {
  if (chars.size() <= 128) return {text(chars)};
  // Two entries are enough because texts end at 240 characters: 200 splits into 128 and 72, 240
  // into 128 and 112.
  return {"SOTextCell mark=0 len=128 more=1 " + quoted(chars.substr(0, 128)),
          "SOMoreText len=" + std::to_string(chars.size() - 128) + " more=0 " +
              quoted(chars.substr(128))};
}

std::string letters(size_t n) {
  std::string s;
  // The letters repeat only every 26 characters, so a piece that starts one character off does not
  // match.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

TEST(DecodeTexts, HandedOverInPiecesOfAtMost128) {
  // 128 is the last length that fits one piece, and 129 leaves a single character for the second.
  // Length 0 still expects one entry, with an empty text.
  for (size_t n : {0, 1, 127, 128, 129, 200, 240}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decoded(Sheet().text(1, 1, letters(n))), pieces(letters(n)));
  }
}

TEST(DecodeTexts, AtMost240CharactersAndNoNulOrFFBytes) {
  EXPECT_EQ(decoded(Sheet().text(1, 1, letters(255))), pieces(letters(240)));
  std::string dirty = letters(200);
  dirty[10] = '\0';
  dirty[150] = '\0';
  dirty[20] = '\xFF';
  dirty[30] = '\x01';
  dirty[40] = '\x80';
  std::string clean = dirty;
  clean.erase(150, 1);
  clean.erase(20, 1);
  clean.erase(10, 1);
  ASSERT_EQ(clean.size(), 197u);
  EXPECT_EQ(decoded(Sheet().text(1, 1, dirty)), pieces(clean));
  // A dropped byte at each place of the first and last groups of eight,
  // beside bytes that only look alike (0x01, 0xFE, 0x7F, 0x80).
  for (const char dropped : {'\0', '\xFF'})
    for (size_t at : {0, 1, 6, 7, 8, 15, 16, 40, 231, 232, 235, 238, 239}) {
      SCOPED_TRACE(at);
      std::string t = letters(240);
      t[(at + 3) % 240] = "\x01\xFE\x7F\x80"[at % 4];
      t[at] = dropped;
      std::string kept = t;
      kept.erase(at, 1);
      EXPECT_EQ(decoded(Sheet().text(1, 1, t)), pieces(kept));
    }
}

// ---- Labels ---------------------------------------------------------------------

TEST(DecodeLabels, PartsJoinedByOneSpace) {
  struct Case {
    const char* what;
    Label label;
    std::string expected;
  };
  auto raw = [](std::vector<uint8_t> b) {
    Label l;
    l.raw = std::move(b);
    return l;
  };
  auto withTotal = [](Label l, uint8_t total) {
    l.total = total;
    return l;
  };
  auto withCount = [](Label l, uint8_t count) {
    l.partCount = count;
    return l;
  };
  const std::string twenty(20, 'a');
  // The longest label joins five parts of twenty with four spaces, 104 characters, so a label fits
  // one piece. Whether a part adds a space depends on its stored length, not on the characters
  // kept from it.
  const Case cases[] = {
      {"two parts", Label({"Jan", "1995"}), "Jan 1995"},
      {"an empty part adds nothing", Label({"AB", "", "CD"}), "AB CD"},
      {"a part of dropped bytes adds its space", Label({"AB", std::string(2, '\0'), "CD"}),
       "AB  CD"},
      {"trailing empty part", Label({"AB", ""}), "AB"},
      {"FF dropped",
       Label({"A\xFF"
              "B"}),
       "AB"},
      {"five parts of twenty", Label({twenty, twenty, twenty, twenty, twenty}),
       twenty + " " + twenty + " " + twenty + " " + twenty + " " + twenty},
      {"part count 0", withCount(Label({"AB"}), 0), ""},
      {"part count 6", Label({"A", "B", "C", "D", "E", "F"}), ""},
      {"total equal to part count + 1", withTotal(Label({"AB"}), 2), ""},
      {"total of part count + 2", withTotal(Label({"AB"}), 3), "AB"},
      {"total byte 0", raw({0, 1, 1, 'A'}), ""},
      // 25 declared: 20 taken, the next part's length is the 21st byte (2).
      {"a part longer than 20",
       Label({twenty + "\x02"
                       "bcde",
              "zz"}),
       twenty + " bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows 0 to 2 and columns 0 to 1 give six cells, row by row: index 1 is the column label, 2
    // the row label and 4 the label of row 2.
    File f = Sheet().size(2, 1).file();
    f.columns[1].label = c.label;
    f.rows[1].label = c.label;
    f.rows[2].label = Label({"next"});  // shows where the entry behind the label begins
    f.trailer.assign(40, 'x');
    Host host(f.build());
    std::vector<std::string> got = cells(host.read_all());
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.at(1), text(c.expected, 2));  // column label: mark 2
    EXPECT_EQ(got.at(2), text(c.expected, 0));  // row label: mark 0
    EXPECT_EQ(got.at(4), text("next"));
  }
}

// ---- End of data ------------------------------------------------------------------

TEST(DecodeDamaged, BytesMissingAtTheEndOfTheFile) {
  {
    // The value's last three bytes are missing: they read as 0xFF.
    Image img = Sheet().number(1, 1, 1.0).build();
    // The value starts 4 bytes into the record, so five of its bytes remain. The 0xFF bytes read
    // for the rest set every exponent bit, which turns 1.0 into a value that is not finite.
    img.cut(img.at.cellRecord(1, 1) + 4 + 5);
    EXPECT_EQ(cells(Host(img).read_all()).at(3), not_finite({0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}));
  }
  {
    // Flagged 0x10 and 0x80, a byte above 0xF0 before the last, and the last
    // byte missing: a value, not a text mark.
    CellRecord r;
    r.flags = 0x90;
    r.value = CellRecord::highBytes(0xF8, 0x7F);
    Image img = Sheet().cell(1, 1, r).build();
    // Eleven bytes leave seven of the value's eight, so the final 0xFF comes from the end of data
    // and not from the record.
    img.cut(img.at.cellRecord(1, 1) + 11);
    EXPECT_EQ(cells(Host(img).read_all()).at(3), not_finite({0, 0, 0, 0, 0, 0, 0xF8, 0xFF}));
  }
  {
    // Missing text bytes are dropped; a missing length byte gives no text.
    Image img = Sheet().text(1, 1, "hello").text(1, 2, "x").build();
    // Column 2 makes each row three cells wide, which puts cell (1,1) at index 4. Each cut works
    // on its own copy, as cut() changes the image.
    Image cutInText = img;
    // Keeps the length byte and three of the five characters.
    cutInText.cut(img.at.textPool + 1 + 3);
    EXPECT_EQ(cells(Host(cutInText).read_all()).at(4), text("hel"));
    Image cutAtLength = img;
    cutAtLength.cut(img.at.textPool);
    EXPECT_EQ(cells(Host(cutAtLength).read_all()).at(4), text(""));
  }
}

}  // namespace
