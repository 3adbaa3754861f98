#include "batch.h"

#include "catalog.h"
#include "names.h"
#include "output.h"
#include "signals.h"
#include "status.h"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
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
                    BatchCounts& counts, const std::set<std::string>& found) {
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
        // A folder may hold other files: one of them is no failure.
        const bool walked = found.contains(jobs[i].input);
        console.message(
            fmt::format("fcsview: {}: {}{}", name, walked ? "skipped: " : "", e.what()));
        ++counts.skipped;
        if (!walked) allOk = false;
      } catch (const BrokenPipe& e) {
        // The reader has gone: the run ends by SIGPIPE, with no message,
        // unless SIGPIPE was left ignored: then it is a failure like any.
        if (temp_files::caught(SIGPIPE))
          brokenPipe = true;
        else
          console.message(fmt::format("fcsview: {}: {}", name, e.what()));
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
  // As many workers as can be started, the calling thread at least; when
  // fewer than planned, said once.
  threads = worker_count(threads, jobs.size());
  std::string shortOf;  // why no more workers could be started
  if (const std::error_code e = temp_files::signal_thread_failure(); e && threads > 1)
    shortOf = e.message();
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads && shortOf.empty(); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::exception& e) {  // std::system_error, or the memory for it
      shortOf = e.what();
    }
  }
  if (!shortOf.empty())
    console.message(
        fmt::format("fcsview: cannot start more threads ({}): converting {} {} at a "
                    "time instead of {}",
                    shortOf, pool.size() + 1, pool.empty() ? "file" : "files", threads));
  work();
  for (auto& t : pool) t.join();
  console.clear();
  return {allOk, damaged, brokenPipe};
}

std::set<std::string> found_in_walks(const Inputs& inputs) {
  std::set<std::string> found;
  for (const Input& in : inputs.files)
    if (in.found) found.insert(in.path);
  return found;
}

RunOutcome run_identify(const std::shared_ptr<fcshost::Filter>& filter,
                        const std::vector<Input>& inputs, bool json) {
  RunOutcome outcome;
  for (const Input& in : inputs) {
    const Identity id = identify(filter, in.path);
    const std::string line = (json ? identity_record(display_name(in.path), id)
                                   : identity_line(shown_name(in.path), id)) +
                             '\n';
    if (!id.accepted) outcome.allOk = false;
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      // The reader has gone: the run ends as by SIGPIPE. Any other error
      // ends the lines; finish_standard_output() reports it.
      if (errno == EPIPE && temp_files::caught(SIGPIPE)) temp_files::end_by(SIGPIPE);
      outcome.allOk = false;
      break;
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
