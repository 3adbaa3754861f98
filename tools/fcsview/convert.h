// One input file: identifying it, and converting it into its outputs.
#pragma once

#include "charset.h"
#include "sheet.h"
#include "writers.h"

#include <fcshost/host.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fcsview {

// An output of a conversion: a format and a path ("-" for standard output).
// With -d it is looked up below the output directory (held open) from the
// path `below` it, never through a link, when written.
struct Target {
  Format format;
  std::string path;
  std::shared_ptr<const OutputRoot> root = nullptr;
  std::string below = {};
};

struct Job {
  std::string input;  // a path, or "-" for standard input
  std::vector<Target> targets;
};

struct ConvertSettings {
  ReadOptions read;
  WriterOptions writer;
  const Charset* charset = nullptr;
  bool strict = false;  // damage of the input fails the conversion: no output
};

// What a conversion noticed without failing: damage of the input (the
// sheet claims more than the file holds, a read failed), one sentence each,
// without the input's name. The outputs hold what could be read.
struct ConvertResult {
  std::vector<std::string> warnings;
  bool damaged() const { return !warnings.empty(); }
};

// The sentence for damage the host noted, e.g. "the sheet continues past
// the end of the file (1000 bytes); cells from there on are empty".
std::string describe_damage(const fcshost::Damage& damage);

// The most read from an input that is not a regular file (standard input,
// a fifo, a device): the filter must be able to seek, so such an input is
// held whole, in memory or in a temporary file.
constexpr uint64_t kStreamLimit = uint64_t{256} << 20;

enum class InputUse { Convert, Identify };

// The host file of an input. A regular file is read from disk when it is
// larger than `inMemoryUpTo` bytes or only identified, else into memory.
// Any other input is read as it comes, up to kStreamLimit bytes (refused
// past that): in memory up to `inMemoryUpTo`, in a removed temporary file
// beyond. Given the filter, reading stops at a header the filter refuses
// (a conversion then throws, NotThisFormat for another format); without
// it, identifying reads only the first kilobytes. Throws
// std::runtime_error with the reason.
std::unique_ptr<fcshost::BlockFile> open_input(
    const std::string& input, InputUse use = InputUse::Convert,
    const std::shared_ptr<fcshost::Filter>& filter = nullptr, off_t inMemoryUpTo = off_t{64} << 20);

// The failure of an input that is not a First Choice spreadsheet (a batch
// counts it as skipped).
struct NotThisFormat : std::runtime_error {
  NotThisFormat() : std::runtime_error("not a First Choice spreadsheet") {}
};

// Whether the filter accepts the file, and its description in the manner of
// file(1): the format name the filter gives, or why not; for a file it
// accepts, what the header declares and the size.
struct Identity {
  bool accepted = false;
  std::string description;
  unsigned version = 0;    // header byte 30
  int32_t lastColumn = 0;  // the last column and row the header declares
  int32_t lastRow = 0;
  uint64_t size = 0;  // in bytes
};
Identity identify(const std::shared_ptr<fcshost::Filter>& filter, const std::string& input);

// Told now and then how far a conversion is: the row being read, and the
// fraction of the rows written (negative while the sheet is being scanned).
using ConvertProgress = std::function<void(double fraction, int32_t row)>;

// Converts one input into every target of the job. Outputs appear only when
// all of them are complete. Throws std::runtime_error with the reason when
// the input cannot be read, is not of this format, stops at the cell limit,
// is damaged and settings.strict is set, or an output cannot be written.
ConvertResult convert(const std::shared_ptr<fcshost::Filter>& filter, const Job& job,
                      const ConvertSettings& settings, const ConvertProgress& progress = {});
// The same from a host file already open; job.input only names it.
ConvertResult convert_file(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                           const Job& job, const ConvertSettings& settings,
                           const ConvertProgress& progress = {});

}  // namespace fcsview
