#include "temp_files.h"

#include "signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <vector>

// The workbook library calls its lxw_tmpfile through its own table of
// links, so the program's, which it exports, takes its place (see
// library_file). A build that links the library has its own.
#if !defined(FCSVIEW_XLSX_LINKED)
extern "C" std::FILE* lxw_tmpfile(char* tmpdir) {
  try {  // nothing may unwind into the library
    return fcsview::temp_files::library_file(tmpdir);
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
}
#endif

namespace fcsview::temp_files {

namespace {

struct Entry {
  int dir;  // AT_FDCWD for a path
  std::string name;
  bool operator==(const Entry&) const = default;
};

// A scratch folder, and the descriptor that holds its lock while it exists.
struct Folder {
  std::string path;
  int fd;
};

// A scratch folder's mode: the sticky bit beside the owner's rights, which
// nothing else gives a private folder. With its name, and a lock (flock)
// that no live run holds, it marks the folder of a run that ended without
// removing it (SIGKILL).
constexpr mode_t kScratchMode = S_ISVTX | S_IRWXU;

// The registered temporary files and folders. Workers hold `acts` shared
// while they create, rename or remove one, so they never wait for each
// other; the list has a lock of its own, held only to change it.
struct Registry {
  pthread_rwlock_t acts;
  RegistryMutex listMutex;  // holds signals back where they are handled in place
  std::vector<Entry> files;
  std::vector<Folder> folders;

  Registry() {
    // A waiting signal thread goes before workers that come later: else
    // a busy batch could keep it waiting for good.
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
#ifdef __GLIBC__
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
    pthread_rwlock_init(&acts, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  void add(Entry e) {
    std::lock_guard lock(listMutex);
    files.push_back(std::move(e));
  }
  void forget(const Entry& e) {
    std::lock_guard lock(listMutex);
    const auto it = std::find(files.begin(), files.end(), e);
    if (it != files.end()) files.erase(it);
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: the signal thread may use it during exit
  return *r;
}

// Where signals are handled in the thread they interrupt, they are held
// back while it acts, so that a handler never waits on the lock its own
// thread holds.
struct Shared {
  Shared() {
    hold_signals();
    pthread_rwlock_rdlock(&registry().acts);
  }
  ~Shared() {
    pthread_rwlock_unlock(&registry().acts);
    release_signals();
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

// Empties the folder and removes it. A library thread may be making a
// file in it meanwhile: the folder is emptied again until it is gone, and
// once it is gone no file can be made in it. Safe in a signal handler: it
// reads the folder with getdents64, which allocates nothing.
void erase_folder(const std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      alignas(dirent64) char entries[4096];
      for (ssize_t n; (n = getdents64(fd, entries, sizeof entries)) > 0;)
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const dirent64*>(entries + at);
          at += e->d_reclen;
          const std::string_view name = e->d_name;
          if (name != "." && name != "..") unlinkat(fd, e->d_name, 0);
        }
      close(fd);
    }
    if (rmdir(path.c_str()) == 0 || errno == ENOENT) return;
  }
}

// Whether `name` is `prefix` followed by the six letters or digits of a
// filled pattern.
bool filled_from(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Removes the scratch folders in `dir` named from `prefix` that runs of
// this user left behind: marked by their mode, and with a lock that can
// be taken, since the run that held it has ended. Once a folder a process.
void sweep(const std::string& dir, std::string_view prefix) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard lock(mutex);
    if (!swept.insert(dir).second) return;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const uid_t user = geteuid();
  while (const dirent* e = readdir(d)) {
    struct stat st {};
    if (!filled_from(e->d_name, prefix) ||
        fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != user || (st.st_mode & 07777) != kScratchMode)
      continue;
    const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) erase_folder(dir + "/" + e->d_name);
    close(fd);
  }
  closedir(d);
}

}  // namespace

void fill_pattern(std::string& pattern) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::minstd_rand random{std::random_device{}()};
  const size_t at = pattern.size() >= 6 ? pattern.size() - 6 : 0;
  for (size_t i = at; i < pattern.size(); ++i)
    pattern[i] = kLetters[std::uniform_int_distribution<size_t>(0, kLetters.size() - 1)(random)];
}

int create_at(int dir, std::string& pattern, mode_t mode) {
  const std::string base = pattern;
  Shared acting;
  for (int attempt = 0; attempt < 100; ++attempt) {
    pattern = base;
    fill_pattern(pattern);
    const int fd =
        openat(dir, pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      registry().add({dir, pattern});
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;  // errno is EEXIST
}

int create(std::string& pattern) { return create_at(AT_FDCWD, pattern); }

void remove_at(int dir, const std::string& name) {
  Shared acting;
  unlinkat(dir, name.c_str(), 0);
  registry().forget({dir, name});
}

void remove(const std::string& path) { remove_at(AT_FDCWD, path); }

bool create_folder(std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : pattern.substr(0, slash);
  const std::string_view base = std::string_view(pattern).substr(slash + 1);
  sweep(dir, base.substr(0, base.size() >= 6 ? base.size() - 6 : 0));
  const std::string from = pattern;
  Registry& r = registry();
  Shared acting;
  for (int attempt = 0;; ++attempt) {
    pattern = from;
    fill_pattern(pattern);
    if (mkdir(pattern.c_str(), S_IRWXU) == 0) break;
    if (errno != EEXIST || attempt == 100) return false;
  }
  // Locked before it is marked, so that no sweep takes it for a dead
  // run's; a file system without locks leaves it unmarked, never swept.
  int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || fchmod(fd, kScratchMode) != 0)) {
    close(fd);
    fd = -1;
  }
  std::lock_guard lock(r.listMutex);
  r.folders.push_back({pattern, fd});
  return true;
}

void remove_folder(const std::string& path) {
  Registry& r = registry();
  Shared acting;
  erase_folder(path);
  std::lock_guard lock(r.listMutex);
  const auto it = std::find_if(r.folders.begin(), r.folders.end(),
                               [&](const Folder& f) { return f.path == path; });
  if (it != r.folders.end()) {
    if (it->fd >= 0) close(it->fd);
    r.folders.erase(it);
  }
}

std::FILE* library_file(const char* folder) {
  const std::string dir = folder && *folder ? folder : directory();
  bool ours = false;
  if (folder && *folder) {
    Registry& r = registry();
    std::lock_guard lock(r.listMutex);
    ours = std::any_of(r.folders.begin(), r.folders.end(),
                       [&](const Folder& f) { return f.path == dir; });
  }
  int fd = -1;
#ifdef O_TMPFILE
  const size_t slash = dir.rfind('/');
  const std::string parent = !ours                        ? dir
                             : slash == std::string::npos ? "."
                             : slash == 0                 ? "/"
                                                          : dir.substr(0, slash);
  fd = open(parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Every file of the library comes here: a scratch folder of ours is
  // empty, and not needed from now on.
  if (fd >= 0 && ours) rmdir(dir.c_str());
#endif
  if (fd < 0) {
    std::string name = dir + "/lxw-XXXXXX";
    fd = create(name);
    if (fd < 0) return nullptr;
    remove(name);
  }
  std::FILE* file = fdopen(fd, "w+b");
  if (!file) close(fd);
  return file;
}

std::string directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

Lock::Lock() {
  hold_signals();
  pthread_rwlock_rdlock(&registry().acts);
}
Lock::~Lock() {
  pthread_rwlock_unlock(&registry().acts);
  release_signals();
}
void Lock::forget(int dir, const std::string& name) { registry().forget({dir, name}); }

void hold_for_good() { pthread_rwlock_wrlock(&registry().acts); }

void remove_all_held() {
  Registry& r = registry();
  std::lock_guard lock(r.listMutex);  // free: no worker changes the list any more
  for (const Entry& e : r.files) unlinkat(e.dir, e.name.c_str(), 0);
  for (const Folder& f : r.folders) erase_folder(f.path);
}

}  // namespace fcsview::temp_files
