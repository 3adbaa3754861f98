// JSON: its strings are nlohmann::json's to the byte, and the writer's
// output reads back to the cells it was given.
#include <fcswriters/json_text.h>
#include <fcswriters/writers.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace fcswriters {
namespace {

using fcssheet::Cell;
using fcssheet::CellType;

// Runs the writer's own escaping into a fresh buffer, so that its result can be compared as a
// plain string.
std::string json_string(std::string_view text) {
  fcssheet::TextBuffer out;
  append_json_string(out, text);
  return fmt::to_string(out);
}

std::string nlohmann_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonString, EscapesAsNlohmannJsonDoes) {
  // The case holding a NUL gives its length, 13, since a view made from the bare literal would end
  // at the NUL.
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {R"(C:\FC\BUDGET.SS)", R"("C:\\FC\\BUDGET.SS")"},
      {R"(say "so")", R"("say \"so\"")"},
      {"tab\tline\ncr\rff\fbs\b", R"("tab\tline\ncr\rff\fbs\b")"},
      {std::string_view("nul\0 us\x1F del\x7F", 13), "\"nul\\u0000 us\\u001f del\x7F\""},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Ill-formed UTF-8: one U+FFFD each, the byte that breaks a sequence
      // read again.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3(", "\"\xEF\xBF\xBD(\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.text), c.json) << c.text;
    // The second comparison shows whether the expected text written above is itself what the
    // library gives.
    EXPECT_EQ(json_string(c.text), nlohmann_string(c.text)) << c.text;
  }
}

