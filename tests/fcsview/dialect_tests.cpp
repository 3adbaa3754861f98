// fcsview's dialects: the CSV and TSV options (delimiter, quoting,
// byte-order mark, encoding), dates and times in patterns or as stored,
// ranges that keep the label row and column, and JSON's labels, --sparse,
// --ndjson and its schema.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <filesystem>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A small sheet of what dialects must get right (14-byte records, every
// column 10 wide):
//
//   row\col 0    1 "Text"     2 "Day"      3 "At"
//   1       r1   a,b          1995-01-03   14:15:00
//   2       r2   say "hi"     Café £       (empty)
//   3       r3   x CR LF y    2.5          -7
//
// The CR and LF bytes of (3, 1) show as the characters code page 437 has
// for them (U+266A, U+25D9), so a text never breaks a line.
fcsfixture::Image dialect_sheet() {
  constexpr uint8_t kDate = 0x08, kTime = 0x80;
  fcsfixture::Sheet s;
  s.version(7);
  s.columnLabel(1, {"Text"}).columnLabel(2, {"Day"}).columnLabel(3, {"At"});
  s.rowLabel(1, {"r1"}).rowLabel(2, {"r2"}).rowLabel(3, {"r3"});
  s.text(1, 1, "a,b");
  s.number(1, 2, 34701, 0, 0, kDate);
  s.number(1, 3, 0.59375, 0, 0, kTime);
  s.text(2, 1, "say \"hi\"");
  s.text(2, 2, "Caf\x82 \x9C");
  s.text(3, 1, "x\r\ny");
  s.number(3, 2, 2.5);
  s.number(3, 3, -7);
  return s.build();
}

const std::string kCafe = "Caf\u00E9 \u00A3";
const std::string kCrLf = "x\u266A\u25D9y";

