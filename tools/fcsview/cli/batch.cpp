#include "batch.h"

#include "catalog.h"
#include "json_record.h"
#include "names.h"
#include "out_of_memory.h"
#include "output.h"
#include "signals.h"
#include "status.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace fcsview {

namespace {
// Address space kept free for the conversions while the workers start.
constexpr size_t kConversionRoom = size_t{16} << 20;

// The bytes of a job's input: a regular file's size, a slice's length; 0
// for a stream or what cannot be looked up.
uint64_t input_size(const Job& job) {
  if (job.slice) return job.slice->length;
  struct stat st {};
  if (job.input == "-" || stat(job.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// An output in the record, read back from where it was written (below
// the output directory, links not followed).
OutputRecord output_record(const Target& t, std::string format) {
  OutputRecord o;
  o.path = t.path;
  o.format = std::move(format);
  if (t.path != "-")
    o.bytes =
        t.root ? fingerprint_file(t.root->fd(), t.below, true) : fingerprint_file(AT_FDCWD, t.path);
  return o;
}
}  // namespace

std::string BatchCounts::summary(const char* done) const {
  std::string text =
      fmt::format("fcsview: {} {}, {} damaged, {} failed, {} skipped", converted.load(), done,
                  damaged.load(), failed.load(), skipped.load());
  if (const size_t n = resumed.load(); n > 0) text += fmt::format(", {} done before", n);
  return text;
}

void BatchCounts::failed_input(std::string name) {
  const std::lock_guard lock(mutex_);
  failedNames_.push_back(std::move(name));
}

std::string BatchCounts::failures() const {
  constexpr size_t kNamed = 10;  // the rest are counted
  const std::lock_guard lock(mutex_);
  if (failedNames_.empty()) return {};
  std::vector<std::string> names = failedNames_;
  std::sort(names.begin(), names.end());
  std::string text = "fcsview: failed: ";
  const size_t shownCount = std::min(names.size(), kNamed);
  for (size_t i = 0; i < shownCount; ++i) {
    if (i > 0) text += i + 1 == shownCount && names.size() <= kNamed ? " and " : ", ";
    text += names[i];
  }
  if (names.size() > kNamed) text += fmt::format(" and {} more", names.size() - kNamed);
  return text;
}

// Zero asks for as many workers as there are processors, held between 1 and kMostWorkers; a number
// asked for is not held to that limit. Neither exceeds the jobs: 8 asked for 3 jobs gives 3. No
// jobs give 0, and the callers then still run their loop once in their own thread, where it ends
// at once.
unsigned worker_count(unsigned asked, size_t jobs) {
  unsigned n = asked;
  if (n == 0) {
    cpu_set_t cpus;
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has. The fallback may return 0 when the number is not known, which the clamp below
    // raises to 1.
    n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus))
                                                      : std::thread::hardware_concurrency();
    n = std::clamp(n, 1u, kMostWorkers);
  }
  return static_cast<unsigned>(std::min<size_t>(n, jobs));
}

RunOutcome run_jobs(const std::shared_ptr<fcshost::Filter>& filter, const std::vector<Job>& jobs,
                    const ConvertSettings& settings, unsigned threads, Console& console,
                    BatchCounts& counts, const std::set<std::string>& found,
                    const Messages& messages, Report* report, const Resume* resume) {
  std::atomic<size_t> next{0}, finished{0};
  std::atomic<bool> allOk{true}, damaged{false}, brokenPipe{false};
  const bool single = jobs.size() == 1;
  // A conversion that runs out of memory beside other workers is tried
  // again once they are done, alone: the workers that could be started
  // (their stacks) may leave too little memory for all to convert at once.
  std::vector<size_t> retry;
  retry.reserve(jobs.size());
  std::mutex retryMutex;
  // The progress in bytes: each input's size (a slice's length; 0 for a
  // stream, which counts as a file only), what is done of them, and of
  // those being converted the share of their rows written.
  std::vector<uint64_t> sizes(jobs.size());
  uint64_t totalBytes = 0;
  if (console.shows_progress())
    for (size_t i = 0; i < jobs.size(); ++i) totalBytes += sizes[i] = input_size(jobs[i]);
  std::atomic<uint64_t> bytesDone{0};
  const Console::Clock::time_point started = Console::Clock::now();
  const auto showBatch = [&] {
    if (!console.progress_due()) return;
    const size_t done = finished.load();
    const uint64_t bytes = bytesDone.load();
    console.progress_bar(
        totalBytes > 0 ? double(bytes) / double(totalBytes) : double(done) / double(jobs.size()),
        progress_counts(done, jobs.size(), bytes, totalBytes, Console::Clock::now() - started));
  };
  // Converts job i; with `alone` false, a job short of memory is put off.
  const auto attempt = [&](size_t i, bool alone) {
    uint64_t counted = 0;  // of this input's bytes, in bytesDone
    try {
      const Job& job = jobs[i];
      const std::string name = shown(job_name(job.input, job.slice));
      ConvertProgress progress;
      if (single)
        progress = [&](double fraction, int32_t row) {
          if (!console.progress_due()) return;
          if (fraction < 0) {
            console.progress(fmt::format("{}: reading row {}", name, row));
            return;
          }
          const auto bytes = static_cast<uint64_t>(fraction * double(sizes[i]));
          console.progress_bar(
              fraction, sizes[i] == 0 ? name
                                      : name + ", " +
                                            progress_counts(0, 0, bytes, sizes[i],
                                                            Console::Clock::now() - started));
        };
      else if (sizes[i] > 0)
        progress = [&](double fraction, int32_t) {
          if (fraction < 0) return;
          const auto bytes = static_cast<uint64_t>(fraction * double(sizes[i]));
          if (bytes > counted) bytesDone += bytes - counted, counted = bytes;
          showBatch();
        };
      InputRecord record;
      record.source = job.input;
      record.slice = job.slice;
      // Done in an earlier run, and still as it was then: not converted
      // again, and said in the summary and the report.
      const DoneInput* done =
          resume
              ? resume->find(job.input, job.slice ? std::optional(job.slice->offset) : std::nullopt)
              : nullptr;
      if (done && Resume::still_done(job, *done)) {
        ++counts.resumed;
        if (done->verdict != "ok") damaged = true;
        // A batch says it in its summary; a single input here.
        if (!messages.batch && !messages.quiet)
          console.message(fmt::format("fcsview: {}: done in an earlier run (--resume)", name));
        if (report) {
          record.verdict = "skipped";
          record.reason = "done in an earlier run (--resume)";
          record.resumed = true;
          record.bytes = done->bytes;
          report->write(record);
        }
        bytesDone += sizes[i];
        ++finished;
        return;
      }
      Fingerprint seen;
      try {
        const ConvertResult result =
            convert(filter, job, settings, progress, report ? &seen : nullptr);
        if (messages.quiet) {
        } else if (messages.batch && result.warnings.size() > 1) {
          // One line: the first, and where the others are.
          const std::string rest = result.notesPath.empty() ? "" : " in " + shown(result.notesPath);
          console.message(fmt::format("fcsview: warning: {}: {} ({} more{})", name,
                                      result.warnings.front(), result.warnings.size() - 1, rest));
        } else {
          for (const std::string& w : result.warnings)
            console.message(fmt::format("fcsview: warning: {}: {}", name, w));
        }
        if (!messages.quiet)
          for (const std::string& n : result.notes)
            console.message(fmt::format("fcsview: {}: {}", name, n));
        if (result.damaged()) damaged = true;
        ++(result.damaged() ? counts.damaged : counts.converted);
        if (report) {
          record.verdict = result.rescued ? "rescued" : result.damaged() ? "damaged" : "ok";
          record.faults = result.warnings;
          record.leftOut = result.leftOut;
          record.cellsWritten = result.cellsWritten;
          record.cellsAffected = result.cellsAffected;
          for (const Target& t : job.targets)
            record.outputs.push_back(output_record(t, std::string(name_of(t.format))));
          if (!result.notesPath.empty() && job.notes)
            record.outputs.push_back(output_record(*job.notes, "rescue-notes"));
        }
      } catch (const NotThisFormat& e) {
        // A folder may hold other files: one of them is no failure.
        const bool walked = found.contains(job.input);
        if (!walked || !messages.quiet)
          console.message(
              fmt::format("fcsview: {}: {}{}", name, walked ? "skipped: " : "", e.what()));
        ++(walked ? counts.skipped : counts.failed);
        if (!walked) {
          counts.failed_input(name);
          allOk = false;
        }
        record.verdict = walked ? "skipped" : "failed";
        record.reason = e.what();
      } catch (const BrokenPipe& e) {
        // The reader has gone: the run ends by SIGPIPE, with no message,
        // unless SIGPIPE was left ignored: then it is a failure like any.
        if (temp_files::caught(SIGPIPE))
          brokenPipe = true;
        else
          console.message(fmt::format("fcsview: {}: {}", name, e.what()));
        ++counts.failed;
        allOk = false;
        record.verdict = "failed";
        record.reason = e.what();
      } catch (const std::exception& e) {
        // A refused allocation, or one that a layer below carried on as
        // its message: put off beside other workers, else the input fails.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                            std::string_view(e.what()) == std::bad_alloc().what();
        if (memory && !alone) throw std::bad_alloc();
        if (memory)
          say_out_of_memory(" converting ", name);
        else
          console.message(fmt::format("fcsview: {}: {}", name, e.what()));
        ++counts.failed;
        counts.failed_input(name);
        allOk = false;
        record.verdict = "failed";
        record.reason = memory ? "out of memory" : e.what();
      }
      if (report) {
        // An input the conversion did not get to read is read for its
        // record here (standard input cannot be read again).
        if (!seen.sha256.empty())
          record.bytes = seen;
        else
          record.bytes = input_fingerprint(job.input, job.slice);
        report->write(record);
      }
    } catch (const std::bad_alloc&) {
      if (!alone) {
        if (counted > 0) bytesDone -= counted;
        const std::lock_guard lock(retryMutex);
        retry.push_back(i);  // reserved: cannot throw
        return;
      }
      say_out_of_memory(" converting ", jobs[i].input);
      ++counts.failed;  // not even its name could be kept
      allOk = false;
    }
    bytesDone += sizes[i] - std::min(counted, sizes[i]);
    ++finished;
    if (!single) try {
        showBatch();
      } catch (const std::bad_alloc&) {  // the line waits for the next file
      }
  };
  const auto work = [&] {
    const temp_files::Worker worker;  // stopped before a signal removes the temporary files
    for (size_t i; (i = next++) < jobs.size();) attempt(i, false);
  };
  // As many workers as can be started, the calling thread at least; when
  // fewer than planned, said once.
  threads = worker_count(threads, jobs.size());
  std::string shortOf;  // why no more workers could be started
  if (const std::error_code e = temp_files::signal_thread_failure(); e && threads > 1)
    shortOf = e.message();
  std::vector<std::thread> pool;
  // Thread stacks may not take the last of a bounded address space: the
  // conversions need room too. The reserve is never touched (it costs no
  // memory) and is given back once the workers run.
  void* reserve = threads > 1 ? std::malloc(kConversionRoom) : nullptr;
  asm volatile("" : : "r"(reserve) : "memory");  // kept, not elided with its free
  for (unsigned t = 1; t < threads && shortOf.empty(); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::exception& e) {  // std::system_error, or the memory for it
      shortOf = e.what();
    }
  }
  std::free(reserve);
  if (!shortOf.empty())
    console.message(
        fmt::format("fcsview: cannot start more threads ({}): converting {} {} at a "
                    "time instead of {}",
                    shortOf, pool.size() + 1, pool.empty() ? "file" : "files", threads));
  work();
  for (auto& t : pool) t.join();
  {
    const temp_files::Worker worker;
    for (const size_t i : retry) attempt(i, true);
  }
  console.clear();
  return {allOk, damaged, brokenPipe};
}

