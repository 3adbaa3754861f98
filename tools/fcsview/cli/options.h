// fcsview's command line: the options as given, their checks, and the
// settings of the conversions they make. Every check that fails throws
// UsageError (status.h).
#pragma once

#include "convert.h"
#include "inputs.h"
#include "writers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fcsview {

// The options of how sheets are written, as given: checked and turned into
// the writers' settings by output_formats().
struct DialectOptions {
  std::string delimiter, quote = "minimal", encoding, dateFormat, timeFormat, dates = "text";
  bool bom = false, noHeader = false, noIndex = false, sparse = false, ndjson = false;
};

// The command line, parsed.
struct Options {
  std::vector<std::string> names;        // the inputs named
  std::vector<std::string> formatNames;  // of --to, in lower case
  std::string output, outputDir, filterPath, filesFrom, base;
  std::vector<std::string> include, exclude;  // globs for the files of a walk
  std::string charsetName = "CP437", rowsText, columnsText, maxCellsText;
  unsigned jobs = 1;  // 0: one a processor (batch.h)
  bool identify = false, identifyJson = false, nulSeparated = false;
  bool check = false, noRescue = false;  // --check, --no-rescue
  bool crlf = false, strict = false, noProgress = false;
  bool keepExtension = false;     // outputs of -d keep their input's extension
  bool scan = false;              // the sheets inside each input
  bool quiet = false;             // -q
  bool damagedOk = false;         // --damaged-ok: converted with damage exits 0, not 4
  std::string report;             // --report FILE: the record of each input
  std::string resume;             // --resume FILE: skip what that report holds done
  std::string sliceText;          // --slice I/N, as given
  std::optional<Slice> slice;     // parsed
  std::string progress = "auto";  // --progress WHEN: auto bar lines none
  unsigned progressEvery = 60;    // --progress-every SECONDS, between lines
  bool version = false, listFormats = false, listCharsets = false;
  DialectOptions dialect;
};

// Parses the command line into `options`. Returns the exit status when the
// run ends here: after --help, or a command line the parser refuses (with
// its message). Unless --version or a list is asked for, also checks what
// needs no input: no name or value given empty, -0 and --base only with
// --files-from, --json only with --identify (UsageError).
std::optional<int> parse_options(int argc, char** argv, Options& options);

// The settings of every conversion, and the character set they point to.
struct Settings {
  ConvertSettings convert;
  std::shared_ptr<const Charset> charset;  // convert.charset points to it
};

// The ranges, the cell limit, --crlf, --strict and the character set
// (UsageError for a bad one). The writers' dialect is added by
// output_formats().
Settings conversion_settings(const Options& options);

// The formats to write: those of --to, else the one of the -o name's
// extension (a UsageError when it has none of them), else the table. Adds
// the dialect options to `settings`: a UsageError for an option that none
// of the formats takes, a value that cannot be written, --crlf without CSV
// or TSV, or -o with -d.
std::vector<Format> output_formats(const Options& options, Settings& settings);

}  // namespace fcsview
