// fcsview end to end, one sheet at a time: every output format read back,
// ranges, trimming, the cell limit, standard input, character sets and the
// command line's errors.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;
using Grid = std::vector<std::vector<std::string>>;

// What the kinds sheet shows in CSV, TSV and HTML.
const Grid kKindsGrid = {
    {"", "Amount", "When", "Time", "Note", "Odd", ""},
    {"First", "1234.5", "1995-01-03", "12:00:00", "say \"hi\", then", "+inf", ""},
    {"Second row", "0.30000000000000004", "1900-01-01", "18:00:00", "Caf\u00E9", "-inf", "1e+20"},
    {"Third", "-7", "1900-03-01", "", long_text(), "NaN", "42"},
};

// GoogleTest builds a new fixture object for each test, so each starts with its own kinds.fcs in
// its own TempDir, and a file made through out() in one test cannot satisfy a check in another.
// The tests run the program as a command and judge its exit status, its two output streams and the
// files it leaves.
class FcsviewFormats : public ::testing::Test {
 protected:
  // Runs before the test body, so sheet_ already holds the path of the written sheet when a test
  // puts it on a command line.
  void SetUp() override { sheet_ = dir_.write("kinds.fcs", kinds_sheet().bytes); }
  // Builds a path and creates nothing. Tests rely on that: huge.csv must still be absent after a
  // stopped run, and the directories given to -d do not exist when the run starts.
  std::string out(const std::string& name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
  std::string sheet_;
};

// The dashes give the column widths: 8, 6, 10, 8 and three of 6. "Second row" has ten characters
// for eight places, so seven and an ellipsis are shown; 0.30000000000000004 does not fit in six
// and becomes hashes, since a cut number would read as another value. Texts stand left, numbers
// and non-finite values right. The header line ends after "Odd", without padding, because the last
// column has no label.
TEST_F(FcsviewFormats, TableShowsLabelsAsHeaderAndColumnsAsWideAsTheFileSays) {
  const RunResult r = run_fcsview({sheet_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "         Amount When       Time     Note   Odd\n"
            "-------- ------ ---------- -------- ------ ------ ------\n"
            "First    1234.5 1995-01-03 12:00:00 say \"\u2026   +inf\n"
            "Second \u2026 ###### 1900-01-01 18:00:00 Caf\u00E9     -inf  1e+20\n"
            "Third        -7 1900-03-01          01234\u2026    NaN     42\n");
}

TEST_F(FcsviewFormats, CsvAndTsvHoldEveryCellAsShown) {
  const RunResult csv = run_fcsview({"--to", "csv", sheet_});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // Looks at the raw text, because parsing it back would hide how the quotes were written.
  EXPECT_NE(csv.out.find("\"say \"\"hi\"\", then\""), std::string::npos)
      << "quoted, quotes doubled";
  EXPECT_EQ(csv.out.find('\r'), std::string::npos);
  EXPECT_EQ(parse_delimited(csv.out, ',', true), kKindsGrid);

  const RunResult crlf = run_fcsview({"--to", "csv", "--crlf", sheet_});
  ASSERT_EQ(crlf.status, 0) << crlf.err;
  // The substring runs up to and including the first line feed, so the carriage return must stand
  // directly before it. The leading comma is the empty corner, the trailing one the last column,
  // which has values but no label.
  EXPECT_EQ(crlf.out.substr(0, crlf.out.find('\n') + 1), ",Amount,When,Time,Note,Odd,\r\n");
  EXPECT_EQ(parse_delimited(crlf.out, ',', true), kKindsGrid);

  // Without --to the format follows from the extension .tsv. With a file named, standard output
  // has to stay empty.
  const RunResult tsv = run_fcsview({"-o", out("kinds.tsv"), sheet_});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out, "");
  EXPECT_EQ(parse_delimited(read_file(out("kinds.tsv")), '\t', false), kKindsGrid);
}

TEST_F(FcsviewFormats, JsonTypesEveryCell) {
  const RunResult r = run_fcsview({"--to", "json", sheet_});
  // Must end the test on failure: the parse in the next step throws on text that is not JSON, and
  // the program's own message would be lost.
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);