// Keeps the paths that came from walking a folder, which run_jobs() looks up by the job's input
// path to tell a skipped file from a failure.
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
    const Identity id = identify(filter, in.path, in.slice);
    const std::string name = job_name(in.path, in.slice);
    const std::string line =
        (json ? identity_record(name, id) : identity_line(shown(name), id)) + '\n';
    if (!id.accepted) outcome.allOk = false;
    if (id.damaged) outcome.damaged = true;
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

// ---- --check ---------------------------------------------------------------

namespace {

// The header and the framing of the column records: a file that ends
// before them holds no cell, and the conversion fails as the filter
// refuses it (the rescue rebuilds nothing of it).
constexpr uint64_t kFirstSectionEnds = 514;

bool ends_before_first_section(const fcscheck::Report& report) {
  return std::any_of(report.faults.begin(), report.faults.end(), [](const fcscheck::Fault& f) {
    return f.kind == fcscheck::Kind::Cut && f.offset < kFirstSectionEnds;
  });
}

bool is_empty(const CheckOutcome& c) { return c.error.empty() && !c.report.sheet && c.size == 0; }

const char* fate_name(Fate fate) {
  switch (fate) {
    case Fate::Converted:
      return "converted";
    case Fate::Damaged:
      return "damaged";
    case Fate::Failed:
      return "failed";
    case Fate::Skipped:
      break;
  }
  return "skipped";
}

}  // namespace

