// One input file: identifying it, and converting it into its outputs.
#pragma once

#include "fingerprint.h"
#include "scan.h"
#include "writers.h"

#include <fcshost/host.h>
#include <fcssheet/charset.h>
#include <fcssheet/checked.h>
#include <fcssheet/reader.h>
#include <fcssheet/source.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fcsview {

using fcssheet::Charset;
using fcssheet::Identity;
using fcssheet::ReadOptions;
// The failure of an input that is not a First Choice spreadsheet (a batch
// counts it as skipped).
using NotThisFormat = fcssheet::NotASheet;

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
  std::optional<SheetSlice> slice = {};  // a sheet inside the input (--scan)
  // Where NAME.rescue.txt goes should the input be rescued (its format
  // unused); none outside a batch.
  std::optional<Target> notes = {};
};

// Whether `firstLine` is the first line of a NAME.rescue.txt, which a
// later batch may replace.
bool is_rescue_note(std::string_view firstLine);

// How messages name the sheet of a job: the input's display name, and
// @OFFSET for a sheet inside it.
std::string job_name(const std::string& input, const std::optional<SheetSlice>& slice);

struct ConvertSettings {
  ReadOptions read;
  WriterOptions writer;
  const Charset* charset = nullptr;
  bool strict = false;      // damage of the input fails the conversion: no output
  bool rescue = true;       // a damaged input is converted from its rebuilt sheet
  bool countCells = false;  // count the cells written (for the record of --report)
};

// What a conversion noticed without failing: damage of the input (the
// sheet claims more than the file holds, a read failed), one sentence each,
// without the input's name. The outputs hold what could be read.
struct ConvertResult {
  std::vector<std::string> warnings;
  // Said of the input without damage: "another sheet begins at byte 2048;
  // --scan reads it".
  std::vector<std::string> notes;
  bool rescued = false;              // converted from the rebuilt sheet
  std::vector<std::string> leftOut;  // what the rebuilt sheet leaves out
  std::string notesPath;             // NAME.rescue.txt (Job::notes), when written
  uint64_t cellsWritten = 0;         // cells with content, with settings.countCells
  uint64_t cellsAffected = 0;        // the cells the damage found touches, each once
  bool damaged() const { return !warnings.empty(); }
};

// Whether the filter accepts the file (see fcssheet::identify); a stream
// is spooled to a temporary file of this process's.
Identity identify(const std::shared_ptr<fcshost::Filter>& filter, const std::string& input,
                  const std::optional<SheetSlice>& slice = {});

// --check of one input: the checker's report of its bytes, read whole (a
// stream spooled as for a conversion), or why it could not be read.
struct CheckOutcome {
  fcscheck::Report report;
  std::string error;         // "cannot open: No such file or directory"; empty when read
  bool outOfMemory = false;  // an allocation was refused: nothing is known of it
  uint64_t size = 0;         // of the input read, in bytes (a slice: of its bytes in the file)
  std::string sha256;        // of those bytes, when read
  // A sheet the input holds that is not the one it begins with: "a sheet
  // begins at byte 4096; --scan reads it" (the input is none itself),
  // "another sheet begins at byte 2048; --scan reads it".
  std::optional<std::string> lateSheet;
};
CheckOutcome check_input(const std::string& input, const std::optional<SheetSlice>& slice = {});

// Told now and then how far a conversion is: the row being read, and the
// fraction of the rows written (negative while the sheet is being scanned).
using ConvertProgress = std::function<void(double fraction, int32_t row)>;

// Converts one input (or the sheet inside it, job.slice) into every target
// of the job, and a rescued one also into job.notes, listing what the
// rebuilt sheet leaves out (a batch: its warnings scroll past). Outputs
// appear only when all of them are complete. `input`, when given, gets
// the size and SHA-256 of the input's bytes as soon as they are read (of
// a slice's bytes in its file). Throws
// std::runtime_error with the reason when the input cannot be read, is not
// of this format (naming a sheet that begins later in it), stops at the
// cell limit, is damaged and settings.strict is set, or an output cannot be
// written.
ConvertResult convert(const std::shared_ptr<fcshost::Filter>& filter, const Job& job,
                      const ConvertSettings& settings, const ConvertProgress& progress = {},
                      Fingerprint* input = nullptr);
// The same from a host file already open; job.input only names it.
// `check` is what the checker found on it (none: not checked).
ConvertResult convert_file(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                           const Job& job, const ConvertSettings& settings,
                           const ConvertProgress& progress = {},
                           const fcssheet::Checked* check = nullptr);

}  // namespace fcsview