  EXPECT_EQ(j["format"], "First Choice (Spreadsheet)");
  // Day values count from this base. 2415020 + 34701 = 2449721, the Julian day number of
  // 1995-01-03, which is the date expected for the value 34701 below.
  EXPECT_EQ(j["dateBase"], 2415020);
  // The filter offers columns 0 to 20, as the trace test shows. C6 is the last one kept: it has no
  // label, but rows 2 and 3 hold numbers in it.
  ASSERT_EQ(j["columns"].size(), 7u) << "trailing empty columns are left out";
  EXPECT_EQ(j["columns"][2],
            (nlohmann::json{{"number", 2}, {"name", "C2"}, {"label", "When"}, {"width", 10}}));
  // The key has to be present with a JSON null. j is const, and operator[] on a const object may
  // not be asked for a key that is missing.
  EXPECT_EQ(j["columns"][0]["label"], nullptr) << "the corner holds no label";
  ASSERT_EQ(j["rows"].size(), 4u) << "trailing empty rows are left out";

  // Fetches a cell by its position in the arrays and checks that the recorded row and column
  // numbers agree with it, which holds as long as empty rows and cells inside the sheet are
  // written too. "col" is erased from a copy, so the expected objects below list just what belongs
  // to the cell.
  const auto cell = [&](int row, int col) {
    const nlohmann::json& r = j["rows"][row];
    EXPECT_EQ(r["row"], row);
    const nlohmann::json& c = r["cells"][col];
    EXPECT_EQ(c["col"], col);
    nlohmann::json rest = c;
    rest.erase("col");
    return rest;
  };
  using nlohmann::json;
  // Whole objects are compared, so a member too many fails as well as one missing: an empty cell
  // has a type and nothing else.
  EXPECT_EQ(cell(0, 0), (json{{"type", "empty"}}));
  EXPECT_EQ(cell(0, 1), (json{{"type", "text"}, {"text", "Amount"}, {"label", true}}));
  EXPECT_EQ(cell(2, 0), (json{{"type", "text"}, {"text", "Second row"}, {"label", true}}));
  EXPECT_EQ(cell(2, 4), (json{{"type", "text"}, {"text", "Caf\u00E9"}, {"label", false}}));
  EXPECT_EQ(cell(3, 4)["text"], long_text());
  EXPECT_EQ(cell(1, 1), (json{{"type", "number"},
                              {"value", 1234.5},
                              {"text", "1234.5"},
                              {"class", 2},
                              {"flags", 8},
                              {"param", 2}}));
  // Exact equality is meant. 0.1 + 0.2 is the double next to 0.3 that needs 17 significant digits;
  // written with 16 it would read back as 0.3, a different number.
  EXPECT_EQ(cell(2, 1)["value"].get<double>(), 0.1 + 0.2) << "the value reads back exactly";
  EXPECT_EQ(cell(2, 1)["text"], "0.30000000000000004");
  EXPECT_EQ(cell(2, 1)["class"], 1);
  EXPECT_EQ(cell(3, 1)["class"], 4);
  EXPECT_EQ(cell(1, 2), (json{{"type", "date"},
                              {"value", 34701.0},
                              {"date", "1995-01-03"},
                              {"class", 6},
                              {"flags", 0x20C100},
                              {"param", 1672}}));
  // A time is a fraction of a day: 0.75 * 24 hours is 18:00:00.
  EXPECT_EQ(cell(2, 3), (json{{"type", "time"},
                              {"value", 0.75},
                              {"time", "18:00:00"},
                              {"class", 7},
                              {"flags", 0x40000},
                              {"param", 4096}}));
  // JSON has no number for infinities or NaN, so these cells get a type of their own and name the
  // value in a string.
  EXPECT_EQ(cell(1, 5), (json{{"type", "not_finite"}, {"which", "+inf"}}));
  EXPECT_EQ(cell(2, 5), (json{{"type", "not_finite"}, {"which", "-inf"}}));
  EXPECT_EQ(cell(3, 5), (json{{"type", "not_finite"}, {"which", "NaN"}}));
  // Empty here, yet written: the column is kept for the numbers further down, so each row needs
  // its place in it.
  EXPECT_EQ(cell(1, 6), (json{{"type", "empty"}}));
  EXPECT_EQ(cell(3, 3), (json{{"type", "empty"}}));
}

