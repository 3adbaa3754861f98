// Writes the seed corpora of the fuzz targets, made by the fixture builder:
//
//   make_corpus DIR      writes DIR/stream/, DIR/char_services/, DIR/check/ and
//                        DIR/check_cost/ afresh
//
// stream seeds are a host policy (the 10 bytes stream_fuzzer.cpp describes)
// followed by a sheet: every kind of record, both record sizes, and damaged
// variants. char_services seeds are a 5-byte host setting, a program of
// operations and a file (the layout char_services_fuzzer.cpp describes).
// check seeds are the same sheets as files, and each damaged in turn the
// ways a disk damages files: cut, a sector zeroed or garbled, two text
// directory records swapped. check_cost seeds are a size, a front and a tile
// (the layout check_cost_fuzzer.cpp describes): a sheet's front up to its
// first section head, then zeros, candidate heads, directory framing or
// fill bytes tiled over a few MB.
#include <fcsfixture/fixture.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using fcsfixture::CellRecord;
using fcsfixture::ExtensionItem;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Label;
using fcsfixture::Sheet;
using fcsfixture::TextEntry;
using fcsfixture::TextRecord;
using Bytes = std::vector<uint8_t>;

namespace {

// The directory must exist already, since ofstream creates files but no folders. An existing file
// of the same name is replaced.
void write(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One test covers both steps: a stream that failed to open stays failed through write(), so a
  // bad path is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Takes a by value and extends that copy, so a policy or header passed in stays unchanged for the
// next seed.
Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Sheets ------------------------------------------------------------------

Sheet small_sheet() {
  // Returns the builder, not an image, so callers can still set the version or take the File and
  // damage it. Several of them index into the result: keep at least two texts, a label on column 1
  // and numbers in at least two columns.
  return Sheet()
      .columnLabel(1, {"Price"})
      .columnLabel(3, {"Jan", "1995"})
      .rowLabel(1, {"North"})
      .rowLabel(2, {"AB", "", "CD"})
      .width(1, 3)
      .width(2, 30)
      .number(1, 1, 9.5)
      .number(1, 2, -2.25, 0x06, 0x02)  // class 2, flag 8, parameter 2
      .number(1, 3, 1e6, 0x08, 0x0F)    // class 1, parameter 15
      .number(2, 1, 0.125, 0x04)
      .text(2, 2, "n/a")
      .text(3, 3, "last");
}

// The last argument of number() carries the bits that matter here. Row 3 has 0x88, which is 0x08
// and 0x80 together, and row 4 has 0x40, which is neither.
Image dated_sheet() {
  return Sheet()
      .version(7)
      .columnLabel(1, {"When"})
      .number(1, 1, 35000.0, 0, 0, 0x08)  // date
      .number(2, 1, 0.75, 0, 0, 0x80)     // time
      .number(3, 1, 35000.5, 0, 0, 0x88)  // date wins
      .number(4, 1, 12.0, 0x02, 0x03, 0x40)
      .text(5, 1, "fourteen")
      .build();
}

// Values that are not numbers, records that send the lookup to the text
// directory, and extension items to pass over.
Image odd_values_sheet() {
  // The top byte 0x7F and the next one 0xF0 give the exponent (0x7F << 4) | (0xF0 >> 4) = 0x7FF
  // with a zero fraction, which is infinity. 0xF8 instead of 0xF0 sets a fraction bit and makes it
  // a NaN, and 0xFF on top adds the sign.
  CellRecord inf = CellRecord::number(0);
  inf.value = CellRecord::highBytes(0xF0, 0x7F);
  CellRecord negNan = CellRecord::number(0);
  negNan.value = CellRecord::highBytes(0xF8, 0xFF);
  // This cell and the one without a value get a text at the same position below, so the lookup in
  // the text directory has something to find.
  CellRecord textMark = CellRecord::number(0);
  textMark.flags = 0x90;
  textMark.value = CellRecord::highBytes(0xF8, 0x7F);
  CellRecord noValue;
  noValue.flags = 0x00;
  File f = Sheet()
               .cell(1, 1, inf)
               .cell(2, 1, negNan)
               .cell(3, 1, textMark)
               .cell(4, 1, noValue)
               .number(5, 1, 3.0, 0x80)
               .text(3, 1, "marked")
               .text(4, 1, "no value")
               .file();
  // Replaces the last extension item of the first block instead of adding one. back() needs a list
  // that is not empty, so the cells above must leave at least one item there.
  f.sections[0].blocks[0].extensions.back() = ExtensionItem::sized(2, 0, -1, 3);
  return f.build();
}

// The lengths lie around the limits the host in stream_fuzzer.cpp checks: each piece but the last
// has exactly 128 characters, and a text has at most 240. So 240 has to arrive as 128 + 112, 129
// as 128 + 1, and 128 as a single piece.
Image long_texts_sheet() {
  std::string withNuls(200, 'x');
  // The host accepts no 0x00 in a text, so these two bytes must not reach it as they are.
  withNuls[10] = '\0';
  withNuls[20] = '\0';
  File f = Sheet()
               .columnLabel(1, {"one", "two", "three", "four", "five"})
               .columnLabel(2, {std::string(25, 'p'), "q"})
               .text(1, 1, std::string(240, 'a'))
               .text(1, 2, std::string(129, 'b'))
               .text(2, 1, std::string(128, 'c'))
               .text(2, 2, withNuls)
               .text(3, 1, "")
               .file();
  // Added to the File after the builder is done, in a column where the sheet above places nothing.
  // Its 255 characters exceed the 240 the host accepts for one text.
  f.texts.emplace_back(3, 5, TextEntry(std::string(255, 'z')));
  f.columns[2].label->partCount = 6;  // rejected: part count above 5
  return f.build();
}

// More than one page of the position table, and several blocks per column.
// The row extent makes 69 entries per column, so each body cell of a row
// lies on a page of its own.
Image paged_sheet() {
  // Rows 1 and 17 of column 1 are 16 apart, one whole block, so they can't share one.
  return Sheet()
      .extent(1100, 3)
      .number(1, 1, 1.0)
      .number(17, 1, 2.0)
      .number(33, 2, 3.0)
      .number(40, 3, 4.0)
      .text(2, 3, "beside")
      .rowLabel(17, {"seventeen"})
      .build();
}

Image wide_sheet() {
  return Sheet()
      .number(1, 1, 1.0)
      .number(1, 65, 65.0)
      .number(2, 70, 70.0)
      .text(2, 64, "p1")
      .build();
}

// A 514-byte file whose header declares 32767 x 32767 cells.
Image huge_declared() {
  // The extents go into the header before the build and the cut comes last, so the header keeps
  // its claim while the cells it declares are gone.
  File f;
  f.header.extentCol = 32767;
  f.header.extentRow = 32767;
  return f.build().cut(514);
}

// Extents far beyond the records, with a complete body: many table pages,
// all but a few of them empty.
Image wide_extent(int16_t cols, int16_t rows) {
  // Takes columns first, then rows, the reverse of Sheet::extent. The extents are set after
  // file(), so the records stay those of the small sheet.
  File f = Sheet().number(1, 1, 1.0).text(2, 2, "t").file();
  f.header.extentCol = cols;
  f.header.extentRow = rows;
  return f.build();
}

// Only the width and the label lie beyond column 768; the one number stays in column 1, so the
// body has no section out there.
Image column_records_beyond_768() {
  Sheet s;
  s.width(770, 15).columnLabel(769, {"past"}).number(1, 1, 1.0);
  return s.build();
}

// Sets the stored lengths to both ends of int16_t and leaves the labels alone. Column 2 has only a
// width in small_sheet, so its length has no label behind it.
Image label_lengths() {
  File f = small_sheet().file();
  f.columns[1].labelLength = 32767;
  f.columns[2].labelLength = -32768;
  f.rows[1].labelLength = -32768;
  f.rows[2].labelLength = 32767;
  return f.build();
}

Image text_lengths() {
  File f = small_sheet().file();
  f.texts[0].entryLength = 32767;
  f.texts[1].entryLength = -32768;
  return f.build();
}

// The field holds the count less one, so 32766 declares 32767 texts where the sheet has two.
Image text_count_32767() {
  File f = small_sheet().file();
  f.header.textCountMinusOne = 32766;
  return f.build();
}

// The column number is stored as int16_t, so count must not exceed 32767.
Image zero_block_sections(int count) {
  File f = Sheet().file();
  for (int c = 1; c <= count; ++c) {
    fcsfixture::ColumnSection s;
    s.column = static_cast<int16_t>(c);
    f.sections.push_back(s);
  }
  // The header declares one block although none of the sections added above holds any.
  f.header.blockCount = 1;
  return f.build();
}

Image sections(std::vector<int16_t> columns) {
  File f = Sheet().number(1, 1, 1.0).file();
  // This has to be a copy: clear() on the next line destroys the block it is taken from.
  fcsfixture::Block block = f.sections[0].blocks[0];
  f.sections.clear();
  // Keeps the given order and doesn't sort, which is how {3, 2} yields descending sections. Each
  // section gets the same block, made for column 1.
  for (int16_t c : columns) {
    fcsfixture::ColumnSection s;
    s.column = c;
    s.blocks.push_back(block);
    f.sections.push_back(s);
  }
  return f.build();
}

Image surplus_blocks() {
  File f = Sheet().number(1, 1, 1.0).number(3, 2, 2.0).file();
  // resize() appends default-constructed blocks behind the real one, which leaves two surplus
  // blocks in the first section.
  f.sections[0].blocks.resize(3);  // the sheet's rows need one
  return f.build();
}

// The texts are assigned after file(), so the builder never sees them. That is why the size is
// given outright, and why row 1 keeps its column order 5, 2, 3.
Image unsorted_texts() {
  File f = Sheet().size(3, 6).file();
  f.texts = {TextRecord(1, 5, TextEntry("e")), TextRecord(1, 2, TextEntry("b")),
             TextRecord(1, 3, TextEntry("c")), TextRecord(3, 1, TextEntry("g"))};
  return f.build();
}

Image column_zero_label() {
  File f = small_sheet().file();
  f.columns[0].label = Label({"corner"});
  return f.build();
}

// The names become file names, so they must be unique, or a later seed overwrites an earlier one.
// write_stream_seeds also picks sheets by name, and write_check_seeds chooses the damage by
// position in this list, so inserting a sheet changes the damage of those after it.
std::vector<std::pair<std::string, Image>> sheets() {
  std::vector<std::pair<std::string, Image>> all;
  all.emplace_back("empty", Sheet().build());
  all.emplace_back("small-12", small_sheet().build());
  all.emplace_back("small-14", small_sheet().version(7).build());
  all.emplace_back("dated-14", dated_sheet());
  all.emplace_back("odd-values", odd_values_sheet());
  all.emplace_back("long-texts", long_texts_sheet());
  all.emplace_back("paged", paged_sheet());
  all.emplace_back("wide", wide_sheet());
  all.emplace_back("unsorted-texts", unsorted_texts());
  all.emplace_back("column-zero-label", column_zero_label());

  // Three of the cuts are computed from the layout of the built image and fall inside a part, not
  // at its start. Each cut works on a copy, so the next one starts from the whole image.
  Image small = small_sheet().build();
  for (size_t cut :
       {size_t{513}, size_t{530}, size_t{small.at.rowRecords + 3},
        size_t{small.at.sections[1].blocks[0].firstRecord + 20}, size_t{small.at.textPool + 2}})
    all.emplace_back("cut-" + std::to_string(cut), Image(small).cut(cut));

  // f is built anew before each variant, so each file carries exactly one lie.
  File f = small_sheet().file();
  f.rowRecordsFraming.mark = 0xFB;
  all.emplace_back("bad-row-framing", f.build());
  f = small_sheet().file();
  f.header.blockCount = 5;
  all.emplace_back("block-count-lies", f.build());
  f = small_sheet().file();
  f.header.textCountMinusOne = 10;
  all.emplace_back("text-count-lies", f.build());

  all.emplace_back("sections-descending", sections({3, 2}));
  all.emplace_back("section-768", sections({1, 768}));
  all.emplace_back("surplus-blocks", surplus_blocks());
  all.emplace_back("huge-declared-514", huge_declared());
  all.emplace_back("extent-32767-cols", wide_extent(32767, 16));
  all.emplace_back("extent-767x32767", wide_extent(767, 32767));
  all.emplace_back("records-beyond-768", column_records_beyond_768());
  all.emplace_back("label-lengths-extreme", label_lengths());
  all.emplace_back("text-lengths-extreme", text_lengths());
  all.emplace_back("text-count-32767", text_count_32767());
  all.emplace_back("zero-block-sections-767", zero_block_sections(767));
  return all;
}

// ---- Host policies (stream_fuzzer.cpp) -------------------------------------------

struct Policy {
  std::string name;
  // Policy::from in stream_fuzzer.cpp reads these by position, so a change to the layout there
  // must be made here too.
  Bytes bytes;  // 10 bytes
};

const std::vector<Policy> &policies() {
  // Static because policy() hands out references into it. Byte 2 is a signed distance: 5 and -2
  // give the range 5..3. In read-fails-3, byte 6 makes the third read fail and the 2 in byte 9
  // makes it report 60000 bytes. load-fails-from-1 sets bit 0 of byte 9, so loads go on failing,
  // while load-fails-2 fails once.
  static const std::vector<Policy> all = {
      {"plain", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // range 1..3, stop every 3 cells, save after call 1, restore 2 calls later
      {"range-stop-restore", {0x03, 1, 2, 3, 0x10, 0, 0, 0, 0, 0}},
      {"short-reads-1", {0x04, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"rewrap-reopen", {0x08 | 0x10 | 0x20 | 0x40 | 0x80, 0, 0, 5, 0, 0, 0, 0, 0, 0}},
      {"load-fails-2", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0}},
      {"load-fails-from-1", {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"read-fails-3", {0, 0, 0, 0, 0, 0, 3, 0, 0, 2}},
      {"seek-fails-4", {0, 0, 0, 2, 0, 0, 0, 4, 0, 0}},
      // range 5..3: last below first
      {"range-empty", {0x01, 5, static_cast<uint8_t>(-2), 0, 0, 0, 0, 0, 0, 0}},
      // range 10..20: columns the sheets below have not, so one read call
      // passes over every row without a break
      {"range-beyond", {0x01, 10, 10, 0, 0, 0, 0, 0, 0, 0}},
  };
  return all;
}

// A misspelt name throws and ends the run, so no seed is left out silently.
const Policy &policy(const std::string &name) {
  for (const Policy &p : policies())
    if (p.name == name) return p;
  throw std::runtime_error("no policy " + name);
}

void write_stream_seed(const fs::path &dir, const std::string &sheet, const Image &image,
                       const Policy &p) {
  // The policy must come first, since the fuzzer takes the first 10 bytes off and treats the rest
  // as the file.
  write(dir / (sheet + "." + p.name), concat(p.bytes, image.bytes));
}

void write_stream_seeds(const fs::path &dir) {
  for (const auto &[name, image] : sheets()) {
    write_stream_seed(dir, name, image, policy("plain"));
    // The well-formed sheets also under every other policy.
    if (name != "small-12" && name != "small-14" && name != "paged") continue;
    for (const Policy &p : policies())
      if (p.name != "plain") write_stream_seed(dir, name, image, p);
  }
  // A sheet of 32768 rows read to its end: the last row is the largest row
  // number there is.
  write_stream_seed(dir, "last-row-32767", Sheet().number(1, 1, 1.0).extent(32767, 3).build(),
                    policy("range-beyond"));
}

// ---- Files (check_fuzzer.cpp) ----------------------------------------------------

void write_check_seeds(const fs::path &dir) {
  // Counts every sheet, even one too small for its damage. The first sheet is cut, the second
  // zeroed, the third garbled, the fourth swapped, and the fifth is cut again.
  size_t n = 0;
  for (const auto &[name, image] : sheets()) {
    write(dir / name, image.bytes);
    // One damage for each sheet, in turn.
    const size_t sectors = (image.bytes.size() + Image::kSectorSize - 1) / Image::kSectorSize;
    switch (n++ % 4) {
      case 0:
        // A file of 600 bytes or less would not get shorter, so it gets no second seed.
        if (image.bytes.size() > 600) write(dir / (name + ".cut"), Image(image).cut(600).bytes);
        break;
      case 1:
        // Sector 1 is the second one, so the start of the file with its header stays intact.
        if (sectors > 1) write(dir / (name + ".zeroed"), Image(image).zeroSector(1).bytes);
        break;
      case 2:
        // A partial last sector counts as a sector, and it is the last one that gets garbled. With
        // a single sector that would be the header's own.
        if (sectors > 1)
          write(dir / (name + ".garbled"), Image(image).randomSector(sectors - 1, 1).bytes);
        break;
      default:
        // The second record must lie wholly within the bytes present, because the image may have
        // been cut before its text directory ended.
        if (image.at.texts.size() >= 2 && image.at.texts[1].record + 8 <= image.bytes.size())
          write(dir / (name + ".swapped"), Image(image).swapTextRecords(0, 1).bytes);
    }
  }
}

// ---- Grown files (check_cost_fuzzer.cpp) -----------------------------------------

void write_check_cost_seeds(const fs::path &dir) {
  const Image sheet = small_sheet().version(7).build();
  const Bytes front(sheet.bytes.begin(),
                    sheet.bytes.begin() + static_cast<long>(sheet.at.sections[0].blocks[0].head));
  // 16 units of 64 KiB: a file of 1 MB.
  const auto seed = [&](const std::string &name, const Bytes &tile) {
    Bytes b = {15, 0, static_cast<uint8_t>(front.size()), static_cast<uint8_t>(front.size() >> 8)};
    b.insert(b.end(), front.begin(), front.end());
    b.insert(b.end(), tile.begin(), tile.end());
    write(dir / name, b);
  };
  seed("zeros", {});
  Bytes head(64, 0);
  head[0] = 0x03, head[1] = 0xFA, head[2] = 2, head[4] = 0x40;  // C2, 64 blocks
  seed("heads", head);
  Bytes directory(256, 0);
  directory[0] = 0x05, directory[1] = 0xFA;
  seed("directories", directory);
  seed("fill", {0x1A});
  seed("whole-sheet", sheet.bytes);
}

// ---- Programs (char_services_fuzzer.cpp) ---------------------------------------

// Operation codes of the program.
enum Op : uint8_t {
  // op() writes these values into the seed as they are, so the numbers are part of the input
  // format and can't be reordered freely.
  kFetch = 0,
  kFetchN = 1,
  kSeekSet = 2,
  kSeekRelative = 3,
  kSeekEnd = 4,
  kSeekAny = 5,
  kTell = 6,
  kRefill = 7,
  kAdapterRead = 8,
  kAdapterSeek = 9,
  kAdapterTell = 10,
  kOpenSibling = 11,
};

// Appends bytes in call order and lets calls be chained. Nothing checks that an operation gets the
// operands it needs, so the caller must add them right after op(), in the right widths.
class ProgramWriter {
 public:
  ProgramWriter &op(Op o) { return u8(o); }
  ProgramWriter &u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first. u32 builds on this, so 0x90000000 is stored as 00 00 00 90.
  ProgramWriter &u16(uint16_t v) {
    return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8));
  }
  ProgramWriter &u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
  }
  // One operation holds a count of at most 255, so larger ones are split: 3010 becomes eleven
  // fetches of 255 and one of 205. Zero or less writes nothing.
  ProgramWriter &fetch(int n) {
    for (; n > 0; n -= 255) op(kFetchN).u8(static_cast<uint8_t>(n > 255 ? 255 : n));
    return *this;
  }
  // Keeps only the low 16 bits, so -10 is stored as 0xFFF6. kSeekAny has wider operands and is
  // written by hand instead.
  ProgramWriter &seek(Op kind, int32_t offset) {
    return op(kind).u16(static_cast<uint16_t>(offset));
  }
  // The length takes one byte, so a name must not be longer than 255 characters.
  ProgramWriter &open(bool charLevel, const std::string &name) {
    op(kOpenSibling).u8(charLevel ? 1 : 0).u8(static_cast<uint8_t>(name.size()));
    for (char c : name) u8(static_cast<uint8_t>(c));
    return *this;
  }
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The file's size goes into two bytes, low byte first, so it must stay below 65536: 3000 is stored
// as B8 0B. The program's length is not stored; it is what lies between these five bytes and the
// file.
Bytes program_input(uint8_t faults, uint8_t shortCap, uint8_t failAt, const ProgramWriter &program,
                    const Bytes &file) {
  Bytes input{faults, shortCap, failAt, static_cast<uint8_t>(file.size()),
              static_cast<uint8_t>(file.size() >> 8)};
  input = concat(input, program.bytes());
  return concat(input, file);
}

void write_char_services_seeds(const fs::path &dir) {
  Bytes file(3000);
  // i * 7 alone would repeat every 256 bytes. Adding i >> 8 shifts each 256-byte stretch by one,
  // so offset 0 holds 0, 256 holds 1 and 2048 holds 8, and a read from the wrong stretch shows.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

  ProgramWriter sequential;
  // Asks for 10 bytes more than the file has, so the program also runs into its end.
  sequential.fetch(3010).op(kTell);
  ProgramWriter seeks;
  // The three fetches from 2047 cross offset 2048, which is then also sought directly. Ten bytes
  // before the end, 12 fetches run two past it.
  seeks.fetch(2)
      .seek(kSeekRelative, 10)
      .op(kTell)
      .fetch(1)
      .seek(kSeekSet, 100)
      .op(kTell)
      .seek(kSeekSet, 2047)
      .fetch(3)
      .seek(kSeekSet, 2048)
      .fetch(1)
      .seek(kSeekEnd, -10)
      .fetch(12)
      .op(kTell)
      .seek(kSeekRelative, -2000)
      .fetch(4)
      .op(kSeekAny)
      .u32(0x90000000u)
      .u16(0)
      .fetch(1)
      .op(kSeekAny)
      .u32(5)
      .u16(7)
      .fetch(1)
      .op(kTell);
  ProgramWriter refills;
  refills.fetch(5).op(kRefill).op(kTell).op(kRefill).op(kRefill).fetch(2).op(kTell);
  ProgramWriter adapters;
  // Mixes single fetches with adapter calls, so each has to carry on from where the other left the
  // position. The -5 is stored as 0xFFFB.
  adapters.fetch(3)
      .op(kAdapterRead)
      .u16(600)
      .op(kAdapterTell)
      .fetch(3)
      .op(kAdapterSeek)
      .u16(10)
      .u8(0)
      .op(kAdapterSeek)
      .u16(static_cast<uint16_t>(-5))
      .u8(2)
      .op(kAdapterRead)
      .u16(8)
      .fetch(2100);
  ProgramWriter siblings;
  // The last open is written by hand because open() stores the true length. Here 0x85 declares 133
  // characters and only five follow in the program.
  siblings.open(true, "other.fcs")
      .open(false, "x/other.fcs")
      .open(true, "c:\\data\\other.fcs")
      .open(false, "")
      .open(true, "missing")
      .open(true, "/other.fcs")
      .open(false, "dir/")
      .op(kOpenSibling)
      .u8(1)
      .u8(0x85)
      .u8('o')
      .u8('t')
      .u8('h')
      .u8('e')
      .u8('r');

  write(dir / "sequential", program_input(0, 0, 0, sequential, file));
  write(dir / "seeks", program_input(0, 0, 0, seeks, file));
  write(dir / "refills", program_input(0, 0, 0, refills, file));
  write(dir / "adapters", program_input(0, 0, 0, adapters, file));
  write(dir / "siblings", program_input(0, 0, 0, siblings, file));
  // The cap and the failing call are stored one less than the number in the name: 6 stands for 7
  // bytes here, and 1 for the second read in the next seed.
  write(dir / "short-reads-7", program_input(0x01, 6, 0, seeks, file));
  write(dir / "read-fails-2", program_input(0x02 | 0x40, 0, 1, sequential, file));
  write(dir / "seek-fails-from-1", program_input(0x04 | 0x20, 0, 0, seeks, file));
  write(dir / "tell-fails-2", program_input(0x08, 0, 1, refills, file));
  write(dir / "open-fails-1", program_input(0x10, 0, 0, siblings, file));
}

// Deletes everything in the directory, including inputs a fuzzer run has added. A directory that
// doesn't exist is no error, and missing parents are created.
void fresh_directory(const fs::path &dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(
        stderr,
        "usage: %s DIR   (writes DIR/stream, DIR/char_services, DIR/check and DIR/check_cost "
        "afresh)\n",
        argv[0]);
    return 2;
  }
  try {
    fs::path root = argv[1];
    fresh_directory(root / "stream");
    write_stream_seeds(root / "stream");
    fresh_directory(root / "char_services");
    write_char_services_seeds(root / "char_services");
    fresh_directory(root / "check");
    write_check_seeds(root / "check");
    fresh_directory(root / "check_cost");
    write_check_cost_seeds(root / "check_cost");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
