#include "temp_files.h"

#include "signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

namespace fcsview::temp_files {

namespace {

struct Entry {
  int dir;  // AT_FDCWD for a path
  std::string name;
  bool operator==(const Entry&) const = default;
};

// The registered temporary files and folders. Workers hold `acts` shared
// while they create, rename or remove one, so they never wait for each
// other; the list has a lock of its own, held only to change it.
struct Registry {
  pthread_rwlock_t acts;
  RegistryMutex listMutex;  // holds signals back where they are handled in place
  std::vector<Entry> files;
  std::vector<std::string> folders;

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
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Registry& r = registry();
  Shared acting;
  if (!mkdtemp(name.data())) return false;
  pattern.assign(name.data());
  std::lock_guard lock(r.listMutex);
  r.folders.push_back(pattern);
  return true;
}

void remove_folder(const std::string& path) {
  Registry& r = registry();
  Shared acting;
  erase_folder(path);
  std::lock_guard lock(r.listMutex);
  const auto it = std::find(r.folders.begin(), r.folders.end(), path);
  if (it != r.folders.end()) r.folders.erase(it);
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
  for (const std::string& f : r.folders) erase_folder(f);
}

}  // namespace fcsview::temp_files