TEST_F(FcsviewFormats, XlsxHoldsNumbersDatesTimesAndLabels) {
  const RunResult r = run_fcsview({"-o", out("kinds.xlsx"), sheet_});
  ASSERT_EQ(r.status, 0) << r.err;
  // A separate script reads the workbook and prints it as JSON, so the checks rest on what a
  // reader finds in the file and not on what fcsview meant to write.
  const RunResult dump = run_program({PYTHON, XLSX_DUMP, out("kinds.xlsx")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json x = nlohmann::json::parse(dump.out);

  // Workbook rows and columns count from 1 and the sheet's from 0, so row 2, column 1 of the sheet
  // is B3 here, and the last kept cell, row 3, column 6, is G4.
  EXPECT_EQ(x["max_row"], 4);
  EXPECT_EQ(x["max_column"], 7);
  // value() gives a null for an address the dump does not list, so a comparison with json() means
  // that the cell is absent or null. operator[] would not do for an absent key of a const object.
  const auto cell = [&](const char* at) { return x["cells"].value(at, nlohmann::json()); };
  using nlohmann::json;
  EXPECT_EQ(cell("A1"), json()) << "the corner is empty";
  EXPECT_EQ(cell("B1"),
            (json{{"value", "Amount"}, {"type", "str"}, {"format", "General"}, {"bold", true}}));
  EXPECT_EQ(
      cell("A3"),
      (json{{"value", "Second row"}, {"type", "str"}, {"format", "General"}, {"bold", true}}));
  EXPECT_EQ(cell("B2"),
            (json{{"value", 1234.5}, {"type", "float"}, {"format", "General"}, {"bold", false}}));
  // The workbook library writes 16 significant digits: 0.30000000000000004
  // comes back as 0.3.
  EXPECT_NEAR(cell("B3")["value"].get<double>(), 0.1 + 0.2, 1e-16);
  // A date is a real workbook date: the reader returns a datetime at midnight, and the number
  // format is what keeps the time of day from showing.
  EXPECT_EQ(cell("C2"), (json{{"value", "1995-01-03T00:00:00"},
                              {"type", "datetime"},
                              {"format", "yyyy-mm-dd"},
                              {"bold", false}}));
  EXPECT_EQ(cell("C3")["value"], "1900-01-01T00:00:00");
  // Counted from the file's base, 1900-03-01 is day 60, but workbook serials give 60 to a 29
  // February 1900 that never was. From this day on the serial has to be one higher, 61 here, while
  // C3, in January, needs no shift.
  EXPECT_EQ(cell("C4")["value"], "1900-03-01T00:00:00") << "the serial skips 29 February 1900";
  EXPECT_EQ(cell("D2")["value"], "12:00:00");
  EXPECT_EQ(cell("D2")["format"], "hh:mm:ss");
  EXPECT_EQ(cell("D4"), json());
  EXPECT_EQ(cell("E2")["value"], "say \"hi\", then");
  EXPECT_EQ(cell("E3")["value"], "Caf\u00E9");
  EXPECT_EQ(cell("E3")["bold"], false);
  EXPECT_EQ(cell("E4")["value"], long_text());
  // A workbook number cannot be infinite or NaN, so these are written as the strings that the text
  // formats show.
  EXPECT_EQ(cell("F2")["value"], "+inf");
  EXPECT_EQ(cell("F3")["value"], "-inf");
  EXPECT_EQ(cell("F4")["value"], "NaN");
  EXPECT_EQ(cell("G3")["value"], 1e20);
  EXPECT_EQ(cell("G4")["value"], 42);

  // Column widths as the file gives them (the workbook adds a little padding).
  const std::pair<const char*, double> widths[] = {{"A", 8}, {"B", 6}, {"C", 10}, {"D", 8}};
  // The padding must stay below one character: column C may read back as 10 up to just under 11.
  for (const auto& [col, width] : widths) {
    const double w = x["widths"][col];
    EXPECT_GE(w, width) << col;
    EXPECT_LT(w, width + 1) << col;
  }

  // The same workbook to standard output when it is not a terminal.
  const RunResult piped = run_fcsview({"--to", "xlsx", sheet_});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The iterator pair turns the captured output into bytes by its full length, so zero bytes in
  // the workbook do not cut it short.
  const std::string pipedPath = dir_.write("piped.xlsx", {piped.out.begin(), piped.out.end()});
  const RunResult pipedDump = run_program({PYTHON, XLSX_DUMP, pipedPath});
  ASSERT_EQ(pipedDump.status, 0) << pipedDump.err;
  // The two dumps are compared, not the two files, so the contents have to agree but the bytes of
  // the archives need not.
  EXPECT_EQ(nlohmann::json::parse(pipedDump.out), x);
}

// Text forms cut a time to the second and never reach the next midnight;
// the workbook keeps the value itself.
TEST_F(FcsviewFormats, ATimeJustBeforeMidnightStaysOnItsDay) {
  // 0.999999 of a day is 86399.9136 seconds. Cut to whole seconds that is 23:59:59; rounded it
  // would be 86400, the next midnight. The last argument, 0x80, makes the number a time, as 0x08
  // makes one a date in the narrow sheet further down.
  const std::string sheet = dir_.write(
      "late.fcs", fcsfixture::Sheet().version(7).number(1, 1, 0.999999, 0, 0, 0x80).build().bytes);
  for (const char* format : {"csv", "json", "html", "table"}) {
    const RunResult r = run_fcsview({"--to", format, sheet});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("23:59:59"), std::string::npos) << format << "\n" << r.out;
    // Rounding up would show as 00:00:00, with the day lost, so that text may not appear at all.
    EXPECT_EQ(r.out.find("00:00:00"), std::string::npos) << format;
  }
  ASSERT_EQ(run_fcsview({"-o", out("late.xlsx"), sheet}).status, 0);
  const RunResult dump = run_program({PYTHON, XLSX_DUMP, out("late.xlsx")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(nlohmann::json::parse(dump.out)["cells"]["B2"]["value"], "23:59:59.914000")
      << "86399.9136 seconds, as the workbook reader gives them (to the millisecond)";
}

TEST_F(FcsviewFormats, HtmlIsOnePageWithTheTable) {
  const RunResult r = run_fcsview({"--to", "html", sheet_});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match at the very start and nowhere else, so this tests for a prefix
  // without searching the page.
  EXPECT_EQ(r.out.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(r.out.find("<col style=\"width:calc(10ch + 9px)\">"), std::string::npos)
      << "width 10 and the padding";
  EXPECT_NE(r.out.find("<th scope=\"col\">Amount</th>"), std::string::npos);
  EXPECT_NE(r.out.find("<th scope=\"row\">First</th>"), std::string::npos);
  EXPECT_NE(r.out.find("<td title=\"say &quot;hi&quot;, then\">say &quot;hi&quot;, then</td>"),
            std::string::npos)
      << "escaped, and whole in the title of a text that its column cuts";
  EXPECT_NE(r.out.find("<td>Caf\u00E9</td>"), std::string::npos);
  // Ten characters fit exactly in a column of width 10, so there is no title. The time element
  // needs no datetime attribute either, because its text is the date itself; once hashes replace
  // the text, the attribute has to carry it.
  EXPECT_NE(r.out.find("<td class=\"num\"><time>1995-01-03</time></td>"), std::string::npos);
  EXPECT_EQ(r.out.find("<script"), std::string::npos);

  // The page's title names the file as messages do: a control byte, which
  // no HTML text may hold, as \xNN; markup escaped.
  const std::string odd = dir_.write("a<b>\x01\\c.fcs", kinds_sheet().bytes);
  const RunResult named = run_fcsview({"--to", "html", odd});
  ASSERT_EQ(named.status, 0) << named.err;
  // The backslash of the name is doubled, so that it cannot be taken for the start of an escape
  // such as \x01. The directory part is expected as it stands, which holds while the path of the
  // temporary directory has nothing to escape.
  EXPECT_NE(
      named.out.find("<title>" + (dir_.path() / "a&lt;b&gt;\\x01\\\\c.fcs").string() + "</title>"),
      std::string::npos)
      << named.out.substr(0, 200);
}

// In a column six characters wide: a number, date or time that does not
// fit shows as '#'s with the value in its title, never as a prefix.
TEST_F(FcsviewFormats, HtmlShowsAValueTooWideForItsColumnAsHashes) {
  // The rows stand on both sides of the limit of six: 123456 fills the column exactly and is
  // shown, while the date has ten characters, the time eight and 1.234567e+17 twelve. The text is
  // too long as well, but a text stays readable when cut, so it gets a title and no hashes.
  const std::string sheet = dir_.write("narrow.fcs", fcsfixture::Sheet()
                                                         .version(7)
                                                         .width(1, 6)
                                                         .number(1, 1, 1.234567e17)
                                                         .number(2, 1, 123456)
                                                         .number(3, 1, 34701, 0, 0, 0x08)
                                                         .number(4, 1, 0.5, 0, 0, 0x80)
                                                         .text(5, 1, "a long text")
                                                         .build()
                                                         .bytes);
  const RunResult r = run_fcsview({"--to", "html", sheet});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* cell : {
           "<td class=\"num\" title=\"1.234567e+17\">######</td>",
           "<td class=\"num\">123456</td>",
           "<td class=\"num\" title=\"1995-01-03\"><time "
           "datetime=\"1995-01-03\">######</time></td>",
           "<td class=\"num\" title=\"12:00:00\"><time datetime=\"12:00:00\">######</time></td>",
           "<td title=\"a long text\">a long text</td>",
       })
    EXPECT_NE(r.out.find(cell), std::string::npos) << cell << "\n" << r.out;
  // The seven added are the length of title=" before the value. The first "1.2345" of the page
  // must therefore be the start of that title.
  EXPECT_EQ(r.out.find("1.2345"), r.out.find("title=\"1.234567e+17\"") + 7) << "only in the title";
}

TEST_F(FcsviewFormats, TraceRecordsEveryHostCall) {
  const RunResult r = run_fcsview({"--to", "trace", sheet_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("SOSectionKind 1\n", 0), 0u);
  EXPECT_NE(r.out.find("SODateBase 2415020 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("SOColumnInfo width=10 name=\"C2\"\n"), std::string::npos);
  // The trace shows the host's answer to the filter, given before trimming can know which columns
  // have content, hence 0..20 where the JSON has seven columns.
  EXPECT_NE(r.out.find("SOQuery 1 -> 0..20\n"), std::string::npos) << "every column, not trimmed";
  // mark=2 stands on a label and mark=0 on a text in the body, as the next check shows.
  EXPECT_NE(r.out.find("SOTextCell mark=2 len=6 more=0 \"Amount\"\n"), std::string::npos);
  // The text is shown as the filter passed it, before conversion: \x82 is the single byte for the
  // accented letter, so len is 4, where UTF-8 would need 5.
  EXPECT_NE(r.out.find("SOTextCell mark=0 len=4 more=0 \"Caf\\x82\"\n"), std::string::npos);
  // The first piece took 128 of the 150 characters, which leaves 22 for this call; more=0 says
  // that no further piece follows.
  EXPECT_NE(r.out.find("SOMoreText len=22 more=0"), std::string::npos)
      << "150 characters in two pieces";
  EXPECT_TRUE(r.out.ends_with("SOBreak 2 -> 1\n"));
}

TEST_F(FcsviewFormats, TraceQuotesOnlyWhatIsNotPrintableAscii) {
  fcsfixture::Sheet s;
  // Space and ~ are the first and last printable ASCII characters, 0x1F and 0x7F the bytes just
  // outside them. The quote and the backslash are printable but need a backslash, as they would
  // end or distort the quoted text. len=7 counts the bytes before any of this.
  s.text(1, 1, " ~}\x7F\x1F\"\\");
  const std::string sheet = dir_.write("edges.fcs", s.build().bytes);
  const RunResult r = run_fcsview({"--to", "trace", sheet});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SOTextCell mark=0 len=7 more=0 \" ~}\\x7f\\x1f\\\"\\\\\"\n"),
            std::string::npos)
      << r.out;
}

TEST_F(FcsviewFormats, RangesAskTheFilterForColumnsAndStopAfterTheLastRow) {
  // Column and row numbers are those of the sheet, with labels in column 0 and row 0, so 2-3 by
  // 1-2 is When and Time of the first two data rows.
  const RunResult csv = run_fcsview(
      {"--to", "csv", "--columns", "2-3", "--rows", "1-2", "--no-header", "--no-index", sheet_});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "1995-01-03,12:00:00\n1900-01-01,18:00:00\n");

  // Column 0 may be asked for by number, and then the row labels are the selected column and
  // appear once. The open range 2- ends with the last row that has content.
  const RunResult labels =
      run_fcsview({"--to", "csv", "--columns", "0", "--rows", "2-", "--no-header", sheet_});
  ASSERT_EQ(labels.status, 0) << labels.err;
  EXPECT_EQ(labels.out, "Second row\nThird\n");

  const RunResult trace =
      run_fcsview({"--to", "trace", "--columns", "2-3", "--rows", "0-1", sheet_});
  ASSERT_EQ(trace.status, 0) << trace.err;
  EXPECT_NE(trace.out.find("SOQuery 1 -> 2..3\n"), std::string::npos);
  // A run over the whole sheet ends with SOBreak 2. Here the host has the rows it wants after row
  // 1 and ends the walk itself, so the filter never comes to that call.
  EXPECT_EQ(trace.out.find("SOBreak 2"), std::string::npos) << "the host stops before the end";
  EXPECT_TRUE(trace.out.ends_with("SOBreak 4 -> 1\n"));
  size_t cells = 0;
  // The leading line feed ties the match to the start of a line, and at + 1 moves past the last
  // hit so that the loop ends.
  for (size_t at = 0; (at = trace.out.find("\nSOBreak 4", at + 1)) != std::string::npos;) ++cells;
  EXPECT_EQ(cells, 4u) << "two rows of two columns";
}

TEST_F(FcsviewFormats, HugeDeclaredExtentsAreTrimmedOrStoppedAtTheCellLimit) {
  const std::string wide = dir_.write(
      "declared.fcs",
      fcsfixture::Sheet().extent(3000, 300).columnLabel(2, {"Only"}).number(1, 2, 5).build().bytes);
  // Extents name the last row and column, so 3001 * 301 = 903301 cells are declared, which the
  // default limit has to let through. The output shrinks to the last row and column with content.
  const RunResult trimmed = run_fcsview({"--to", "csv", wide});
  ASSERT_EQ(trimmed.status, 0) << trimmed.err;
  EXPECT_EQ(trimmed.out, ",,Only\n,,5\n");

  const std::string huge = dir_.write(
      "huge.fcs", fcsfixture::Sheet().extent(32767, 32767).number(1, 1, 5).build().bytes);
  // Columns above C767 cannot hold cells: the checker calls the header's
  // extent damage and the rescue makes it true. As the filter reads it:
  const RunResult stopped =
      run_fcsview({"--no-rescue", "--max-cells", "100000", "-o", out("huge.csv"), huge});
  // 32768 rows of 32768 columns are 2^30 cells, far above the 100000 allowed. Status 1 marks a
  // sheet that failed, as opposed to 2 for a wrong command line.
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "");
  EXPECT_NE(stopped.err.find(huge + ": stopped at the cell limit of 100000 cells"),
            std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find("--max-cells"), std::string::npos);
  EXPECT_EQ(std::count(stopped.err.begin(), stopped.err.end(), '\n'), 1);
  // A stopped run may not leave a partial file that could pass for a complete one.
  EXPECT_FALSE(fs::exists(out("huge.csv")));
}