class FcsviewDialects : public ::testing::Test {
 protected:
  void SetUp() override { sheet_ = dir_.write("dialect.SS", dialect_sheet().bytes); }
  RunResult run(std::vector<std::string> args) const {
    args.push_back(sheet_);
    return run_fcsview(args);
  }
  std::string out(const std::string& name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
  std::string sheet_;
};

TEST_F(FcsviewDialects, OptionCombinationsWriteTheExpectedBytes) {
  const struct {
    std::vector<std::string> args;
    std::string bytes;
  } cases[] = {
      {{"--to", "csv"},
       ",Text,Day,At\nr1,\"a,b\",1995-01-03,14:15:00\nr2,\"say \"\"hi\"\"\"," + kCafe + ",\nr3," +
           kCrLf + ",2.5,-7\n"},
      {{"--to", "csv", "--delimiter", ";"},
       ";Text;Day;At\nr1;a,b;1995-01-03;14:15:00\nr2;\"say \"\"hi\"\"\";" + kCafe + ";\nr3;" +
           kCrLf + ";2.5;-7\n"},
      {{"--to", "csv", "--quote", "all"},
       "\"\",\"Text\",\"Day\",\"At\"\n\"r1\",\"a,b\",\"1995-01-03\",\"14:15:00\"\n"
       "\"r2\",\"say \"\"hi\"\"\",\"" +
           kCafe + "\",\"\"\n\"r3\",\"" + kCrLf + "\",\"2.5\",\"-7\"\n"},
      // Texts, dates and times quoted; numbers and empty cells not.
      {{"--to", "csv", "--quote", "nonnumeric"},
       ",\"Text\",\"Day\",\"At\"\n\"r1\",\"a,b\",\"1995-01-03\",\"14:15:00\"\n"
       "\"r2\",\"say \"\"hi\"\"\",\"" +
           kCafe + "\",\n\"r3\",\"" + kCrLf + "\",2.5,-7\n"},
      {{"--to", "csv", "--quote", "nonnumeric", "--dates", "serial", "--rows", "1"},
       ",\"Text\",\"Day\",\"At\"\n\"r1\",\"a,b\",34701,0.59375\n"},
      // Nothing in these rows needs quotes once the delimiter is '|'.
      {{"--to", "csv", "--quote", "none", "--delimiter", "|", "--rows", "1"},
       "|Text|Day|At\nr1|a,b|1995-01-03|14:15:00\n"},
      {{"--to", "csv", "--bom", "--crlf", "--rows", "3"},
       "\xEF\xBB\xBF,Text,Day,At\r\nr3," + kCrLf + ",2.5,-7\r\n"},
      {{"--to", "csv", "--encoding", "ISO-8859-1", "--rows", "2"},
       ",Text,Day,At\nr2,\"say \"\"hi\"\"\",Caf\xE9 \xA3,\n"},
      {{"--to", "csv", "--encoding", "ASCII//TRANSLIT", "--rows", "3", "--columns", "1"},
       ",Text\nr3,x??y\n"},
      // //IGNORE leaves out what the encoding lacks.
      {{"--to", "csv", "--encoding", "ASCII//IGNORE", "--rows", "2"},
       ",Text,Day,At\nr2,\"say \"\"hi\"\"\",Caf ,\n"},
      // The structure is encoded too, after the mark.
      {{"--to", "csv", "--encoding", "UTF-16LE", "--bom", "--rows", "0", "--columns", "1"},
       "\xFF\xFE,\0T\0e\0x\0t\0\n\0"s},
      // An encoding that writes its own mark gets one, --bom or not.
      {{"--to", "csv", "--encoding", "UTF-16", "--bom", "--rows", "0", "--columns", "1"},
       "\xFF\xFE,\0T\0e\0x\0t\0\n\0"s},
      // TSV: never quoted; the delimiter in a text becomes a space.
      {{"--to", "tsv"},
       "\tText\tDay\tAt\nr1\ta,b\t1995-01-03\t14:15:00\nr2\tsay \"hi\"\t" + kCafe + "\t\nr3\t" +
           kCrLf + "\t2.5\t-7\n"},
      {{"--to", "tsv", "--delimiter", ",", "--rows", "1"},
       ",Text,Day,At\nr1,a b,1995-01-03,14:15:00\n"},
      {{"--to", "tsv", "--delimiter", "\\t", "--rows", "1", "--columns", "1"}, "\tText\nr1\ta,b\n"},
      {{"--to", "csv", "--dates", "serial", "--rows", "1"},
       ",Text,Day,At\nr1,\"a,b\",34701,0.59375\n"},
      // A pattern that writes the delimiter is quoted like any field.
      {{"--to", "csv", "--date-format", "%d,%m", "--time-format", "%H.%M", "--rows", "1"},
       ",Text,Day,At\nr1,\"a,b\",\"03,01\",14.15\n"},
      {{"--to", "csv", "--date-format", "%A %j %Y", "--time-format", "%I:%M %p", "--rows", "1",
        "--columns", "2-3"},
       ",Day,At\nr1,Tuesday 003 1995,02:15 PM\n"},
      // The table: a date in a pattern is as wide as its characters.
      {{"--date-format", "%d.%m.%y", "--time-format", "%H:%M", "--rows", "1", "--columns", "2-3"},
       "           Day        At\n---------- ---------- ----------\nr1           03.01.95      "
       "14:15\n"},
      {{"--dates", "serial", "--rows", "1", "--columns", "2-3"},
       "           Day        At\n---------- ---------- ----------\nr1              34701    "
       "0.59375\n"},
      {{"--date-format", "%d. %B %Y", "--rows", "1", "--columns", "2"},
       "           Day\n---------- ----------\nr1         ##########\n"},
      {{"--date-format", "%d\u00B7%m", "--rows", "1", "--columns", "2"},
       "           Day\n---------- ----------\nr1              03\u00B701\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.bytes) << ::testing::PrintToString(c.args);
  }
}

TEST_F(FcsviewDialects, HtmlShowsPatternsWithTheIsoFormBesideThem) {
  const RunResult pattern =
      run({"--to", "html", "--date-format", "%d.%m.%Y", "--time-format", "%H.%M"});
  ASSERT_EQ(pattern.status, 0) << pattern.err;
  EXPECT_NE(
      pattern.out.find("<td class=\"num\"><time datetime=\"1995-01-03\">03.01.1995</time></td>"),
      std::string::npos);
  EXPECT_NE(pattern.out.find("<td class=\"num\"><time datetime=\"14:15:00\">14.15</time></td>"),
            std::string::npos);

  const RunResult serial = run({"--to", "html", "--dates", "serial"});
  ASSERT_EQ(serial.status, 0) << serial.err;
  EXPECT_NE(serial.out.find("<td class=\"num\">34701</td><td class=\"num\">0.59375</td>"),
            std::string::npos);
  EXPECT_EQ(serial.out.find("<time"), std::string::npos);
}

TEST_F(FcsviewDialects, ACellThatCannotBeWrittenFailsTheConversionNamingIt) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--quote", "none"}, "cell C1 row 1: its text holds the delimiter ','"},
      {{"--quote", "none", "--delimiter", ";"}, "cell C1 row 2: its text holds a double quote"},
      {{"--quote", "none", "--delimiter", ";", "--rows", "1", "--date-format", "%d\n%m"},
       "cell C2 row 1: its text holds a line feed"},
      {{"--encoding", "ISO-8859-1"},
       "cell C1 row 3: the character \"\u266A\" (U+266A) cannot be written in ISO-8859-1; "
       "--encoding ISO-8859-1//TRANSLIT writes a likeness of it"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--to", "csv", "-o", out("out.csv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(r.err.starts_with("fcsview: " + sheet_ + ": " + c.message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(out("out.csv"))) << "nothing half written";
  }
}

// A likeness is iconv's, which takes it from the user's locale: the C
// locale has none, a UTF-8 one spells characters out as iconv(1) does.
TEST_F(FcsviewDialects, TranslitWritesTheLikenessesOfTheUsersLocale) {
  if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))
    freelocale(utf8);
  else
    GTEST_SKIP() << "no C.UTF-8 locale here";
  const auto translit = [&](const std::string& locale) {
    return run_program({"/usr/bin/env", "LC_ALL=" + locale, FCSVIEW, "--to", "csv", "--encoding",
                        "ASCII//TRANSLIT", "--rows", "2", "--columns", "2", sheet_})
        .out;
  };
  EXPECT_EQ(translit("C.UTF-8"), ",Day\nr2,Cafe GBP\n");
  EXPECT_EQ(translit("C"), ",Day\nr2,Caf? ?\n");
}

