// The text writers of a sheet: the table for the terminal, CSV and TSV,
// JSON and HTML. Each is a sink of the sheet layer that gathers its text in
// a buffer and hands it to an Output of its caller's in large pieces.
#pragma once

#include <fcssheet/cell.h>
#include <fcssheet/reader.h>

#include <cstdio>
#include <memory>
#include <string>

namespace fcswriters {

// Where a writer's text goes.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all `size` bytes, or throws std::runtime_error with a message
  // that names the output.
  virtual void write(const char* data, size_t size) = 0;
};

// An Output over a stdio stream, which stays its caller's: a failed write
// throws "cannot write NAME: reason".
class StdioOutput final : public Output {
 public:
  StdioOutput(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}
  void write(const char* data, size_t size) override;

 private:
  std::FILE* stream_;
  std::string name_;
};

// Text gathered in a buffer and written to an Output in large pieces.
class TextOut {
 public:
  explicit TextOut(std::unique_ptr<Output> out) : out_(std::move(out)) {}
  fcssheet::TextBuffer& buffer() { return buffer_; }
  // Writes the buffer out once it holds enough.
  void maybe_flush() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush();

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::unique_ptr<Output> out_;
  fcssheet::TextBuffer buffer_;
};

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
  fcssheet::DateStyle dates;
  bool sparse = false;  // JSON leaves empty cells (and rows of them) out
  bool ndjson = false;  // JSON: one row per line, nothing else
};

std::unique_ptr<fcssheet::SheetSink> make_table_writer(std::unique_ptr<Output> out,
                                                       const fcssheet::DateStyle& dates = {});
// CSV when `tsv` is false; TSV (never quoted) when true.
std::unique_ptr<fcssheet::SheetSink> make_delimited_writer(std::unique_ptr<Output> out, bool tsv,
                                                           const WriterOptions& options);
std::unique_ptr<fcssheet::SheetSink> make_json_writer(std::unique_ptr<Output> out,
                                                      const WriterOptions& options = {});
std::unique_ptr<fcssheet::SheetSink> make_html_writer(std::unique_ptr<Output> out,
                                                      const fcssheet::DateStyle& dates = {});

}  // namespace fcswriters