// Rows without content between rows with content are written; those behind
// the last are not, also when they hold texts of no characters (a text of
// NUL bytes, a row label of one). Such a text inside the sheet is written as
// a text, in its place.
TEST_F(FcsviewFormats, EmptyRowsAreWrittenOnlyBeforeALaterRowWithContent) {
  // Built by count, because the literal "\0" would convert to an empty string and no NUL byte
  // would reach the sheet.
  const std::string nul(1, '\0');
  // Rows 0 to 7 and columns 0 to 5 are declared. The last content is the 4 in row 4, column 3; the
  // text in row 5 has no characters and does not extend the sheet.
  const std::string sheet = dir_.write("gaps.fcs", fcsfixture::Sheet()
                                                       .extent(7, 5)
                                                       .columnLabel(1, {"A"})
                                                       .columnLabel(2, {"B"})
                                                       .number(1, 1, 1)
                                                       .rowLabel(3, {nul})
                                                       .text(3, 2, nul)
                                                       .number(4, 3, 4)
                                                       .text(5, 1, nul)
                                                       .build()
                                                       .bytes);
  struct Case {
    std::vector<std::string> args;
    std::string csv;
  };
  // The trimming looks at the selected part alone. With --rows 2-3 no row has content, so just the
  // header is left, and column 3 goes too, since its 4 lies in row 4. With --columns 1-2 the 4 is
  // outside again, so the rows end after row 1. A range may reach past the sheet: 2-9 stops at its
  // last column. A limit of 48 equals the 8 * 6 cells walked and still passes.
  const Case cases[] = {
      {{}, ",A,B,\n,1,,\n,,,\n,,,\n,,,4\n"},
      {{"--rows", "2-7"}, ",A,B,\n,,,\n,,,\n,,,4\n"},
      {{"--rows", "2-7", "--no-header"}, ",,,\n,,,\n,,,4\n"},
      {{"--rows", "2-3"}, ",A,B\n"},
      {{"--rows", "5-7", "--no-header"}, ""},
      {{"--columns", "2-9"}, ",B,\n,,\n,,\n,,\n,,4\n"},
      {{"--columns", "2-9", "--no-index"}, "B,\n,\n,\n,\n,4\n"},
      {{"--columns", "1-2", "--rows", "1-"}, ",A,B\n,1,\n"},
      {{"--max-cells", "48"}, ",A,B,\n,1,,\n,,,\n,,,\n,,,4\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--to", "csv", sheet});
    const RunResult r = run_fcsview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.csv) << ::testing::PrintToString(c.args);
  }

  const RunResult json = run_fcsview({"--to", "json", sheet});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json rows = nlohmann::json::parse(json.out)["rows"];
  ASSERT_EQ(rows.size(), 5u);
  // CSV shows the same nothing for both, but JSON keeps them apart: row 2 has no label cell, while
  // row 3 has a label whose text is empty.
  EXPECT_EQ(rows[2]["cells"][0]["type"], "empty");
  EXPECT_EQ(rows[3]["cells"][0],
            nlohmann::json::parse(R"({"col":0,"type":"text","text":"","label":true})"));
  EXPECT_EQ(rows[3]["cells"][2],
            nlohmann::json::parse(R"({"col":2,"type":"text","text":"","label":false})"));

  // Eight rows of six columns walked: one cell fewer stops in the last row,
  // before anything is written.
  const RunResult stopped = run_fcsview({"--max-cells", "47", "--to", "csv", sheet});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "");
  EXPECT_NE(
      stopped.err.find("stopped at the cell limit of 47 cells, at row 7 of a sheet of 6 columns"),
      std::string::npos)
      << stopped.err;
}

