// The CSV and TSV writers on texts that hold the characters a field must be
// quoted for (CSV) or cannot hold (TSV). Texts from a sheet never carry
// control characters (the character sets show them as glyphs), so the
// writer is driven directly.
#include "temp_dir.h"
#include "writers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fcsview {
namespace {

// One row of one text cell, written by the delimited writer with `separator`.
std::string write_one_text(char separator, std::string_view text) {
  fcshost::testing::TempDir dir;
  const std::string path = (dir.path() / "out").string();
  {
    OutputFile out(path, OutputFile::Kind::Text);
    WriterOptions options;
    options.delimiter = separator;
    std::unique_ptr<SheetSink> writer = make_delimited_writer(out, separator == '\t', options);
    const Column columns[1] = {};
    SheetLayout layout;
    layout.columns = columns;
    layout.rows = {1, 1};
    writer->begin(layout);
    writer->row_begin(1);
    Cell cell;
    cell.type = CellType::Text;
    cell.text = text;
    cell.textChars = text.size();
    writer->cell(1, cell);
    writer->row_end();
    writer->end();
    out.commit();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(DelimitedWriter, QuotesWhatAFieldCannotHoldBare) {
  struct Case {
    std::string_view text, csv, tsv;
  };
  const Case cases[] = {
      {"a\rb", "\"a\rb\"\n", "a b\n"},
      {"a\nb", "\"a\nb\"\n", "a b\n"},
      {"a\r\nb", "\"a\r\nb\"\n", "a  b\n"},
      {"a,b", "\"a,b\"\n", "a,b\n"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"\n", "say \"hi\"\n"},
      {"a\tb", "a\tb\n", "a b\n"},
      {"plain", "plain\n", "plain\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(write_one_text(',', c.text), c.csv);
    EXPECT_EQ(write_one_text('\t', c.text), c.tsv);
  }
}

}  // namespace
}  // namespace fcsview
