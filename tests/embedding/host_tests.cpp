// fcscheck::check_file and open_checked: the verdicts and the file the
// filter reads are those of the sheet layer fcsview opens its inputs with,
// and what cannot be read is an error with its errno.
#include <fcntl.h>
#include <fcscheck/host.h>
#include <fcsfixture/fixture.h>
#include <fcssheet/checked.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "faulty_file.h"
#include "temp_dir.h"

namespace {

using fcshost::BlockFile;

// Four columns of 40 rows (three sectors of column sections) with texts.
fcsfixture::Image sheet() {
  // The number's value names its cell, so row 3 of column 2 holds 32 and a misplaced cell would
  // show.
  fcsfixture::Sheet s;
  for (int16_t col = 1; col <= 4; ++col) {
    s.columnLabel(col, {"C" + std::to_string(col)});
    for (int16_t row = 1; row <= 40; ++row) s.number(row, col, row * 10.0 + col);
  }
  // The step of 7 puts texts on rows 1, 8, 15, 22, 29 and 36. Swapping text records 1 and 2 in the
  // table below needs several of them.
  for (int16_t row = 1; row <= 40; row += 7) s.text(row, 2, "note " + std::to_string(row));
  return s.build();
}

// One way to damage a sheet: `name` labels a failure's trace, and `damage` edits the image it is
// given in place.
struct Damaged {
  const char* name;
  std::function<void(fcsfixture::Image&)> damage;
};

// Each edit relies on the layout of sheet(): `sections[2]` needs at least three sections, and a
// cut at 300 ends inside the first 512-byte sector. The last entry overwrites bytes 8 to 11, the
// place of the magic.
const Damaged kDamaged[] = {
    {"well-formed", [](fcsfixture::Image&) {}},
    {"a sector of zeros", [](fcsfixture::Image& i) { i.zeroSector(2); }},
    {"a random sector", [](fcsfixture::Image& i) { i.randomSector(2, 7); }},
    {"cut in the sections", [](fcsfixture::Image& i) { i.cut(i.at.sections[2].framing + 40); }},
    {"cut before the sheet", [](fcsfixture::Image& i) { i.cut(300); }},
    {"row records' framing",
     [](fcsfixture::Image& i) { i.flipBit(i.at.rowRecordsFraming + 1, 0); }},
    {"texts out of order", [](fcsfixture::Image& i) { i.swapTextRecords(1, 2); }},
    {"not a sheet", [](fcsfixture::Image& i) { i.fill(8, 4, 'x'); }},
};

// Reads everything with one call whose count is 16 bits wide, so the file must be smaller than
// 65536 bytes. A short read gives a shorter vector, and a read that stores no count gives an empty
// one.
std::vector<uint8_t> bytes_of(BlockFile& file) {
  std::vector<uint8_t> out(file.size());
  uint32_t got = 0;
  // The check may leave the position anywhere, so the read starts from an explicit seek to byte 0.
  file.vw()->seek(file.vw(), 0, 0);
  file.vw()->read(file.vw(), out.data(), static_cast<uint16_t>(out.size()), &got);
  out.resize(got);
  return out;
}

TEST(CheckedFile, GivesTheVerdictsAndTheFileOfTheSheetLayer) {
  for (const Damaged& d : kDamaged) {
    SCOPED_TRACE(d.name);
    // A new image for each entry, because the damage is made in place and would otherwise add up.
    fcsfixture::Image img = sheet();
    d.damage(img);
    for (bool rescue : {true, false}) {
      // Two file objects over the same bytes: check_file takes ownership of the first, while the
      // second stays here to be compared after the sheet layer has worked on it.
      std::unique_ptr<BlockFile> ours = BlockFile::from_memory(img.bytes, "in.SS");
      std::unique_ptr<BlockFile> layer = BlockFile::from_memory(img.bytes, "in.SS");
      const fcscheck::CheckedFile got = fcscheck::check_file(std::move(ours), rescue);
      const fcssheet::Checked want = fcssheet::check_file(layer, rescue);
      EXPECT_EQ(got.report.summary(), want.report.summary());
      EXPECT_EQ(got.damaged(), want.damaged());
      EXPECT_EQ(got.rescued, want.rescued);
      EXPECT_EQ(got.leftOut, want.leftOut);
      EXPECT_EQ(got.file->path(), "in.SS");
      // Comparing contents as well as flags shows that a rescue, where one was made, came out byte
      // for byte the same on both sides.
      EXPECT_EQ(bytes_of(*got.file), bytes_of(*layer));
    }
  }
  // The table holds what it claims: rescues, and damage left as it is.
  fcsfixture::Image zeros = sheet();
  zeros.zeroSector(2);
  // The loop would also pass if neither side ever rescued anything. This call leaves out the
  // second argument too, so it shows that rescuing is the default.
  EXPECT_TRUE(fcscheck::check_file(BlockFile::from_memory(zeros.bytes)).rescued);
  fcsfixture::Image cut = sheet();
  cut.cut(300);
  const fcscheck::CheckedFile early = fcscheck::check_file(BlockFile::from_memory(cut.bytes));
  EXPECT_TRUE(early.damaged());
  EXPECT_FALSE(early.rescued);
}

TEST(CheckedFile, ReadsAFileObjectThroughItAndKeepsItsPlace) {
  fcsfixture::Image img = sheet();
  img.zeroSector(2);
  auto file = std::make_unique<fcstest::FaultyFile>(img.bytes, "in.SS");
  file->maxReadBytes = 1000;  // short reads
  // An arbitrary place other than the start, which the check has to restore after reading the
  // whole file.
  file->move_to(77);
  // Ownership moves into the result, so this plain pointer is valid just as long as `whole` holds
  // the file.
  fcstest::FaultyFile* seen = file.get();
  const fcscheck::CheckedFile whole = fcscheck::check_file(std::move(file), false);
  EXPECT_EQ(whole.report.summary(), fcscheck::check(img.bytes).summary());
  // With rescue off the very same object comes back, not a copy. This is an ASSERT because the
  // checks after it go through `seen`.
  ASSERT_EQ(whole.file.get(), seen);
  EXPECT_EQ(seen->position(), 77u);
  EXPECT_FALSE(seen->damage());

  auto failing = std::make_unique<fcstest::FaultyFile>(img.bytes, "in.SS");
  failing->maxReadBytes = 1000;
  // Reads deliver at most 1000 bytes, so the first two cover bytes 0 to 1999 and the third fails
  // at byte 2000, the offset the message must give.
  failing->failReadAt = 3;
  try {
    fcscheck::check_file(std::move(failing));
    FAIL() << "a failed read was not reported";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
    EXPECT_STREQ(e.what(), "in.SS: read failed at byte 2000: Input/output error");
  }
}

TEST(OpenChecked, ReadsARegularFileAndRefusesWhatItCannotRead) {
  fcshost::testing::TempDir dir;
  fcsfixture::Image img = sheet();
  img.zeroSector(2);
  const std::string path = dir.path().string() + "/in.SS";
  img.save(path);
  const fcscheck::CheckedFile opened = fcscheck::open_checked(path);
  EXPECT_EQ(opened.report.summary(), fcscheck::check(img.bytes).summary());
  EXPECT_TRUE(opened.rescued);
  // The rescued file still goes by the name of the file on disk.
  EXPECT_EQ(opened.file->path(), path);

  const std::string fifo = dir.path().string() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open until the loop is over: without a writer, opening the FIFO for reading would block
  // the test. The expected refusal is then ESPIPE, as a FIFO cannot seek.
  const int keepOpen = open(fifo.c_str(), O_RDWR);  // so that opening it does not wait
  const struct {
    std::string path;
    int error;
  } refused[] = {
      {dir.path().string() + "/missing.SS", ENOENT}, {dir.path().string(), EISDIR}, {fifo, ESPIPE}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    try {
      fcscheck::open_checked(r.path);
      ADD_FAILURE() << "opened";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), r.error);
      // rfind with position 0 tries a match at the start alone, which makes this a prefix test.
      // The system's own error text follows the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("cannot open " + r.path + ": ", 0), 0u) << e.what();
    }
  }
  close(keepOpen);
}

