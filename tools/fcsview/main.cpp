// fcsview: shows and converts First Choice spreadsheet files through the
// import filter, which it loads the way a viewer does.
#include "console.h"
#include "convert.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <map>
#include <thread>

#ifndef FCSVIEW_VERSION
#define FCSVIEW_VERSION "0"
#endif

namespace fs = std::filesystem;
using namespace fcsview;

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;      // some input failed, or is not of this format (--identify)
constexpr int kExitUsage = 2;       // the command line is wrong
constexpr int kExitNoFilter = 3;    // the filter library cannot be loaded
constexpr int kExitDamaged = 4;     // converted, but an input is damaged (none failed)

constexpr std::string_view kSonameFile = "libfcsfilter.so.1";

constexpr const char* kFooter = R"(Formats:
  table  the sheet as a table for the terminal (the default)
  csv    RFC 4180; --crlf for CR LF line ends
  tsv    tab-separated
  json   columns, then rows of typed cells (number, date, time, text, empty, not_finite)
  xlsx   a workbook: numbers, dates and times as such, labels bold, column widths from the file
  html   one standalone page with the sheet as a table
  trace  every host call of the read, one line each (not trimmed)
With -o the extension chooses the format (.txt .csv .tsv .json .xlsx .html .trace).

Ranges (--rows, --columns): A-B, A- or N; row 0 holds the column labels and
column 0 the row labels. Trailing empty rows and columns are left out.

A damaged input (the sheet continues past the end of its file, a read
failed) is converted as far as it can be read, with a warning; --strict
makes it a failure instead, and nothing is written for it.

Exit status: 0 success; 1 an input failed (or, with --identify, is not a
First Choice spreadsheet); 2 wrong usage; 3 the filter library cannot be
loaded; 4 converted, but an input is damaged (none failed).

