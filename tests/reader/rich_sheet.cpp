/*
 * Builds one fixed sheet by arithmetic on row and column, so each call gives the same content and
 * separate reads of it can be compared. Labels and widths come first, then the grid is filled
 * through the sheet builder, and last the extension items are overwritten in the finished file.
 */
#include "rich_sheet.h"

#include <string>

namespace readertest {

fcsfixture::File rich_sheet() {
  using fcsfixture::CellRecord;
  using fcsfixture::ExtensionItem;
  fcsfixture::Sheet s;
  s.version(7).defaultWidth(9).size(kRichLastRow, kRichLastCol);
  s.columnLabel(1, {"Region"}).columnLabel(2, {"Q1", "1995"}).columnLabel(3, {"A", "", "B"});
  s.columnLabel(kRichLastCol, {"Last"}).width(2, 14).width(5, 3);
  for (int16_t r = 1; r <= kRichLastRow; r += 3) s.rowLabel(r, {"Row", std::to_string(r)});

  CellRecord textMark;
  textMark.flags = 0x90;
  textMark.value = CellRecord::highBytes(0xF8, 0x7F);
  CellRecord infinity;
  infinity.flags = 0x10;
  infinity.value = CellRecord::highBytes(0xF0, 0x7F);
  for (int16_t c = 1; c <= kRichLastCol; ++c) {
    for (int16_t r = 1; r <= kRichLastRow; ++r) {
      const std::string name = "r" + std::to_string(r) + "c" + std::to_string(c);
      // 17 and 11 share no factor, so 11 successive rows of a column meet each case once. Row 1,
      // column 1 gives 48 % 11 = 4, the text r1c1.
      switch ((c * 31 + r * 17) % 11) {
        case 0:
          s.number(r, c, r + c / 100.0);
          break;
        case 1:
          s.number(r, c, -r * 1.5, 0x06, 0x02);
          break;
        case 2:
          s.number(r, c, 35000 + r, 0, 0, 0x08);
          break;
        case 3:
          s.number(r, c, 0.25, 0, 0, 0x80);
          break;
        case 4:
          s.text(r, c, name);
          break;
        case 5:
          break;
        case 6:
          s.cell(r, c, textMark).text(r, c, "marked " + name);
          break;
        case 7:
          s.cell(r, c, infinity);
          break;
        case 8:
          // 200 letters plus the name exceed the 128 characters of one piece, so the text
          // continues in a further one.
          s.text(r, c, std::string(200, static_cast<char>('a' + c % 26)) + name);
          break;
        case 9:
          s.number(r, c, c * 1000.0 + r, 0x08, 0x01);
          break;
        case 10:
          s.number(r, c, r, 0x80 | 0x04);
          break;
      }
    }
  }
  fcsfixture::File f = s.file();
  int n = 0;
  for (fcsfixture::ColumnSection& section : f.sections)
    for (fcsfixture::Block& block : section.blocks)
      for (ExtensionItem& item : block.extensions) {
        // The four arguments cycle with different periods; item 7 gets 1, 15, 1 and 3.
        item = ExtensionItem::sized(static_cast<uint8_t>(n % 3), static_cast<uint8_t>(5 * (n % 4)),
                                    static_cast<int16_t>(n % 5 - 1),
                                    static_cast<int16_t>(3 * (n % 2)));
        ++n;
      }
  return f;
}

}  // namespace readertest
