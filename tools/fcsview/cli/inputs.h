// The inputs of a run: the names given and listed (--files-from), with the
// directories among them walked, and the files they are.
#pragma once

#include "scan.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fcsview {

struct Input {
  std::string path;  // as given, or found in a directory given
  std::filesystem::path
      stem;            // its output name without extension, relative to the output directory
  bool found = false;  // found in the walk of a directory rather than named
  // A sheet inside the file (--scan): its outputs are named STEM@OFFSET.
  std::optional<SheetSlice> slice = std::nullopt;
};

// A directory named, in which the walk found no file to convert.
struct EmptyDirectory {
  std::string name;
  bool filtered = false;  // it has files, but --include and --exclude leave none
};

// The inputs named, and what the walk of their directories met.
struct Inputs {
  std::vector<Input> files;
  bool sawDirectory = false;  // a directory was named
  std::vector<EmptyDirectory> emptyDirectories;
  bool brokenLinks = false;  // a link below one leads to no file
  size_t skipped = 0;        // links and special files reported and skipped
  size_t failed = 0;         // broken links and directories without files: failures
  // Whether every directory gave files and every link led to one: else
  // the run fails, whatever its conversions do.
  bool walk_ok() const { return emptyDirectories.empty() && !brokenLinks; }
};

// An input as named: on the command line, or in a --files-from list.
struct Named {
  std::string path;  // to open: as given, or the listed name below --base
  // For a listed name, the path that its outputs keep below the output
  // directory (see input_names()); nothing for a name given as an argument,
  // whose outputs take its base name.
  std::optional<std::filesystem::path> kept;
};

// Which files of a walk are inputs (--include, --exclude). A pattern with
// a slash is matched (fnmatch, a * not crossing a /) against the path
// below the directory walked, one without against the base name. A file
// is taken when it matches an --include (or there is none) and no
// --exclude; a directory that matches an --exclude is not walked.
struct WalkFilter {
  std::vector<std::string> include, exclude;
};

// The inputs named: files as given, directories walked (hidden entries
// skipped, in name order) with their files' stems mirrored below the
// output directory `outputDir` (which, inside a walked directory, is not
// walked). A stem is the path as found below the directory, links and
// all: never the place a link leads to; the outputs of a listed name keep
// its path. A link that leads to no file or to a directory, a fifo, a
// device and a socket met in a walk are reported on standard error and
// skipped (a link that leads to no file counted failed); so is each
// directory without files (counted failed). `filter` chooses the files
// of the walks.
Inputs expand(const std::vector<Named>& names, const std::string& outputDir,
              const WalkFilter& filter = {});

// --scan: each input becomes the sheets found inside it, in order, with
// `progress` told the bytes searched of each. An input with no sheet in it
// is reported on standard error and counted failed (named) or skipped
// (found in a walk); so is one that cannot be searched (counted failed).
// Standard input cannot be searched: a UsageError.
using ScanInputProgress =
    std::function<void(const std::string& name, uint64_t done, uint64_t size)>;
void scan_inputs(Inputs& inputs, const ScanInputProgress& progress = {});

// --slice I/N: the I-th (from 1) of N slices of the inputs.
struct Slice {
  uint64_t index = 1, count = 1;
};

// Keeps the inputs of `slice`: the list as expanded, in its order, cut
// into `slice.count` runs of about as many output names each, of which it
// keeps run `slice.index`. Inputs of one output name without extension
// (BUDGET.SS and BUDGET.BAK in one folder, two BUDGET.SS named from two)
// are kept together, so that their outputs are named as in one run. Which
// inputs a slice holds depends only on the list, I and N.
void take_slice(Inputs& inputs, const Slice& slice);

// A list of --files-from that cannot be used: the message says why
// (without "fcsview: "), and the run fails.
struct ListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The names of the inputs: those given, then those of the --files-from
// `list` when there is one ("-" for standard input): one a line (empty
// lines skipped), or NUL-separated when `nulSeparated`. A listed name
// keeps its path for its outputs: a relative one as listed (".." and "."
// left out); with a `base` directory, a relative name is found below it,
// and an absolute one below it keeps its path from there; any other
// absolute name keeps its whole path, without the leading "/". Throws
// ListError when the list cannot be read, no name is left or `base` is
// not a directory, UsageError when there is no name at all or standard
// input is both the list and an input.
std::vector<Named> input_names(const std::vector<std::string>& given, const std::string& list,
                               bool nulSeparated, const std::string& base = {});

// The files the inputs are (device and inode), so that no output replaces
// one of them.
using FileId = std::pair<dev_t, ino_t>;
std::set<FileId> input_files(const std::vector<Input>& inputs);

}  // namespace fcsview
