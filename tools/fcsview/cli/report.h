// The record of a batch (--report FILE), as an archive keeps it: one JSON
// object a line for each input, appended and flushed as the input ends,
// so that a run stopped part way leaves whole lines up to there. Each
// line holds the input's size and SHA-256, what became of it (ok,
// damaged, rescued, failed, skipped, with the reason), its faults in
// brief, every output with its size and SHA-256, the cells written, and
// the versions and options of the run. fcsview.schema.json ($defs/report)
// describes it.
#pragma once

#include "convert.h"
#include "inputs.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fcsview {

// What every line says of the run.
struct RunInfo {
  std::string fcsview;                  // its version
  std::string filterPath, filterBuild;  // the filter loaded, and its build stamp
  std::vector<std::string> options;     // the command line after the program's name
};

struct OutputRecord {
  std::string path;    // as messages name it; "-" for standard output
  std::string format;  // csv ... ss; "rescue-notes" for NAME.rescue.txt
  // Of the file as written; none for standard output, a fifo or a device.
  std::optional<Fingerprint> bytes;
};

// What became of one input.
struct InputRecord {
  std::string source;  // as given or found; "-" for standard input
  std::optional<SheetSlice> slice;
  std::optional<Fingerprint> bytes;  // none when it could not be read
  std::string verdict;               // ok, damaged, rescued, failed, skipped
  std::string reason;                // of a failure or a skip
  std::vector<std::string> faults;   // the damage, one sentence each
  std::vector<std::string> leftOut;  // what the rebuilt sheet leaves out
  std::optional<uint64_t> cellsWritten, cellsAffected;
  std::vector<OutputRecord> outputs;
  bool resumed = false;  // skipped: done in an earlier run (--resume)
};

// The line of a record, without its newline.
std::string record_line(const InputRecord& record, const RunInfo& run);

// The report file, open for appending (made when missing); "-" is
// standard output. Lines come from any thread, each in one write to the
// end of the file (O_APPEND), under an flock(2) that runs sharing the file
// take in turn.
class Report {
 public:
  // Throws std::runtime_error ("cannot open the report FILE: reason").
  // `say` gets the line that tells of a failed write.
  Report(const std::string& path, RunInfo run, std::function<void(const std::string&)> say);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Appends the record and flushes it. A write that fails is undone (no
  // line is left cut short) and said once; failed() is then true.
  void write(const InputRecord& record);
  bool failed() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  RunInfo run_;
  std::function<void(const std::string&)> say_;
  int fd_ = -1;
  bool own_ = false;  // a descriptor of its own, closed at the end
  mutable std::mutex mutex_;
  bool failed_ = false;
};

// What every line says of the run: the versions, and the command line.
RunInfo run_info(const fcshost::Filter& filter, int argc, char** argv);

// Records the inputs the plan refused, named as messages name them
// (`names`, of `inputs`), each failed with the reason of its line in
// `refusals` ("fcsview: NAME: reason").
void record_refusals(Report& report, const std::vector<Input>& inputs,
                     const std::vector<std::string>& names,
                     const std::vector<std::string>& refusals);

// The size and SHA-256 of an input read for its record: the file's, or a
// slice's bytes in it; none for standard input or what cannot be read.
std::optional<Fingerprint> input_fingerprint(const std::string& input,
                                             const std::optional<SheetSlice>& slice);

// Why the report may not be written at `path`: it is an input of the run,
// or one of its outputs or rescue notes; standard output ("-") when the
// sheet goes there. Empty when it may.
std::string report_clash(const std::string& path, const std::vector<Input>& inputs,
                         const std::vector<Job>& jobs);

}  // namespace fcsview
