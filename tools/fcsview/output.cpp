#include "output.h"

#include "convert.h"  // shown()

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

mode_t g_umask = 022;

// The symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// The registered temporary files. The lock is held while a file is
// created, renamed into place or removed, so the signal thread, which takes
// it for good, sees every file that exists.
struct Registry {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  std::vector<pthread_t> workers;  // threads that may make files, frozen on a signal

  void forget(const std::string& path) {
    const auto it = std::find(paths.begin(), paths.end(), path);
    if (it != paths.end()) paths.erase(it);
  }
};

// Empties the folder and removes it. A library thread may be making a
// file in it meanwhile: the folder is emptied again until it is gone, and
// once it is gone no file can be made in it.
void erase_folder(const std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") unlinkat(dirfd(dir), e->d_name, 0);
      }
      closedir(dir);
    }
    if (rmdir(path.c_str()) == 0 || errno == ENOENT) return;
  }
}

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: the signal thread may use it during exit
  return *r;
}

// A library may be making a file by name in another thread when a signal
// comes; if the file's folder were then gone, it would make it elsewhere.
// So every worker is first stopped where it stands: SIGUSR1 runs this in
// it, and it never returns.
sem_t g_frozen;

void freeze(int) {
  sem_post(&g_frozen);
  for (;;) pause();
}

// Stops every registered worker but the caller; the registry's lock is held.
void freeze_workers(const std::vector<pthread_t>& workers) {
  size_t asked = 0;
  for (const pthread_t t : workers)
    if (!pthread_equal(t, pthread_self()) && pthread_kill(t, SIGUSR1) == 0) ++asked;
  for (; asked > 0; --asked) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;  // a thread that cannot be reached is not waited for
    while (sem_timedwait(&g_frozen, &until) != 0 && errno == EINTR) {
    }
  }
}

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

// ---- Temporary files ---------------------------------------------------------

namespace temp_files {

void remove_on_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a closed pipe raises SIGPIPE in the writing thread, where it
  // stays blocked: the write fails with EPIPE instead (see BrokenPipe).
  sem_init(&g_frozen, 0, 0);
  struct sigaction stop {};
  stop.sa_handler = freeze;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGUSR1, &stop, nullptr);
  registry().workers.push_back(pthread_self());
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    registry().mutex.lock();  // kept: no temporary file is made from now on
    freeze_workers(registry().workers);
    for (const std::string& p : registry().paths) unlink(p.c_str());
    for (const std::string& f : registry().folders) erase_folder(f);
    end_by(sig);
  }).detach();
}

void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

int create(std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  pattern.assign(name.data());
  r.paths.push_back(pattern);
  return fd;
}

namespace {

std::vector<pthread_t>::iterator find_thread(std::vector<pthread_t>& threads, pthread_t t) {
  return std::find_if(threads.begin(), threads.end(),
                      [t](pthread_t u) { return pthread_equal(t, u) != 0; });
}

}  // namespace

Worker::Worker() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (find_thread(r.workers, pthread_self()) != r.workers.end()) return;  // counted already
  r.workers.push_back(pthread_self());
  registered_ = true;
}

Worker::~Worker() {
  if (!registered_) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = find_thread(r.workers, pthread_self());
  if (it != r.workers.end()) r.workers.erase(it);
}

bool create_folder(std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!mkdtemp(name.data())) return false;
  pattern.assign(name.data());
  r.folders.push_back(pattern);
  return true;
}

void remove_folder(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  erase_folder(path);
  const auto it = std::find(r.folders.begin(), r.folders.end(), path);
  if (it != r.folders.end()) r.folders.erase(it);
}

void remove(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  unlink(path.c_str());
  r.forget(path);
}

std::string directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

}  // namespace temp_files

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

void OutputFile::rename_into_place() {
  if (std::rename(tempPath_.c_str(), place_.path.c_str()) != 0) fail("cannot write", errno);
  registry().forget(tempPath_);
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
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (size_t i = 0; i < files.size(); ++i) {
    OutputFile& f = *files[i];
    if (f.committed_ || f.tempPath_.empty() || f.direct_) {
      f.committed_ = true;
      continue;
    }
    try {
      f.rename_into_place();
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
