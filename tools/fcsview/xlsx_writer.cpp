// XLSX through libxlsxwriter in constant-memory mode (each row goes to disk
// as it is finished). Numbers are numbers; dates are date serials with the
// format yyyy-mm-dd and times day fractions with hh:mm:ss; labels are bold
// text; column widths come from the file. A date before 1900 has no serial
// and is written as its ISO 8601 text; a value that is not finite as its
// name ("+inf", "-inf", "NaN"). The document date is fixed, so that one
// input always gives the same bytes.
//
// The library's temporary files go in a folder of the run's own beside the
// output, on the file system that receives the workbook; since the library
// does not check its writes to them, the finished workbook is read back
// whole before it counts as written. Every call into the library goes
// through run(): after a failure, refused allocations included (see
// xlsx_memory.h), the library is called only to free the workbook.
#include "writers.h"
#include "xlsx_check.h"
#include "xlsx_memory.h"
#include "xlsx_library.h"  // the library's functions, loaded on first use

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <type_traits>
#include <utility>

// libxlsxwriter stamps a closing workbook with gmtime(), whose result lives
// in one buffer shared by every thread. This program's gmtime keeps it per
// thread instead, so that the workbooks of parallel conversions close at
// the same time without a lock.
extern "C" std::tm* gmtime(const std::time_t* time) noexcept {
  thread_local std::tm result;
  return gmtime_r(time, &result);
}

namespace fcsview {

using namespace fcssheet;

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
    name.push_back(u < 0x20 || u >= 0x80 ||
                           std::string_view("[]:*?/\\'").find(c) != std::string_view::npos
                       ? '_'
                       : c);
  }
  return name.empty() ? "Sheet1" : name;
}

// The folder that holds the file behind `libraryPath` (a name in
// /proc/self/fd stands for the file it is open on).
std::string folder_of(const std::string& libraryPath) {
  std::string path = libraryPath;
  if (path.starts_with("/proc/self/fd/")) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) == sizeof target) return {};
    path.assign(target, static_cast<size_t>(n));
  }
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The date in the workbook's properties: SOURCE_DATE_EPOCH when it holds a
// number of seconds since 1970 (up to the end of year 9999), else
// 1980-01-01T00:00:00Z. The library takes 0 for "now": 0 becomes 1.
std::time_t document_date() {
  static const std::time_t date = [] {
    constexpr int64_t kFixed = 315532800;
    constexpr int64_t kLast = 253402300799;
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text) return std::time_t{kFixed};
    int64_t seconds = -1;
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, seconds);
    if (ec != std::errc() || stop != end || seconds < 0 || seconds > kLast)
      return std::time_t{kFixed};
    return std::time_t{std::max<int64_t>(seconds, 1)};
  }();
  return date;
}

// The temporary file of a worksheet in constant-memory mode. The library
// closes it only when it writes the worksheet's rows out: a sheet without
// a cell, or a workbook whose close fails before that, would keep it open.
// A duplicate of its descriptor keeps the file's identity while the
// library runs, so that afterwards a descriptor still naming that file
// proves that the library left it open.
class WorksheetTempFile {
 public:
  WorksheetTempFile() = default;
  WorksheetTempFile(const WorksheetTempFile&) = delete;
  WorksheetTempFile& operator=(const WorksheetTempFile&) = delete;
  ~WorksheetTempFile() { release(); }

  void watch(lxw_worksheet* sheet) {
    file_ = sheet->optimize_tmpfile;
    if (!file_) return;
    fd_ = fileno(file_);
    keep_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (keep_ < 0) file_ = nullptr;  // cannot tell later: left to the library
  }

  // After the workbook is closed or freed: closes the file unless the
  // library did.
  void release() {
    if (!file_) return;
    struct stat mine {
    }, now{};
    if (fstat(keep_, &mine) == 0 && fstat(fd_, &now) == 0 && mine.st_dev == now.st_dev &&
        mine.st_ino == now.st_ino)
      std::fclose(file_);
    close(keep_);
    file_ = nullptr;
    keep_ = fd_ = -1;
  }