Fate check_fate(const CheckOutcome& c, bool found) {
  if (!c.error.empty()) return Fate::Failed;
  // No sheet, but one behind other bytes: a failure that names --scan.
  if (!c.report.sheet) return found && !c.lateSheet ? Fate::Skipped : Fate::Failed;
  if (c.report.ok()) return Fate::Converted;
  return ends_before_first_section(c.report) ? Fate::Failed : Fate::Damaged;
}

std::string check_line(const std::string& name, const CheckOutcome& c, bool found) {
  if (!c.error.empty()) return fmt::format("{}: {}", name, c.error);
  if (is_empty(c)) return fmt::format("{}: empty", name);
  if (!c.report.sheet)
    return fmt::format("{}: not a First Choice spreadsheet{}", name,
                       c.lateSheet ? "; " + *c.lateSheet : "");
  std::string line = c.report.ok() ? fmt::format("{}: ok", name)
                                   : fmt::format("{}: damaged: {}", name, c.report.summary());
  if (check_fate(c, found) == Fate::Failed) line += "; no cell of it can be converted";
  for (const fcscheck::Note& n : c.report.notes) line += fmt::format(" (note: {})", n.text);
  if (c.lateSheet) line += fmt::format(" (note: {})", *c.lateSheet);
  return line;
}

