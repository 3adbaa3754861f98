/*
 * Keeps a run's report as JSON lines, one for an input, and tells whether the report's file would
 * collide with the run's own files. run_info() gathers what all lines share; a Report holds it
 * with the descriptor, and write() makes a record into text with record_line() and appends it.
 * After the first failed write the report takes nothing more, and failed() says so.
 * record_refusals() sends the inputs the plan turned down through the same write().
 */
#include "report.h"

#include "filter_library.h"
#include "json_record.h"
#include "names.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// byte, no overlong form, no surrogate, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The range of the second byte does the finer checks: E0 80 80 (overlong) fails at 80 < A0, ED
    // A0 80 (U+D800) at A0 > 9F, F4 90 80 80 at 90 > 8F. C0, C1 and F5 upward match no case and
    // are refused.
    if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c == 0xE0)
      n = 2, lo = 0xA0;
    else if (c == 0xED)
      n = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
      n = 2;
    else if (c == 0xF0)
      n = 3, lo = 0x90;
    else if (c == 0xF4)
      n = 3, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3)
      n = 3;
    else
      return false;
    // i + n is the index of the last byte: C3 alone gives 0 + 1 >= 1 and is refused, C3 A9 gives 1
    // < 2 and goes on.
    if (i + n >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// A name that is not UTF-8 (a DOS name in its code page) is written with
// its bad bytes replaced, and whole as hex beside it ("sourceHex").
void put_name(JsonRecord& j, std::string_view key, const std::string& name) {
  j.key(key).string(name);
  if (is_utf8(name)) return;
  std::string hex;
  hex.reserve(name.size() * 2);
  // The bytes are unsigned so that the shift gives an index from 0 to 15: E9 becomes "e9". As a
  // negative char it would index before the digits.
  for (const unsigned char c : name) {
    hex.push_back("0123456789abcdef"[c >> 4]);
    hex.push_back("0123456789abcdef"[c & 15]);
  }
  std::string hexKey(key);
  hexKey += "Hex";
  j.key(hexKey).string(hex);
}

void put_bytes(JsonRecord& j, const std::optional<Fingerprint>& bytes) {
  j.key("size");
  if (bytes)
    j.number(bytes->size).key("sha256").string(bytes->sha256);
  else
    j.null().key("sha256").null();
}

template <std::integral T>
void put_count(JsonRecord& j, std::string_view key, const std::optional<T>& n) {
  j.key(key);
  if (n)
    j.number(*n);
  else
    j.null();
}

void put_strings(JsonRecord& j, const std::vector<std::string>& items) {
  j.begin_array();
  for (const std::string& s : items) j.string(s);
  j.end_array();
}

// An exclusive flock(2) of a regular file while it lives, among the runs
// that share it; none where the file system has no locks (or for a pipe).
class FileLock {
 public:
  // fd_ is set once the lock is held, so the destructor releases nothing that was not taken. A
  // failed flock() is passed over and the writer goes on without it. The descriptor stays the
  // caller's and must be open as long as this lives.
  explicit FileLock(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    int got;
    while ((got = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (got == 0) fd_ = fd;
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The place a name stands for, for comparing names of files that may not
// exist yet.
fs::path place_of(const std::string& name) {
  // weakly_canonical() resolves links in the part of the path that exists and tidies the rest, so
  // ./r.json and r.json match even before the file is there.
  std::error_code e;
  fs::path p = fs::weakly_canonical(fs::absolute(name, e), e);
  return e ? fs::path(name).lexically_normal() : p;
}

std::optional<FileId> id_of(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

// slice, reason, resumed and leftOut appear when they have something to say; size, sha256 and the
// cell counts are null when unknown, which keeps that apart from 0. "ended" is the time at which
// this line is made.
std::string record_line(const InputRecord& r, const RunInfo& run) {
  JsonRecord j;
  j.begin_object();
  put_name(j, "source", r.source);
  if (r.slice)
    j.key("slice")
        .begin_object()
        .key("offset")
        .number(r.slice->offset)
        .key("length")
        .number(r.slice->length)
        .key("headerless")
        .boolean(r.slice->headerless)
        .end_object();
  put_bytes(j, r.bytes);
  j.key("verdict").string(r.verdict);
  if (!r.reason.empty()) j.key("reason").string(r.reason);
  if (r.resumed) j.key("resumed").boolean(true);
  j.key("faults");
  if (r.faults.empty())
    j.null();
  else
    j.begin_object()
        .key("count")
        .number(r.faults.size())
        .key("first")
        .string(r.faults.front())
        .end_object();
  if (!r.leftOut.empty()) put_strings(j.key("leftOut"), r.leftOut);
  j.key("cells").begin_object();
  put_count(j, "written", r.cellsWritten);
  put_count(j, "affected", r.cellsAffected);
  j.end_object().key("outputs").begin_array();
  for (const OutputRecord& o : r.outputs) {
    j.begin_object();
    put_name(j, "path", o.path);
    j.key("format").string(o.format);
    put_bytes(j, o.bytes);
    j.end_object();
  }
  j.end_array().key("ended").string(utc_now()).key("fcsview").string(run.fcsview);
  j.key("filter")
      .begin_object()
      .key("path")
      .string(run.filterPath)
      .key("build")
      .string(run.filterBuild)
      .end_object();
  put_strings(j.key("options"), run.options);
  j.end_object();
  return j.text();
}

Report::Report(const std::string& path, RunInfo run, std::function<void(const std::string&)> say)
    : path_(path), run_(std::move(run)), say_(std::move(say)) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  // Read too, for its last byte; written only at its end.
  constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
  fd_ = open(path.c_str(), O_RDWR | kFlags, 0666);
  // A file that may be written but not read is opened for writing alone. pread() then fails, last
  // keeps its '\n', and no newline is added.
  if (fd_ < 0 && errno == EACCES) fd_ = open(path.c_str(), O_WRONLY | kFlags, 0666);
  if (fd_ < 0)
    throw std::runtime_error(
        fmt::format("cannot open the report {}: {}", shown(path), std::strerror(errno)));
  own_ = true;
  // A line that a killed run left cut short is ended, so that the next
  // line is one of its own.
  const FileLock held(fd_);
  struct stat st {};
  char last = '\n';
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n') [[maybe_unused]]
    const ssize_t ended = ::write(fd_, "\n", 1);
}

Report::~Report() {
  if (own_) close(fd_);
}

void Report::write(const InputRecord& record) {
  std::string line;
  try {
    line = record_line(record, run_) + '\n';
  } catch (const std::exception&) {
    line.clear();
  }
  // Both locks are needed: flock() belongs to the open file, which the threads of this run share,
  // so it holds off other runs but not them.
  const std::lock_guard lock(mutex_);
  if (failed_) return;  // the record has a gap: nothing is added after it
  // Other runs may append to the same file: none adds a line between the
  // size taken here and the write, so that a line cut short is taken back
  // alone.
  const FileLock held(fd_);
  struct stat st {};
  const bool regular = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  // An empty line means that building it failed, and ENOMEM stands for that: the loop is skipped
  // and the failure takes the same path as a failed write.
  int error = line.empty() ? ENOMEM : 0;
  for (size_t done = 0; error == 0 && done < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0) return;
  // A line cut short is taken back: the record stays whole lines.
  [[maybe_unused]] const int undone = regular ? ftruncate(fd_, st.st_size) : 0;
  failed_ = true;
  // say_ runs with mutex_ held, so it must not call write() or failed() of this report. It is
  // reached once, as failed_ turns later calls away.
  if (say_)
    say_(fmt::format("fcsview: cannot write the report {}: {}; it ends before {}",
                     path_ == "-" ? std::string("(standard output)") : shown(path_),
                     std::strerror(error), shown(job_name(record.source, record.slice))));
}

bool Report::failed() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}

RunInfo run_info(const fcshost::Filter& filter, int argc, char** argv) {
  RunInfo run;
  run.fcsview = fcsview_version();
  run.filterPath = filter.path();
  run.filterBuild = filter_build_stamp(filter);
  for (int i = 1; i < argc; ++i) run.options.emplace_back(argv[i]);
  return run;
}

std::optional<Fingerprint> input_fingerprint(const std::string& input,
                                             const std::optional<SheetSlice>& slice) {
  // Standard input cannot be counted on for a second reading, so it has no fingerprint.
  if (input == "-") return std::nullopt;
  if (!slice) return fingerprint_file(AT_FDCWD, input);
  const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Fingerprint> f;
  // The error is swallowed so that close() is reached; f stays empty, and the record shows null
  // for size and sha256.
  try {
    f = fingerprint(descriptor_reader(fd), slice->offset, slice->length);
  } catch (const std::exception&) {
  }
  close(fd);
  return f;
}

void record_refusals(Report& report, const std::vector<Input>& inputs,
                     const std::vector<std::string>& names,
                     const std::vector<std::string>& refusals) {
  for (const std::string& name : names) {
    InputRecord r;
    r.source = name;
    // The names come as messages show them, so the input is found by making the same text of it.
    // When none matches, the shown name stays as the source, without a fingerprint.
    for (const Input& in : inputs)
      if (shown(job_name(in.path, in.slice)) == name) {
        r.source = in.path;
        r.slice = in.slice;
        r.bytes = input_fingerprint(in.path, in.slice);
        break;
      }
    r.verdict = "failed";
    // From "fcsview: A.SS: its output ..." the head "fcsview: A.SS: " is cut, which leaves "its
    // output ..." as the reason.
    const std::string head = "fcsview: " + name + ": ";
    for (const std::string& line : refusals)
      if (line.starts_with(head)) {
        r.reason = line.substr(head.size());
        break;
      }
    report.write(r);
  }
}

std::string report_clash(const std::string& path, const std::vector<Input>& inputs,
                         const std::vector<Job>& jobs) {
  if (path == "-" || names_standard_output(path)) {
    for (const Job& job : jobs)
      for (const Target& t : job.targets)
        if (t.path == "-" || names_standard_output(t.path))
          return "--report -: standard output carries the sheet; name a file for the report, "
                 "or convert into -d DIR";
    return {};
  }
  const std::optional<FileId> id = id_of(path);
  if (id && input_files(inputs).contains(*id))
    return fmt::format("--report {}: it is an input of this run", shown(path));
  const fs::path place = place_of(path);
  for (const Job& job : jobs) {
    std::vector<const Target*> written;
    for (const Target& t : job.targets) written.push_back(&t);
    if (job.notes) written.push_back(&*job.notes);
    for (const Target* t : written) {
      if (t->path == "-") continue;
      // Two tests, as either can miss: the place works for files not made yet, the id finds one
      // file under two names, such as a hard link. Without the test of id, two files that do not
      // exist would match, as nullopt equals nullopt.
      if (place_of(t->path) == place || (id && id_of(t->path) == id))
        return fmt::format("--report {}: it is an output of this run ({})", shown(path),
                           job_name(job.input, job.slice));
    }
  }
  return {};
}

}  // namespace fcsview