 private:
  std::FILE* file_ = nullptr;
  int fd_ = -1;
  int keep_ = -1;
};

class XlsxWriter final : public SheetSink {
 public:
  explicit XlsxWriter(OutputFile& file) : file_(file) {}
  ~XlsxWriter() override {
    if (workbook_) {
      const library_memory::Call call;
      xlsx::lxw_workbook_free(workbook_);
    }
    sheetFile_.release();
    if (!scratch_.empty()) temp_files::remove_folder(scratch_);
  }

  void begin(const SheetLayout& layout) override {
    layout_ = &layout;
    if (layout.columns.size() > kMaxColumns)
      throw std::runtime_error(fmt::format("{} columns do not fit in a worksheet (at most {})",
                                           layout.columns.size(), kMaxColumns));
    make_scratch_folder();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratch_.data();
    const std::string path = file_.library_path();
    workbook_ =
        made(run(xlsx::workbook_new_opt, path.c_str(), &options), "cannot start the workbook");
    lxw_doc_properties properties{};
    properties.created = document_date();
    check(run(xlsx::workbook_set_properties, workbook_, &properties));
    const std::string name = sheet_name(layout.source);
    sheet_ = made(run(xlsx::workbook_add_worksheet, workbook_, name.c_str()),
                  "cannot add the worksheet");
    sheetFile_.watch(sheet_);

    date_ = made(run(xlsx::workbook_add_format, workbook_), "cannot add a format");
    run(xlsx::format_set_num_format, date_, "yyyy-mm-dd");
    time_ = made(run(xlsx::workbook_add_format, workbook_), "cannot add a format");
    run(xlsx::format_set_num_format, time_, "hh:mm:ss");
    label_ = made(run(xlsx::workbook_add_format, workbook_), "cannot add a format");
    run(xlsx::format_set_bold, label_);

    for (lxw_col_t i = 0; i < layout.columns.size(); ++i)
      check(run(xlsx::worksheet_set_column, sheet_, i, i, layout.columns[i].width, nullptr));
    const bool labelRow = layout.has_label_row();
    const bool labelColumn = !layout.columns.empty() && layout.columns[0].number == 0;
    if (labelRow || labelColumn)
      run(xlsx::worksheet_freeze_panes, sheet_, static_cast<lxw_row_t>(labelRow ? 1 : 0),
          static_cast<lxw_col_t>(labelColumn ? 1 : 0));
  }

  void row_begin(int32_t /*row*/) override {
    row_ = nextRow_++;
    col_ = 0;
  }

  void cell(int32_t /*column*/, const Cell& cell) override {
    switch (cell.type) {
      case CellType::Empty:
        break;
      case CellType::Number:
        write(run(xlsx::worksheet_write_number, sheet_, row_, col_, cell.value, nullptr));
        break;
      case CellType::Time:
        write(run(xlsx::worksheet_write_number, sheet_, row_, col_, cell.value, time_));
        break;
      case CellType::Date:
        write_date(cell.value);
        break;
      case CellType::Text:
        if (!cell.text.empty())
          write(run(xlsx::worksheet_write_string, sheet_, row_, col_, cell.text.data(),
                    cell.label ? label_ : nullptr));
        break;
      case CellType::NotFinite:
        write(run(xlsx::worksheet_write_string, sheet_, row_, col_,
                  not_finite_name(cell.notFinite).data(), nullptr));
        break;
    }
    ++col_;
  }

  void row_end() override {}

  void end() override {
    // Closing frees the workbook, whatever the result.
    const lxw_error err =
        call([&] { return xlsx::workbook_close(std::exchange(workbook_, nullptr)); });
    sheetFile_.release();
    check(err);
    const std::string fault = check_workbook(file_.library_path(), cells_);
    if (!fault.empty()) fail("the workbook reads back incomplete: " + fault);
  }