Examples:
  fcsview budget.fcs
  fcsview budget.fcs -o budget.xlsx
  fcsview --to xlsx,csv -d converted/ sheets/
  fcsview --identify sheets/*
  fcsview --rows 0-10 --columns 0-3 --to csv - < budget.fcs)";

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
      usage_error(fmt::format("{} {}: expected A-B, A- or N with numbers from 0 to 32767", option, text));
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

// The inputs named: files as given, directories walked (hidden entries
// skipped, in name order) with their files' stems mirrored below the
// output directory.
std::vector<Input> expand(const std::vector<std::string>& names, bool& sawDirectory,
                          std::vector<std::string>& emptyDirectories) {
  std::vector<Input> inputs;
  for (const std::string& name : names) {
    std::error_code ec;
    if (name != "-" && fs::is_directory(name, ec)) {
      sawDirectory = true;
      std::vector<Input> found;
      auto it = fs::recursive_directory_iterator(name, ec);
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code typeError;
        if (p.filename().string().starts_with('.')) {
          if (it->is_directory(typeError)) it.disable_recursion_pending();
          continue;
        }
        if (!it->is_regular_file(typeError)) continue;
        found.push_back({p.string(), fs::relative(p, name).replace_extension()});
      }
      if (ec) found.push_back({name, fs::path(name).filename()});  // reported when converted
      if (found.empty()) emptyDirectories.push_back(name);
      std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.push_back({name, name == "-" ? fs::path("stdin") : fs::path(name).filename().replace_extension()});
    }
  }
  return inputs;
}

// The filter: the one named, else the one beside this program or installed
// with it (as the host finds it), else the loader's search path.
std::shared_ptr<fcshost::Filter> load_filter(const std::string& named) {
  std::string path = named;
  if (path.empty()) path = fcshost::Filter::default_library_path();
  if (path.empty()) path = kSonameFile;
  return fcshost::Filter::load(path);
}

std::string filter_description(const fcshost::Filter& filter) {
  char date[12] = {}, time[9] = {};
  filter.get_info(date, VW_INFO_DATE);
  filter.get_info(time, VW_INFO_TIME);
  date[sizeof date - 1] = time[sizeof time - 1] = '\0';
  return fmt::format("filter {} (\"{}\", {} {})", filter.path(), FCS_FORMAT_NAME, date, time);
}

int run_identify(const std::shared_ptr<fcshost::Filter>& filter, const std::vector<Input>& inputs) {
  int status = kExitOk;
  for (const Input& in : inputs) {
    const Identity id = identify(filter, in.path);
    fmt::print("{}: {}\n", display_name(in.path), id.description);
    if (!id.accepted) status = kExitFailed;
  }
  std::fflush(stdout);
  return status;
}

// How a run of jobs went.
struct RunOutcome {
  bool allOk = true;     // no job failed
  bool damaged = false;  // some input converted with damage
};

// Runs the jobs on `threads` threads; a job that fails is reported in one
// line and the others go on, and the damage of each input in a warning.
RunOutcome run_jobs(const std::shared_ptr<fcshost::Filter>& filter, const std::vector<Job>& jobs,
                    const ConvertSettings& settings, unsigned threads, Console& console) {
  std::atomic<size_t> next{0}, finished{0};
  std::atomic<bool> allOk{true}, damaged{false};
  const bool single = jobs.size() == 1;
  const auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) {
      const std::string name = display_name(jobs[i].input);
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
      } catch (const std::exception& e) {
        console.message(fmt::format("fcsview: {}: {}", name, e.what()));
        allOk = false;
      }
      const size_t done = ++finished;
      if (!single) console.progress_bar(double(done) / double(jobs.size()),
                                        fmt::format("{} of {} files", done, jobs.size()));
    }
  };
  threads = std::min<unsigned>(threads, static_cast<unsigned>(jobs.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  console.clear();
  return {allOk, damaged};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "fcsview shows a First Choice spreadsheet as a table, or converts it to CSV, TSV,\n"
      "JSON, XLSX, HTML or a trace of the filter's calls. FILE may be a file, a\n"
      "directory (every file below it) or - for standard input.",
      "fcsview"};
  app.footer(kFooter);
  app.get_formatter()->column_width(30);

  std::vector<std::string> names, formatNames;
  std::string output, outputDir, filterPath, charsetName = "CP437", rowsText, columnsText;
  unsigned threads = 1;
  uint64_t maxCells = ReadOptions{}.maxCells;
  bool identifyOnly = false, crlf = false, version = false, noProgress = false, strict = false;

  app.add_option("FILE", names, "Input files or directories; - is standard input")->type_name("FILE");
  app.add_option("-t,--to", formatNames, "Output format(s), comma-separated: table csv tsv json xlsx html trace")
      ->delimiter(',')
      ->allow_extra_args(false)  // one word per --to: the inputs follow
      ->check(CLI::IsMember({"table", "csv", "tsv", "json", "xlsx", "html", "trace"}).description(""))
      ->type_name("FORMAT");
  app.add_option("-o,--output", output, "Write to FILE (- is standard output); its extension chooses the format")
      ->type_name("FILE");
  app.add_option("-d,--output-dir", outputDir, "Convert each input to a file in DIR, named after the input")
      ->type_name("DIR");
  app.add_option("-j,--jobs", threads, "Convert N files at a time (1 to 256)")
      ->check(CLI::Range(1u, 256u).description(""))
      ->type_name("N");
  app.add_flag("--identify", identifyOnly, "Say for each file whether it is a First Choice spreadsheet");
  app.add_option("--rows", rowsText, "Only rows A to B (row 0: the column labels)")->type_name("A-B");
  app.add_option("--columns", columnsText, "Only columns A to B (column 0: the row labels)")->type_name("A-B");
  app.add_option("--max-cells", maxCells, "Stop reading a sheet after N cells")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--charset", charsetName, "Character set of the texts (iconv name)")
      ->capture_default_str()
      ->type_name("NAME");
  app.add_flag("--crlf", crlf, "End CSV and TSV lines in CR LF");
  app.add_flag("--strict", strict, "Fail on a damaged input instead of converting what can be read");
  app.add_option("--filter", filterPath, "The filter library to load")->type_name("PATH");
  app.add_flag("--no-progress", noProgress, "Show no progress bar");
  app.add_flag("-V,--version", version, "Show the version and the filter");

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
    return kExitOk;
  }
  if (names.empty()) usage_error("no input file");

  ConvertSettings settings;
  if (!rowsText.empty()) settings.read.rows = parse_range(rowsText, "--rows");
  if (!columnsText.empty()) settings.read.columns = parse_range(columnsText, "--columns");
  settings.read.maxCells = maxCells;
  settings.writer.crlf = crlf;
  settings.strict = strict;
  std::optional<Charset> charset;
  try {
    charset = Charset::named(charsetName);
  } catch (const std::exception& e) {
    usage_error(fmt::format("--charset: {}", e.what()));
  }
  settings.charset = &*charset;

  bool sawDirectory = false;
  std::vector<std::string> emptyDirectories;
  const std::vector<Input> inputs = expand(names, sawDirectory, emptyDirectories);
  for (const std::string& dir : emptyDirectories) fmt::print(stderr, "fcsview: {}: no files in it\n", dir);
  if (inputs.empty()) return kExitFailed;

  std::shared_ptr<fcshost::Filter> filter;
  try {
    filter = load_filter(filterPath);
  } catch (const std::exception& e) {
    fmt::print(stderr, "fcsview: cannot load the filter library: {}\n(name it with --filter PATH)\n", e.what());
    return kExitNoFilter;
  }
  if (identifyOnly) {
    const int status = run_identify(filter, inputs);
    return emptyDirectories.empty() ? status : kExitFailed;
  }

  // The formats: as asked, else from the output's extension, else the table.
  std::vector<Format> formats;
  for (const std::string& n : formatNames) {
    const Format f = *format_named(n);
    if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
  }
  if (formats.empty()) {
    if (!output.empty() && output != "-") {
      const auto f = format_of_extension(fs::path(output).extension().string());
      if (!f) usage_error(fmt::format("cannot tell the format from the name {}; give it with --to", output));
      formats.push_back(*f);
    } else {
      formats.push_back(Format::Table);
    }
  }

  std::vector<Job> jobs;
  if (outputDir.empty()) {
    if (inputs.size() != 1 || sawDirectory)
      usage_error("several inputs are converted into a directory: name it with -d DIR");
    if (formats.size() != 1) usage_error("several formats are written into a directory: name it with -d DIR");
    const std::string target = output.empty() ? "-" : output;
    if (target == "-" && is_binary(formats[0]) && isatty(STDOUT_FILENO))
      usage_error(fmt::format("{} is not for a terminal: name a file with -o FILE", name_of(formats[0])));
    jobs.push_back({inputs[0].path, {{formats[0], target}}});
  } else {
    if (!output.empty()) usage_error("-o and -d do not go together");
    std::error_code ec;
    fs::create_directories(outputDir, ec);
    if (ec || !fs::is_directory(outputDir)) {
      fmt::print(stderr, "fcsview: cannot create the output directory {}: {}\n", outputDir,
                 ec ? ec.message() : "Not a directory");
      return kExitFailed;
    }
  }

  Console console(!noProgress);
  bool allOk = true;
  if (!outputDir.empty()) {
    std::map<std::string, std::string> outputOf;  // target path -> its input
    for (const Input& in : inputs) {
      Job job{in.path, {}};
      std::string clash;
      for (Format f : formats) {
        fs::path target = fs::path(outputDir) / in.stem;
        target += extension_of(f);
        const auto [it, fresh] = outputOf.emplace(target.lexically_normal().string(), in.path);
        if (!fresh) clash = it->first;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        job.targets.push_back({f, target.string()});
      }
      if (!clash.empty()) {
        console.message(fmt::format("fcsview: {}: its output {} is also the output of {}", display_name(in.path),
                                    clash, display_name(outputOf[clash])));
        allOk = false;
        continue;
      }
      jobs.push_back(std::move(job));
    }
  }

  OutputFile::capture_umask();
  const RunOutcome outcome = run_jobs(filter, jobs, settings, threads, console);
  if (!outcome.allOk || !emptyDirectories.empty()) allOk = false;
  if (!allOk) return kExitFailed;
  return outcome.damaged ? kExitDamaged : kExitOk;
}
