// Reading a workbook back: archives made here part by part, whole or with
// a part cut short, a cell lost, a CRC that does not match.
#include "xlsx_check.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace fcsview {
namespace {

constexpr const char* kSheet = "xl/worksheets/sheet1.xml";

// One archive entry, written in the order given.
struct Part {
  std::string name;
  std::string bytes;
  bool wrongCrc = false;  // stored as it is, with a CRC that is not its own
};

// Returns void because the ASSERT macros leave the function with a plain return.
void write_zip(const std::string& path, const std::vector<Part>& parts) {
  // Creates the archive afresh, so the cases can reuse one path without keeping entries from the
  // case before.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const Part& p : parts) {
    const auto size = static_cast<unsigned>(p.bytes.size());
    if (p.wrongCrc) {
      // The final 1 selects raw mode, with method 0 for stored data: the bytes go in as they are,
      // and the size and CRC are taken from the closing call instead of being computed. That is
      // what lets a false CRC in.
      ASSERT_EQ(zipOpenNewFileInZip2(zip, p.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                     0, 0, 1),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, p.bytes.data(), size), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZipRaw(zip, p.bytes.size(), 0x12345678), ZIP_OK);
    } else {
      ASSERT_EQ(zipOpenNewFileInZip64(zip, p.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, p.bytes.data(), size), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// A worksheet of `rows` rows of `columns` numbers, as the library writes one.
std::string sheet_xml(int rows, int columns) {
  // Rows count from 1 and columns from A, so row 2, column B holds 2 * 1000.25 + 1, written as
  // 2001.500000. The single letter limits `columns` to 26.
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    "\n<worksheet><dimension ref=\"A1\"/><cols><col min=\"1\" max=\"1\"/></cols>"
                    "<sheetData>";
  for (int r = 1; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < columns; ++c)
      xml += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r) + "\"><v>" +
             std::to_string(r * 1000.25 + c) + "</v></c>";
    xml += "</row>";
  }
  return xml + "</sheetData><pageMargins left=\"0.7\"/></worksheet>\n";
}

// A complete XML document of one empty element, used where a part besides the worksheet has to be
// well-formed.
const std::string kTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

TEST(CheckWorkbook, FindsWhatIsMissingFromAPart) {
  const std::string sheet = sheet_xml(3, 2);
  // Row 3 gone, the end written after it: well-formed, two cells short.
  std::string shortSheet = sheet;
  const size_t row3 = shortSheet.find("<row r=\"3\">");
  // Erases up to the closing sheetData tag, so the XML still parses and the loss shows in the cell
  // count alone: 4 where 3 * 2 were written.
  shortSheet.erase(row3, shortSheet.find("</sheetData>") - row3);
  // Many pieces read from the archive, tags cut between them.
  const std::string large = sheet_xml(8000, 6);

  struct Case {
    const char* name;
    std::vector<Part> parts;
    // The count the writer claims to have written, passed to check_workbook to compare with the
    // cells found.
    uint64_t cells;
    std::string fault;  // the start of what is reported; empty: nothing wrong
  };
  // The cuts fall at different depths. Stopping before "<v>2001" leaves cell B2 open; dropping the
  // last 4 characters keeps all six cells but ends inside the closing worksheet tag, so a right
  // count is not enough. The first 30 characters of kTypes end within its opening Types tag. With
  // a wrong CRC the XML and the count are both right, and without a worksheet an expected count of
  // 0 must still be reported as a fault.
  const std::vector<Case> cases = {
      {"whole", {{"[Content_Types].xml", kTypes}, {kSheet, sheet}}, 6, ""},
      {"large", {{kSheet, large}}, 48000, ""},
      {"large, a cell more written",
       {{kSheet, large}},
       48001,
       "xl/worksheets/sheet1.xml holds 48000 of the 48001 cells"},
      {"cut in a cell",
       {{kSheet, sheet.substr(0, sheet.find("<v>2001"))}},
       6,
       "xl/worksheets/sheet1.xml is cut short"},
      {"cut in the last tag",
       {{kSheet, sheet.substr(0, sheet.size() - 4)}},
       6,
       "xl/worksheets/sheet1.xml is cut short"},
      {"a row lost", {{kSheet, shortSheet}}, 6, "xl/worksheets/sheet1.xml holds 4 of the 6 cells"},
      {"a part empty",
       {{"[Content_Types].xml", ""}, {kSheet, sheet}},
       6,
       "[Content_Types].xml is cut short (XML: no element found"},
      {"a part cut",
       {{"xl/styles.xml", kTypes.substr(0, 30)}, {kSheet, sheet}},
       6,
       "xl/styles.xml is cut short (XML:"},
      {"a wrong CRC",
       {{kSheet, sheet, true}},
       6,
       "xl/worksheets/sheet1.xml: its CRC does not match"},
      {"no worksheet", {{"[Content_Types].xml", kTypes}}, 0, "it has no xl/worksheets/sheet1.xml"},
  };
  fcshost::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = (dir.path() / "book.xlsx").string();
    write_zip(path, c.parts);
    const std::string fault = check_workbook(path, c.cells);
    // Any string starts with the empty one, so a prefix comparison would accept every fault here;
    // a sound workbook needs the exact match.
    if (c.fault.empty())
      EXPECT_EQ(fault, "") << c.name;
    else
      EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault) << c.name << ": " << fault;
  }

  // The first four bytes are a zip entry's signature, but no central directory follows: a
  // plausible start must not be enough to open it. A path that doesn't exist gives the same
  // message.
  const std::string notZip = dir.write("plain.xlsx", {'P', 'K', 3, 4, 'x', 'y'});
  EXPECT_EQ(check_workbook(notZip, 0), "it does not open as a zip archive");
  EXPECT_EQ(check_workbook((dir.path() / "absent.xlsx").string(), 0),
            "it does not open as a zip archive");
}

}  // namespace
}  // namespace fcsview