 private:
  // The library makes its temporary files by name and removes the name at
  // once; in a folder of our own, a signal between the two leaves nothing.
  // Made beside the output's temporary file, else in $TMPDIR.
  // Named in scratch_ only once made: the destructor removes what is named.
  void make_scratch_folder() {
    const std::string beside = folder_of(file_.library_path());
    std::string folder;
    if (!beside.empty()) {
      folder = beside + "/.fcsview-XXXXXX";
      if (temp_files::create_folder(folder)) {
        scratch_ = std::move(folder);
        return;
      }
    }
    folder = temp_files::directory() + "/fcsview-XXXXXX";
    if (!temp_files::create_folder(folder)) {
      const int error = errno;
      throw std::runtime_error(fmt::format("cannot create a temporary folder in {}: {}",
                                           temp_files::directory(), std::strerror(error)));
    }
    scratch_ = std::move(folder);
  }

  // Runs `f`, which calls into the library. A refused allocation in it
  // fails the output, as does any call once one has failed, before it is
  // made.
  template <typename F>
  std::invoke_result_t<F> call(F&& f) {
    if (!failure_.empty()) throw std::runtime_error(failure_);
    if (!library_memory::ready()) fail(std::strerror(ENOMEM));
    const library_memory::Call guard;
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      if (guard.failed()) fail(std::strerror(ENOMEM));
    } else {
      auto result = f();
      if (guard.failed()) fail(std::strerror(ENOMEM));
      return result;
    }
  }
  template <typename F, typename... Args>
  std::invoke_result_t<const F&, Args...> run(const F& f, Args... args) {
    return call([&] { return f(args...); });
  }
  void check(lxw_error err) {
    if (err != LXW_NO_ERROR) fail(xlsx::lxw_strerror(err));
  }
  // A cell written, or the failure to write it.
  void write(lxw_error err) {
    check(err);
    ++cells_;
  }
  // What the library made, or the failure to make it.
  template <typename T>
  T* made(T* p, std::string_view what) {
    if (!p) fail(what);
    return p;
  }
  [[noreturn]] void fail(std::string_view reason) {
    failure_ = fmt::format("cannot write {}: {}", file_.display_name(), reason);
    throw std::runtime_error(failure_);
  }

  // The serial counts days from 1899-12-31 and, as the spreadsheet
  // programs do, counts a 29 February 1900 that never was: from 1 March
  // 1900 on it is one more than the day number.
  void write_date(double days) {
    const double day = days + static_cast<double>(layout_->dateBase - kJulian1899_12_31);
    const double serial = day >= 60 ? day + 1 : day;
    if (serial >= 1 && serial < kLastSerial + 1) {
      write(run(xlsx::worksheet_write_number, sheet_, row_, col_, serial, date_));
      return;
    }
    text_.clear();
    if (!append_date(text_, days, layout_->dateBase)) append_number(text_, days);
    text_.push_back('\0');
    write(run(xlsx::worksheet_write_string, sheet_, row_, col_, text_.data(), nullptr));
  }

  OutputFile& file_;
  const SheetLayout* layout_ = nullptr;
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  WorksheetTempFile sheetFile_;
  std::string scratch_;  // the library's temporary files
  lxw_format* date_ = nullptr;
  lxw_format* time_ = nullptr;
  lxw_format* label_ = nullptr;
  lxw_row_t row_ = 0;
  lxw_row_t nextRow_ = 0;
  lxw_col_t col_ = 0;
  uint64_t cells_ = 0;   // written
  std::string failure_;  // once a call has failed
  TextBuffer text_;
};

}  // namespace

std::unique_ptr<SheetSink> make_xlsx_writer(OutputFile& out) {
  return std::make_unique<XlsxWriter>(out);
}

}  // namespace fcsview
