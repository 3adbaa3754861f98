// Output files that appear only when complete, and where an output lands.
#pragma once

#include "temp_files.h"

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fcsview {

// Thrown when the reader of standard output has gone: the run then ends
// quietly, by SIGPIPE, as a program in a pipeline does.
class BrokenPipe : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an output named `path` lands. A symbolic link is followed to the
// file it names (which is replaced and the link kept).
struct OutputPlace {
  enum class Kind {
    Absent,   // no file yet: created
    Regular,  // a regular file: replaced, keeping its mode
    Stream,   // standard output, a fifo or a character device: written directly
  };
  std::string path;  // after following links; "-" for standard output
  Kind kind = Kind::Absent;
  mode_t mode = 0;  // of a regular file
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;  // of an existing file
  ino_t inode = 0;
};
// Throws std::runtime_error ("cannot write PATH: reason") for a directory,
// a block device, a socket, a loop of links or a path that cannot be looked up.
OutputPlace locate_output(const std::string& path);

// An output that appears under its name only when committed. Until then its
// bytes go to a temporary file in the folder of the file it replaces
// (".fcsview-XXXXXX", short enough beside any legal name), which is removed
// unless committed: a failure leaves nothing behind. A stream (standard
// output, a fifo, a character device) is written directly; a binary output
// to a stream is first written to a temporary file in $TMPDIR and copied
// when committed. Errors throw std::runtime_error with a message that names
// the file (BrokenPipe when the reader of standard output has gone).
class OutputFile {
 public:
  enum class Kind { Text, Binary };
  OutputFile(std::string path, Kind kind);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where text is written.
  std::FILE* stream() const { return stream_; }
  // The name under which a library that opens its output by name writes
  // the temporary file (a binary output): the file's own open descriptor in
  // /proc/self/fd, so that a library opening it after a signal removed the
  // temporary name writes into the removed file instead of making it anew.
  std::string library_path() const;
  // The output as messages name it.
  const std::string& display_name() const { return displayName_; }

  // Completes the bytes: every step that can fail, short of putting the
  // output under its name.
  void finish();
  // finish(), then the output appears under its name.
  void commit();

  // Throws the error of a failed write.
  [[noreturn]] void write_failed(int error) const;
  // Whether a write found the reader of standard output gone (the error
  // may have been carried on as a message, out of the filter's callback).
  bool broken_pipe() const { return brokenPipe_; }

  // The process's file creation mask, read once before any thread starts.
  static void capture_umask();

 private:
  friend void commit_all(std::span<OutputFile* const> files);
  void start(Kind kind);  // opens the stream and the temporary file
  void release();         // closes both and removes the temporary file
  [[noreturn]] void fail(std::string_view what, int error) const;
  void copy_to_stream();
  void rename_into_place(temp_files::Lock& held);

  OutputPlace place_;
  std::string displayName_;
  std::string tempPath_;  // empty when writing to a stream directly
  std::FILE* stream_ = nullptr;
  std::FILE* direct_ = nullptr;  // the stream a binary output is copied to
  bool finished_ = false;
  bool committed_ = false;
  mutable bool brokenPipe_ = false;
};

// Commits every file, or none: all are finished first, the streams then
// get their copies, and the files then appear together (a signal sees all
// of them or none). Should a rename still fail, the outputs that it had
// already created are removed again.
void commit_all(std::span<OutputFile* const> files);

}  // namespace fcsview
