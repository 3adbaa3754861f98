// Running the planned jobs: a pool of workers converting one input at a
// time each, a message for each failure and damage, the counts of a batch
// and its summary line, and the exit status of the run.
#pragma once

#include "console.h"
#include "convert.h"
#include "inputs.h"
#include "report.h"
#include "resume.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fcsview {

// What became of the inputs of a batch.
struct BatchCounts {
  std::atomic<size_t> converted{0}, damaged{0}, failed{0}, skipped{0};
  std::atomic<size_t> resumed{0};  // done in an earlier run (--resume), not converted again

  // "fcsview: 118 converted, 0 damaged, 2 failed, 3 skipped", and ", 40
  // done before" when a resumed run skipped some; a check says "ok" for
  // what is sound.
  std::string summary(const char* done = "converted") const;
  // Notes an input that failed, by the name messages give it (from any
  // thread; the count is kept apart).
  void failed_input(std::string name);
  // "fcsview: failed: a.SS, b.SS and 3 more", for the line above the
  // summary; empty when none failed.
  std::string failures() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> failedNames_;
};

// How much a run says on standard error.
struct Messages {
  bool batch = false;  // a damaged input in one line, the rest in NAME.rescue.txt
  bool quiet = false;  // -q: failures and the summary only
};

// How a run of jobs went.
struct RunOutcome {
  bool allOk = true;        // no job failed
  bool damaged = false;     // some input converted with damage
  bool brokenPipe = false;  // the reader of standard output has gone
};

// The most workers a run has (-j).
constexpr unsigned kMostWorkers = 256;

// The threads that run `jobs` jobs for -j `asked`: as asked, 0 for one a
// processor the process may run on (as nproc counts them), at most
// kMostWorkers and never more than there are jobs.
unsigned worker_count(unsigned asked, size_t jobs);

// Runs the jobs on worker_count(threads) threads, or as many of them as can
// be started (the calling thread at least, which a message then says);
// a job that fails is reported in one line and the others go on, and the
// damage of each input in a warning; `counts` tells what became of each.
// A single job shows its progress, a batch the files and bytes done, each
// with the time left. An input that is not a First Choice spreadsheet is
// skipped when found in a walk (`found`); named, it fails. With a
// `report`, each input's record is written as it ends (settings.countCells
// gives its cells). With `resume`, an input that it holds done and is
// still so is not converted again (counts.resumed).
RunOutcome run_jobs(const std::shared_ptr<fcshost::Filter>& filter, const std::vector<Job>& jobs,
                    const ConvertSettings& settings, unsigned threads, Console& console,
                    BatchCounts& counts, const std::set<std::string>& found = {},
                    const Messages& messages = {}, Report* report = nullptr,
                    const Resume* resume = nullptr);

// The inputs found in the walk of a directory (Input::found).
std::set<std::string> found_in_walks(const Inputs& inputs);

// --identify: a line (or a JSON record) for each input on standard output,
// in order; allOk is whether every one is a First Choice spreadsheet, and
// damaged whether one of them is refused by the filter as it stands.
RunOutcome run_identify(const std::shared_ptr<fcshost::Filter>& filter,
                        const std::vector<Input>& inputs, bool json);

// What became of an input in a batch, in the words of its summary; or
// what --check foretells of its conversion.
enum class Fate { Converted, Damaged, Failed, Skipped };

// The fate --check foretells from what the checker found: a file that
// cannot be read fails; one that is no sheet (or empty) fails when named
// and is skipped when found in a walk (`found`); a sound sheet converts; a
// damaged one converts with damage (rebuilt of its sound parts), unless it
// ends before its first section, which holds no cell: then it fails, as
// its conversion does.
Fate check_fate(const CheckOutcome& outcome, bool found);

// --check: reads each input whole on `threads` workers (as -j), writes
// nothing, and prints one line (or a JSON record with every fault) for
// each on standard output, in order. allOk is false when one would fail
// its conversion (check_fate), damaged when one would be converted with
// damage; `counts` as a batch (a sound one counted "ok"). The exit status
// it gives is the conversion's.
RunOutcome run_check(const std::vector<Input>& inputs, bool json, unsigned threads,
                     BatchCounts& counts);
// The line and the JSON record of one input (`found` as check_fate's).
std::string check_line(const std::string& name, const CheckOutcome& outcome, bool found = false);
std::string check_record(const std::string& name, const CheckOutcome& outcome, bool found = false);

// Whether a run is a batch, which ends with the summary line: into a
// directory, from several inputs, a directory or a list (whose slice of an
// archive may hold one name).
bool is_batch(bool intoDirectory, const Inputs& inputs, bool fromList);

// The exit status of a run that got to its jobs: failed when a job failed,
// an input was refused or the walk of a directory found no file or a
// broken link; else damaged when an input was; else success.
int exit_status(const RunOutcome& outcome, bool refused, bool walkOk);

}  // namespace fcsview
