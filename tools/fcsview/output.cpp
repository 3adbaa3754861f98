#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fcsview {

namespace {

mode_t g_umask = 022;

// Creates a temporary file from `pattern` (ending in XXXXXX); the pattern
// becomes its name.
std::FILE* make_temp(std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  pattern.assign(name.data());
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int saved = errno;
    close(fd);
    unlink(pattern.c_str());
    errno = saved;
  }
  return f;
}

}  // namespace

void OutputFile::capture_umask() {
  g_umask = umask(0);
  umask(g_umask);
}

OutputFile::OutputFile(std::string path, Kind kind) : path_(std::move(path)) {
  if (path_ == "-") {
    displayName_ = "standard output";
    toStdout_ = true;
    if (kind == Kind::Text) {
      stream_ = stdout;
      return;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    tempPath_ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/fcsview.XXXXXX";
  } else {
    displayName_ = path_;
    const std::filesystem::path p(path_);
    tempPath_ = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
  }
  stream_ = make_temp(tempPath_);
  if (!stream_) {
    tempPath_.clear();
    fail("cannot create");
  }
}

OutputFile::~OutputFile() {
  if (stream_ && stream_ != stdout) std::fclose(stream_);
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

void OutputFile::fail(std::string_view what) const {
  throw std::runtime_error(fmt::format("{} {}: {}", what, displayName_, std::strerror(errno)));
}

void OutputFile::commit() {
  if (stream_ == stdout) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("cannot write to");
    committed_ = true;
    return;
  }
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail("cannot write");
  fchmod(fileno(stream_), 0666 & ~g_umask);
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (closed != 0) fail("cannot write");

  if (toStdout_) {
    std::FILE* in = std::fopen(tempPath_.c_str(), "rb");
    if (!in) fail("cannot read back the output for");
    char chunk[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
      ok = std::fwrite(chunk, 1, n, stdout) == n;
    std::fclose(in);
    if (!ok || std::fflush(stdout) != 0) fail("cannot write to");
    return;  // the destructor removes the temporary file
  }
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) fail("cannot rename the output to");
  committed_ = true;
}

void TextOut::flush() {
  if (buffer_.size() == 0) return;
  const size_t n = std::fwrite(buffer_.data(), 1, buffer_.size(), file_.stream());
  if (n != buffer_.size())
    throw std::runtime_error(
        fmt::format("cannot write {}: {}", file_.display_name(), std::strerror(errno)));
  buffer_.clear();
}

}  // namespace fcsview