TEST_F(FcsviewFormats, ReadsStandardInput) {
  const RunResult fromFile = run_fcsview({"--to", "json", sheet_});
  const RunResult fromStdin = run_fcsview({"--to", "json", "-"}, with_stdin(sheet_));
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  nlohmann::json a = nlohmann::json::parse(fromFile.out), b = nlohmann::json::parse(fromStdin.out);
  // The source is the one member that may differ, as standard input has no file name. It is
  // checked by itself and then erased, so that everything else can be compared at once.
  EXPECT_EQ(b["source"], "(standard input)");
  a.erase("source");
  b.erase("source");
  EXPECT_EQ(a, b);
}

// -o /dev/stdout writes standard output, as -o - does: the table by
// default, and no new file made in place of what standard output is.
TEST_F(FcsviewFormats, TheNamesOfStandardOutputAreStandardOutput) {
  // The run with a plain dash gives the expected text. The other names must be recognised as the
  // same stream, or the format would be sought in their extension, and they have none.
  const RunResult dash = run_fcsview({"-o", "-", sheet_});
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    const RunResult r = run_fcsview({"-o", name, sheet_});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, dash.out) << name;
  }
}

TEST_F(FcsviewFormats, CharsetOptionSelectsTheSingleByteSet) {
  const std::string sheet =
      dir_.write("accents.fcs", fcsfixture::Sheet().text(1, 1, "\xE9t\xE9").build().bytes);
  // Narrows the output to the one cell at row 1, column 1, so that the expected strings show the
  // conversion and nothing else.
  const std::vector<std::string> cell{"--to",      "csv", "--rows",      "1",
                                      "--columns", "1",   "--no-header", "--no-index"};
  // Puts the shared options first, then those of the case, then the sheet.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), cell.begin(), cell.end());
    more.push_back(sheet);
    return more;
  };
  // The byte 0xE9 is a capital theta in the default set and an accented e in ISO-8859-1, so the
  // two runs cannot give the same text by accident.
  EXPECT_EQ(run_fcsview(with({})).out, "\u0398t\u0398\n");
  EXPECT_EQ(run_fcsview(with({"--charset", "ISO-8859-1"})).out, "\u00E9t\u00E9\n");
  EXPECT_EQ(run_fcsview({"--charset", "no-such-set", sheet}).status, 2);
  // UTF-16 is a known set, but one character takes more than one byte, so it is refused with a
  // message of its own.
  const RunResult wide = run_fcsview({"--charset", "UTF-16", sheet});
  EXPECT_EQ(wide.status, 2);
  EXPECT_TRUE(
      wide.err.starts_with("fcsview: --charset: UTF-16 is not a set of one byte a character\n"))
      << wide.err;
}

