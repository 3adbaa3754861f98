// fcsview: shows and converts First Choice spreadsheet files through the
// import filter, which it loads the way a viewer does.
#include "catalog.h"
#include "console.h"
#include "convert.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <fcswriters/encoding.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#ifndef FCSVIEW_VERSION
#define FCSVIEW_VERSION "0"
#endif

namespace fs = std::filesystem;
using namespace fcsview;

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // some input failed, or is not of this format (--identify)
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitNoFilter = 3;  // the filter library cannot be loaded
constexpr int kExitDamaged = 4;   // converted, but an input is damaged (none failed)

constexpr std::string_view kSonameFile = "libfcsfilter.so.1";

constexpr const char* kFooter = R"(Formats:
  table  the sheet as a table for the terminal (the default)
  csv    RFC 4180; --crlf for CR LF line ends
  tsv    tab-separated
  json   columns, then rows of typed cells (number, date, time, text, empty, not_finite)
  xlsx   a workbook: numbers, dates and times as such, labels bold, column widths from the file
  html   one standalone page with the sheet as a table
  trace  every host call of the read, one line each (not trimmed)
With -o the extension chooses the format (.txt .csv .tsv .json .xlsx .html or .htm, .trace; in any case).
Standard input, fifos and devices are read up to 256 MiB.

Ranges (--rows, --columns): A-B, A- or N; row 0 holds the column labels and
column 0 the row labels. A range that begins later keeps row 0 (unless
--no-header) and column 0 (unless --no-index). Trailing empty rows and
columns are left out.

Dates and times: ISO 8601 (1995-01-03, 14:15:00) unless --date-format or
--time-format give strftime patterns, or --dates serial the numbers stored;
for table, CSV, TSV and HTML (JSON keeps ISO text beside the value).

The files usually end in .SS. A batch (several inputs, a directory or
--files-from, into -d DIR) ends with a line that counts the files
converted, damaged, failed and skipped.

A damaged input (the sheet continues past the end of its file, a read
failed) is converted as far as it can be read, with a warning; --strict
makes it a failure instead, and nothing is written for it.

Exit status: 0 success; 1 an input failed (or, with --identify, is not a
First Choice spreadsheet); 2 wrong usage; 3 the filter library cannot be
loaded; 4 converted, but an input is damaged (none failed).

