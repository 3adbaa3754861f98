#include "batch.h"

#include "catalog.h"
#include "names.h"
#include "output.h"
#include "signals.h"
#include "status.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace fcsview {

std::string BatchCounts::summary() const {
  return fmt::format("fcsview: {} converted, {} damaged, {} failed, {} skipped", converted.load(),
                     damaged.load(), failed.load(), skipped.load());
}

unsigned worker_count(unsigned asked, size_t jobs) {
  unsigned n = asked;
  if (n == 0) {
    cpu_set_t cpus;
    n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus))
                                                      : std::thread::hardware_concurrency();
    n = std::clamp(n, 1u, kMostWorkers);
  }
  return static_cast<unsigned>(std::min<size_t>(n, jobs));
}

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
  threads = worker_count(threads, jobs.size());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  console.clear();
  return {allOk, damaged, brokenPipe};
}

RunOutcome run_identify(const std::shared_ptr<fcshost::Filter>& filter,
                        const std::vector<Input>& inputs, bool json) {
  RunOutcome outcome;
  for (const Input& in : inputs) {
    const Identity id = identify(filter, in.path);
    if (json)
      fmt::print("{}\n", identity_record(display_name(in.path), id));
    else
      fmt::print("{}\n", identity_line(shown_name(in.path), id));
    if (!id.accepted) outcome.allOk = false;
  }
  return outcome;
}

// ---- --check ---------------------------------------------------------------

std::string check_line(const std::string& name, const CheckOutcome& c) {
  if (!c.error.empty()) return fmt::format("{}: {}", name, c.error);
  if (!c.report.sheet) return fmt::format("{}: not a First Choice spreadsheet", name);
  std::string line = c.report.ok() ? fmt::format("{}: ok", name)
                                   : fmt::format("{}: damaged: {}", name, c.report.summary());
  for (const fcscheck::Note& n : c.report.notes) line += fmt::format(" (note: {})", n.text);
  return line;
}

namespace {

nlohmann::ordered_json cells_json(const fcscheck::Cells& cells) {
  nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
  for (const fcscheck::CellBox& b : cells.boxes)
    boxes.push_back({{"rows", {b.rowFirst, b.rowLast}}, {"columns", {b.colFirst, b.colLast}}});
  return {{"count", cells.count()}, {"boxes", boxes}, {"unplaced", cells.unplaced}};
}

}  // namespace

std::string check_record(const std::string& name, const CheckOutcome& c) {
  nlohmann::ordered_json j = {{"file", name}};
  if (!c.error.empty()) {
    j["status"] = "unreadable";
    j["error"] = c.error;
  } else if (!c.report.sheet) {
    j["status"] = "not-a-sheet";
  } else {
    j["status"] = c.report.ok() ? "ok" : "damaged";
    nlohmann::ordered_json faults = nlohmann::ordered_json::array();
    for (const fcscheck::Fault& f : c.report.faults)
      faults.push_back({{"kind", fcscheck::info(f.kind).name},
                        {"part", fcscheck::part_name(f.part)},
                        {"offset", f.offset},
                        {"column", f.column >= 0 ? nlohmann::ordered_json(f.column) : nullptr},
                        {"detail", f.detail},
                        {"lost", cells_json(f.lost)},
                        {"doubtful", cells_json(f.doubtful)},
                        {"text", f.text()}});
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const fcscheck::Note& n : c.report.notes)
      notes.push_back(
          {{"part", fcscheck::part_name(n.part)}, {"offset", n.offset}, {"text", n.text}});
    j["faults"] = faults;
    j["cellsAffected"] = c.report.cellsAffected;
    j["notes"] = notes;
  }
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RunOutcome run_check(const std::vector<Input>& inputs, bool json, unsigned threads,
                     BatchCounts& counts) {
  std::vector<CheckOutcome> results(inputs.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < inputs.size();) results[i] = check_input(inputs[i].path);
  };
  threads = worker_count(threads, inputs.size());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  RunOutcome outcome;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const CheckOutcome& c = results[i];
    fmt::print("{}\n", json ? check_record(display_name(inputs[i].path), c)
                            : check_line(shown_name(inputs[i].path), c));
    if (!c.error.empty()) {
      ++counts.failed;
      outcome.allOk = false;
    } else if (!c.report.sheet) {
      ++counts.skipped;
      outcome.allOk = false;
    } else if (!c.report.ok()) {
      ++counts.damaged;
      outcome.damaged = true;
    } else {
      ++counts.converted;
    }
  }
  return outcome;
}

bool is_batch(bool intoDirectory, const Inputs& inputs, bool fromList) {
  return intoDirectory && (inputs.files.size() > 1 || inputs.sawDirectory || fromList);
}

int exit_status(const RunOutcome& outcome, bool refused, bool walkOk) {
  if (!outcome.allOk || refused || !walkOk) return kExitFailed;
  return outcome.damaged ? kExitDamaged : kExitOk;
}

}  // namespace fcsview
