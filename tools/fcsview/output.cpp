#include "output.h"

#include "names.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

mode_t g_umask = 022;

// The symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

[[noreturn]] void cannot_write(const std::string& name, int error) {
  throw std::runtime_error(fmt::format("cannot write {}: {}", shown(name), std::strerror(error)));
}

std::string read_link(const fs::path& link, const std::string& name) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) cannot_write(name, ec.value());
  return target.string();
}

}  // namespace

// ---- Where an output lands ----------------------------------------------------

OutputPlace locate_output(const std::string& path) {
  OutputPlace place;
  struct stat st {};
  if (path == "-") {
    place.path = path;
    place.kind = OutputPlace::Kind::Stream;
    if (fstat(STDOUT_FILENO, &st) == 0) place.device = st.st_dev, place.inode = st.st_ino;
    return place;
  }
  fs::path p = path;
  for (int links = 0;; ++links) {
    if (lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) cannot_write(path, errno);
      place.path = p.string();
      return place;  // absent
    }
    if (!S_ISLNK(st.st_mode)) break;
    // A link in /proc (/dev/stdout, /dev/fd/N lead there) stands for an
    // open file rather than a path: it is written directly.
    if (p.string().starts_with("/proc/")) {
      if (stat(p.c_str(), &st) != 0) cannot_write(path, errno);
      if (S_ISDIR(st.st_mode)) cannot_write(path, EISDIR);
      place.path = p.string();
      place.kind = OutputPlace::Kind::Stream;
      place.device = st.st_dev;
      place.inode = st.st_ino;
      return place;
    }
    if (links == kMaxLinks) cannot_write(path, ELOOP);
    const fs::path target = read_link(p, path);
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  place.path = p.string();
  place.device = st.st_dev;
  place.inode = st.st_ino;
  if (S_ISREG(st.st_mode)) {
    place.kind = OutputPlace::Kind::Regular;
    place.mode = st.st_mode & 07777;
    place.owner = st.st_uid;
    place.group = st.st_gid;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    place.kind = OutputPlace::Kind::Stream;
  } else if (S_ISDIR(st.st_mode)) {
    cannot_write(path, EISDIR);
  } else {
    throw std::runtime_error(
        fmt::format("cannot write {}: not a regular file, fifo or character device", shown(path)));
  }
  return place;
}

// ---- Output files --------------------------------------------------------------

void OutputFile::capture_umask() {
  g_umask = umask(0);
  umask(g_umask);
}

OutputFile::OutputFile(std::string path, Kind kind)
    : displayName_(path == "-" ? "standard output" : shown(path)) {
  place_ = locate_output(path);
  try {
    start(kind);
  } catch (...) {
    release();  // no destructor runs for an object whose constructor threw
    throw;
  }
}

void OutputFile::start(Kind kind) {
  std::string pattern;
  if (place_.kind == OutputPlace::Kind::Stream) {
    if (place_.path == "-") {
      direct_ = stdout;
    } else {
      // Blocks until a fifo has a reader, as a shell's redirection does.
      const int fd = open(place_.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) fail("cannot write", errno);
      direct_ = fdopen(fd, "wb");
      if (!direct_) {
        const int error = errno;
        close(fd);
        fail("cannot write", error);
      }
    }
    if (kind == Kind::Text) {
      stream_ = direct_;
      direct_ = nullptr;
      return;
    }
    pattern = temp_files::directory() + "/fcsview-XXXXXX";
  } else {
    const fs::path dir = fs::path(place_.path).parent_path();
    pattern = ((dir.empty() ? fs::path(".") : dir) / ".fcsview-XXXXXX").string();
  }
  const int fd = temp_files::create(pattern);
  if (fd < 0) {
    // A stream's workbook is held in $TMPDIR, which is then what failed.
    if (place_.kind == OutputPlace::Kind::Stream)
      fail(fmt::format("cannot create a temporary file in {} for", temp_files::directory()), errno);
    fail("cannot create", errno);
  }
  tempPath_ = pattern;
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    close(fd);
    fail("cannot create", error);
  }
}

std::string OutputFile::library_path() const {
  if (stream_) {
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(fileno(stream_));
    if (access(byDescriptor.c_str(), W_OK) == 0) return byDescriptor;
  }
  return tempPath_;
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() {
  if (stream_ && stream_ != stdout) std::fclose(stream_);
  if (direct_ && direct_ != stdout) std::fclose(direct_);
  stream_ = direct_ = nullptr;
  if (!tempPath_.empty()) temp_files::remove(tempPath_);
  tempPath_.clear();
}

void OutputFile::fail(std::string_view what, int error) const {
  const std::string message = fmt::format("{} {}: {}", what, displayName_, std::strerror(error));
  if (error == EPIPE && place_.path == "-") {
    brokenPipe_ = true;
    throw BrokenPipe(message);
  }
  throw std::runtime_error(message);
}

void OutputFile::write_failed(int error) const { fail("cannot write", error); }

void OutputFile::finish() {
  if (finished_) return;
  if (tempPath_.empty()) {  // text written to a stream directly
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
      fail("cannot write", errno ? errno : EIO);
    finished_ = true;
    return;
  }
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail("cannot write", errno ? errno : EIO);
  if (!direct_) {
    const int fd = fileno(stream_);
    if (place_.kind == OutputPlace::Kind::Regular) {
      // The replacement keeps the replaced file's mode (and, where allowed,
      // its owner and group).
      if (place_.owner != geteuid() || place_.group != getegid()) {
        [[maybe_unused]] const int ignored = fchown(fd, place_.owner, place_.group);
      }
      fchmod(fd, place_.mode);
    } else {
      fchmod(fd, 0666 & ~g_umask);
    }
  }
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (closed != 0) fail("cannot write", errno);
  finished_ = true;
}

void OutputFile::copy_to_stream() {
  const int fd = open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read back the output for", errno);
  char chunk[1 << 16];
  ssize_t n;
  bool ok = true;
  while (ok && (n = read(fd, chunk, sizeof chunk)) > 0)
    ok = std::fwrite(chunk, 1, static_cast<size_t>(n), direct_) == size_t(n);
  const int error = errno;
  close(fd);
  if (!ok || n < 0) fail(ok ? "cannot read back the output for" : "cannot write", error);
  if (std::fflush(direct_) != 0) fail("cannot write", errno);
}

void OutputFile::rename_into_place(temp_files::Lock& held) {
  if (std::rename(tempPath_.c_str(), place_.path.c_str()) != 0) fail("cannot write", errno);
  held.forget(tempPath_);
  tempPath_.clear();
}

void OutputFile::commit() {
  OutputFile* const self = this;
  commit_all({&self, 1});
}

void commit_all(std::span<OutputFile* const> files) {
  for (const auto& f : files) f->finish();
  for (const auto& f : files)
    if (f->direct_ && !f->committed_) {
      f->copy_to_stream();
      f->committed_ = true;
    }
  temp_files::Lock lock;
  for (size_t i = 0; i < files.size(); ++i) {
    OutputFile& f = *files[i];
    if (f.committed_ || f.tempPath_.empty() || f.direct_) {
      f.committed_ = true;
      continue;
    }
    try {
      f.rename_into_place(lock);
      f.committed_ = true;
    } catch (...) {
      for (size_t j = 0; j < i; ++j)
        if (files[j]->place_.kind == OutputPlace::Kind::Absent && files[j]->tempPath_.empty())
          unlink(files[j]->place_.path.c_str());
      throw;
    }
  }
}

}  // namespace fcsview