// As the extensions of -o are: x.CSV and --to CSV are the same.
TEST_F(FcsviewFormats, FormatNamesAreTakenInAnyCase) {
  const RunResult lower = run_fcsview({"--to", "csv", sheet_});
  const RunResult upper = run_fcsview({"--to", "CSV", sheet_});
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, lower.out);
  const fs::path dir = out("any-case");
  // Mixed case in a list of formats: the files still get the lower-case extensions, after the stem
  // of the input's name.
  const RunResult several = run_fcsview({"--to", "Json,TSV,csv", "-d", dir.string(), sheet_});
  EXPECT_EQ(several.status, 0) << several.err;
  EXPECT_TRUE(fs::exists(dir / "kinds.json") && fs::exists(dir / "kinds.tsv") &&
              fs::exists(dir / "kinds.csv"));
  const RunResult unknown = run_fcsview({"--to", "PDF", sheet_});
  EXPECT_EQ(unknown.status, 2);
  // The message repeats the name as it was typed, in capitals, while the list gives the names in
  // lower case.
  EXPECT_EQ(unknown.err,
            "fcsview: --to: PDF not in {table,csv,tsv,json,xlsx,html,trace,ss}\n"
            "Run 'fcsview --help' for more information.\n");
}

TEST_F(FcsviewFormats, CommandLineErrorsAndHelp) {
  // Status 2 stands for a wrong command line, found before a sheet is converted; 3 in the last
  // case for a filter library that cannot be loaded, where the command line itself is in order.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{sheet_, sheet_}, 2},                      // several inputs need -d
      {{"-o", out("kinds.unknown"), sheet_}, 2},  // no format from the extension
      {{"--to", "csv,json", sheet_}, 2},          // several formats need -d
      {{"--rows", "5-2", sheet_}, 2},
      {{"--columns", "x", sheet_}, 2},
      {{"--to", "pdf", sheet_}, 2},
      {{"--no-such-option", sheet_}, 2},
      {{"-j", "257", sheet_}, 2},  // 0 is one a processor
      {{"-o", "", sheet_}, 2},     // an empty name is no name (a script's unset variable)
      {{"-d", "", "--to", "csv", sheet_}, 2},
      {{"--files-from", ""}, 2},
      {{"--filter", "", sheet_}, 2},
      {{"--rows", "", sheet_}, 2},  // and so are the empty values of these
      {{"--columns", "", sheet_}, 2},
      {{"--to", "csv", "--delimiter", "", sheet_}, 2},
      {{"--to", "csv", "--encoding", "", sheet_}, 2},
      {{"--date-format", "", sheet_}, 2},
      {{"--time-format", "", sheet_}, 2},
      {{"--charset", "", sheet_}, 2},
      {{"--crlf", sheet_}, 2},  // CSV and TSV only, as --bom is
      {{"--to", "json", "--crlf", sheet_}, 2},
      {{"--to", "xlsx,html", "--crlf", "-d", out("crlf"), sheet_}, 2},
      {{"--max-cells", "0", sheet_}, 2},
      {{"--max-cells", "-1", sheet_}, 2},                    // would wrap to 2^64 - 1
      {{"--max-cells", "18446744073709551616", sheet_}, 2},  // 2^64, would wrap to 0
      {{"--max-cells", "1073741825", sheet_}, 2},            // more cells than a sheet has
      {{"--filter", out("no-such-library.so"), sheet_}, 3},
  };
  for (const auto& c : cases) {
    const RunResult r = run_fcsview(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.err, "");
    // Every usage error in one form, whether found by the option parser or later.
    if (c.status == 2) {
      // The fixed first and last words let a caller recognise a usage error whatever the option.
      // The filter failure is left out, as more help on options would not mend it.
      EXPECT_TRUE(r.err.starts_with("fcsview: ") &&
                  r.err.ends_with("\nRun 'fcsview --help' for more information.\n"))
          << r.err;
    }
  }
  // The largest limit taken, 32768 * 32768; the case above with one more is refused.
  EXPECT_EQ(run_fcsview({"--max-cells", "1073741824", sheet_}).status, 0);
  // One CSV or TSV among the formats is enough for --crlf to have a use, so the JSON beside it
  // does no harm. With xlsx and html alone, above, it is an error.
  EXPECT_EQ(run_fcsview({"--to", "json,tsv", "--crlf", "-d", out("crlf"), sheet_}).status, 0);
  const RunResult help = run_fcsview({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  const RunResult version = run_fcsview({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("First Choice (Spreadsheet)"), std::string::npos);
}

}  // namespace
}  // namespace fcsview::testing
