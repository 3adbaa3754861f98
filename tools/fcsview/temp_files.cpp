#include "temp_files.h"

#include "signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace fcsview::temp_files {

namespace {

// The registered temporary files and folders. The lock is held while a
// file is created, renamed into place or removed.
struct Registry {
  RegistryMutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> folders;

  void forget(const std::string& path) {
    const auto it = std::find(paths.begin(), paths.end(), path);
    if (it != paths.end()) paths.erase(it);
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: the signal thread may use it during exit
  return *r;
}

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

void remove(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  unlink(path.c_str());
  r.forget(path);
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

std::string directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

Lock::Lock() { registry().mutex.lock(); }
Lock::~Lock() { registry().mutex.unlock(); }
void Lock::forget(const std::string& path) { registry().forget(path); }

void hold_for_good() { registry().mutex.lock(); }

void remove_all_held() {
  Registry& r = registry();
  for (const std::string& p : r.paths) unlink(p.c_str());
  for (const std::string& f : r.folders) erase_folder(f);
}

}  // namespace fcsview::temp_files
