/*
 * Turns the command line into Options, and those into the settings and formats of a run.
 * parse_options fills `o` through CLI11 and refuses options that do not belong together;
 * conversion_settings then builds the Settings, and output_formats picks the formats and adds the
 * dialect to those same Settings. That order matters, since the dialect narrows row and column
 * ranges that must already be parsed. Wrong use is thrown as UsageError, except for the parser's
 * own errors, which are printed and returned as an exit status.
 */
#include "options.h"

#include "batch.h"
#include <fcswriters/encoding.h>
#include "names.h"
#include "status.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <utility>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter = R"(Formats:
  table  the sheet as a table for the terminal (the default)
  csv    RFC 4180; --crlf for CR LF line ends
  tsv    tab-separated
  json   columns, then rows of typed cells (number, date, time, text, empty, not_finite)
  xlsx   a workbook: numbers, dates and times as such, labels bold, column widths from the file
  html   one standalone page with the sheet as a table
  trace  every host call of the read, one line each (not trimmed)
  ss     the sheet itself, rebuilt of its sound parts when damaged
With -o the extension chooses the format (.txt .csv .tsv .json .xlsx .html or .htm, .trace, .ss; in any case).
Standard input, fifos and devices are read up to 256 MiB.

Ranges (--rows, --columns): A-B, A- or N; row 0 holds the column labels and
column 0 the row labels. A range that begins later keeps row 0 (unless
--no-header) and column 0 (unless --no-index). Trailing empty rows and
columns are left out.

Dates and times: ISO 8601 (1995-01-03, 14:15:00) unless --date-format or
--time-format give strftime patterns, or --dates serial the numbers stored;
for table, CSV, TSV and HTML (JSON keeps ISO text beside the value).

The files usually end in .SS. A batch (several inputs, a directory or
--files-from, into -d DIR) ends with a line that counts the files
converted, damaged, failed and skipped. A file found in a directory that
is not a First Choice spreadsheet is skipped; named, it fails the run.
The outputs of listed names keep their paths below DIR (from --base).

Every input's structure is checked before it is read. A damaged input (a
structural fault, the sheet continues past the end of its file, a read
failed) is converted from the sheet rebuilt of its sound parts, with
warnings that list what was left out (--no-rescue: as the filter reads its
bytes); --strict makes it a failure instead, and nothing is written for it.
--check only checks: one line a file, nothing written.

Exit status: 0 success; 1 an input failed (or, with --identify, is not a
First Choice spreadsheet); 2 wrong usage; 3 the filter library cannot be
loaded; 4 converted, but an input is damaged (none failed; 0 with
--damaged-ok; with --identify, a sheet the filter refuses as it stands);
128+N ended by signal N, its temporary files removed (a signal ignored at
the start stays ignored).
--check gives the status that the conversion will.