// Names of encodings are matched in the capitals of the C locale, whatever
// the user's: a Turkish one has a dotted capital I, which would hide the
// IGNORE of "ascii//ignore".
TEST_F(FcsviewDialects, EncodingNamesMeanTheSameInEveryLocale) {
  const std::string locales = (dir_.path() / "locales").string();
  fs::create_directories(locales);
  const RunResult made = run_program(
      {"/usr/bin/localedef", "-i", "tr_TR", "-f", "ISO-8859-9", locales + "/tr_TR.ISO-8859-9"});
  if (made.status != 0) GTEST_SKIP() << "cannot build a Turkish locale here: " << made.err;
  const RunResult r =
      run_program({"/usr/bin/env", "LOCPATH=" + locales, "LC_ALL=tr_TR.ISO-8859-9", FCSVIEW, "--to",
                   "csv", "--encoding", "ascii//ignore", "--rows", "2", sheet_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ",Text,Day,At\nr2,\"say \"\"hi\"\"\",Caf ,\n");
}

TEST_F(FcsviewDialects, OptionsThatCannotApplyAreUsageErrors) {
  std::string tooLong;  // some 7 kB of text a date, which would be written as nothing
  for (int i = 0; i < 300; ++i) tooLong += "%c";
  const std::vector<std::string> cases[] = {
      {"--to", "csv", "--date-format", tooLong},
      {"--to", "csv", "--time-format", tooLong},
      {"--to", "csv", "--delimiter", ";;"},
      {"--to", "csv", "--delimiter", "\""},
      {"--to", "csv", "--delimiter", "\n"},
      {"--to", "csv", "--delimiter", "0"},
      {"--to", "tsv", "--delimiter", "."},
      {"--to", "csv", "--delimiter", "\xA7", "--encoding", "ISO-8859-1"},
      {"--to", "csv", "--quote", "sometimes"},
      {"--to", "csv", "--encoding", "NO-SUCH-ENCODING"},
      {"--to", "csv", "--bom", "--encoding", "ISO-8859-1"},
      {"--to", "csv", "--dates", "serial", "--date-format", "%d"},
      {"--to", "csv", "--dates", "julian"},
      {"--to", "csv", "--rows", "0", "--no-header"},
      {"--to", "csv", "--columns", "0", "--no-index"},
      {"--to", "json", "--delimiter", ";"},
      {"--to", "tsv", "--quote", "all"},
      {"--to", "xlsx", "-o", "x.xlsx", "--date-format", "%d"},
      {"--to", "json", "--dates", "serial"},
      {"--to", "csv", "--sparse"},
      {"--to", "html", "--ndjson"},
  };
  for (const auto& args : cases) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(FcsviewDialects, RangesKeepTheLabelRowAndColumnUnlessAsked) {
  const std::string body1 = "r1,\"a,b\",1995-01-03,14:15:00\n";
  const struct {
    std::vector<std::string> args;
    std::string csv;
  } cases[] = {
      {{"--rows", "3"}, ",Text,Day,At\nr3," + kCrLf + ",2.5,-7\n"},
      {{"--rows", "3", "--no-header"}, "r3," + kCrLf + ",2.5,-7\n"},
      {{"--columns", "3"}, ",At\nr1,14:15:00\nr2,\nr3,-7\n"},
      {{"--columns", "2-3", "--rows", "3-"}, ",Day,At\nr3,2.5,-7\n"},
      {{"--columns", "1-2", "--rows", "1"}, ",Text,Day\nr1,\"a,b\",1995-01-03\n"},
      {{"--columns", "2", "--rows", "1", "--no-index"}, "Day\n1995-01-03\n"},
      {{"--no-header", "--no-index", "--rows", "1"}, "\"a,b\",1995-01-03,14:15:00\n"},
      {{"--no-header"}, body1 + "r2,\"say \"\"hi\"\"\"," + kCafe + ",\nr3," + kCrLf + ",2.5,-7\n"},
      // Rows past the last one with content: the label row alone.
      {{"--rows", "5-9"}, ",Text,Day,At\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--to", "csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.csv) << ::testing::PrintToString(c.args);
  }

  // Columns that hold nothing, or lie past the last: the row labels alone.
  const std::string kinds = dir_.write("kinds.SS", kinds_sheet().bytes);
  for (const char* columns : {"8-9", "25-30"})
    EXPECT_EQ(run_fcsview({"--to", "csv", "--columns", columns, "--rows", "1-2", kinds}).out,
              "\nFirst\nSecond row\n")
        << columns;

  // The workbook puts the kept row and column beside the range.
  const RunResult x = run({"--rows", "3", "--columns", "3", "-o", out("part.xlsx")});
  ASSERT_EQ(x.status, 0) << x.err;
  const RunResult dump = run_program({PYTHON, XLSX_DUMP, out("part.xlsx")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json cells = nlohmann::json::parse(dump.out)["cells"];
  EXPECT_EQ(cells.size(), 3u) << cells;
  EXPECT_EQ(cells["B1"]["value"], "At");
  EXPECT_EQ(cells["A2"]["value"], "r3");
  EXPECT_EQ(cells["B2"]["value"], -7);
}

// Checks a JSON output against the installed schema with Debian's
// jsonschema; "" when it fits, else the first error.
std::string schema_errors(const TempDir& dir, const std::string& json, bool ndjson = false) {
  const std::string path =
      dir.write(ndjson ? "check.ndjson" : "check.json", {json.begin(), json.end()});
  std::vector<std::string> args{PYTHON, SCHEMA_CHECK, SCHEMA_FILE, path};
  if (ndjson) args.push_back("--ndjson");
  const RunResult r = run_program(args);
  return r.status == 0 ? "" : r.out + r.err;
}

TEST_F(FcsviewDialects, JsonFitsItsSchemaInEveryShape) {
  const std::string kinds = dir_.write("kinds.SS", kinds_sheet().bytes);
  for (const std::string& sheet : {sheet_, kinds, std::string(EXAMPLES_DIR) + "/budget.SS"}) {
    for (const std::vector<std::string>& shape :
         {std::vector<std::string>{}, {"--sparse"}, {"--rows", "2-3", "--columns", "2"}}) {
      std::vector<std::string> args{"--to", "json"};
      args.insert(args.end(), shape.begin(), shape.end());
      args.push_back(sheet);
      const RunResult r = run_fcsview(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(schema_errors(dir_, r.out), "") << sheet << ::testing::PrintToString(shape);
      args.insert(args.begin(), "--ndjson");
      const RunResult lines = run_fcsview(args);
      ASSERT_EQ(lines.status, 0) << lines.err;
      EXPECT_EQ(schema_errors(dir_, lines.out, true), "")
          << sheet << ::testing::PrintToString(shape);
    }
  }

  // The schema is no formality: a cell without its display fields, a
  // column without its label and an unknown type are refused.
  nlohmann::json doc = nlohmann::json::parse(run({"--to", "json"}).out);
  nlohmann::json noClass = doc, noLabel = doc, unknown = doc;
  noClass["rows"][3]["cells"][2].erase("class");
  noLabel["columns"][1].erase("label");
  unknown["rows"][1]["cells"][1]["type"] = "formula";
  for (const nlohmann::json& bad : {noClass, noLabel, unknown})
    EXPECT_NE(schema_errors(dir_, bad.dump()), "");
}

TEST_F(FcsviewDialects, JsonSparseAndNdjsonCarryTheSameCells) {
  const nlohmann::json full = nlohmann::json::parse(run({"--to", "json"}).out);
  EXPECT_EQ(full["columns"][1]["label"], "Text");
  EXPECT_EQ(full["columns"][0]["label"], nullptr);

  const nlohmann::json sparse = nlohmann::json::parse(run({"--to", "json", "--sparse"}).out);
  EXPECT_EQ(sparse["columns"], full["columns"]);
  ASSERT_EQ(sparse["rows"].size(), full["rows"].size());
  for (size_t i = 0; i < full["rows"].size(); ++i) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& c : full["rows"][i]["cells"])
      if (c["type"] != "empty") kept.push_back(c);
    EXPECT_EQ(sparse["rows"][i]["cells"], kept) << i;
  }
  EXPECT_EQ(sparse["rows"][0]["cells"][0]["col"], 1) << "the empty corner is left out";

  const RunResult nd = run({"--to", "json", "--ndjson"});
  ASSERT_EQ(nd.status, 0) << nd.err;
  std::vector<nlohmann::json> lines;
  for (size_t at = 0, end; (end = nd.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(nlohmann::json::parse(nd.out.substr(at, end - at)));
  EXPECT_EQ(nlohmann::json(lines), full["rows"]) << "one row a line, nothing else";

  // Sparse and line by line: a row with nothing in it is left out.
  const std::string gap =
      dir_.write("gap.SS", fcsfixture::Sheet().number(1, 1, 1).number(3, 1, 3).build().bytes);
  EXPECT_EQ(
      run_fcsview({"--to", "json", "--ndjson", "--sparse", "--no-header", "--no-index", gap}).out,
      "{\"row\":1,\"cells\":[{\"col\":1,\"type\":\"number\",\"value\":1.0,\"text\":\"1\","
      "\"class\":4,\"flags\":0,\"param\":0}]}\n"
      "{\"row\":3,\"cells\":[{\"col\":1,\"type\":\"number\",\"value\":3.0,\"text\":\"3\","
      "\"class\":4,\"flags\":0,\"param\":0}]}\n");
}

}  // namespace
}  // namespace fcsview::testing
