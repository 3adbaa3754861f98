// The inputs of a run: the names given and listed (--files-from), with the
// directories among them walked, and the files they are.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fcsview {

struct Input {
  std::string path;  // as given, or found in a directory given
  std::filesystem::path
      stem;  // its output name without extension, relative to the output directory
};

// The inputs named, and what the walk of their directories met.
struct Inputs {
  std::vector<Input> files;
  bool sawDirectory = false;                  // a directory was named
  std::vector<std::string> emptyDirectories;  // named, with no file below them
  bool brokenLinks = false;                   // a link below one leads to no file
  size_t skipped = 0;                         // links and special files reported and skipped
  // Whether every directory gave files and every link led to one: else
  // the run fails, whatever its conversions do.
  bool walk_ok() const { return emptyDirectories.empty() && !brokenLinks; }
};

// The inputs named: files as given, directories walked (hidden entries
// skipped, in name order) with their files' stems mirrored below the
// output directory `outputDir` (which, inside a walked directory, is not
// walked). A stem is the path as found below the directory, links and
// all: never the place a link leads to. A link that leads to no file or to
// a directory, a fifo, a device and a socket met in a walk are reported on
// standard error and skipped; so is each directory without files.
Inputs expand(const std::vector<std::string>& names, const std::string& outputDir);

// A list of --files-from that cannot be used: the message says why
// (without "fcsview: "), and the run fails.
struct ListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The names of the inputs: those given, then those of the --files-from
// `list` when there is one ("-" for standard input): one a line (empty
// lines skipped), or NUL-separated when `nulSeparated`. Throws ListError
// when the list cannot be read or no name is left, UsageError when there
// is no name at all or standard input is both the list and an input.
std::vector<std::string> input_names(std::vector<std::string> given, const std::string& list,
                                     bool nulSeparated);

// The files the inputs are (device and inode), so that no output replaces
// one of them.
using FileId = std::pair<dev_t, ino_t>;
std::set<FileId> input_files(const std::vector<Input>& inputs);

}  // namespace fcsview
