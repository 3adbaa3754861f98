/*
 * Runs a program in a child process and returns its exit status and captured output, and builds
 * what tests compare or feed to it. run_fcsview puts the program's path before the arguments and
 * leaves the rest to run_program, which reads the captured files back through read_file once the
 * child has ended. kinds_sheet takes its longest cell from long_text, so a test can expect the
 * same string.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fcsview::testing {

std::vector<std::string> entries_below(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  // Directory iteration has no specified order; sorting lets a test compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir dir;
  const std::string outPath = (dir.path() / "out").string();
  const std::string errPath = (dir.path() / "err").string();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in =
        open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Set after the output files are open and before execv: an ignored signal and a resource limit
    // both survive exec. Left at its default action, SIGXFSZ would kill the program instead of
    // letting the write fail.
    if (options.fileSizeLimit) {
      // The program's own outputs fail with EFBIG past the limit.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  // Death by SIGKILL (9) gives 137, so a crash can't pass for an ordinary small exit status.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(outPath);
  r.err = read_file(errPath);
  return r;
}

RunResult run_fcsview(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> all{FCSVIEW};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, options);
}

std::string read_file(const std::string& path) {
  // A file that can't be opened reads as an empty string, with no error raised.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<std::string>> parse_delimited(const std::string& text, char separator,
                                                      bool quoting) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // rowStarted tells a last line without a newline from the end of the text: "a\nb" and "a\nb\n"
  // both give two rows, while an empty line gives a row of one empty field.
  bool quoted = false, rowStarted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote, so "a""b" reads as a"b. Separators and
      // line ends there are plain data.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
      continue;
    }
    rowStarted = true;
    if (quoting && c == '"') {
      quoted = true;
    } else if (c == separator) {
      row.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // gathered.
      field.clear();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      rowStarted = false;
    } else {
      field.push_back(c);
    }
  }
  if (rowStarted) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string long_text() {
  std::string s;
  for (int i = 0; i < 15; ++i) s += "0123456789";
  return s;
}

fcsfixture::Image kinds_sheet() {
  using fcsfixture::CellRecord;
  constexpr uint8_t kDate = 0x08, kTime = 0x80;
  // The two bytes are the top of a little-endian double: 0xF0, 0x7F makes 0x7FF0, all exponent
  // bits set and no fraction, which is +infinity.
  const auto notFinite = [](uint8_t b6, uint8_t b7) {
    CellRecord r;
    r.flags = 0x10;
    r.value = CellRecord::highBytes(b6, b7);
    return r;
  };

  fcsfixture::Sheet s;
  s.version(7).size(8, 10).extent(40, 20);
  const uint8_t widths[] = {8, 6, 10, 8, 6, 6, 6};
  for (int16_t c = 0; c < 7; ++c) s.width(c, widths[c]);
  s.columnLabel(1, {"Amount"}).columnLabel(2, {"When"}).columnLabel(3, {"Time"});
  s.columnLabel(4, {"Note"}).columnLabel(5, {"Odd"});
  s.rowLabel(1, {"First"}).rowLabel(2, {"Second", "row"}).rowLabel(3, {"Third"});

  s.number(1, 1, 1234.5, 0x06, 2);  // class 2, flags 8, parameter 2
  s.number(2, 1, 0.1 + 0.2, 0x08);  // class 1
  s.number(3, 1, -7);               // class 4
  // Day 1 is 1900-01-01 and 1900 has no 29 February, so day 60 is 1 March (31 + 28 + 1).
  s.number(1, 2, 34701, 0, 0, kDate);
  s.number(2, 2, 1, 0, 0, kDate);
  s.number(3, 2, 60, 0, 0, kDate);
  // Times are fractions of a day: 0.75 is 18:00.
  s.number(1, 3, 0.5, 0, 0, kTime);
  s.number(2, 3, 0.75, 0, 0, kTime);
  s.text(1, 4, "say \"hi\", then");
  s.text(2, 4, "Caf\x82");
  s.text(3, 4, long_text());
  s.cell(1, 5, notFinite(0xF0, 0x7F));  // +infinity
  s.cell(2, 5, notFinite(0xF0, 0xFF));  // -infinity
  s.cell(3, 5, notFinite(0xF8, 0xFF));  // a NaN with the sign set: a value, not a text mark
  s.number(2, 6, 1e20);
  s.number(3, 6, 42);
  return s.build();
}

}  // namespace fcsview::testing
