// CSV (RFC 4180) and TSV. A field holds the text the table shows; a CSV
// field that contains the separator, a double quote, CR or LF is quoted,
// with its double quotes doubled. TSV fields cannot be quoted: a tab, CR or
// LF in a text becomes a space. Lines end in LF, or CR LF by option.
#include "writers.h"

namespace fcsview {

namespace {

class DelimitedWriter final : public SheetSink {
 public:
  DelimitedWriter(OutputFile& file, char separator, bool crlf)
      : out_(file), separator_(separator), lineEnd_(crlf ? "\r\n" : "\n") {}

  void begin(const SheetLayout& layout) override { dateBase_ = layout.dateBase; }

  void row_begin(int32_t /*row*/) override { first_ = true; }

  void cell(int32_t /*column*/, const Cell& cell) override {
    TextBuffer& out = out_.buffer();
    if (!first_) out.push_back(separator_);
    first_ = false;
    field_.clear();
    append_display(field_, cell, dateBase_);
    const std::string_view text(field_.data(), field_.size());

    if (separator_ == '\t') {
      for (char c : text) out.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
      return;
    }
    if (text.find_first_of(quoteTriggers_) == std::string_view::npos) {
      append(out, text);
      return;
    }
    out.push_back('"');
    for (char c : text) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }

  void row_end() override {
    append(out_.buffer(), lineEnd_);
    out_.maybe_flush();
  }

  void end() override { out_.flush(); }

 private:
  TextOut out_;
  const char separator_;
  const std::string_view lineEnd_;
  const char quoteTriggers_[5] = {separator_, '"', '\r', '\n', '\0'};
  int64_t dateBase_ = FCS_DATE_BASE_JULIAN;
  TextBuffer field_;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<SheetSink> make_delimited_writer(OutputFile& out, char separator, bool crlf) {
  return std::make_unique<DelimitedWriter>(out, separator, crlf);
}

}  // namespace fcsview
