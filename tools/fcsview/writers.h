// The output formats and their writers: the text writers of fcswriters and
// the workbook writer, each into an OutputFile.
#pragma once

#include "output.h"

#include <fcssheet/reader.h>
#include <fcswriters/encoding.h>
#include <fcswriters/writers.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fcsview {

// The names of the layers below as fcsview uses them.
using fcssheet::Cell;
using fcssheet::CellType;
using fcssheet::Column;
using fcssheet::DateStyle;
using fcssheet::Range;
using fcssheet::SheetLayout;
using fcssheet::SheetSink;
using fcssheet::TextBuffer;
using fcswriters::Encoder;
using fcswriters::Quote;
using fcswriters::WriterOptions;

enum class Format { Table, Csv, Tsv, Json, Xlsx, Html, Trace, Sheet };

std::optional<Format> format_named(std::string_view name);              // "csv", "xlsx", ...
std::optional<Format> format_of_extension(std::string_view extension);  // ".csv", ".htm", ...
std::string_view name_of(Format format);
std::string_view description_of(Format format);
std::vector<Format> all_formats();             // in the order --list-formats shows them
std::string_view extension_of(Format format);  // ".txt" for the table
bool is_binary(Format format);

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
