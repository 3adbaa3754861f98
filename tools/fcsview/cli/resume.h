// --resume FILE: what an earlier run's report says is done, so that a
// batch stopped part way goes on where it stood. An input is done when its
// last line there (lines that tell of a resumed input aside) has the
// verdict ok, damaged or rescued; it is skipped when its bytes still have
// the size and SHA-256 of that line, and every output the run plans for it
// is among that line's outputs, each still there with the size recorded.
#pragma once

#include "fingerprint.h"
#include "convert.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fcsview {

// What a line of the report says of an input done.
struct DoneInput {
  Fingerprint bytes;
  std::string verdict;  // ok, damaged, rescued
  struct Output {
    std::string path;
    uint64_t size = 0;
  };
  std::vector<Output> outputs;
};

class Resume {
 public:
  // Reads the report at `path`; a missing file is an empty report (the
  // first run of a command line that resumes itself). A line that is no
  // record (one cut short by a run that was killed) is passed over.
  // Throws std::runtime_error ("cannot read the report FILE: reason").
  static Resume read(const std::string& path);
  // Parses the text of a report.
  static Resume parse(std::string_view text);

  // The input done as `source` (the name as given or found), of the sheet
  // at `offset` inside it for --scan; nothing when it is not done.
  const DoneInput* find(const std::string& source, std::optional<uint64_t> offset) const;
  size_t size() const { return done_.size(); }

  // Whether `job` is done as `record` says, read now: the input's size
  // and digest, and its outputs in place.
  static bool still_done(const Job& job, const DoneInput& record);

 private:
  std::unordered_map<std::string, DoneInput> done_;  // by key(): the last line of each input
};

}  // namespace fcsview
