// HTML: one standalone page with the sheet as a table. The columns are as
// wide as the file says (in characters of a monospace font); row 0, the
// column labels, is the table head and column 0, the row labels, are row
// header cells; numbers, dates and times are aligned right, and shown as
// '#'s when their column is too narrow for them.
#include <fcssheet/source.h>
#include <fcswriters/writers.h>

namespace fcswriters {

using namespace fcssheet;

namespace {

// Room for the cells' side padding and border, added to each column's width.
constexpr int kCellPadding = 9;

constexpr std::string_view kStyle =
    "table{border-collapse:collapse;table-layout:fixed;width:0;"
    "font:14px/1.4 monospace}\n"
    "th,td{border:1px solid #bbb;padding:1px 4px;overflow:hidden;white-space:pre;"  // kCellPadding
    "text-overflow:ellipsis;text-align:left}\n"
    "thead th{background:#e8e8e8}\n"
    "tbody th{background:#f4f4f4;font-weight:normal}\n"
    ".num{text-align:right}\n"
    ".nf{color:#a00}\n";

void append_escaped(TextBuffer& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        append(out, "&amp;");
        break;
      case '<':
        append(out, "&lt;");
        break;
      case '>':
        append(out, "&gt;");
        break;
      case '"':
        append(out, "&quot;");
        break;
      default:
        out.push_back(c);
    }
  }
}

// Number of characters of UTF-8 text (a date or time in a pattern may hold
// others than ASCII).
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class HtmlWriter final : public SheetSink {
 public:
  HtmlWriter(std::unique_ptr<Output> out, const DateStyle& dates)
      : out_(std::move(out)), dates_(dates) {}

  void begin(const SheetLayout& layout) override {
    layout_ = &layout;
    TextBuffer& out = out_.buffer();
    append(out, "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
    // Named as messages name it: no control byte, which no HTML text may hold.
    append_escaped(out, fcssheet::shown(layout.source));
    append(out, "</title>\n<style>\n");
    append(out, kStyle);
    append(out, "</style>\n</head>\n<body>\n<table>\n<colgroup>");
    for (const Column& c : layout.columns)
      fmt::format_to(std::back_inserter(out), "<col style=\"width:calc({}ch + {}px)\">", c.width,
                     kCellPadding);
    append(out, "</colgroup>\n");
    inHead_ = false;
    inBody_ = false;
  }

  void row_begin(int32_t row) override {
    TextBuffer& out = out_.buffer();
    headRow_ = row == 0;
    if (headRow_) {
      append(out, "<thead>\n");
      inHead_ = true;
    } else if (!inBody_) {
      if (inHead_) append(out, "</thead>\n");
      inHead_ = false;
      append(out, "<tbody>\n");
      inBody_ = true;
    }
    append(out, "<tr>");
    column_ = 0;
  }

  void cell(int32_t column, const Cell& cell) override {
    TextBuffer& out = out_.buffer();
    // Dates and times in <time>, with their ISO form in its datetime
    // attribute when they are shown in a pattern; a date outside the years
    // 0000..9999 shows as its number, and so do both with --dates serial.
    text_.clear();
    iso_.clear();
    bool asTime = false;
    if (cell.type == CellType::Time && !dates_.serial) {
      asTime = true;
      append_time(text_, cell.value, dates_);
      if (!dates_.timeFormat.empty()) append_time(iso_, cell.value);
    } else if (cell.type == CellType::Date && !dates_.serial &&
               append_date(text_, cell.value, layout_->dateBase, dates_)) {
      asTime = true;
      if (!dates_.dateFormat.empty()) append_date(iso_, cell.value, layout_->dateBase);
    } else {
      append_display(text_, cell, layout_->dateBase, dates_);
    }
    const std::string_view text(text_.data(), text_.size());

    // A text wider than its column is cut on the page; its title holds it
    // whole. A number, date or time is never cut (a prefix would read as
    // another value): one that does not fit shows as '#'s, as a spreadsheet
    // does, with its title holding it.
    const size_t width = layout_->columns[column_].width;
    const bool isText = cell.type == CellType::Text;
    const bool cut = isText ? cell.textChars > width : char_count(text) > width;
    ++column_;

    std::string_view open = "<td>", close = "</td>";
    if (headRow_) {
      open = "<th scope=\"col\">";
      close = "</th>";
    } else if (column == 0) {
      open = "<th scope=\"row\">";
      close = "</th>";
    } else if (cell.type == CellType::NotFinite) {
      open = "<td class=\"num nf\">";
    } else if (cell.type != CellType::Text && cell.type != CellType::Empty) {
      open = "<td class=\"num\">";
    }
    append(out, open);
    if (cut) {
      out.resize(out.size() - 1);  // back before the tag's '>'
      append(out, " title=\"");
      append_escaped(out, text);
      append(out, "\">");
    }
    const std::string_view iso(iso_.data(), iso_.size());
    if (cut && !isText) {
      if (asTime) {
        append(out, "<time datetime=\"");
        append_escaped(out, iso.empty() ? text : iso);
        append(out, "\">");
      }
      for (size_t i = 0; i < width; ++i) out.push_back('#');
      if (asTime) append(out, "</time>");
    } else if (asTime) {
      if (!iso.empty()) {
        append(out, "<time datetime=\"");
        append(out, iso);
        append(out, "\">");
      } else {
        append(out, "<time>");
      }
      append_escaped(out, text);
      append(out, "</time>");
    } else {
      append_escaped(out, text);
    }
    append(out, close);
  }

  void row_end() override {
    append(out_.buffer(), "</tr>\n");
    out_.maybe_flush();
  }

  void end() override {
    TextBuffer& out = out_.buffer();
    if (inHead_) append(out, "</thead>\n");
    if (inBody_) append(out, "</tbody>\n");
    append(out, "</table>\n</body>\n</html>\n");
    out_.flush();
  }

 private:
  TextOut out_;
  const DateStyle dates_;
  const SheetLayout* layout_ = nullptr;
  TextBuffer text_;
  TextBuffer iso_;
  size_t column_ = 0;  // index in the layout of the next cell
  bool headRow_ = false;
  bool inHead_ = false;
  bool inBody_ = false;
};

}  // namespace

std::unique_ptr<SheetSink> make_html_writer(std::unique_ptr<Output> out, const DateStyle& dates) {
  return std::make_unique<HtmlWriter>(std::move(out), dates);
}

}  // namespace fcswriters
