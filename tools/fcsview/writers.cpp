/*
 * Keeps one table of the output formats and builds the writer for each. The lookups by name, by
 * extension and by enum value all scan that table, so a format's texts are set in a single row.
 * make_writer picks a factory by format; the text factories wrap the OutputFile in a small adaptor
 * and pass it to fcswriters, while the workbook writer takes the OutputFile itself.
 */
#include "writers.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace fcsview {

namespace {

// A text writer's output: the OutputFile's stream, whose failures it
// reports (a closed pipe as BrokenPipe).
class FileOutput final : public fcswriters::Output {
 public:
  explicit FileOutput(OutputFile& file) : file_(file) {}
  void write(const char* data, size_t size) override {
    // A short count is the only sign of failure, and errno is read at once, before another call
    // can change it. A write of 0 bytes returns 0 and so counts as done.
    if (std::fwrite(data, 1, size, file_.stream()) != size) file_.write_failed(errno);
  }

 private:
  // Held by reference, so the OutputFile must outlive the writer that owns this adaptor.
  OutputFile& file_;
};

std::unique_ptr<fcswriters::Output> output(OutputFile& file) {
  return std::make_unique<FileOutput>(file);
}

struct FormatInfo {
  Format format;
  std::string_view name;
  std::string_view extension;
  std::string_view description;
};

// Row order matters: all_formats() returns it, and info() falls back to the first row. Keep the
// array size equal to the number of rows: a spare one would be zeroed, and an empty name would
// then match it as Table.
constexpr std::array<FormatInfo, 8> kFormats{{
    {Format::Table, "table", ".txt", "the sheet as a table for the terminal (the default)"},
    {Format::Csv, "csv", ".csv", "comma-separated values (RFC 4180)"},
    {Format::Tsv, "tsv", ".tsv", "tab-separated values"},
    {Format::Json, "json", ".json", "columns, then rows of typed cells"},
    {Format::Xlsx, "xlsx", ".xlsx", "a workbook"},
    {Format::Html, "html", ".html", "one standalone page with the sheet as a table"},
    {Format::Trace, "trace", ".trace", "every host call of the read, one line each"},
    {Format::Sheet, "ss", ".ss", "the sheet itself, rebuilt of its sound parts when damaged"},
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

// The match is exact, dot and case included: ".csv" gives Csv, while "csv" and ".CSV" give
// nullopt. ".htm" is tested apart because a row holds one extension.
std::optional<Format> format_of_extension(std::string_view extension) {
  if (extension == ".htm") return Format::Html;
  for (const FormatInfo& f : kFormats)
    if (f.extension == extension) return f.format;
  return std::nullopt;
}

std::string_view name_of(Format format) { return info(format).name; }
std::string_view description_of(Format format) { return info(format).description; }
std::vector<Format> all_formats() {
  std::vector<Format> all;
  for (const FormatInfo& f : kFormats) all.push_back(f.format);
  return all;
}
std::string_view extension_of(Format format) { return info(format).extension; }
bool is_binary(Format format) { return format == Format::Xlsx || format == Format::Sheet; }

std::unique_ptr<SheetSink> make_table_writer(OutputFile& out, const DateStyle& dates) {
  return fcswriters::make_table_writer(output(out), dates);
}

std::unique_ptr<SheetSink> make_delimited_writer(OutputFile& out, bool tsv,
                                                 const WriterOptions& options) {
  return fcswriters::make_delimited_writer(output(out), tsv, options);
}

std::unique_ptr<SheetSink> make_json_writer(OutputFile& out, const WriterOptions& options) {
  return fcswriters::make_json_writer(output(out), options);
}

std::unique_ptr<SheetSink> make_html_writer(OutputFile& out, const DateStyle& dates) {
  return fcswriters::make_html_writer(output(out), dates);
}

std::unique_ptr<SheetSink> make_writer(Format format, OutputFile& out,
                                       const WriterOptions& options) {
  switch (format) {
    case Format::Table:
      return make_table_writer(out, options.dates);
    case Format::Csv:
      return make_delimited_writer(out, false, options);
    case Format::Tsv:
      return make_delimited_writer(out, true, options);
    case Format::Json:
      return make_json_writer(out, options);
    case Format::Html:
      return make_html_writer(out, options.dates);
    // The workbook writer gets none of `options`, not even the date style.
    case Format::Xlsx:
      return make_xlsx_writer(out);
    case Format::Trace:
    case Format::Sheet:
      break;
  }
  // Trace and Sheet have no SheetSink here, so the caller gets null for both.
  return nullptr;
}

}  // namespace fcsview
