// The temporary files of this process: outputs being written and inputs
// spooled from a stream. Each is registered while it has a name, so that a
// failed conversion and a signal that ends the process (signals.h) remove
// it; an output leaves the registry when it is renamed into place. A file
// is named by a folder's descriptor and a name in it (AT_FDCWD and a path
// for a file named by path).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace fcsview::temp_files {

// Creates a file from `pattern` (ending in XXXXXX, which it replaces) and
// registers it. Returns its descriptor, or -1 with errno set.
int create(std::string& pattern);
// The same in the folder `dir` (a descriptor, kept open while the file is
// registered), with the mode `mode` (before the umask), opened for reading
// and writing.
int create_at(int dir, std::string& pattern, mode_t mode = 0600);
// Removes the file and forgets it.
void remove(const std::string& path);
void remove_at(int dir, const std::string& name);
// Creates a folder of this process's own from `pattern` (ending in XXXXXX)
// and registers it: for a library that makes temporary files by name in a
// folder it is given. Returns false with errno set. The folder is marked
// and locked while it exists, so that one a run left behind when it was
// killed (SIGKILL) is known: the first folder a process makes in a place
// removes those that runs of the same user left there.
bool create_folder(std::string& pattern);
// Removes the folder with whatever is in it, and forgets it.
void remove_folder(const std::string& path);
// A scratch file of the workbook library, which asks for each by its own
// lxw_tmpfile (this program's takes its place) in `folder`, one made by
// create_folder: a file without a name in the folder's own folder where
// the file system has them (O_TMPFILE), the scratch folder then removed
// at once, so that nothing of the library's scratch outlives the process,
// SIGKILL included; elsewhere a file made by name in `folder`, the name
// removed at once. nullptr with errno set.
std::FILE* library_file(const char* folder);
// Where files of no particular folder go: $TMPDIR, else /tmp.
std::string directory();
// Replaces the XXXXXX that ends `pattern` with random letters and digits.
void fill_pattern(std::string& pattern);

// Held while files are created, put in place and removed, by any number of
// threads at once: the thread that removes the files on a signal takes it
// alone (hold_for_good), and so sees every temporary file that exists and
// none that is already in place, and never a set of outputs half renamed.
// A thread that holds it calls none of the functions above: a signal
// thread waiting for the lock would keep it from getting it a second time.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // The file was renamed into place: it is no longer a temporary file.
  void forget(int dir, const std::string& name);
};

// For the thread that ends the process on a signal: takes the lock for
// good, alone, so that no temporary file is made, put in place or removed
// from then on.
void hold_for_good();
// After hold_for_good(), or in a signal handler of the only thread while
// it does not hold the lock: removes every registered file and folder.
void remove_all_held();

}  // namespace fcsview::temp_files
