// CSV: a field is quoted exactly when it holds the delimiter, a double
// quote, CR or LF, wherever in the field that stands, with its double
// quotes doubled.
#include <fcswriters/writers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fcswriters {
namespace {

using fcssheet::Cell;
using fcssheet::CellType;

class Collect final : public Output {
 public:
  explicit Collect(std::string& text) : text_(text) {}
  void write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

// The CSV of one row of text cells.
std::string csv_of(const std::vector<std::string>& texts, char delimiter = ',') {
  std::string text;
  WriterOptions options;
  options.delimiter = delimiter;
  auto writer = make_delimited_writer(std::make_unique<Collect>(text), false, options);
  std::vector<fcssheet::Column> columns;
  for (size_t c = 0; c < texts.size(); ++c)
    columns.push_back({static_cast<int32_t>(c), 10, "C" + std::to_string(c), {}});
  fcssheet::SheetLayout layout;
  layout.columns = columns;
  layout.rows = {1, 1};
  writer->begin(layout);
  writer->row_begin(1);
  for (size_t c = 0; c < texts.size(); ++c) {
    Cell cell;
    cell.type = CellType::Text;
    cell.text = texts[c];
    cell.textChars = texts[c].size();
    writer->cell(static_cast<int32_t>(c), cell);
  }
  writer->row_end();
  writer->end();
  return text;
}

TEST(CsvField, IsQuotedWhereverTheByteThatNeedsItStands) {
  for (const char special : {',', '"', '\r', '\n', ';'})
    for (size_t at = 0; at < 20; ++at) {
      std::string t = "a field of twenty ch";
      t[at] = special;
      std::string expected = t;
      if (special != ';') {
        expected.clear();
        for (const char c : t) expected += c == '"' ? std::string("\"\"") : std::string(1, c);
        expected = "\"" + expected + "\"";
      }
      EXPECT_EQ(csv_of({"x", t}), "x," + expected + "\n") << at << " " << int(special);
    }
  EXPECT_EQ(csv_of({"say \"so\" \"\"", "plain"}), "\"say \"\"so\"\" \"\"\"\"\",plain\n");
  EXPECT_EQ(csv_of({"a;b", "a,b"}, ';'), "\"a;b\";a,b\n");
}

}  // namespace
}  // namespace fcswriters
