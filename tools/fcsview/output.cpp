#include "output.h"

#include "names.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#if defined(SYS_openat2)
#define FCSVIEW_HAVE_OPENAT2 1
#endif
#endif

namespace fcsview {

namespace {

namespace fs = std::filesystem;

mode_t g_umask = 022;
std::atomic<bool> g_unnamedFiles{true};

// The symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

[[noreturn]] void cannot_write(const std::string& name, int error) {
  throw std::runtime_error(fmt::format("cannot write {}: {}", shown(name), std::strerror(error)));
}

// Whether a file's own descriptor can be named in /proc/self/fd: for a
// library that opens its output by name, and to give an unnamed file a name.
bool descriptors_have_names() {
  static const bool have = access("/proc/self/fd", X_OK) == 0;
  return have;
}

std::string descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the open file `fd` the name `name` in the folder `dir`.
int link_descriptor(int fd, int dir, const std::string& name) {
  if (linkat(AT_FDCWD, descriptor_name(fd).c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
#ifdef AT_EMPTY_PATH
  if (errno == ENOENT) return linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
#endif
  return -1;
}

// Gives the file `fd`, or the one named `from` in `dir` when fd < 0, a new
// name from `pattern` in `dir`; the name is returned in `pattern`.
int link_to_new_name(int fd, int dir, const char* from, std::string& pattern) {
  const std::string base = pattern;
  for (int attempt = 0; attempt < 100; ++attempt) {
    pattern = base;
    temp_files::fill_pattern(pattern);
    const int linked =
        fd >= 0 ? link_descriptor(fd, dir, pattern) : linkat(dir, from, dir, pattern.c_str(), 0);
    if (linked == 0 || errno != EEXIST) return linked;
  }
  return -1;
}

// Whether the kernel's protected_symlinks rule lets this process follow
// the link `link` that lies in the folder `folder`: a link in a sticky
// folder that others may write is followed only when it belongs to this
// process's user or to the folder's owner.
bool may_follow(int folder, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  struct stat dir {};
  if (fstat(folder, &dir) != 0) return false;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return dir.st_uid == link.st_uid;
}

std::string read_link(int dir, const std::string& name, const std::string& shownPath) {
  std::string target(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) cannot_write(shownPath, errno);
    if (size_t(n) < target.size()) {
      target.resize(size_t(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Fills in what an existing file that is no link means for an output.
void describe(const struct stat& st, const std::string& path, OutputPlace& place) {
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
}

// Opens the folder of `parts` below `root` without following a link, making
// what is missing: in one step where the kernel has openat2, else (and to
// tell what stopped it) a folder at a time.
int open_below(const OutputRoot& root, const std::vector<std::string>& parts,
               const std::string& path) {
  if (parts.empty()) return -1;  // the root itself
  fs::path joined;
  for (const std::string& p : parts) joined /= p;
#ifdef FCSVIEW_HAVE_OPENAT2
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root.fd(), joined.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // ENOSYS from an older kernel; EPERM from a sandbox's filter of system
    // calls that does not know it (no lookup of O_PATH gives EPERM).
    if (errno == ENOSYS || errno == EPERM)
      noOpenat2 = true;
    else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && errno != EXDEV)
      cannot_write(path, errno);
  }
#endif
  int at = root.fd();
  UniqueFd held;
  fs::path done = root.name();
  for (const std::string& part : parts) {
    done /= part;
    int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) cannot_write(path, errno);
      next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if ((error == ENOTDIR || error == ELOOP) &&
          fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw std::runtime_error(fmt::format(
            "its output {} leads through the symbolic link {}: links are not followed in the "
            "output directory",
            shown(path), shown(done.string())));
      cannot_write(path, error);
    }
    held = UniqueFd(next);
    at = next;
  }
  return held.release();
}

}  // namespace

// ---- Descriptors ---------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

OutputRoot::OutputRoot(std::string dir)
    : name_(std::move(dir)), fd_(open(name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.get() < 0)
    throw std::runtime_error(
        fmt::format("cannot use the output directory {}: {}", shown(name_), std::strerror(errno)));
}

// ---- Where an output lands ----------------------------------------------------

namespace {

// An output's place, with the folder it lands in held open.
struct Landing {
  OutputPlace place;
  UniqueFd ownFolder;
  int folder = -1;           // ownFolder, the output directory's, or -1 (standard output)
  std::string name;          // in the folder
  std::string folderPath;    // the folder as a path
  int folderError = 0;       // why the folder of an absent output cannot be opened
  bool throughProc = false;  // a link in /proc, opened through it
};

// Whether the folder is in /proc, whose links name open files.
bool in_proc(int folder) {
#if defined(__linux__)
  struct statfs fs {};
  return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
  (void)folder;
  return false;
#endif
}

// The error of a link that may_follow() forbids: `link` as messages name it.
[[noreturn]] void forbidden_link(const std::string& path, const fs::path& link) {
  throw std::runtime_error(fmt::format(
      "cannot write {}: {} is a symbolic link of another user in a sticky folder that others "
      "may write, which is not followed",
      shown(path), shown(link.lexically_normal().string())));
}

// Opens the folder `folder` (looked up from `from`, AT_FDCWD for the
// working directory; named `shownFolder` in messages) a component at a
// time, as the kernel would, so that each link on the way is followed only
// where may_follow() allows it, with `links` counting the links followed
// for the output. A link in /proc names an open file and is followed by
// the kernel. Returns -1 with errno set when a folder cannot be opened;
// throws for a link that is not followed.
int open_folder(int from, const fs::path& folder, fs::path shownFolder, const std::string& path,
                int& links) {
  constexpr int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
  UniqueFd at(folder.is_absolute() ? open("/", kFolder) : openat(from, ".", kFolder));
  if (at.get() < 0) return -1;
  if (folder.is_absolute()) shownFolder = "/";
  std::deque<std::string> pending;
  for (const fs::path& part : folder.relative_path()) pending.push_back(part.string());
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    int next = openat(at.get(), part.c_str(), kFolder | O_NOFOLLOW);
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if ((error != ENOTDIR && error != ELOOP) ||
          fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        errno = error;
        return -1;
      }
      if (in_proc(at.get())) {
        next = openat(at.get(), part.c_str(), kFolder);
        if (next < 0) return -1;
      } else {
        if (!may_follow(at.get(), st)) forbidden_link(path, shownFolder / part);
        if (++links > kMaxLinks) {
          errno = ELOOP;
          return -1;
        }
        const fs::path target = read_link(at.get(), part, path);
        if (target.is_absolute()) {
          at = UniqueFd(open("/", kFolder));
          if (at.get() < 0) return -1;
          shownFolder = "/";
        }
        std::vector<std::string> parts;
        for (const fs::path& p : target.relative_path()) parts.push_back(p.string());
        pending.insert(pending.begin(), parts.begin(), parts.end());
        continue;
      }
    }
    at = UniqueFd(next);
    shownFolder /= part;
  }
  return at.release();
}

// Whether the open file `st` is the one this process's standard output
// (1) or standard error (2) writes to: returns that descriptor, or -1.
int standard_stream(const struct stat& st) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own {};
    if (fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return fd;
  }
  return -1;
}

Landing land(const std::string& path) {
  Landing l;
  if (path == "-") {
    l.place.path = path;
    l.place.kind = OutputPlace::Kind::Stream;
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) == 0) l.place.device = st.st_dev, l.place.inode = st.st_ino;
    return l;
  }
  fs::path shownPath = path;  // as messages name it
  fs::path lookup = path;     // looked up from `from`: a link's target from its folder
  UniqueFd from;
  fs::path fromShown;  // that folder, as messages name it
  struct stat st {};
  for (int links = 0;;) {
    const std::string name = lookup.filename().string();
    if (name.empty() || name == "." || name == "..") {  // a path that ends in a folder
      const int got = fstatat(from.get() < 0 ? AT_FDCWD : from.get(), lookup.c_str(), &st, 0);
      cannot_write(path, got != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
    }
    UniqueFd dir(open_folder(from.get() < 0 ? AT_FDCWD : from.get(), lookup.parent_path(),
                             fromShown, path, links));
    l.name = name;
    l.folderPath = shownPath.parent_path().empty() ? "." : shownPath.parent_path().string();
    l.place.path = shownPath.string();
    if (dir.get() < 0) {
      if (errno != ENOENT) cannot_write(path, errno);
      l.folderError = errno;  // absent, in a folder that is not there: fails when created
      return l;
    }
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) cannot_write(path, errno);
      l.ownFolder = std::move(dir);
      l.folder = l.ownFolder.get();
      return l;  // absent
    }
    if (!S_ISLNK(st.st_mode)) {
      l.ownFolder = std::move(dir);
      l.folder = l.ownFolder.get();
      break;
    }
    // A link in /proc (/dev/stdout, /dev/fd/N lead there) stands for an
    // open file rather than a path: it is written directly, through it;
    // the file of standard output or error is written through that
    // stream, where it stands, as the stream itself would be.
    if (in_proc(dir.get())) {
      if (fstatat(dir.get(), name.c_str(), &st, 0) != 0) cannot_write(path, errno);
      if (S_ISDIR(st.st_mode)) cannot_write(path, EISDIR);
      l.place.kind = OutputPlace::Kind::Stream;
      const int stream = standard_stream(st);
      if (stream == STDOUT_FILENO) return land("-");
      l.place.descriptor = stream;
      l.place.device = st.st_dev;
      l.place.inode = st.st_ino;
      l.ownFolder = std::move(dir);
      l.folder = l.ownFolder.get();
      l.throughProc = true;
      return l;
    }
    if (!may_follow(dir.get(), st)) forbidden_link(path, shownPath);
    if (++links > kMaxLinks) cannot_write(path, ELOOP);
    const fs::path target = read_link(dir.get(), name, path);
    fromShown = shownPath.parent_path();
    shownPath = target.is_absolute() ? target : fromShown / target;
    lookup = target;
    from = std::move(dir);
  }
  describe(st, path, l.place);
  return l;
}

