// Running fcsview as a person would, and the sheets the tests run it on.
#pragma once

#include "temp_dir.h"

#include <fcsfixture/fixture.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fcsview::testing {

using fcshost::testing::TempDir;

struct RunResult {
  int status = -1;  // exit status; 128 + N for signal N
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdinPath;                  // empty: /dev/null
  std::optional<uint64_t> fileSizeLimit;  // RLIMIT_FSIZE for the program, in bytes
};

inline RunOptions with_stdin(std::string path) {
  RunOptions o;
  o.stdinPath = std::move(path);
  return o;
}
inline RunOptions with_file_size_limit(uint64_t bytes) {
  RunOptions o;
  o.fileSizeLimit = bytes;
  return o;
}

// Runs the fcsview under test with `args`.
RunResult run_fcsview(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs any program; args[0] is its path.
RunResult run_program(const std::vector<std::string>& args, const RunOptions& options = {});

std::string read_file(const std::string& path);
// Every line of `text` split at `separator`, after an RFC 4180 reading of
// quoted fields (for CSV) or none (for TSV, with quoting false).
std::vector<std::vector<std::string>> parse_delimited(const std::string& text, char separator,
                                                      bool quoting);

// Every entry below `dir` (links not followed), as paths relative to it, sorted.
std::vector<std::string> entries_below(const std::filesystem::path& dir);
// The bytes of a text.
inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A sheet with a cell of every kind (14-byte records):
//
//   row\col  0            1        2           3         4                5     6
//   0                     Amount   When        Time      Note             Odd
//   1        First        1234.5   1995-01-03  12:00:00  say "hi", then   +inf
//   2        Second row   0.1+0.2  1900-01-01  18:00:00  Caf\x82 (Café)   -inf  1e+20
//   3        Third        -7       1900-03-01            <150 digits>     NaN   42
//
// Widths 8, 6, 10, 8, 6, 6, 6. The records reach column 10 and row 8 and the
// header declares 20 columns and 40 rows: all empty beyond the table.
fcsfixture::Image kinds_sheet();
// The 150-character text of (3, 4).
std::string long_text();

}  // namespace fcsview::testing
