// The temporary files of this process: outputs being written and inputs
// spooled from a stream. Each is registered while it exists, so that a
// failed conversion and a signal that ends the process (signals.h) remove
// it; an output leaves the registry when it is renamed into place.
#pragma once

#include <string>

namespace fcsview::temp_files {

// Creates a file from `pattern` (ending in XXXXXX, which it replaces) and
// registers it. Returns its descriptor, or -1 with errno set.
int create(std::string& pattern);
// Removes the file and forgets it.
void remove(const std::string& path);
// Creates a folder of this process's own from `pattern` (ending in XXXXXX)
// and registers it: for a library that makes temporary files by name in a
// folder it is given. Returns false with errno set.
bool create_folder(std::string& pattern);
// Removes the folder with whatever is in it, and forgets it.
void remove_folder(const std::string& path);
// Where files of no particular folder go: $TMPDIR, else /tmp.
std::string directory();

// The registry's lock. Files are created, renamed into place and removed
// only under it, so whoever holds it sees every temporary file that exists
// and none that is already in place.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // `path` was renamed into place: it is no longer a temporary file.
  void forget(const std::string& path);
};

// For the thread that ends the process on a signal: takes the registry's
// lock for good, so that no temporary file is made, renamed or removed
// from then on.
void hold_for_good();
// After hold_for_good(), or in a signal handler of the only thread while
// it does not hold the lock: removes every registered file and folder.
void remove_all_held();

}  // namespace fcsview::temp_files
