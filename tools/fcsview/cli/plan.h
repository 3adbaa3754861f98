// Which outputs a run writes, decided before anything is written. No output
// may replace an input of the run, lie behind a link in the output
// directory (of a folder or of its own place), or be the output of two
// inputs: inputs whose names differ only in their extension keep it in
// their outputs' names, and an input whose outputs still cannot be placed
// fails, with a message, while the others go on. A batch's NAME.rescue.txt
// is planned too, after every output: it takes no output's place, no
// input's and no file there that is not a note of fcsview's. The rules ask
// the file system only through OutputLookup, so that they can be tried on
// a file system described in a test.
#pragma once

#include "convert.h"
#include "inputs.h"
#include "output.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fcsview {

// The files the inputs are (input_files), looked up when first asked: a
// batch into outputs that do not exist yet needs none of them.
class InputIds {
 public:
  explicit InputIds(const std::vector<Input>& inputs) : inputs_(&inputs) {}
  InputIds(std::set<FileId> ids) : ids_(std::move(ids)) {}
  bool contains(const FileId& id) const;

 private:
  const std::vector<Input>* inputs_ = nullptr;
  mutable std::optional<std::set<FileId>> ids_;
};

// What the plan needs to know of the file system.
class OutputLookup {
 public:
  virtual ~OutputLookup() = default;
  // Where the output `below` the output directory lands, named `path` in
  // messages (locate_output_below: its folders are made, and no link is
  // followed); throws std::runtime_error with the reason it cannot be
  // written there.
  virtual OutputPlace locate_below(const std::string& below, const std::string& path) const = 0;
  // Where an output named `path` lands (locate_output); throws
  // std::runtime_error with the reason.
  virtual OutputPlace locate(const std::string& path) const = 0;
  // The first line of the regular file `below` the output directory (at
  // most a few hundred bytes, without its newline); empty when it cannot
  // be read.
  virtual std::string first_line_below(const std::string& below) const = 0;
};

// The file system itself, below the output directory `root` when there is
// one. Each folder there is read once: an output whose name is not in it
// is absent without a look of its own.
class FileSystemLookup final : public OutputLookup {
 public:
  explicit FileSystemLookup(std::shared_ptr<const OutputRoot> root = nullptr)
      : root_(std::move(root)) {}
  OutputPlace locate_below(const std::string& below, const std::string& path) const override;
  OutputPlace locate(const std::string& path) const override;
  std::string first_line_below(const std::string& below) const override;

 private:
  std::shared_ptr<const OutputRoot> root_;
  // A folder below the directory -> its names, or nothing when it cannot be read.
  mutable std::map<std::string, std::optional<std::set<std::string>>> folders_;
};

// The outputs to write, and the inputs refused.
struct Plan {
  std::vector<Job> jobs;
  std::vector<std::string> refusals;      // one line a refused input: "fcsview: NAME: why"
  size_t failed = 0;                      // refused inputs, each a failure
  std::vector<std::string> failedInputs;  // their names, as messages show them
  // Said before the run: inputs whose outputs keep their extensions.
  std::vector<std::string> notes;
};

// Standard output as the plan of -o sees it.
struct StandardOutput {
  bool closed = false;    // closed when the run began: nothing can be written to it
  bool terminal = false;  // a terminal, which takes no binary format
};

// Without -d: the one input into the one format, to `output` ("" or "-"
// for standard output). A UsageError for several inputs, a directory,
// several formats, or a binary format for a terminal; a refusal for an
// output that is an input or cannot be used.
Plan plan_single(const Inputs& inputs, const std::vector<Format>& formats,
                 const std::string& output, const StandardOutput& standardOutput,
                 const InputIds& inputIds, const OutputLookup& lookup);

// How a batch names its outputs.
struct BatchNaming {
  bool keepExtensions = false;  // every output keeps its input's extension
  bool rescueNotes = false;     // a rescued input gets its NAME.rescue.txt (Job::notes)
};

// With -d `outputDir` (held open: `root`, which the targets carry): every
// input into every format, at its stem below the directory, in the order
// given. Inputs of one stem (BUDGET.SS, BUDGET.BAK) keep their extensions
// in their outputs' names (BUDGET.SS.csv, BUDGET.BAK.csv), with a note;
// with keepExtensions every input does. With rescueNotes each input's
// note is STEM.rescue.txt, or, where that is an output or an input of the
// run, a link, or a file that is no note of an earlier run, STEM.EXT.rescue.txt
// (its input's extension kept); an input whose note has no place either
// fails. The folders of the outputs are made as they are planned, only
// inside the directory; its outputs are looked up again when written.
Plan plan_batch(const std::vector<Input>& inputs, const std::vector<Format>& formats,
                const std::string& outputDir, const std::shared_ptr<const OutputRoot>& root,
                const InputIds& inputIds, const OutputLookup& lookup,
                const BatchNaming& naming = {});

// Makes the output directory of -d when it is missing, and opens it.
// Throws std::runtime_error with the message (without "fcsview: ") when it
// cannot be made or used.
std::shared_ptr<const OutputRoot> make_output_root(const std::string& outputDir);

}  // namespace fcsview
