// The output formats and their writers.
#pragma once

#include "output.h"
#include "sheet.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fcsview {

enum class Format { Table, Csv, Tsv, Json, Xlsx, Html, Trace };

std::optional<Format> format_named(std::string_view name);              // "csv", "xlsx", ...
std::optional<Format> format_of_extension(std::string_view extension);  // ".csv", ".htm", ...
std::string_view name_of(Format format);
std::string_view description_of(Format format);
std::vector<Format> all_formats();             // in the order --list-formats shows them
std::string_view extension_of(Format format);  // ".txt" for the table
bool is_binary(Format format);

// When a CSV field is put in double quotes (--quote).
enum class Quote {
  Minimal,     // only a field with the delimiter, a double quote, CR or LF
  All,         // every field
  NonNumeric,  // every field but numbers and empty cells
  None,        // never: a field that needs quotes fails the conversion
};

// How the writers write: the dialect of CSV and TSV, the dates and times of
// table, CSV, TSV and HTML, and the shape of JSON. The defaults write what
// fcsview always wrote.
struct WriterOptions {
  bool crlf = false;      // CSV and TSV lines end in CR LF
  char delimiter = '\0';  // CSV and TSV field separator; '\0': ',' and tab
  Quote quote = Quote::Minimal;
  bool bom = false;      // CSV and TSV begin with the byte-order mark
  std::string encoding;  // of CSV and TSV (an iconv name); empty: UTF-8
  DateStyle dates;
  bool sparse = false;  // JSON leaves empty cells (and rows of them) out
  bool ndjson = false;  // JSON: one row per line, nothing else
};

// The writer of `format` into `out`. Not for Format::Trace, which records
// the host calls themselves (see convert.cpp).
std::unique_ptr<SheetSink> make_writer(Format format, OutputFile& out,
                                       const WriterOptions& options);

// Each writer; make_writer picks one.
std::unique_ptr<SheetSink> make_table_writer(OutputFile& out, const DateStyle& dates = {});
// CSV when `tsv` is false; TSV (never quoted) when true.
std::unique_ptr<SheetSink> make_delimited_writer(OutputFile& out, bool tsv,
                                                 const WriterOptions& options);
std::unique_ptr<SheetSink> make_json_writer(OutputFile& out, const WriterOptions& options = {});
std::unique_ptr<SheetSink> make_html_writer(OutputFile& out, const DateStyle& dates = {});
std::unique_ptr<SheetSink> make_xlsx_writer(OutputFile& out);

}  // namespace fcsview