Examples:
  fcsview budget.SS
  fcsview budget.SS -o budget.xlsx
  fcsview --to csv --delimiter ';' --bom --date-format '%d.%m.%Y' budget.SS
  fcsview --to xlsx,csv -d converted/ sheets/
  find archive -name '*.SS' -print0 | fcsview --files-from - -0 --to csv -d out/
  fcsview --identify --json sheets/*
  fcsview --rows 2-10 --columns 3-4 --to csv - < budget.SS)";

struct Input {
  std::string path;  // as given, or found in a directory given
  fs::path stem;     // its output name without extension, relative to the output directory
};

[[noreturn]] void usage_error(const std::string& message) {
  fmt::print(stderr, "fcsview: {}\nRun 'fcsview --help' for more information.\n", message);
  std::exit(kExitUsage);
}

Range parse_range(const std::string& text, std::string_view option) {
  const auto number = [&](std::string_view s) {
    int32_t v = -1;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > INT16_MAX)
      usage_error(
          fmt::format("{} {}: expected A-B, A- or N with numbers from 0 to 32767", option, text));
    return v;
  };
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    const int32_t n = number(text);
    return {n, n};
  }
  Range r{number(std::string_view(text).substr(0, dash)), INT16_MAX};
  if (dash + 1 < text.size()) r.last = number(std::string_view(text).substr(dash + 1));
  if (r.last < r.first) usage_error(fmt::format("{} {}: the range is empty", option, text));
  return r;
}

// Up to every cell a sheet can address, 32768 by 32768; parsed here, since
// the option parser would wrap -1 and 2^64 round to other numbers.
constexpr uint64_t kMostCells = uint64_t{1} << 30;

uint64_t parse_max_cells(const std::string& text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMostCells)
    usage_error(fmt::format("--max-cells {}: expected a number from 1 to {}", text, kMostCells));
  return n;
}

// A link met while walking a directory, when it does not lead to a file,
// or a fifo, device or socket (which could block the walk or never end):
// reported on standard error and counted in `reported`. Returns whether it
// is a broken link (which fails the run); a link to a directory is not
// followed, and a fifo, device or socket is read only when named, by design.
bool report_link(const fs::path& link, size_t& reported) {
  struct stat st {};
  if (stat(link.c_str(), &st) == 0) {
    const char* kind = S_ISFIFO(st.st_mode)                         ? "fifo"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "device"
                       : S_ISSOCK(st.st_mode)                       ? "socket"
                                                                    : nullptr;
    struct stat own {};
    const bool isLink = lstat(link.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (S_ISDIR(st.st_mode)) {
      fmt::print(stderr, "fcsview: {}: skipped: a link to a directory is not followed\n",
                 shown(link.string()));
      ++reported;
    } else if (kind) {
      fmt::print(stderr, "fcsview: {}: skipped: {} {} is read only when named\n",
                 shown(link.string()), isLink ? "a link to a" : "a", kind);
      ++reported;
    }
    return false;
  }
  ++reported;
  const int error = errno;
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (error == ENOENT)
    fmt::print(stderr, "fcsview: {}: skipped: the link leads to nothing ({})\n",
               shown(link.string()), shown(target.string()));
  else if (error == ELOOP)
    fmt::print(stderr, "fcsview: {}: skipped: a loop of links\n", shown(link.string()));
  else
    fmt::print(stderr, "fcsview: {}: skipped: {}\n", shown(link.string()), std::strerror(error));
  return true;
}

// The inputs named: files as given, directories walked (hidden entries
// skipped, in name order) with their files' stems mirrored below the
// output directory. A stem is the path as found below the directory, links
// and all: never the place a link leads to.
std::vector<Input> expand(const std::vector<std::string>& names, const std::string& outputDir,
                          bool& sawDirectory, std::vector<std::string>& emptyDirectories,
                          bool& brokenLinks, size_t& linksSkipped) {
  std::vector<Input> inputs;
  for (const std::string& name : names) {
    std::error_code ec;
    if (name != "-" && fs::is_directory(name, ec)) {
      sawDirectory = true;
      std::vector<Input> found;
      std::vector<fs::path> links;  // that lead to no file, and fifos, devices, sockets
      auto it = fs::recursive_directory_iterator(name, ec);
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code typeError;
        if (p.filename().string().starts_with('.')) {
          if (it->is_directory(typeError)) it.disable_recursion_pending();
          continue;
        }
        // The output directory inside a walked one holds outputs, not inputs.
        if (!outputDir.empty() && it->is_directory(typeError) && !it->is_symlink(typeError) &&
            fs::equivalent(p, outputDir, typeError)) {
          it.disable_recursion_pending();
          continue;
        }
        if (it->is_symlink(typeError) && !it->is_regular_file(typeError)) {
          links.push_back(p);
          continue;
        }
        if (!it->is_regular_file(typeError)) {
          if (!it->is_directory(typeError)) links.push_back(p);  // a fifo, device or socket
          continue;
        }
        found.push_back({p.string(), p.lexically_relative(name).replace_extension()});
      }
      std::sort(links.begin(), links.end());
      for (const fs::path& link : links)
        if (report_link(link, linksSkipped)) brokenLinks = true;
      if (ec) found.push_back({name, fs::path(name).filename()});  // reported when converted
      if (found.empty()) emptyDirectories.push_back(name);
      std::sort(found.begin(), found.end(),
                [](const Input& a, const Input& b) { return a.path < b.path; });
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.push_back(
          {name, name == "-" ? fs::path("stdin") : fs::path(name).filename().replace_extension()});
    }
  }
  return inputs;
}

// The files the inputs are (device and inode), so that no output replaces
// one of them.
using FileId = std::pair<dev_t, ino_t>;
std::set<FileId> input_files(const std::vector<Input>& inputs) {
  std::set<FileId> ids;
  for (const Input& in : inputs) {
    struct stat st {};
    const int got = in.path == "-" ? fstat(STDIN_FILENO, &st) : stat(in.path.c_str(), &st);
    if (got == 0 && S_ISREG(st.st_mode)) ids.insert({st.st_dev, st.st_ino});
  }
  return ids;
}

bool is_input(const OutputPlace& place, const std::set<FileId>& inputs) {
  return place.kind != OutputPlace::Kind::Absent && (place.inode != 0 || place.device != 0) &&
         inputs.contains({place.device, place.inode});
}

// Whether `path` lies inside the directory `root` (both canonical).
bool is_inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Descriptors 0, 1 and 2 are opened on /dev/null when they are closed, so
// that no file this program opens takes one of their numbers (and receives
// messages or output meant for another).
// Whether standard output was closed when the program started: what is
// written to it then goes nowhere, which is a failure.
bool g_stdoutClosed = false;

void make_standard_descriptors_valid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdoutClosed = true;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) _exit(kExitFailed);
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Ends a run that printed to standard output: `status`, unless what was
// printed could not be written (closed, full, a failing device).
int finish_standard_output(int status) {
  const int error = g_stdoutClosed                                    ? EBADF
                    : std::fflush(stdout) != 0 || std::ferror(stdout) ? (errno ? errno : EIO)
                                                                      : 0;
  if (error == 0) return status;
  fmt::print(stderr, "fcsview: cannot write standard output: {}\n", std::strerror(error));
  return kExitFailed;
}

// The filter: the one named, else the one beside this program or installed
// with it (as the host finds it), else the loader's search path.
std::shared_ptr<fcshost::Filter> load_filter(const std::string& named) {
  std::string path = named;
  if (path.empty()) path = fcshost::Filter::default_library_path();
  if (path.empty()) path = kSonameFile;
  return fcshost::Filter::load(path);
}

// The filter as it describes itself: the file type of its identity record
// and the build stamp of its information items 8 and 9.
std::string filter_description(const fcshost::Filter& filter) {
  char date[12] = {}, time[9] = {};
  filter.get_info(date, VW_INFO_DATE);
  filter.get_info(time, VW_INFO_TIME);
  date[sizeof date - 1] = time[sizeof time - 1] = '\0';
  uint16_t typeId = 0;
  filter.get_info(&typeId, VW_INFO_TYPE_IDS);
  std::string typeName = "(no identity record)";
  if (const auto* record = static_cast<const char*>(filter.symbol("VwFcsOverlayId"))) {
    std::memcpy(&typeId, record, sizeof typeId);
    typeName = fmt::format("\"{}\"", std::string(record + 3, strnlen(record + 3, 41)));
  }
  return fmt::format("filter {} (reads {}, file type {}; build stamp {} {})", filter.path(),
                     typeName, typeId, date, time);
}

// A date or time pattern must give some text, and so little that every
// value fits the 4096 bytes the writers give strftime: at most half of
// that for a sample (no date of the C locale is twice as long as another).
void check_pattern(const std::string& pattern, const char* option) {
  if (pattern.empty()) return;
  std::tm tm{};
  tm.tm_year = 95, tm.tm_mon = 0, tm.tm_mday = 3, tm.tm_wday = 2, tm.tm_hour = 14, tm.tm_min = 15;
  char sample[2049];
  if (std::strftime(sample, sizeof sample, pattern.c_str(), &tm) == 0)
    usage_error(
        fmt::format("{}: the pattern writes nothing, or more than 2048 bytes a value", option));
}

// The options of how sheets are written and which of their rows and
// columns: as given on the command line, checked and turned into the
// reader's and writers' settings by apply().
struct DialectOptions {
  std::string delimiter, quote = "minimal", encoding, dateFormat, timeFormat, dates = "text";
  bool bom = false, noHeader = false, noIndex = false, sparse = false, ndjson = false;

  void add_to(CLI::App& app) {
    app.add_option("--delimiter", delimiter, "CSV and TSV field separator: one byte, or \\t")
        ->type_name("CHAR");
    app.add_option("--quote", quote, "When CSV fields are quoted: minimal all nonnumeric none")
        ->check(CLI::IsMember({"minimal", "all", "nonnumeric", "none"}).description(""))
        ->capture_default_str()
        ->type_name("WHEN");
    app.add_flag("--bom", bom, "Begin CSV and TSV with the byte-order mark");
    app.add_option("--encoding", encoding,
                   "Encoding of CSV and TSV (iconv name, NAME//TRANSLIT; default UTF-8)")
        ->type_name("NAME");
    app.add_option("--date-format", dateFormat, "Dates as this strftime pattern (default %Y-%m-%d)")
        ->type_name("PATTERN");
    app.add_option("--time-format", timeFormat, "Times as this strftime pattern (default %H:%M:%S)")
        ->type_name("PATTERN");
    app.add_option("--dates", dates, "Dates and times as text, or serial: the numbers stored")
        ->check(CLI::IsMember({"text", "serial"}).description(""))
        ->capture_default_str()
        ->type_name("FORM");
    app.add_flag("--no-header", noHeader, "Leave out row 0, the column labels, which --rows keeps");
    app.add_flag("--no-index", noIndex,
                 "Leave out column 0, the row labels, which --columns keeps");
    app.add_flag("--sparse", sparse, "JSON: leave out empty cells");
    app.add_flag("--ndjson", ndjson, "JSON: one row per line, nothing else");
  }

  // Into `settings`, for the formats written; a usage error for options
  // that none of them takes or values that cannot be written.
  void apply(const std::vector<Format>& formats, ConvertSettings& settings) const {
    const auto writes = [&](std::initializer_list<Format> some) {
      return std::any_of(formats.begin(), formats.end(), [&](Format f) {
        return std::find(some.begin(), some.end(), f) != some.end();
      });
    };
    const bool delimited = writes({Format::Csv, Format::Tsv});
    const auto only = [&](bool given, bool taken, const char* option, const char* formatsTaking) {
      if (given && !taken) usage_error(fmt::format("{} is for {} output", option, formatsTaking));
    };
    only(!delimiter.empty(), delimited, "--delimiter", "CSV and TSV");
    only(quote != "minimal", writes({Format::Csv}), "--quote", "CSV");
    only(bom, delimited, "--bom", "CSV and TSV");
    only(!encoding.empty(), delimited, "--encoding", "CSV and TSV");
    const bool datesShown = writes({Format::Table, Format::Csv, Format::Tsv, Format::Html});
    only(!dateFormat.empty(), datesShown, "--date-format", "table, CSV, TSV and HTML");
    only(!timeFormat.empty(), datesShown, "--time-format", "table, CSV, TSV and HTML");
    only(dates != "text", datesShown, "--dates", "table, CSV, TSV and HTML");
    only(sparse, writes({Format::Json}), "--sparse", "JSON");
    only(ndjson, writes({Format::Json}), "--ndjson", "JSON");

    WriterOptions& w = settings.writer;
    if (!delimiter.empty()) {
      const std::string d = delimiter == "\\t" || delimiter == "tab" ? "\t" : delimiter;
      if (d.size() != 1)
        usage_error(fmt::format("--delimiter {}: give one byte (or \\t for a tab)", delimiter));
      const auto c = static_cast<unsigned char>(d[0]);
      if (d == "\"" || d == "\r" || d == "\n")
        usage_error("--delimiter: a double quote or a line break cannot separate fields");
      if (std::isalnum(c))
        usage_error(
            fmt::format("--delimiter {}: letters and digits are the fields' own", delimiter));
      // TSV cannot quote: it would turn these in numbers, dates and times
      // into spaces.
      if (writes({Format::Tsv}) && std::strchr(".+-:", c))
        usage_error(fmt::format(
            "--delimiter {}: numbers, dates and times hold it, and TSV cannot quote", delimiter));
      if (c >= 0x80 && !encoding.empty())
        usage_error(
            "--delimiter: a byte above 0x7F goes only with UTF-8 output, not with --encoding");
      w.delimiter = d[0];
    }
    w.quote = quote == "all"          ? Quote::All
              : quote == "nonnumeric" ? Quote::NonNumeric
              : quote == "none"       ? Quote::None
                                      : Quote::Minimal;
    if (!encoding.empty() && !Encoder::known(encoding))
      usage_error(fmt::format(
          "--encoding: unknown encoding \"{}\" (fcsview --list-charsets, iconv -l)", encoding));
    if (bom && !Encoder::has_byte_order_mark(encoding))
      usage_error(fmt::format("--bom: {} has no byte-order mark", encoding));
    w.bom = bom;
    w.encoding = encoding;
    if (dates == "serial" && (!dateFormat.empty() || !timeFormat.empty()))
      usage_error("--dates serial writes numbers: it takes no --date-format or --time-format");
    check_pattern(dateFormat, "--date-format");
    check_pattern(timeFormat, "--time-format");
    w.dates = {dateFormat, timeFormat, dates == "serial"};
    w.sparse = sparse;
    w.ndjson = ndjson;

    ReadOptions& r = settings.read;
    if (noHeader) r.rows.first = std::max(r.rows.first, 1);
    if (noIndex) r.columns.first = std::max(r.columns.first, 1);
    if (r.rows.last < r.rows.first) usage_error("--no-header leaves no rows of --rows");
    if (r.columns.last < r.columns.first) usage_error("--no-index leaves no columns of --columns");
    r.keepLabelRow = !noHeader;
    r.keepLabelColumn = !noIndex;
  }
};

// The names of --files-from: one a line (empty lines skipped), or
// NUL-separated with -0.
std::vector<std::string> read_names(const std::string& list, bool nulSeparated) {
  const int fd = list == "-" ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fmt::print(stderr, "fcsview: --files-from {}: cannot open: {}\n", shown(list),
               std::strerror(errno));
    std::exit(kExitFailed);
  }
  std::string text;
  char chunk[1 << 16];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a directory, a failing device
      fmt::print(stderr, "fcsview: --files-from {}: cannot read: {}\n", shown(list),
                 std::strerror(errno));
      std::exit(kExitFailed);
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  if (fd != STDIN_FILENO) close(fd);
  std::vector<std::string> names;
  const char separator = nulSeparated ? '\0' : '\n';
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// What became of the inputs of a batch.
struct BatchCounts {
  std::atomic<size_t> converted{0}, damaged{0}, failed{0}, skipped{0};

  std::string summary() const {
    return fmt::format("fcsview: {} converted, {} damaged, {} failed, {} skipped", converted.load(),
                       damaged.load(), failed.load(), skipped.load());
  }
};

int run_identify(const std::shared_ptr<fcshost::Filter>& filter, const std::vector<Input>& inputs,
                 bool json) {
  int status = kExitOk;
  for (const Input& in : inputs) {
    const Identity id = identify(filter, in.path);
    if (json)
      fmt::print("{}\n", identity_record(display_name(in.path), id));
    else
      fmt::print("{}\n", identity_line(shown_name(in.path), id));
    if (!id.accepted) status = kExitFailed;
  }
  return status;
}

// How a run of jobs went.
struct RunOutcome {
  bool allOk = true;        // no job failed
  bool damaged = false;     // some input converted with damage
  bool brokenPipe = false;  // the reader of standard output has gone
};

// Runs the jobs on `threads` threads; a job that fails is reported in one
// line and the others go on, and the damage of each input in a warning;
// `counts` tells what became of each.
RunOutcome run_jobs(const std::shared_ptr<fcshost::Filter>& filter, const std::vector<Job>& jobs,
                    const ConvertSettings& settings, unsigned threads, Console& console,
                    BatchCounts& counts) {
  std::atomic<size_t> next{0}, finished{0};
  std::atomic<bool> allOk{true}, damaged{false}, brokenPipe{false};
  const bool single = jobs.size() == 1;
  const auto work = [&] {
    const temp_files::Worker worker;  // stopped before a signal removes the temporary files
    for (size_t i; (i = next++) < jobs.size();) {
      const std::string name = shown_name(jobs[i].input);
      ConvertProgress progress;
      if (single)
        progress = [&](double fraction, int32_t row) {
          if (fraction < 0)
            console.progress(fmt::format("{}: reading row {}", name, row));
          else
            console.progress_bar(fraction, name);
        };
      try {
        const ConvertResult result = convert(filter, jobs[i], settings, progress);
        for (const std::string& w : result.warnings)
          console.message(fmt::format("fcsview: warning: {}: {}", name, w));
        if (result.damaged()) damaged = true;
        ++(result.damaged() ? counts.damaged : counts.converted);
      } catch (const NotThisFormat& e) {
        console.message(fmt::format("fcsview: {}: {}", name, e.what()));
        ++counts.skipped;
        allOk = false;
      } catch (const BrokenPipe&) {
        brokenPipe = true;  // the reader has gone: no message
        ++counts.failed;
        allOk = false;
      } catch (const std::exception& e) {
        console.message(fmt::format("fcsview: {}: {}", name, e.what()));
        ++counts.failed;
        allOk = false;
      }
      const size_t done = ++finished;
      if (!single)
        console.progress_bar(double(done) / double(jobs.size()),
                             fmt::format("{} of {} files", done, jobs.size()));
    }
  };
  threads = std::min<unsigned>(threads, static_cast<unsigned>(jobs.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  console.clear();
  return {allOk, damaged, brokenPipe};
}

}  // namespace

int main(int argc, char** argv) {
  make_standard_descriptors_valid();
  temp_files::remove_on_signals();  // before any other thread starts

  CLI::App app{
      "fcsview shows a First Choice spreadsheet as a table, or converts it to CSV, TSV,\n"
      "JSON, XLSX, HTML or a trace of the filter's calls. FILE may be a file, a\n"
      "directory (every file below it) or - for standard input.",
      "fcsview"};
  app.footer(kFooter);
  // The parser's errors in the form of the program's own (usage_error).
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return fmt::format("fcsview: {}\nRun 'fcsview --help' for more information.\n", e.what());
  });
  app.get_formatter()->column_width(30);

  std::vector<std::string> names, formatNames;
  std::string output, outputDir, filterPath, charsetName = "CP437", rowsText, columnsText;
  unsigned threads = 1;
  std::string maxCellsText = std::to_string(ReadOptions{}.maxCells);
  bool identifyOnly = false, crlf = false, version = false, noProgress = false, strict = false;
  bool identifyJson = false, nulSeparated = false, listFormats = false, listCharsets = false;
  std::string filesFrom;
  DialectOptions dialect;

  app.add_option("FILE", names, "Input files or directories; - is standard input")
      ->type_name("FILE");
  app.add_option("-t,--to", formatNames,
                 "Output format(s), comma-separated: table csv tsv json xlsx html trace")
      ->delimiter(',')
      ->allow_extra_args(false)  // one word per --to: the inputs follow
      ->check(
          CLI::IsMember({"table", "csv", "tsv", "json", "xlsx", "html", "trace"}).description(""))
      ->type_name("FORMAT");
  app.add_option("-o,--output", output,
                 "Write to FILE (- is standard output); its extension chooses the format")
      ->type_name("FILE");
  app.add_option("-d,--output-dir", outputDir,
                 "Convert each input to a file in DIR, named after the input")
      ->type_name("DIR");
  app.add_option("-j,--jobs", threads, "Convert N files at a time (1 to 256)")
      ->check(CLI::Range(1u, 256u).description(""))
      ->type_name("N");
  app.add_option("--files-from", filesFrom,
                 "Also the inputs named in LIST, one a line (- is standard input)")
      ->type_name("LIST");
  app.add_flag("-0,--null", nulSeparated, "The names of --files-from end in NUL (find -print0)");
  app.add_flag(
      "--identify", identifyOnly,
      "Say for each file whether it is a First Choice spreadsheet: format, version, extent, size");
  app.add_flag("--json", identifyJson, "With --identify: one JSON record a file");
  app.add_option("--rows", rowsText, "Only rows A to B, and row 0 (the column labels)")
      ->type_name("A-B");
  app.add_option("--columns", columnsText, "Only columns A to B, and column 0 (the row labels)")
      ->type_name("A-B");
  dialect.add_to(app);
  app.add_option("--max-cells", maxCellsText,
                 "Stop reading a sheet after N cells (1 to 1073741824)")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--charset", charsetName, "Character set of the texts (iconv name)")
      ->capture_default_str()
      ->type_name("NAME");
  app.add_flag("--crlf", crlf, "End CSV and TSV lines in CR LF");
  app.add_flag("--strict", strict,
               "Fail on a damaged input instead of converting what can be read");
  app.add_option("--filter", filterPath, "The filter library to load")->type_name("PATH");
  app.add_flag("--no-progress", noProgress, "Show no progress bar");
  app.add_flag("--list-formats", listFormats, "List the output formats");
  app.add_flag("--list-charsets", listCharsets, "List character sets for --charset and --encoding");
  app.add_flag("-V,--version", version, "Show the version, and the filter with its build stamp");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  if (version) {
    fmt::print("fcsview {}\n", FCSVIEW_VERSION);
    try {
      fmt::print("{}\n", filter_description(*load_filter(filterPath)));
    } catch (const std::exception& e) {
      fmt::print("filter not loaded: {}\n", e.what());
    }
    return finish_standard_output(kExitOk);
  }
  if (listFormats || listCharsets) {
    if (listFormats) fmt::print("{}", format_list());
    if (listCharsets) fmt::print("{}", charset_list());
    return finish_standard_output(kExitOk);
  }
  // An empty name is a script's unset variable, not a wish for the default.
  for (const auto& [option, value] : {std::pair{"--output", &output},
                                      {"--output-dir", &outputDir},
                                      {"--files-from", &filesFrom},
                                      {"--filter", &filterPath}})
    if (app.count(option) > 0 && value->empty())
      usage_error(fmt::format("{}: the name is empty", option));
  for (const auto& [option, value] : {std::pair{"--rows", &rowsText},
                                      {"--columns", &columnsText},
                                      {"--delimiter", &dialect.delimiter},
                                      {"--encoding", &dialect.encoding},
                                      {"--date-format", &dialect.dateFormat},
                                      {"--time-format", &dialect.timeFormat},
                                      {"--charset", &charsetName}})
    if (app.count(option) > 0 && value->empty())
      usage_error(fmt::format("{}: the value is empty", option));
  if (nulSeparated && filesFrom.empty()) usage_error("-0 goes with --files-from");
  if (identifyJson && !identifyOnly)
    usage_error("--json goes with --identify (a sheet in JSON: --to json)");
  if (!filesFrom.empty()) {
    if (filesFrom == "-" && std::find(names.begin(), names.end(), "-") != names.end())
      usage_error("standard input is the list of --files-from: it cannot be an input too");
    const std::vector<std::string> listed = read_names(filesFrom, nulSeparated);
    if (filesFrom == "-" && std::find(listed.begin(), listed.end(), "-") != listed.end())
      usage_error("standard input is the list of --files-from: it cannot be an input too");
    names.insert(names.end(), listed.begin(), listed.end());
    if (names.empty()) {
      fmt::print(stderr, "fcsview: --files-from {}: no names in it\n", shown(filesFrom));
      return kExitFailed;
    }
  }
  if (names.empty()) usage_error("no input file");

  ConvertSettings settings;
  if (!rowsText.empty()) settings.read.rows = parse_range(rowsText, "--rows");
  if (!columnsText.empty()) settings.read.columns = parse_range(columnsText, "--columns");
  settings.read.maxCells = parse_max_cells(maxCellsText);
  settings.writer.crlf = crlf;
  settings.strict = strict;
  std::optional<Charset> charset;
  try {
    charset = Charset::named(charsetName);
  } catch (const std::exception& e) {
    usage_error(fmt::format("--charset: {}", e.what()));
  }
  settings.charset = &*charset;

  bool sawDirectory = false, brokenLinks = false;
  size_t linksSkipped = 0;
  std::vector<std::string> emptyDirectories;
  const std::vector<Input> inputs =
      expand(names, outputDir, sawDirectory, emptyDirectories, brokenLinks, linksSkipped);
  for (const std::string& dir : emptyDirectories)
    fmt::print(stderr, "fcsview: {}: no files in it\n", shown(dir));
  if (inputs.empty()) return kExitFailed;
  const bool walkOk = emptyDirectories.empty() && !brokenLinks;

  std::shared_ptr<fcshost::Filter> filter;
  try {
    filter = load_filter(filterPath);
  } catch (const std::exception& e) {
    fmt::print(stderr,
               "fcsview: cannot load the filter library: {}\n(name it with --filter PATH)\n",
               e.what());
    return kExitNoFilter;
  }
  if (identifyOnly) {
    const int status = run_identify(filter, inputs, identifyJson);
    return finish_standard_output(walkOk ? status : kExitFailed);
  }

  // The formats: as asked, else from the output's extension, else the table.
  std::vector<Format> formats;
  for (const std::string& n : formatNames) {
    const Format f = *format_named(n);
    if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  }
  if (formats.empty()) {
    if (!output.empty() && output != "-") {
      std::string extension = fs::path(output).extension().string();
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto f = format_of_extension(extension);
      if (!f)
        usage_error(fmt::format("cannot tell the format from the name {}; give it with --to",
                                shown(output)));
      formats.push_back(*f);
    } else {
      formats.push_back(Format::Table);
    }
  }
  dialect.apply(formats, settings);
  if (crlf && std::none_of(formats.begin(), formats.end(),
                           [](Format f) { return f == Format::Csv || f == Format::Tsv; }))
    usage_error("--crlf is for CSV and TSV output");

  // No output may replace an input, nor leave the output directory, nor be
  // the output of two inputs: such inputs are refused before anything is
  // written.
  const std::set<FileId> inputIds = input_files(inputs);
  std::vector<Job> jobs;
  std::vector<std::string> refusals;
  fs::path outputRoot;
  if (outputDir.empty()) {
    if (inputs.size() != 1 || sawDirectory)
      usage_error("several inputs are converted into a directory: name it with -d DIR");
    if (formats.size() != 1)
      usage_error("several formats are written into a directory: name it with -d DIR");
    const std::string target = output.empty() ? "-" : output;
    if (target == "-" && is_binary(formats[0]) && isatty(STDOUT_FILENO))
      usage_error(
          fmt::format("{} is not for a terminal: name a file with -o FILE", name_of(formats[0])));
    try {
      if (target == "-" && g_stdoutClosed)
        refusals.push_back(fmt::format("fcsview: {}: cannot write standard output: {}",
                                       shown_name(inputs[0].path), std::strerror(EBADF)));
      else if (is_input(locate_output(target), inputIds))
        refusals.push_back(fmt::format("fcsview: {}: its output {} is an input of this run",
                                       shown_name(inputs[0].path),
                                       target == "-" ? "(standard output)" : shown(target)));
      else
        jobs.push_back({inputs[0].path, {{formats[0], target}}});
    } catch (const std::exception& e) {
      refusals.push_back(fmt::format("fcsview: {}: {}", shown_name(inputs[0].path), e.what()));
    }
  } else {
    if (!output.empty()) usage_error("-o and -d do not go together");
    std::error_code ec;
    fs::create_directories(outputDir, ec);
    if (ec || !fs::is_directory(outputDir)) {
      fmt::print(stderr, "fcsview: cannot create the output directory {}: {}\n", shown(outputDir),
                 ec ? ec.message() : "Not a directory");
      return kExitFailed;
    }
    outputRoot = fs::canonical(outputDir, ec);
    if (ec) {
      fmt::print(stderr, "fcsview: cannot use the output directory {}: {}\n", shown(outputDir),
                 ec.message());
      return kExitFailed;
    }
  }

  BatchCounts counts;
  counts.skipped = linksSkipped;
  if (!outputDir.empty()) {
    std::map<fs::path, std::string> outputOf;  // the file an output replaces -> its input
    for (const Input& in : inputs) {
      Job job{in.path, {}};
      std::vector<fs::path> places;
      std::string refusal;
      bool clash = false;  // skipped: another input writes the output; else failed
      for (Format f : formats) {
        fs::path target = fs::path(outputDir) / in.stem;
        target += extension_of(f);
        std::error_code ec;
        const fs::path folder = fs::weakly_canonical(target.parent_path(), ec);
        if (ec || !(folder == outputRoot || is_inside(folder, outputRoot))) {
          refusal = fmt::format("its output {} leads out of the output directory {}",
                                shown(target.string()), shown(outputDir));
          break;
        }
        fs::create_directories(target.parent_path(), ec);
        OutputPlace place;
        try {
          place = locate_output(target.string());
        } catch (const std::exception& e) {
          refusal = e.what();
          break;
        }
        const fs::path lands = fs::weakly_canonical(place.path, ec);
        if (ec || !is_inside(lands, outputRoot)) {
          refusal = fmt::format("its output {} leads out of the output directory {}",
                                shown(target.string()), shown(outputDir));
          break;
        }
        if (is_input(place, inputIds)) {
          refusal = fmt::format("its output {} is an input of this run", shown(target.string()));
          break;
        }
        if (const auto it = outputOf.find(lands); it != outputOf.end()) {
          refusal = fmt::format("its output {} is also the output of {}", shown(target.string()),
                                shown_name(it->second));
          clash = true;
          break;
        }
        job.targets.push_back({f, target.string()});
        places.push_back(lands);
      }
      if (!refusal.empty()) {
        refusals.push_back(fmt::format("fcsview: {}: {}", shown_name(in.path), refusal));
        ++(clash ? counts.skipped : counts.failed);
        continue;
      }
      for (const fs::path& p : places) outputOf.emplace(p, in.path);
      jobs.push_back(std::move(job));
    }
  }

  Console console(!noProgress);
  for (const std::string& r : refusals) console.message(r);
  OutputFile::capture_umask();
  const RunOutcome outcome = run_jobs(filter, jobs, settings, threads, console, counts);
  if (outcome.brokenPipe) temp_files::end_by(SIGPIPE);
  // A batch: several inputs, a directory, or a list (whose slice of an
  // archive may hold one name).
  if (!outputDir.empty() && (inputs.size() > 1 || sawDirectory || !filesFrom.empty()))
    console.message(counts.summary());
  if (!outcome.allOk || !refusals.empty() || !walkOk) return kExitFailed;
  return outcome.damaged ? kExitDamaged : kExitOk;
}
