#include "writers.h"

#include <array>

namespace fcsview {

namespace {

struct FormatInfo {
  Format format;
  std::string_view name;
  std::string_view extension;
};

constexpr std::array<FormatInfo, 7> kFormats{{
    {Format::Table, "table", ".txt"},
    {Format::Csv, "csv", ".csv"},
    {Format::Tsv, "tsv", ".tsv"},
    {Format::Json, "json", ".json"},
    {Format::Xlsx, "xlsx", ".xlsx"},
    {Format::Html, "html", ".html"},
    {Format::Trace, "trace", ".trace"},
}};

const FormatInfo& info(Format format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return f;
  return kFormats[0];
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  for (const FormatInfo& f : kFormats)
    if (f.name == name) return f.format;
  return std::nullopt;
}

std::optional<Format> format_of_extension(std::string_view extension) {
  if (extension == ".htm") return Format::Html;
  for (const FormatInfo& f : kFormats)
    if (f.extension == extension) return f.format;
  return std::nullopt;
}

std::string_view name_of(Format format) { return info(format).name; }
std::string_view extension_of(Format format) { return info(format).extension; }
bool is_binary(Format format) { return format == Format::Xlsx; }

std::unique_ptr<SheetSink> make_writer(Format format, OutputFile& out, const WriterOptions& options) {
  switch (format) {
    case Format::Table: return make_table_writer(out);
    case Format::Csv: return make_delimited_writer(out, ',', options.crlf);
    case Format::Tsv: return make_delimited_writer(out, '\t', options.crlf);
    case Format::Json: return make_json_writer(out);
    case Format::Html: return make_html_writer(out);
    case Format::Xlsx: return make_xlsx_writer(out);
    case Format::Trace: break;
  }
  return nullptr;
}

}  // namespace fcsview
