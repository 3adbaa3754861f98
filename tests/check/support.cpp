/*
 * Makes the inputs for the checker's tests and turns a checker's or filter's answer into sets that
 * a test can compare. The sheets come from a seed through one path: a generator fills a sheet cell
 * by cell, the resulting file has its extension items replaced, and only then is it built into
 * bytes, with or without leftovers. No state outlives a call, so a seed alone is enough to
 * reproduce a sheet that failed.
 */
#include "support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "linked_filter.h"

namespace checktest {

// Reads unformatted bytes through the stream buffer, so whitespace bytes are kept. A file that
// cannot be opened throws instead of passing as an empty sheet.
Bytes example(const std::string& name) {
  std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read examples/" + name);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

fcsfixture::File generated_file(uint32_t seed) {
  using fcsfixture::CellRecord;
  using fcsfixture::ExtensionItem;
  // The standard fixes mt19937's output, but not how its distributions use it, hence the plain
  // remainder below. Adding, dropping or moving a draw changes everything drawn after it for the
  // same seed.
  std::mt19937 g(seed);
  auto below = [&](uint32_t n) { return static_cast<int>(g() % n); };
  auto chance = [&](int percent) { return below(100) < percent; };

  fcsfixture::Sheet s;
  const bool long14 = chance(70);
  s.version(long14 ? 7 : 6).defaultWidth(static_cast<uint8_t>(below(30)));
  // A column block holds 16 rows, so 15, 16 and 17 fall around one block's edge, and 33 is two
  // full blocks and one row.
  static const int kRows[] = {0, 1, 7, 15, 16, 17, 33, 100, 260};
  static const int kCols[] = {0, 1, 2, 5, 9, 24};
  const int rows = kRows[below(9)], cols = kCols[below(6)];
  static const int kDensity[] = {3, 30, 70, 100};
  const int density = kDensity[below(4)];
  s.size(static_cast<int16_t>(rows), static_cast<int16_t>(cols));
  // Each draw a statement of its own: the order of a call's arguments is
  // the compiler's, and every compiler must make the same sheets.
  if (chance(20)) {
    const int moreCols = below(8), moreRows = below(40);
    s.extent(static_cast<int16_t>(rows + moreRows), static_cast<int16_t>(cols + moreCols));
  }

  CellRecord mark;  // a text marked in its record
  mark.flags = 0x90;
  mark.value = CellRecord::highBytes(0xF8, 0x7F);
  CellRecord notFinite;
  notFinite.flags = 0x10;
  const uint8_t sign = chance(50) ? 0x7F : 0xFF;
  // Drawn once per sheet: all its case 5 cells share this value.
  notFinite.value = CellRecord::highBytes(chance(50) ? 0xF0 : 0xF8, sign);

  for (int16_t c = 1; c <= cols; ++c) {
    if (chance(60))
      s.columnLabel(c, chance(50) ? std::vector<std::string>{"Col", std::to_string(c)}
                                  : std::vector<std::string>{"C" + std::to_string(c)});
    if (chance(30)) s.width(c, static_cast<uint8_t>(below(40)));
    const bool textColumn = chance(20);
    for (int16_t r = 1; r <= rows; ++r) {
      if (!chance(density)) continue;
      // A text column takes case 6 without a draw. Otherwise 10 and 11 both reach the default,
      // making it twice as likely as any one case.
      const int kind = textColumn ? 6 : below(12);
      switch (kind) {
        case 0:
          s.number(r, c, below(100000) / 100.0, 0x06, 2);
          break;
        case 1:
          s.number(r, c, -below(5000) * 1.25);
          break;
        case 2:
          s.number(r, c, 0.0, static_cast<uint8_t>(below(8) * 2));
          break;
        case 3:
          if (long14)
            s.number(r, c, 34000 + below(3000), 0, 0, 0x08);
          else
            s.number(r, c, below(1000));
          break;
        case 4:
          // A minute of the day as a fraction of it: 720 gives 0.5.
          if (long14)
            s.number(r, c, below(1440) / 1440.0, 0, 0, 0x80);
          else
            s.number(r, c, 3.5e12);
          break;
        case 5:
          s.cell(r, c, notFinite);
          break;
        case 6: {
          const char letter = static_cast<char>('a' + below(26));
          // About a third of the texts may run to 239 letters, the rest to 11. The "!" keeps a
          // text of length 0 from being empty.
          const int length = below(3) == 0 ? below(240) : below(12);
          s.text(r, c, std::string(static_cast<size_t>(length), letter) + "!");
          break;
        }
        case 7:
          s.cell(r, c, mark).text(r, c, "marked " + std::to_string(r));
          break;
        case 8:
          s.number(r, c, below(1000) + 0.5, 0x80 | 0x06, 1);  // with an extension item
          break;
        case 9:
          s.number(r, c, 1e-300 * (1 + below(9)), 0x08, 3);
          break;
        default:
          s.number(r, c, below(1000));
      }
    }
  }
  for (int16_t r = 1; r <= rows; ++r)
    if (chance(25)) s.rowLabel(r, {"Row", std::to_string(r), chance(20) ? "x" : ""});
  fcsfixture::File f = s.file();
  for (auto& section : f.sections)
    for (auto& block : section.blocks)
      for (ExtensionItem& item : block.extensions) {
        // The draws run d, c, b, a, the reverse of the order they are passed in; c and d can be
        // -1.
        const int d = below(6) - 1, c = below(12) - 1, b = below(9), a = below(5);
        item = ExtensionItem::sized(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                    static_cast<int16_t>(c), static_cast<int16_t>(d));
      }
  return f;
}

fcsfixture::Image generated_sheet(uint32_t seed) { return generated_file(seed).build(); }

fcsfixture::Image leftover_sheet(uint32_t seed) {
  // The same seed gives the same cells as generated_sheet, so the two can be compared.
  fcsfixture::File f = generated_file(seed);
  fcsfixture::add_leftovers(f, seed * 31 + 7);
  return f.build();
}

fcstest::SheetCells cells_of(const Bytes& bytes) {
  return fcstest::read_cells(fcstest::linked_filter(), bytes);
}

std::set<fcscheck::Kind> kinds_of(const fcscheck::Report& report) {
  std::set<fcscheck::Kind> out;
  for (const fcscheck::Fault& f : report.faults) out.insert(f.kind);
  return out;
}

std::set<std::pair<int32_t, int32_t>> named(const fcscheck::Cells& cells) {
  std::set<std::pair<int32_t, int32_t>> out;
  // Both ends of a box are inclusive, and overlapping boxes name a cell once: rows 1 to 2 by
  // columns 3 to 4 give four pairs.
  for (const fcscheck::CellBox& b : cells.boxes)
    for (int32_t r = b.rowFirst; r <= b.rowLast; ++r)
      for (int32_t c = b.colFirst; c <= b.colLast; ++c) out.insert({r, c});
  return out;
}

bool touched(const fcsfixture::Image* intact, const Bytes& damaged,
             std::pair<int32_t, int32_t> cell) {
  if (!intact) return false;
  // Spans are half-open, and a cut-off one counts as touched: 100 to 114 in a file of 110 bytes.
  // The size test must come first, or the comparison would read past the end of the damaged bytes.
  for (const fcsfixture::Image::Span& sp : intact->cellSpans(cell.first, cell.second))
    if (sp.end > damaged.size() || !std::equal(damaged.begin() + sp.begin, damaged.begin() + sp.end,
                                               intact->bytes.begin() + sp.begin))
      return true;
  return false;
}

}  // namespace checktest