// The names of a relative path, "." left out; nothing for a path that is
// absolute or goes up.
std::optional<std::vector<std::string>> split_below(const std::string& below) {
  std::vector<std::string> parts;
  for (const fs::path& part : fs::path(below))
    if (part != "." && !part.empty()) parts.push_back(part.string());
  if (fs::path(below).is_absolute() || std::find(parts.begin(), parts.end(), "..") != parts.end())
    return std::nullopt;
  return parts;
}

Landing land_below(const OutputRoot& root, const std::string& below, const std::string& path) {
  std::optional<std::vector<std::string>> split = split_below(below);
  if (!split || split->empty())
    throw std::runtime_error(fmt::format("its output {} leads out of the output directory {}",
                                         shown(path), shown(root.name())));
  std::vector<std::string>& parts = *split;
  Landing l;
  l.name = parts.back();
  parts.pop_back();
  l.place.path = path;
  fs::path folderPath = root.name();
  for (const std::string& p : parts) folderPath /= p;
  l.folderPath = folderPath.string();
  l.ownFolder = UniqueFd(open_below(root, parts, path));
  l.folder = parts.empty() ? root.fd() : l.ownFolder.get();
  struct stat st {};
  if (fstatat(l.folder, l.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) cannot_write(path, errno);
    return l;  // absent
  }
  if (S_ISLNK(st.st_mode))
    throw std::runtime_error(fmt::format(
        "its output {} is a symbolic link: links are not followed in the output directory",
        shown(path)));
  describe(st, path, l.place);
  return l;
}

}  // namespace

