// The sheet as a table for the terminal: each column as wide as the file
// says, one space between columns, texts left-aligned and cut with an
// ellipsis when too long, numbers, dates and times right-aligned and shown
// as '#' when too long (as a spreadsheet does). Row 0, the column labels,
// is underlined as the header.
#include <fcswriters/writers.h>

namespace fcswriters {

using namespace fcssheet;

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Byte length of the first `chars` characters of UTF-8 text.
size_t prefix_bytes(std::string_view text, size_t chars) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 0) break;
      --chars;
    }
  }
  return i;
}

// Number of characters of UTF-8 text.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void pad(TextBuffer& out, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(' ');
}

class TableWriter final : public SheetSink {
 public:
  TableWriter(std::unique_ptr<Output> out, const DateStyle& dates)
      : out_(std::move(out)), dates_(dates) {}

  void begin(const SheetLayout& layout) override { layout_ = &layout; }

  void row_begin(int32_t row) override {
    line_.clear();
    column_ = 0;
    header_ = row == 0;
  }

  void cell(int32_t /*column*/, const Cell& cell) override {
    const size_t width = layout_->columns[column_].width;
    if (column_++ > 0) line_.push_back(' ');
    text_.clear();
    if (dates_.is_default())
      append_display(text_, cell, layout_->dateBase);
    else
      append_display(text_, cell, layout_->dateBase, dates_);
    const std::string_view text(text_.data(), text_.size());

    if (cell.type == CellType::Text) {
      if (cell.textChars <= width) {
        append(line_, text);
        pad(line_, width - cell.textChars);
      } else {
        append(line_, text.substr(0, prefix_bytes(text, width - 1)));
        append(line_, kEllipsis);
      }
      return;
    }
    // Every other text is ASCII, but for dates and times of a pattern.
    const size_t chars = dates_.is_default() ? text.size() : char_count(text);
    if (chars <= width) {
      pad(line_, width - chars);
      append(line_, text);
    } else {
      for (size_t i = 0; i < width; ++i) line_.push_back('#');
    }
  }

  void row_end() override {
    size_t end = line_.size();
    while (end > 0 && line_[end - 1] == ' ') --end;
    TextBuffer& out = out_.buffer();
    out.append(line_.data(), line_.data() + end);
    out.push_back('\n');
    if (header_) {
      for (size_t i = 0; i < layout_->columns.size(); ++i) {
        if (i > 0) out.push_back(' ');
        for (unsigned k = 0; k < layout_->columns[i].width; ++k) out.push_back('-');
      }
      out.push_back('\n');
    }
    out_.maybe_flush();
  }

  void end() override { out_.flush(); }

 private:
  TextOut out_;
  const DateStyle dates_;
  const SheetLayout* layout_ = nullptr;
  TextBuffer line_;
  TextBuffer text_;
  size_t column_ = 0;
  bool header_ = false;
};

}  // namespace

std::unique_ptr<SheetSink> make_table_writer(std::unique_ptr<Output> out, const DateStyle& dates) {
  return std::make_unique<TableWriter>(std::move(out), dates);
}

}  // namespace fcswriters