// A file is judged by its header first: one that is no sheet is read no
// further than its first read (open_checked leaves it on disk), and one
// larger than any sheet with its header is refused with EFBIG.
TEST(OpenChecked, JudgesAFileByItsHeaderFirst) {
  fcshost::testing::TempDir dir;
  const std::vector<uint8_t> text(1 << 20, 'x');
  const fcscheck::CheckedFile none = fcscheck::open_checked(dir.write("big.bin", text));
  EXPECT_FALSE(none.report.sheet);
  // No bytes were loaded into memory, yet the size is still that of the whole file.
  EXPECT_EQ(none.file->memory().data(), nullptr);
  EXPECT_EQ(none.file->size(), text.size());
  auto faulty = std::make_unique<fcstest::FaultyFile>(text, "big.bin");
  fcstest::FaultyFile* seen = faulty.get();
  const fcscheck::CheckedFile read = fcscheck::check_file(std::move(faulty));
  EXPECT_FALSE(read.report.sheet);
  // Through a file object the same holds: at most 32768 of the 1048576 bytes may be delivered
  // before the verdict.
  EXPECT_LE(fcstest::bytes_delivered(seen->log), 1u << 15);

  const std::string huge = dir.write("huge.SS", sheet().bytes);
  // This comes to 2148532736 bytes, one more than INT32_MAX + 512 + 1 MiB.
  const uint64_t size = uint64_t{INT32_MAX} + 512 + (uint64_t{1} << 20) + 1;
  // Growing the file with truncate keeps the sheet's real header at its start, so the refusal
  // comes from the size and not from a missing magic. No data has to be written for the added
  // length.
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(size)), 0);
  const auto refused = [&](const std::function<void()>& open) {
    try {
      open();
      ADD_FAILURE() << "read";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EFBIG);
      EXPECT_EQ(std::string(e.what()).rfind(huge + ": the file holds " + std::to_string(size) +
                                                " bytes, more than any sheet with its header (",
                                            0),
                0u)
          << e.what();
    }
  };
  refused([&] { fcscheck::open_checked(huge); });
  // The same refusal must come when the caller has already opened the file.
  refused([&] { fcscheck::check_file(BlockFile::open_path(huge)); });
}

}  // namespace