namespace {

void cells_json(JsonRecord& j, const fcscheck::Cells& cells) {
  j.begin_object().key("count").number(cells.count()).key("boxes").begin_array();
  for (const fcscheck::CellBox& b : cells.boxes)
    j.begin_object()
        .key("rows")
        .begin_array()
        .number(b.rowFirst)
        .number(b.rowLast)
        .end_array()
        .key("columns")
        .begin_array()
        .number(b.colFirst)
        .number(b.colLast)
        .end_array()
        .end_object();
  j.end_array().key("unplaced").number(cells.unplaced).end_object();
}

}  // namespace

std::string check_record(const std::string& name, const CheckOutcome& c, bool found) {
  JsonRecord j;
  j.begin_object().key("file").string(name);
  if (!c.error.empty()) {
    j.key("status").string("unreadable").key("error").string(c.error);
  } else if (!c.report.sheet) {
    j.key("status").string(is_empty(c) ? "empty" : "not-a-sheet");
  } else {
    j.key("status").string(c.report.ok() ? "ok" : "damaged").key("faults").begin_array();
    for (const fcscheck::Fault& f : c.report.faults) {
      j.begin_object()
          .key("kind")
          .string(fcscheck::info(f.kind).name)
          .key("part")
          .string(fcscheck::part_name(f.part))
          .key("offset")
          .number(f.offset)
          .key("column");
      if (f.column >= 0)
        j.number(f.column);
      else
        j.null();
      j.key("detail").string(f.detail).key("lost");
      cells_json(j, f.lost);
      j.key("doubtful");
      cells_json(j, f.doubtful);
      j.key("text").string(f.text()).end_object();
    }
    j.end_array().key("cellsAffected").number(c.report.cellsAffected).key("notes").begin_array();
    for (const fcscheck::Note& n : c.report.notes)
      j.begin_object()
          .key("part")
          .string(fcscheck::part_name(n.part))
          .key("offset")
          .number(n.offset)
          .key("text")
          .string(n.text)
          .end_object();
    j.end_array();
  }
  if (c.lateSheet) j.key("sheetBehind").string(*c.lateSheet);
  if (c.error.empty()) j.key("size").number(c.size).key("sha256").string(c.sha256);
  j.key("outcome").string(fate_name(check_fate(c, found))).end_object();
  return j.text();
}

RunOutcome run_check(const std::vector<Input>& inputs, bool json, unsigned threads,
                     BatchCounts& counts) {
  std::vector<CheckOutcome> results(inputs.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < inputs.size();)
      results[i] = check_input(inputs[i].path, inputs[i].slice);
  };
  threads = worker_count(threads, inputs.size());
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::exception&) {  // std::system_error, or the memory for it: fewer workers
  }
  work();
  for (auto& t : pool) t.join();

  RunOutcome outcome;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const CheckOutcome& c = results[i];
    const bool found = inputs[i].found;
    // An input whose check or line ran out of memory fails alone, with no line.
    Fate fate = Fate::Failed;
    try {
      if (c.outOfMemory) throw std::bad_alloc();
      const std::string name = job_name(inputs[i].path, inputs[i].slice);
      fmt::print("{}\n", json ? check_record(name, c, found) : check_line(shown(name), c, found));
      fate = check_fate(c, found);
      if (fate == Fate::Failed) counts.failed_input(shown(name));
    } catch (const std::bad_alloc&) {
      say_out_of_memory(" checking ", inputs[i].path);
    }
    switch (fate) {
      case Fate::Converted:
        ++counts.converted;
        break;
      case Fate::Damaged:
        ++counts.damaged;
        outcome.damaged = true;
        break;
      case Fate::Failed:
        ++counts.failed;
        outcome.allOk = false;
        break;
      case Fate::Skipped:
        ++counts.skipped;  // a folder may hold other files; one named must be a sheet
        break;
    }
  }
  return outcome;
}

// One named file written into a directory is no batch, but a folder that yields one file is, and
// so is a list with a single entry.
bool is_batch(bool intoDirectory, const Inputs& inputs, bool fromList) {
  return intoDirectory && (inputs.files.size() > 1 || inputs.sawDirectory || fromList);
}

int exit_status(const RunOutcome& outcome, bool refused, bool walkOk) {
  // Failure outranks damage: a run with one damaged and one failed file returns kExitFailed.
  if (!outcome.allOk || refused || !walkOk) return kExitFailed;
  return outcome.damaged ? kExitDamaged : kExitOk;
}

}  // namespace fcsview