TEST(JsonString, AgreesWithNlohmannJsonOnAnyBytes) {
  // Bytes drawn mostly from those that matter to the escaping and to UTF-8.
  const uint8_t pick[] = {'a',  ' ',  '"',  '\\', 0x00, 0x08, 0x0A, 0x1F, 0x7F,
                          0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                          0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // The seed is fixed, so a failure comes back with the same bytes on the next run.
  std::mt19937 random(1414);
  for (int i = 0; i < 200000; ++i) {
    // Lengths run from 0 to 8: room for a whole four-byte sequence with others before or after it,
    // and for sequences cut off by the end.
    std::string text(random() % 9, '\0');
    for (char& c : text) c = static_cast<char>(pick[random() % sizeof pick]);
    ASSERT_EQ(json_string(text), nlohmann_string(text)) << testing::PrintToString(text);
  }
}

// Gathers what the writer puts out in a string it only refers to, so the string must outlive the
// writer that owns this object.
class Collect final : public Output {
 public:
  explicit Collect(std::string& text) : text_(text) {}
  void write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

// A text holding a backslash, in a sheet whose source name holds one too,
// reads back as it was.
TEST(JsonWriter, WritesTextsThatReadBack) {
  std::string text;
  auto writer = make_json_writer(std::make_unique<Collect>(text));
  const fcssheet::Column columns[2] = {{0, 10, "C0", {}}, {1, 10, "C1", "Path \\ \"name\""}};
  fcssheet::SheetLayout layout;
  layout.source = "C:\\FC\\BUDGET.SS";
  layout.columns = columns;
  layout.rows = {1, 1};
  const std::vector<std::string> texts{"C:\\FC\\BUDGET.SS", "a \"quote\"", "\\", "plain"};
  writer->begin(layout);
  for (size_t i = 0; i < texts.size(); ++i) {
    writer->row_begin(static_cast<int32_t>(i + 1));
    Cell number;
    number.type = CellType::Number;
    number.value = 764.14452 + static_cast<double>(i);
    writer->cell(0, number);
    Cell cell;
    cell.type = CellType::Text;
    cell.text = texts[i];
    // The texts are all ASCII, so their size in bytes is also their number of characters.
    cell.textChars = texts[i].size();
    writer->cell(1, cell);
    writer->row_end();
  }
  writer->end();

  const nlohmann::json doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["source"], "C:\\FC\\BUDGET.SS");
  EXPECT_EQ(doc["columns"][1]["label"], "Path \\ \"name\"");
  // Asserted, not expected: the loop below indexes a const document, where an element that is not
  // there is undefined behaviour.
  ASSERT_EQ(doc["rows"].size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const nlohmann::json& cells = doc["rows"][i]["cells"];
    // Compared exactly: a number written with too few digits to give the same double again fails
    // here.
    EXPECT_EQ(cells[0]["value"].get<double>(), 764.14452 + static_cast<double>(i));
    EXPECT_EQ(cells[1]["text"], texts[i]);
  }
}

// The doubles whose digits are known are written as dump() writes them;
// the others are left to dump(). Compared on the common values, on the
// bounds (10^15, four places, decimals held only nearly) and on many
// decimals and binary fractions.
TEST(JsonNumber, IsDumpsTextWhereItsDigitsAreKnown) {
  const struct {
    double value;
    const char* text;  // nullptr: left to dump()
  } cases[] = {
      {12, "12.0"},
      {14.75, "14.75"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.0625, "0.0625"},
      {-1234.5, "-1234.5"},
      {999999999999999.0, "999999999999999.0"},
      {1125899906842623.75, nullptr},  // above 10^15
      {0.03125, nullptr},              // five places
      {61.4, nullptr},                 // not held exactly
      {0.1, nullptr},
      {59961760842.7514, nullptr},  // dump() writes 59961760842.751404
      {1e15, nullptr},
      {0.1 + 0.2, nullptr},
      {1e-5, nullptr},
      {0.00001234, nullptr},
      {2.5e-310, nullptr},
  };
  for (const auto& c : cases) {
    fcssheet::TextBuffer out;
    EXPECT_EQ(append_json_number(out, c.value), c.text != nullptr) << c.value;
    if (c.text) {
      EXPECT_EQ(fmt::to_string(out), c.text);
    }
  }
  std::vector<double> values;
  std::mt19937_64 random(30);
  for (int i = 0; i < 300000; ++i) {
    const uint64_t x = random();
    values.push_back(static_cast<double>(static_cast<int64_t>(x >> 12) % 100000000000000000) /
                     std::pow(10.0, static_cast<double>(x % 21)));
    values.push_back(std::ldexp(static_cast<double>(x >> (11 + x % 53)), -static_cast<int>(x % 9)));
  }
  size_t known = 0;
  for (const double v : values) {
    fcssheet::TextBuffer out;
    if (!append_json_number(out, v)) continue;
    ++known;
    ASSERT_EQ(fmt::to_string(out), nlohmann::json(v).dump()) << std::bit_cast<uint64_t>(v);
  }
  EXPECT_GT(known, values.size() / 4);
}

// In a row, the doubles written at once and those dumped at its end stand
// each in its place.
TEST(JsonWriter, PutsEveryDoubleOfARowInItsPlace) {
  std::string text;
  WriterOptions options;
  options.ndjson = true;
  auto writer = make_json_writer(std::make_unique<Collect>(text), options);
  const double values[] = {0.1 + 0.2, 14.75, 1e20, 3, 1e-7};
  std::vector<fcssheet::Column> columns;
  for (int c = 0; c < 5; ++c) columns.push_back({c, 10, "C" + std::to_string(c), {}});
  fcssheet::SheetLayout layout;
  layout.columns = columns;
  layout.rows = {1, 1};
  writer->begin(layout);
  writer->row_begin(1);
  for (int c = 0; c < 5; ++c) {
    Cell cell;
    cell.type = c == 3 ? CellType::Date : CellType::Number;
    cell.value = values[c];
    writer->cell(c, cell);
  }
  writer->row_end();
  writer->end();
  std::string expected = "{\"row\":1,\"cells\":[";
  for (int c = 0; c < 5; ++c) {
    const std::string v = nlohmann::json(values[c]).dump();
    const std::string shortest = fmt::format("{}", values[c]);
    expected += fmt::format("{}{{\"col\":{},", c ? "," : "", c) +
                (c == 3 ? "\"type\":\"date\",\"value\":" + v + ",\"date\":\"1900-01-03\""
                        : "\"type\":\"number\",\"value\":" + v + ",\"text\":\"" + shortest + "\"") +
                ",\"class\":0,\"flags\":0,\"param\":0}";
  }
  EXPECT_EQ(text, expected + "]}\n");
}

// Each cell's head and display fields are written into room made once: at
// their widest (every digit of a 16-bit class and parameter and of 32-bit
// flags), for every type of cell, in a row long enough that the row's text
// grows past its first room at every offset.
TEST(JsonWriter, WritesTheWidestDisplayFieldsOfEveryCell) {
  std::string text;
  WriterOptions options;
  options.ndjson = true;
  auto writer = make_json_writer(std::make_unique<Collect>(text), options);
  fcssheet::SheetLayout layout;
  layout.rows = {1, 1};
  writer->begin(layout);
  writer->row_begin(1);
  std::string expected = "{\"row\":1,\"cells\":[";
  const CellType types[] = {CellType::Empty, CellType::Number, CellType::Text, CellType::Time};
  const char* const kinds[] = {"\"type\":\"empty\"}",
                               "\"type\":\"number\",\"value\":0.5,\"text\":\"0.5\"",
                               "\"type\":\"text\",\"text\":\"ab\",\"label\":false}",
                               "\"type\":\"time\",\"value\":0.5,\"time\":\"12:00:00\""};
  for (int32_t c = 0; c < 400; ++c) {
    Cell cell;
    cell.type = types[c % 4];
    cell.value = 0.5;
    cell.text = "ab";
    cell.textChars = 2;
    cell.displayClass = static_cast<uint16_t>(65535 - c);
    cell.displayFlags = 0xFFFFFFFFu - static_cast<uint32_t>(c);
    cell.formatParam = static_cast<uint16_t>(c % 7 ? 65535 : 0);
    writer->cell(c * 1000003, cell);
    expected += fmt::format("{}{{\"col\":{},{}", c ? "," : "", c * 1000003, kinds[c % 4]);
    if (cell.type == CellType::Number || cell.type == CellType::Time)
      expected += fmt::format(",\"class\":{},\"flags\":{},\"param\":{}}}", cell.displayClass,
                              cell.displayFlags, cell.formatParam);
  }
  writer->row_end();
  writer->end();
  EXPECT_EQ(text, expected + "]}\n");
}

}  // namespace
}  // namespace fcswriters
