// XLSX through libxlsxwriter in constant-memory mode (each row goes to disk
// as it is finished). Numbers are numbers; dates are date serials with the
// format yyyy-mm-dd and times day fractions with hh:mm:ss; labels are bold
// text; column widths come from the file. A date before 1900 has no serial
// and is written as its ISO 8601 text; a value that is not finite as its
// name ("+inf", "-inf", "NaN").
#include "writers.h"

#include <xlsxwriter.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace fcsview {

namespace {

constexpr size_t kMaxColumns = 16384;  // what a worksheet can hold
constexpr int64_t kJulian1899_12_31 = 2415020;
constexpr double kLastSerial = 2958465;  // 9999-12-31

// A worksheet name from the input's name: at most 31 characters, none of
// []:*?/\ and not empty.
std::string sheet_name(std::string_view source) {
  std::string_view base = source.substr(source.find_last_of('/') + 1);
  base = base.substr(0, base.find_last_of('.'));
  std::string name;
  for (char c : base) {
    if (name.size() == 31) break;
    const auto u = static_cast<unsigned char>(c);
    name.push_back(u < 0x20 || u >= 0x80 || std::string_view("[]:*?/\\'").find(c) != std::string_view::npos
                       ? '_'
                       : c);
  }
  return name.empty() ? "Sheet1" : name;
}

void check(lxw_error err) {
  if (err != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(err));
}

class XlsxWriter final : public SheetSink {
 public:
  explicit XlsxWriter(OutputFile& file) : file_(file) {}
  ~XlsxWriter() override {
    if (workbook_) lxw_workbook_free(workbook_);
  }

  void begin(const SheetLayout& layout) override {
    layout_ = &layout;
    if (layout.columns.size() > kMaxColumns)
      throw std::runtime_error(fmt::format("{} columns do not fit in a worksheet (at most {})",
                                           layout.columns.size(), kMaxColumns));
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    workbook_ = workbook_new_opt(file_.temp_path().c_str(), &options);
    if (!workbook_) throw std::runtime_error("cannot start the workbook");
    sheet_ = workbook_add_worksheet(workbook_, sheet_name(layout.source).c_str());
    if (!sheet_) throw std::runtime_error("cannot add the worksheet");

    date_ = workbook_add_format(workbook_);
    format_set_num_format(date_, "yyyy-mm-dd");
    time_ = workbook_add_format(workbook_);
    format_set_num_format(time_, "hh:mm:ss");
    label_ = workbook_add_format(workbook_);
    format_set_bold(label_);

    for (lxw_col_t i = 0; i < layout.columns.size(); ++i)
      check(worksheet_set_column(sheet_, i, i, layout.columns[i].width, nullptr));
    const bool labelRow = layout.has_label_row();
    const bool labelColumn = !layout.columns.empty() && layout.columns[0].number == 0;
    if (labelRow || labelColumn) worksheet_freeze_panes(sheet_, labelRow ? 1 : 0, labelColumn ? 1 : 0);
  }

  void row_begin(int32_t /*row*/) override {
    row_ = nextRow_++;
    col_ = 0;
  }

  void cell(int32_t /*column*/, const Cell& cell) override {
    switch (cell.type) {
      case CellType::Empty: break;
      case CellType::Number: check(worksheet_write_number(sheet_, row_, col_, cell.value, nullptr)); break;
      case CellType::Time: check(worksheet_write_number(sheet_, row_, col_, cell.value, time_)); break;
      case CellType::Date: write_date(cell.value); break;
      case CellType::Text:
        if (!cell.text.empty())
          check(worksheet_write_string(sheet_, row_, col_, cell.text.data(), cell.label ? label_ : nullptr));
        break;
      case CellType::NotFinite:
        check(worksheet_write_string(sheet_, row_, col_, not_finite_name(cell.notFinite).data(), nullptr));
        break;
    }
    ++col_;
  }

  void row_end() override {}

  void end() override {
    // workbook_close stamps the document with gmtime(), which is not
    // thread-safe: workbooks of parallel conversions close one at a time.
    static std::mutex closing;
    lxw_error err;
    {
      std::lock_guard<std::mutex> lock(closing);
      err = workbook_close(workbook_);
    }
    workbook_ = nullptr;
    if (err != LXW_NO_ERROR)
      throw std::runtime_error(fmt::format("cannot write {}: {}", file_.display_name(), lxw_strerror(err)));
  }

 private:
  // The serial counts days from 1899-12-31 and, as the spreadsheet
  // programs do, counts a 29 February 1900 that never was: from 1 March
  // 1900 on it is one more than the day number.
  void write_date(double days) {
    const double day = days + static_cast<double>(layout_->dateBase - kJulian1899_12_31);
    const double serial = day >= 60 ? day + 1 : day;
    if (serial >= 1 && serial < kLastSerial + 1) {
      check(worksheet_write_number(sheet_, row_, col_, serial, date_));
      return;
    }
    text_.clear();
    if (!append_date(text_, days, layout_->dateBase)) append_number(text_, days);
    text_.push_back('\0');
    check(worksheet_write_string(sheet_, row_, col_, text_.data(), nullptr));
  }

  OutputFile& file_;
  const SheetLayout* layout_ = nullptr;
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* date_ = nullptr;
  lxw_format* time_ = nullptr;
  lxw_format* label_ = nullptr;
  lxw_row_t row_ = 0;
  lxw_row_t nextRow_ = 0;
  lxw_col_t col_ = 0;
  TextBuffer text_;
};

}  // namespace

std::unique_ptr<SheetSink> make_xlsx_writer(OutputFile& out) { return std::make_unique<XlsxWriter>(out); }

}  // namespace fcsview