std::optional<std::set<std::string>> names_below(const OutputRoot& root,
                                                 const std::string& folder) {
  try {
    const std::optional<std::vector<std::string>> parts = split_below(folder);
    if (!parts) return std::nullopt;
    const UniqueFd held(open_below(root, *parts, folder));
    const int fd =
        openat(parts->empty() ? root.fd() : held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return std::nullopt;
    }
    std::set<std::string> names;
    errno = 0;
    while (const dirent* e = readdir(dir)) names.insert(e->d_name);
    const bool ok = errno == 0;
    closedir(dir);
    if (!ok) return std::nullopt;
    return names;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;  // a link on the way, or a folder that cannot be made
  }
}

std::string first_line_below(const OutputRoot& root, const std::string& below, size_t most) {
  try {
    std::optional<std::vector<std::string>> parts = split_below(below);
    if (!parts || parts->empty()) return {};
    const std::string name = parts->back();
    parts->pop_back();
    const UniqueFd held(open_below(root, *parts, below));
    const UniqueFd fd(openat(parts->empty() ? root.fd() : held.get(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string text(most, '\0');
    ssize_t n;
    while ((n = pread(fd.get(), text.data(), text.size(), 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return {};
    text.resize(size_t(n));
    return text.substr(0, text.find('\n'));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};  // a link on the way, or a folder that cannot be made
  }
}

OutputPlace locate_output(const std::string& path) { return land(path).place; }

OutputPlace locate_output_below(const OutputRoot& root, const std::string& below,
                                const std::string& path) {
  return land_below(root, below, path).place;
}

// ---- Output files --------------------------------------------------------------

void OutputFile::capture_umask() {
  g_umask = umask(0);
  umask(g_umask);
}

void OutputFile::use_unnamed_files(bool use) { g_unnamedFiles = use; }

OutputFile::OutputFile(std::string path, Kind kind)
    : displayName_(path == "-" ? "standard output" : shown(path)) {
  Landing l = land(path);
  place_ = std::move(l.place);
  folder_ = std::move(l.ownFolder);
  folderFd_ = l.folder;
  name_ = std::move(l.name);
  folderPath_ = std::move(l.folderPath);
  folderError_ = l.folderError;
  throughProc_ = l.throughProc;
  try {
    start(kind);
  } catch (...) {
    release();  // no destructor runs for an object whose constructor threw
    throw;
  }
}

OutputFile::OutputFile(const OutputRoot& root, const std::string& below, std::string path,
                       Kind kind)
    : displayName_(shown(path)) {
  Landing l = land_below(root, below, path);
  place_ = std::move(l.place);
  folder_ = std::move(l.ownFolder);
  folderFd_ = l.folder;
  name_ = std::move(l.name);
  folderPath_ = std::move(l.folderPath);
  try {
    start(kind);
  } catch (...) {
    release();
    throw;
  }
}

void OutputFile::start(Kind kind) {
  if (place_.kind == OutputPlace::Kind::Stream) {
    if (place_.path == "-") {
      direct_ = stdout;
    } else {
      // Blocks until a fifo has a reader, as a shell's redirection does. A
      // fifo or device found by name is opened without following a link,
      // and never truncated: should a regular file have taken its place,
      // it is left as it is. A link in /proc is the open file it names.
      int fd;
      if (place_.descriptor >= 0) {
        fd = fcntl(place_.descriptor, F_DUPFD_CLOEXEC, 0);
      } else if (throughProc_) {
        fd = openat(folderFd_, name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
      } else {
        fd = openat(folderFd_, name_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
          close(fd);
          throw std::runtime_error(fmt::format(
              "cannot write {}: it is no longer a fifo or character device", displayName_));
        }
      }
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
    // A stream's workbook is held in $TMPDIR, which is then what failed.
    const std::string tmp = temp_files::directory();
    const std::string failed = fmt::format("cannot create a temporary file in {} for", tmp);
    scratchFolder_ = UniqueFd(open(tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (scratchFolder_.get() < 0) fail(failed, errno);
    scratchPath_ = tmp;
    make_scratch(scratchFolder_.get(), "fcsview-XXXXXX", 0600, failed);
    return;
  }
  if (folderFd_ < 0) fail("cannot create", folderError_);
  scratchPath_ = folderPath_;
  // A new file takes its mode from the umask (and a default ACL) as it is
  // made; a replaced one is given the old file's mode when finished.
  make_scratch(folderFd_, ".fcsview-XXXXXX", place_.kind == OutputPlace::Kind::Absent ? 0666 : 0600,
               "cannot create");
}

void OutputFile::make_scratch(int dir, const std::string& pattern, mode_t mode,
                              const std::string& failed) {
  scratchDir_ = dir;
  int fd = -1;
#ifdef O_TMPFILE
  if (g_unnamedFiles.load(std::memory_order_relaxed) && descriptors_have_names()) {
    fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    unnamed_ = fd >= 0;
  }
#endif
  if (fd < 0) {  // no unnamed files there: a named one
    std::string name = pattern;
    fd = temp_files::create_at(dir, name, 0600);
    if (fd < 0) fail(failed, errno);
    tempName_ = std::move(name);
  }
  stream_ = fdopen(fd, "w+b");
  if (!stream_) {
    const int error = errno;
    close(fd);
    fail(failed, error);
  }
}

std::string OutputFile::library_path() const {
  if (stream_) {
    std::string byDescriptor = descriptor_name(fileno(stream_));
    if (unnamed_ || access(byDescriptor.c_str(), W_OK) == 0) return byDescriptor;
  }
  return (fs::path(scratchPath_) / tempName_).string();
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() {
  if (stream_ && stream_ != stdout) std::fclose(stream_);
  if (direct_ && direct_ != stdout) std::fclose(direct_);
  stream_ = direct_ = nullptr;
  if (!tempName_.empty()) temp_files::remove_at(scratchDir_, tempName_);
  tempName_.clear();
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
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail("cannot write", errno ? errno : EIO);
  if (tempName_.empty() && !unnamed_) {  // text written to a stream directly
    finished_ = true;
    return;
  }
  if (!direct_) {
    const int fd = fileno(stream_);
    if (place_.kind == OutputPlace::Kind::Regular) {
      // The replacement keeps the replaced file's mode (and, where allowed,
      // its owner and group).
      static const uid_t user = geteuid();
      static const gid_t group = getegid();
      if (place_.owner != user || place_.group != group) {
        [[maybe_unused]] const int ignored = fchown(fd, place_.owner, place_.group);
      }
      fchmod(fd, place_.mode);
    } else if (!unnamed_) {
      fchmod(fd, 0666 & ~g_umask);
    }
  }
  // An unnamed file stays open until it has a name (on a file system that
  // has them, closing reports no error that writing did not).
  if (!unnamed_) {
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) fail("cannot write", errno);
  }
  finished_ = true;
}

void OutputFile::copy_to_stream() {
  const int fd =
      unnamed_ ? fileno(stream_) : openat(scratchDir_, tempName_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read back the output for", errno);
  char chunk[1 << 16];
  ssize_t n;
  off_t at = 0;
  bool ok = true;
  while (ok && (n = pread(fd, chunk, sizeof chunk, at)) > 0) {
    ok = std::fwrite(chunk, 1, static_cast<size_t>(n), direct_) == size_t(n);
    at += n;
  }
  const int error = errno;
  if (!unnamed_) close(fd);
  if (!ok || n < 0) fail(ok ? "cannot read back the output for" : "cannot write", error);
  if (std::fflush(direct_) != 0) fail("cannot write", errno);
}

void OutputFile::put_in_place(temp_files::Lock& held, bool keepReplaced) {
  const int dir = folderFd_;
  // A new output takes its name in one step; should a file have taken the
  // name meanwhile, it is replaced as any other.
  created_ = false;
  if (unnamed_ && place_.kind == OutputPlace::Kind::Absent) {
    if (link_descriptor(fileno(stream_), dir, name_) == 0) {
      created_ = true;
      return;
    }
    if (errno != EEXIST) fail("cannot write", errno);
  }
  if (keepReplaced) {
    aside_ = ".fcsview-XXXXXX";
    if (link_to_new_name(-1, dir, name_.c_str(), aside_) != 0) {
      const int error = errno;
      aside_.clear();
      // Nothing there to keep: the output is new. A file system without
      // hard links (or a file that may not get another) cannot keep it:
      // it is replaced outright, as a lone output is.
      if (error == ENOENT)
        created_ = true;
      else if (error != EPERM && error != EOPNOTSUPP && error != EMLINK)
        fail("cannot write", error);
    }
  }
  std::string temp = tempName_;
  if (unnamed_) {
    temp = ".fcsview-XXXXXX";
    if (link_to_new_name(fileno(stream_), dir, nullptr, temp) != 0) {
      const int error = errno;
      drop_replaced();
      fail("cannot write", error);
    }
  }
  if (renameat(dir, temp.c_str(), dir, name_.c_str()) != 0) {
    const int error = errno;
    if (unnamed_) unlinkat(dir, temp.c_str(), 0);
    drop_replaced();
    fail("cannot write", error);
  }
  if (!unnamed_) {
    held.forget(dir, tempName_);
    tempName_.clear();
  }
}

// Takes back an output put in place: the replaced file back under its
// name, or the name removed when there was none (a file replaced outright
// stays replaced).
void OutputFile::take_back() {
  if (!aside_.empty())
    renameat(folderFd_, aside_.c_str(), folderFd_, name_.c_str());
  else if (created_)
    unlinkat(folderFd_, name_.c_str(), 0);
  aside_.clear();
}

void OutputFile::drop_replaced() {
  if (!aside_.empty()) unlinkat(folderFd_, aside_.c_str(), 0);
  aside_.clear();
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
  std::vector<OutputFile*> toPlace;
  for (const auto& f : files) {
    if (!f->committed_ && !f->direct_ && (f->unnamed_ || !f->tempName_.empty()))
      toPlace.push_back(f);
    else
      f->committed_ = true;
  }
  if (toPlace.empty()) return;
  // Held shared: other workers commit meanwhile, a signal waits until
  // every output here is in place, or taken back.
  temp_files::Lock lock;
  // A replaced file is kept only while a later rename could still fail:
  // the last one replaces its file outright.
  size_t placed = 0;
  try {
    for (; placed < toPlace.size(); ++placed)
      toPlace[placed]->put_in_place(lock, placed + 1 < toPlace.size());
  } catch (...) {
    while (placed > 0) toPlace[--placed]->take_back();
    throw;
  }
  for (OutputFile* f : toPlace) {
    f->drop_replaced();
    f->committed_ = true;
    if (f->unnamed_) {
      std::fclose(f->stream_);
      f->stream_ = nullptr;
    }
  }
}

}  // namespace fcsview
