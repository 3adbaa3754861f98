// fcsview: shows and converts First Choice spreadsheet files through the
// import filter, which it loads the way a viewer does. This file only
// wires the steps of a run together, in their order; each rule lives in
// the file named for it (cli/options, cli/inputs, cli/plan, cli/batch).
#include "catalog.h"
#include "cli/batch.h"
#include "cli/descriptors.h"
#include "cli/filter_library.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/resume.h"
#include "cli/status.h"
#include "console.h"
#include "out_of_memory.h"
#include "signals.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <new>

using namespace fcsview;

namespace {

int run(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = parse_options(argc, argv, options)) return *status;
  if (options.version) return show_version(options.filterPath);
  if (options.listFormats || options.listCharsets) {
    if (options.listFormats) fmt::print("{}", format_list());
    if (options.listCharsets) fmt::print("{}", charset_list());
    return finish_standard_output(kExitOk);
  }

  std::vector<Named> names;
  try {
    names = input_names(options.names, options.filesFrom, options.nulSeparated, options.base);
  } catch (const ListError& e) {
    fmt::print(stderr, "fcsview: {}\n", e.what());
    return kExitFailed;
  }
  Settings settings = conversion_settings(options);

  Inputs inputs = expand(names, options.outputDir, {options.include, options.exclude});
  // One task's share of the list, before the files are searched (--scan).
  const bool sliced = options.slice.has_value();
  if (sliced && !inputs.files.empty()) {
    take_slice(inputs, *options.slice);
    if (inputs.files.empty()) {  // more slices than names: nothing to do is no failure
      BatchCounts counts;
      counts.skipped = inputs.skipped;
      counts.failed = inputs.failed;
      fmt::print(stderr, "fcsview: --slice {}: no input falls in it\n{}\n", options.sliceText,
                 counts.summary(options.check ? "ok" : "converted"));
      return exit_status({}, false, inputs.walk_ok());
    }
  }
  if (options.scan) scan_inputs(inputs);
  if (inputs.files.empty()) return kExitFailed;

  if (options.check) {
    // The checker alone reads the files: no filter is needed.
    BatchCounts counts;
    counts.skipped = inputs.skipped;
    counts.failed = inputs.failed;
    RunOutcome outcome = run_check(inputs.files, options.identifyJson, options.jobs, counts);
    if (options.damagedOk) outcome.damaged = false;  // still in the lines and the summary
    if (inputs.files.size() > 1 || inputs.sawDirectory || !options.filesFrom.empty() || sliced) {
      if (const std::string f = counts.failures(); !f.empty()) fmt::print(stderr, "{}\n", f);
      fmt::print(stderr, "{}\n", counts.summary("ok"));
    }
    return finish_standard_output(exit_status(outcome, false, inputs.walk_ok()));
  }

  std::shared_ptr<fcshost::Filter> filter;
  try {
    filter = load_filter(options.filterPath);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    fmt::print(stderr,
               "fcsview: cannot load the filter library: {}\n(name it with --filter PATH)\n",
               e.what());
    return kExitNoFilter;
  }
  if (options.identify) {
    const RunOutcome outcome = run_identify(filter, inputs.files, options.identifyJson);
    return finish_standard_output(exit_status(outcome, false, inputs.walk_ok()));
  }

  const std::vector<Format> formats = output_formats(options, settings);
  const InputIds inputIds(inputs.files);
  const bool batch =
      is_batch(!options.outputDir.empty(), inputs, !options.filesFrom.empty() || sliced);
  Plan plan;
  if (options.outputDir.empty()) {
    plan = plan_single(inputs, formats, options.output,
                       {standard_output_was_closed(), isatty(STDOUT_FILENO) == 1}, inputIds,
                       FileSystemLookup());
  } else {
    std::shared_ptr<const OutputRoot> root;
    try {
      root = make_output_root(options.outputDir);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      fmt::print(stderr, "fcsview: {}\n", e.what());
      return kExitFailed;
    }
    plan = plan_batch(inputs.files, formats, options.outputDir, root, inputIds,
                      FileSystemLookup(root), {options.keepExtension, batch});
  }

  BatchCounts counts;
  counts.skipped = inputs.skipped;
  counts.failed = inputs.failed + plan.failed;
  Console console(progress_shown(options.progress, isatty(STDERR_FILENO) == 1),
                  std::chrono::seconds(options.progressEvery));
  // Read before the report is opened: it is usually the same file.
  std::optional<Resume> resume;
  if (!options.resume.empty()) {
    try {
      resume = Resume::read(options.resume);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      fmt::print(stderr, "fcsview: {}\n", e.what());
      return kExitFailed;
    }
  }
  std::optional<Report> report;
  if (!options.report.empty()) {
    if (const std::string clash = report_clash(options.report, inputs.files, plan.jobs);
        !clash.empty())
      throw UsageError(clash);
    try {
      report.emplace(options.report, run_info(*filter, argc, argv),
                     [&](const std::string& line) { console.message(line); });
    } catch (const std::exception& e) {
      fmt::print(stderr, "fcsview: {}\n", e.what());
      return kExitFailed;
    }
    record_refusals(*report, inputs.files, plan.failedInputs, plan.refusals);
    settings.convert.countCells = true;
  }
  if (!options.quiet)
    for (const std::string& n : plan.notes) console.message(n);
  for (const std::string& r : plan.refusals) console.message(r);
  for (const std::string& f : plan.failedInputs) counts.failed_input(f);
  OutputFile::capture_umask();
  RunOutcome outcome = run_jobs(filter, plan.jobs, settings.convert, options.jobs, console, counts,
                                found_in_walks(inputs), {batch, options.quiet},
                                report ? &*report : nullptr, resume ? &*resume : nullptr);
  if (outcome.brokenPipe) temp_files::end_by(SIGPIPE);
  if (batch) {
    if (const std::string f = counts.failures(); !f.empty()) console.message(f);
    console.message(counts.summary());
  }
  // Damage stays in the warnings and the report; only the status forgets it.
  if (options.damagedOk) outcome.damaged = false;
  const bool recorded = !report || !report->failed();
  return exit_status(outcome, !plan.refusals.empty() || !recorded, inputs.walk_ok());
}

}  // namespace

int main(int argc, char** argv) {
  make_standard_descriptors_valid();
  // The user's character type, for iconv's likenesses (--encoding
  // NAME//TRANSLIT); numbers, dates and messages stay in the C locale.
  std::setlocale(LC_CTYPE, "");
  try {
    temp_files::remove_on_signals();  // before any other thread starts
  } catch (const std::bad_alloc&) {
    say_out_of_memory("; the run ends");
    return kExitFailed;
  }
  int status = kExitUsage;
  try {
    status = run(argc, argv);
  } catch (const UsageError& e) {
    try {
      fmt::print(stderr, "fcsview: {}\nRun 'fcsview --help' for more information.\n", e.what());
    } catch (const std::bad_alloc&) {
      say_out_of_memory("; the run ends");
    }
  } catch (const std::bad_alloc&) {
    // Where nothing else can go on: reading the options, planning, the
    // summary. The outputs not committed are gone with their objects.
    say_out_of_memory("; the run ends");
    status = kExitFailed;
  }
  temp_files::await_ending_signal();
  return status;
}