Examples:
  fcsview budget.SS
  fcsview budget.SS -o budget.xlsx
  fcsview --to csv --delimiter ';' --bom --date-format '%d.%m.%Y' budget.SS
  fcsview --to xlsx,csv -d converted/ sheets/
  fcsview --to csv --include '*.[Ss][Ss]' --exclude old -d converted/ sheets/
  find archive -name '*.SS' -print0 | fcsview --files-from - -0 --to csv -d out/
  fcsview --identify --json sheets/*
  fcsview --check -j 8 archive/
  fcsview damaged.SS -o FIXED.SS
  fcsview --rows 2-10 --columns 3-4 --to csv - < budget.SS)";

// Letters and digits as the C locale has them, whatever the user's locale
// (which is set for iconv's likenesses, and would count other bytes too).
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Works on its own copy and changes the ASCII capitals alone: ".CSV" becomes ".csv", while the
// bytes of other UTF-8 letters, all above 0x7F, pass through as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Both ends are inclusive: "2-10" gives {2, 10}, "7" gives {7, 7} and "5-" gives {5, 32767}, the
// open end being INT16_MAX. `option` serves the messages alone, so rows and columns share the
// parser.
Range parse_range(const std::string& text, std::string_view option) {
  const auto number = [&](std::string_view s) {
    int32_t v = -1;
    // from_chars skips no blanks and takes no plus sign; comparing `end` with the end of the text
    // refuses a tail, as in "12x". Empty text is an error too, which is how "-5" fails: its dash
    // stands at 0 and leaves nothing before it.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > INT16_MAX)
      throw UsageError(
          fmt::format("{} {}: expected A-B, A- or N with numbers from 0 to 32767", option, text));
    return v;
  };
  // The first dash splits the text, so a second one falls into the right half: "5--3" asks
  // number() for "-3", which parses as a negative value and is refused by v < 0.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    const int32_t n = number(text);
    return {n, n};
  }
  Range r{number(std::string_view(text).substr(0, dash)), INT16_MAX};
  if (dash + 1 < text.size()) r.last = number(std::string_view(text).substr(dash + 1));
  if (r.last < r.first) throw UsageError(fmt::format("{} {}: the range is empty", option, text));
  return r;
}

// --slice I/N: two numbers, 1 <= I <= N.
Slice parse_slice(const std::string& text) {
  const auto fail = [&] {
    return UsageError(fmt::format(
        "--slice {}: expected I/N, the I-th of N slices, with 1 <= I <= N (from 1)", text));
  };
  const size_t slash = text.find('/');
  if (slash == std::string::npos) throw fail();
  // "2/5" gives index 2 and count 5. An unsigned from_chars accepts no minus sign, so "-1/5" fails
  // rather than wrapping; in "1/2/3" the second number stops at the slash and is refused for its
  // tail.
  const auto number = [&](std::string_view s) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) throw fail();
    return v;
  };
  const Slice slice{number(std::string_view(text).substr(0, slash)),
                    number(std::string_view(text).substr(slash + 1))};
  // Covers a count of 0 as well: an index of at least 1 is then greater than the count.
  if (slice.index < 1 || slice.index > slice.count) throw fail();
  return slice;
}

// Up to every cell a sheet can address, 32768 by 32768; parsed here, since
// the option parser would wrap -1 and 2^64 round to other numbers.
constexpr uint64_t kMostCells = uint64_t{1} << 30;

// The whole text must be a number: "1e6" stops at the e and is refused, as is empty text. The
// default text goes through here too when the option is not given, so the default in ReadOptions
// has to lie within 1 to kMostCells.
uint64_t parse_max_cells(const std::string& text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMostCells)
    throw UsageError(
        fmt::format("--max-cells {}: expected a number from 1 to {}", text, kMostCells));
  return n;
}

// A date or time pattern must give some text, and so little that every
// value fits the 4096 bytes the writers give strftime: at most half of
// that for a sample (no date of the C locale is twice as long as another).
void check_pattern(const std::string& pattern, const char* option) {
  if (pattern.empty()) return;
  std::tm tm{};
  // Tuesday 3 January 1995, 14:15:00: tm counts years from 1900, months from 0 and weekdays from
  // Sunday. The weekday is set by hand because strftime does not work it out from the date.
  tm.tm_year = 95, tm.tm_mon = 0, tm.tm_mday = 3, tm.tm_wday = 2, tm.tm_hour = 14, tm.tm_min = 15;
  char sample[2049];
  // strftime returns 0 both when the text does not fit (2048 bytes and the closing NUL) and when
  // it is empty, so one message has to name both cases.
  if (std::strftime(sample, sizeof sample, pattern.c_str(), &tm) == 0)
    throw UsageError(
        fmt::format("{}: the pattern writes nothing, or more than 2048 bytes a value", option));
}

// Binds the options to the fields of `d` by reference: CLI11 writes them while parsing, so `d`
// must outlive the parse. Whether an option suits the formats is judged later, in apply_dialect,
// once the formats are settled.
void add_dialect_options(CLI::App& app, DialectOptions& d) {
  app.add_option("--delimiter", d.delimiter, "CSV and TSV field separator: one byte, or \\t")
      ->type_name("CHAR");
  // The empty description keeps CLI11 from adding the word list to the help, which names the words
  // already. capture_default_str reads the field at this moment, so its default must be in place
  // before the call.
  app.add_option("--quote", d.quote, "When CSV fields are quoted: minimal all nonnumeric none")
      ->check(CLI::IsMember({"minimal", "all", "nonnumeric", "none"}).description(""))
      ->capture_default_str()
      ->type_name("WHEN");
  app.add_flag("--bom", d.bom, "Begin CSV and TSV with the byte-order mark");
  app.add_option("--encoding", d.encoding,
                 "Encoding of CSV and TSV (iconv name, NAME//TRANSLIT; default UTF-8)")
      ->type_name("NAME");
  app.add_option("--date-format", d.dateFormat, "Dates as this strftime pattern (default %Y-%m-%d)")
      ->type_name("PATTERN");
  app.add_option("--time-format", d.timeFormat, "Times as this strftime pattern (default %H:%M:%S)")
      ->type_name("PATTERN");
  app.add_option("--dates", d.dates, "Dates and times as text, or serial: the numbers stored")
      ->check(CLI::IsMember({"text", "serial"}).description(""))
      ->capture_default_str()
      ->type_name("FORM");
  app.add_flag("--no-header", d.noHeader, "Leave out row 0, the column labels, which --rows keeps");
  app.add_flag("--no-index", d.noIndex,
               "Leave out column 0, the row labels, which --columns keeps");
  app.add_flag("--sparse", d.sparse, "JSON: leave out empty cells");
  app.add_flag("--ndjson", d.ndjson, "JSON: one row per line, nothing else");
}

// The dialect into `settings`, for the formats written; a usage error for
// options that none of them takes or values that cannot be written.
void apply_dialect(const DialectOptions& d, const std::vector<Format>& formats,
                   ConvertSettings& settings) {
  const auto writes = [&](std::initializer_list<Format> some) {
    return std::any_of(formats.begin(), formats.end(), [&](Format f) {
      return std::find(some.begin(), some.end(), f) != some.end();
    });
  };
  const bool delimited = writes({Format::Csv, Format::Tsv});
  // `given` is mostly judged by the value, not by whether the option was typed: --quote minimal or
  // --dates text beside JSON output equals the default and passes. One format that takes the
  // option is enough, so --to xlsx,csv allows --delimiter.
  const auto only = [&](bool given, bool taken, const char* option, const char* formatsTaking) {
    if (given && !taken)
      throw UsageError(fmt::format("{} is for {} output", option, formatsTaking));
  };
  only(!d.delimiter.empty(), delimited, "--delimiter", "CSV and TSV");
  only(d.quote != "minimal", writes({Format::Csv}), "--quote", "CSV");
  only(d.bom, delimited, "--bom", "CSV and TSV");
  only(!d.encoding.empty(), delimited, "--encoding", "CSV and TSV");
  const bool datesShown = writes({Format::Table, Format::Csv, Format::Tsv, Format::Html});
  only(!d.dateFormat.empty(), datesShown, "--date-format", "table, CSV, TSV and HTML");
  only(!d.timeFormat.empty(), datesShown, "--time-format", "table, CSV, TSV and HTML");
  only(d.dates != "text", datesShown, "--dates", "table, CSV, TSV and HTML");
  only(d.sparse, writes({Format::Json}), "--sparse", "JSON");
  only(d.ndjson, writes({Format::Json}), "--ndjson", "JSON");

  WriterOptions& w = settings.writer;
  if (!d.delimiter.empty()) {
    // The two characters \t and the word tab both stand for a tab. Anything else is measured in
    // bytes, not characters, so an accented letter that takes two bytes in UTF-8 is refused.
    const std::string s = d.delimiter == "\\t" || d.delimiter == "tab" ? "\t" : d.delimiter;
    if (s.size() != 1)
      throw UsageError(
          fmt::format("--delimiter {}: give one byte (or \\t for a tab)", d.delimiter));
    const auto c = static_cast<unsigned char>(s[0]);
    if (s == "\"" || s == "\r" || s == "\n")
      throw UsageError("--delimiter: a double quote or a line break cannot separate fields");
    if (is_ascii_alnum(c))
      throw UsageError(
          fmt::format("--delimiter {}: letters and digits are the fields' own", d.delimiter));
    // TSV cannot quote: it would turn these in numbers, dates and times
    // into spaces.
    if (writes({Format::Tsv}) && std::strchr(".+-:", c))
      throw UsageError(fmt::format(
          "--delimiter {}: numbers, dates and times hold it, and TSV cannot quote", d.delimiter));
    // The test is for any --encoding given, even one that names UTF-8: such a byte is accepted
    // only when the option is left out.
    if (c >= 0x80 && !d.encoding.empty())
      throw UsageError(
          "--delimiter: a byte above 0x7F goes only with UTF-8 output, not with --encoding");
    w.delimiter = s[0];
  }
  w.quote = d.quote == "all"          ? Quote::All
            : d.quote == "nonnumeric" ? Quote::NonNumeric
            : d.quote == "none"       ? Quote::None
                                      : Quote::Minimal;
  // Comes before the question about the byte-order mark, so that has_byte_order_mark gets either a
  // known name or the empty one, which stands for the default, UTF-8.
  if (!d.encoding.empty() && !Encoder::known(d.encoding))
    throw UsageError(fmt::format(
        "--encoding: unknown encoding \"{}\" (fcsview --list-charsets, iconv -l)", d.encoding));
  if (d.bom && !Encoder::has_byte_order_mark(d.encoding))
    throw UsageError(fmt::format("--bom: {} has no byte-order mark", d.encoding));
  w.bom = d.bom;
  w.encoding = d.encoding;
  if (d.dates == "serial" && (!d.dateFormat.empty() || !d.timeFormat.empty()))
    throw UsageError("--dates serial writes numbers: it takes no --date-format or --time-format");
  check_pattern(d.dateFormat, "--date-format");
  check_pattern(d.timeFormat, "--time-format");
  w.dates = {d.dateFormat, d.timeFormat, d.dates == "serial"};
  w.sparse = d.sparse;
  w.ndjson = d.ndjson;

  ReadOptions& r = settings.read;
  // Row 0 is cut from the range here, and keepLabelRow below stops it from being kept beside a
  // range that begins later; both are needed. With --no-header, --rows 0-5 becomes 1-5 and 5-9
  // stays as it is. Columns work the same way.
  if (d.noHeader) r.rows.first = std::max(r.rows.first, 1);
  if (d.noIndex) r.columns.first = std::max(r.columns.first, 1);
  // --rows 0 with --no-header becomes {1, 0}, an empty range: the one row asked for is the one
  // left out.
  if (r.rows.last < r.rows.first) throw UsageError("--no-header leaves no rows of --rows");
  if (r.columns.last < r.columns.first)
    throw UsageError("--no-index leaves no columns of --columns");
  r.keepLabelRow = !d.noHeader;
  r.keepLabelColumn = !d.noIndex;
}

}  // namespace

// Returns an exit status when the run ends here (help printed, or a parse error), and nullopt when
// it goes on. Faults found after the parse are thrown as UsageError instead, so a caller has to
// handle both ways.
std::optional<int> parse_options(int argc, char** argv, Options& o) {
  CLI::App app{
      "fcsview shows a First Choice spreadsheet as a table, or converts it to CSV, TSV,\n"
      "JSON, XLSX, HTML or a trace of the filter's calls. FILE may be a file, a\n"
      "directory (every file below it) or - for standard input.",
      "fcsview"};
  app.footer(kFooter);
  // The parser's errors in the form of the program's own (UsageError).
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return fmt::format("fcsview: {}\nRun 'fcsview --help' for more information.\n", e.what());
  });
  app.get_formatter()->column_width(30);

  // Set before the option is declared, since capture_default_str shows this text in the help;
  // conversion_settings parses it when --max-cells is not given.
  o.maxCellsText = std::to_string(ReadOptions{}.maxCells);
  app.add_option("FILE", o.names, "Input files or directories; - is standard input")
      ->type_name("FILE");
  // The delimiter makes two entries of xlsx,csv, and the transform replaces each with its spelling
  // in this list. output_formats looks the names up without testing the result, so a word added
  // here must be known to format_named too.
  app.add_option("-t,--to", o.formatNames,
                 "Output format(s), comma-separated: table csv tsv json xlsx html trace ss")
      ->delimiter(',')
      ->allow_extra_args(false)  // one word per --to: the inputs follow
      // In any case, as the extensions of -o are; kept in lower case.
      ->transform(CLI::IsMember({"table", "csv", "tsv", "json", "xlsx", "html", "trace", "ss"},
                                CLI::ignore_case)
                      .description(""))
      ->type_name("FORMAT");
  app.add_option("-o,--output", o.output,
                 "Write to FILE (- is standard output); its extension chooses the format")
      ->type_name("FILE");
  app.add_option("-d,--output-dir", o.outputDir,
                 "Convert each input to a file in DIR, named after the input")
      ->type_name("DIR");
  app.add_flag("--keep-extension", o.keepExtension,
               "With -d, name outputs after the whole input name: BUDGET.SS.csv (inputs that "
               "differ only in their extension always are)");
  app.add_option("-j,--jobs", o.jobs, "Convert N files at a time (1 to 256; 0: one a processor)")
      ->check(CLI::Range(0u, kMostWorkers).description(""))
      ->type_name("N");
  app.add_option("--files-from", o.filesFrom,
                 "Also the inputs named in LIST, one a line (- is standard input), outputs "
                 "keeping their paths")
      ->type_name("LIST");
  app.add_option(
         "--base", o.base,
         "Relative names of --files-from are below DIR; outputs keep their paths from there")
      ->type_name("DIR");
  app.add_flag("-0,--null", o.nulSeparated, "The names of --files-from end in NUL (find -print0)");
  // An option that fills a list would take the words after it as well. With
  // allow_extra_args(false), in "--exclude old sheets/" the pattern is old and sheets/ stays an
  // input; more patterns need the option repeated.
  app.add_option("--include", o.include,
                 "Of a directory, convert only the files whose name matches GLOB (repeatable)")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  app.add_option("--exclude", o.exclude,
                 "Of a directory, leave out the files and folders whose name matches GLOB")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  app.add_flag(
      "--identify", o.identify,
      "Say for each file whether it is a First Choice spreadsheet: format, version, extent, size");
  app.add_flag("--check", o.check,
               "Check each file's structure, read whole; write nothing: ok, damaged (every "
               "fault), or why not");
  app.add_flag("--scan", o.scan,
               "Look through each file or disk image for the sheets inside it, and identify, "
               "check or convert each as NAME@OFFSET");
  app.add_flag("--json", o.identifyJson, "With --identify or --check: one JSON record a file");
  app.add_option("--rows", o.rowsText, "Only rows A to B, and row 0 (the column labels)")
      ->type_name("A-B");
  app.add_option("--columns", o.columnsText, "Only columns A to B, and column 0 (the row labels)")
      ->type_name("A-B");
  add_dialect_options(app, o.dialect);
  app.add_option("--max-cells", o.maxCellsText,
                 "Stop reading a sheet after N cells (1 to 1073741824)")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--charset", o.charsetName, "Character set of the texts (iconv name)")
      ->capture_default_str()
      ->type_name("NAME");
  app.add_flag("--crlf", o.crlf, "End CSV and TSV lines in CR LF");
  app.add_flag("--strict", o.strict,
               "Fail on a damaged input instead of converting what can be read");
  app.add_flag("--no-rescue", o.noRescue,
               "Convert a damaged input as the filter reads it, not its sheet rebuilt of the "
               "sound parts");
  app.add_option("--filter", o.filterPath, "The filter library to load")->type_name("PATH");
  app.add_flag("--no-progress", o.noProgress, "Show no progress (--progress none)");
  app.add_option("--progress", o.progress,
                 "Progress on standard error: bar, lines (one a minute, for a log), none; "
                 "auto: a bar on a terminal, else lines")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}).description(""))
      ->capture_default_str()
      ->type_name("WHEN");
  app.add_option("--progress-every", o.progressEvery,
                 "Seconds between the lines of --progress lines (0: after each file)")
      ->check(CLI::Range(0u, 86400u).description(""))
      ->capture_default_str()
      ->type_name("SECONDS");
  app.add_option("--report", o.report,
                 "Append a JSON line for each input to FILE (- is standard output): its size "
                 "and SHA-256, what became of it, its outputs with theirs")
      ->type_name("FILE");
  app.add_option("--resume", o.resume,
                 "Skip the inputs that the report FILE holds done (ok, damaged, rescued) whose "
                 "bytes and outputs are as recorded; usually the FILE of --report")
      ->type_name("FILE");
  app.add_option("--slice", o.sliceText,
                 "Only the I-th of N slices of the inputs (1-based), the same whatever other "
                 "slices run: one task of many")
      ->type_name("I/N");
  app.add_flag("--damaged-ok", o.damagedOk,
               "Exit 0, not 4, when the inputs converted but some were damaged (the damage is "
               "still said and recorded): for drivers that rerun what exits non-zero");
  app.add_flag(
      "-q,--quiet", o.quiet,
      "Say only what failed and, for a batch, the summary (no warnings, no files skipped)");
  app.add_flag("--list-formats", o.listFormats, "List the output formats");
  app.add_flag("--list-charsets", o.listCharsets,
               "List character sets for --charset and --encoding");
  app.add_flag("-V,--version", o.version, "Show the version, and the filter with its build stamp");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help arrives here too, as a ParseError with code 0. app.exit prints the text and returns
    // the parser's own code; any code but 0 is folded into the one status for wrong usage.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  // Leaves before the checks below, so that a request for the version or a list is not refused for
  // the options beside it. The caller finds the flags in `o`.
  if (o.version || o.listFormats || o.listCharsets) return std::nullopt;

  // Whether an option was given. Not App::count(name): its lookup is
  // noexcept and allocates, so a refused allocation there would end the
  // program instead of the run.
  const auto given = [&app](const std::string& name) {
    // A name that no option has gives false, so a misspelt entry in the lists below would switch
    // its check off without a word.
    for (const CLI::Option* opt : app.get_options())
      if (opt->check_name(name)) return opt->count() > 0;
    return false;
  };
  // An empty name is a script's unset variable, not a wish for the default.
  for (const auto& [option, value] : {std::pair{"--output", &o.output},
                                      {"--output-dir", &o.outputDir},
                                      {"--files-from", &o.filesFrom},
                                      {"--base", &o.base},
                                      {"--filter", &o.filterPath},
                                      {"--report", &o.report},
                                      {"--resume", &o.resume}})
    if (given(option) && value->empty())
      throw UsageError(fmt::format("{}: the name is empty", option));
  // Without this, an empty value would pass for an option not given: conversion_settings tests the
  // text of --rows with empty() and would keep the default range. --max-cells and --slice are not
  // listed, as their parsers refuse empty text themselves.
  for (const auto& [option, value] : {std::pair{"--rows", &o.rowsText},
                                      {"--columns", &o.columnsText},
                                      {"--delimiter", &o.dialect.delimiter},
                                      {"--encoding", &o.dialect.encoding},
                                      {"--date-format", &o.dialect.dateFormat},
                                      {"--time-format", &o.dialect.timeFormat},
                                      {"--charset", &o.charsetName}})
    if (given(option) && value->empty())
      throw UsageError(fmt::format("{}: the value is empty", option));
  for (const auto& [option, globs] :
       {std::pair{"--include", &o.include}, std::pair{"--exclude", &o.exclude}})
    if (std::find(globs->begin(), globs->end(), "") != globs->end())
      throw UsageError(fmt::format("{}: the pattern is empty", option));
  // From here on come options that need or exclude one another. Several are judged by empty(), so
  // these tests follow the ones above: with --base '' already refused, an empty o.base means that
  // the option was not given.
  if (o.nulSeparated && o.filesFrom.empty()) throw UsageError("-0 goes with --files-from");
  if (!o.base.empty() && o.filesFrom.empty()) throw UsageError("--base goes with --files-from");
  if (o.identifyJson && !o.identify && !o.check)
    throw UsageError("--json goes with --identify or --check (a sheet in JSON: --to json)");
  if (o.check && o.identify) throw UsageError("--check and --identify: one at a time");
  if (o.keepExtension && o.outputDir.empty()) throw UsageError("--keep-extension goes with -d DIR");
  if (!o.report.empty() && (o.check || o.identify))
    throw UsageError(
        "--report records conversions (--check --json gives each file's size and SHA-256)");
  if (!o.resume.empty() && (o.check || o.identify))
    throw UsageError(
        "--resume skips conversions done: it goes with neither --check nor --identify");
  if (o.resume == "-") throw UsageError("--resume -: name the report file to resume from");
  if (o.damagedOk && o.identify)
    throw UsageError("--damaged-ok goes with conversions and --check, not --identify");
  // Without the option, o.slice keeps the value it came with; the text is parsed only when there
  // is one.
  if (given("--slice")) o.slice = parse_slice(o.sliceText);
  // Applied after the parse, so --no-progress wins over --progress wherever the two stand on the
  // command line.
  if (o.noProgress) o.progress = "none";
  return std::nullopt;
}

// Builds the Settings anew from the texts of the options; ranges not given keep their defaults.
// The dialect is missing from the result until output_formats adds it, because its checks need the
// formats.
Settings conversion_settings(const Options& o) {
  Settings settings;
  ConvertSettings& s = settings.convert;
  if (!o.rowsText.empty()) s.read.rows = parse_range(o.rowsText, "--rows");
  if (!o.columnsText.empty()) s.read.columns = parse_range(o.columnsText, "--columns");
  s.read.maxCells = parse_max_cells(o.maxCellsText);
  s.writer.crlf = o.crlf;
  s.strict = o.strict;
  s.rescue = !o.noRescue;
  // bad_alloc derives from std::exception, so its handler has to stand first; otherwise running
  // out of memory would be reported as a wrong --charset.
  try {
    settings.charset = std::make_shared<const Charset>(Charset::named(o.charsetName));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw UsageError(fmt::format("--charset: {}", e.what()));
  }
  // A plain pointer to the object that settings.charset owns. It stays valid while a copy of that
  // shared_ptr lives, so a ConvertSettings taken out on its own must not outlive the last owner.
  s.charset = settings.charset.get();
  return settings;
}

// The formats are those of --to, else the one that the extension of -o names, else the table.
// `settings` must come from conversion_settings, because --no-header and --no-index narrow the
// ranges set there.
std::vector<Format> output_formats(const Options& o, Settings& settings) {
  std::vector<Format> formats;
  for (const std::string& n : o.formatNames) {
    const Format f = *format_named(n);
    // Repeats are dropped and the first mention keeps its place: csv,json,csv gives csv, then
    // json.
    if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  }
  if (formats.empty()) {
    // Standard output has no extension to go by and gets the table, as does -d without --to. For a
    // named file, an unknown or missing extension is an error instead; case does not matter, so
    // budget.old.XLSX is looked up as .xlsx.
    if (!o.output.empty() && !names_standard_output(o.output)) {
      const auto f = format_of_extension(ascii_lower(fs::path(o.output).extension().string()));
      if (!f)
        throw UsageError(fmt::format("cannot tell the format from the name {}; give it with --to",
                                     shown(o.output)));
      formats.push_back(*f);
    } else {
      formats.push_back(Format::Table);
    }
  }
  apply_dialect(o.dialect, formats, settings.convert);
  // Tested here because conversion_settings copies the flag before the formats are known.
  if (o.crlf && std::none_of(formats.begin(), formats.end(),
                             [](Format f) { return f == Format::Csv || f == Format::Tsv; }))
    throw UsageError("--crlf is for CSV and TSV output");
  if (!o.outputDir.empty() && !o.output.empty()) throw UsageError("-o and -d do not go together");
  return formats;
}

}  // namespace fcsview
