// JSON: its strings are nlohmann::json's to the byte, and the writer's
// output reads back to the cells it was given.
#include <fcswriters/json_text.h>
#include <fcswriters/writers.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace fcswriters
