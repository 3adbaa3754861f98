// The output formats and their writers.
#pragma once

#include "output.h"
#include "sheet.h"

#include <memory>
#include <optional>
#include <string_view>

namespace fcsview {

enum class Format { Table, Csv, Tsv, Json, Xlsx, Html, Trace };

std::optional<Format> format_named(std::string_view name);           // "csv", "xlsx", ...
std::optional<Format> format_of_extension(std::string_view extension);  // ".csv", ".htm", ...
std::string_view name_of(Format format);
std::string_view extension_of(Format format);  // ".txt" for the table
bool is_binary(Format format);

struct WriterOptions {
  bool crlf = false;  // CSV and TSV lines end in CR LF
};

// The writer of `format` into `out`. Not for Format::Trace, which records
// the host calls themselves (see convert.cpp).
std::unique_ptr<SheetSink> make_writer(Format format, OutputFile& out, const WriterOptions& options);

// Each writer; make_writer picks one.
std::unique_ptr<SheetSink> make_table_writer(OutputFile& out);
std::unique_ptr<SheetSink> make_delimited_writer(OutputFile& out, char separator, bool crlf);
std::unique_ptr<SheetSink> make_json_writer(OutputFile& out);
std::unique_ptr<SheetSink> make_html_writer(OutputFile& out);
std::unique_ptr<SheetSink> make_xlsx_writer(OutputFile& out);

}  // namespace fcsview
