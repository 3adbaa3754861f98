// Output files that appear only when complete, and where an output lands.
#pragma once

#include "temp_files.h"

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <set>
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

// A descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The output directory of -d, held open. Every output below it is looked
// up from this descriptor, a folder at a time and never through a symbolic
// link, each time it is looked up: what is checked is what is written.
class OutputRoot {
 public:
  // Opens the directory `dir` (which exists; links in its own path are
  // followed). Throws std::runtime_error with the reason.
  explicit OutputRoot(std::string dir);
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }  // as given

 private:
  std::string name_;
  UniqueFd fd_;
};

// Where an output lands.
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
  // A stream that is this process's standard error (2), named by a link in
  // /proc: written through it where it stands; -1 for any other.
  int descriptor = -1;
};

// Where an output named `path` lands. A symbolic link is followed to the
// file it names (which is replaced and the link kept), unless it lies in a
// sticky folder that others may write and belongs to another user than
// the folder's owner and this process (the kernel's protected_symlinks
// rule, kept whatever the system's setting, for every component of the
// path and of the links followed). A link in /proc to the file of
// standard output is standard output ("-"), and one to standard error's
// is written through it: where the stream stands, never truncated.
// Throws std::runtime_error ("cannot write PATH: reason") for a
// directory, a block device, a socket, a loop of links, such a link or a
// path that cannot be looked up.
OutputPlace locate_output(const std::string& path);
// Where the output `below` (a relative path) the output directory lands,
// named `path` in messages. Its missing folders are made; no link is
// followed, of a folder or of the output itself. Throws std::runtime_error
// with the reason: "its output PATH leads through the symbolic link
// FOLDER: links are not followed in the output directory", "its output
// PATH is a symbolic link: ...", or as locate_output.
OutputPlace locate_output_below(const OutputRoot& root, const std::string& below,
                                const std::string& path);

// The names in the folder `folder` (a relative path, "" for the output
// directory itself) below the output directory, read at once; its missing
// folders are made. Nothing when it cannot be read (locate_output_below
// then tells why).
std::optional<std::set<std::string>> names_below(const OutputRoot& root, const std::string& folder);

// The first line (without its newline) of the regular file `below` the
// output directory, read no further than `most` bytes and through no link;
// empty when there is no such file or it cannot be read.
std::string first_line_below(const OutputRoot& root, const std::string& below, size_t most);

// An output that appears under its name only when committed. Until then
// its bytes go to an unnamed file in the folder of the file it replaces
// (O_TMPFILE), which vanishes with the process however it ends; it gets a
// name when committed. Where the file system has no unnamed files, to a
// temporary file there (".fcsview-XXXXXX", short enough beside any legal
// name), which is removed unless committed. A failure leaves nothing
// behind. A stream (standard output, a fifo, a character device) is
// written directly; a binary output to a stream is first written to a
// file in $TMPDIR and copied when committed. Errors throw
// std::runtime_error with a message that names the file (BrokenPipe when
// the reader of standard output has gone).
class OutputFile {
 public:
  enum class Kind { Text, Binary };
  // The output named `path` (locate_output).
  OutputFile(std::string path, Kind kind);
  // The output `below` the output directory, named `path` in messages
  // (locate_output_below), looked up again now.
  OutputFile(const OutputRoot& root, const std::string& below, std::string path, Kind kind);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where text is written.
  std::FILE* stream() const { return stream_; }
  // The name under which a library that opens its output by name writes
  // the bytes (a binary output): the file's own open descriptor in
  // /proc/self/fd, so that it writes into the unnamed file, or into the
  // temporary file even after a signal removed its name.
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
  // Whether outputs are written to unnamed files where the file system
  // has them (the default); tests turn it off to try the named ones.
  static void use_unnamed_files(bool use);

 private:
  friend void commit_all(std::span<OutputFile* const> files);
  void start(Kind kind);  // opens the stream and the file the bytes go to
  void make_scratch(int dir, const std::string& pattern, mode_t mode, const std::string& failed);
  void release();  // closes both and removes a named temporary file
  [[noreturn]] void fail(std::string_view what, int error) const;
  void copy_to_stream();
  void put_in_place(temp_files::Lock& held, bool keepReplaced);
  void take_back();
  void drop_replaced();

  OutputPlace place_;
  UniqueFd folder_;           // the folder the output lands in, when of its own
  int folderFd_ = -1;         // that folder (folder_ or the output directory's); -1 for a stream
  std::string name_;          // the output's name there
  std::string folderPath_;    // that folder as a path
  int folderError_ = 0;       // why the folder could not be opened
  bool throughProc_ = false;  // a stream named by a link in /proc: opened through it
  std::string displayName_;
  UniqueFd scratchFolder_;   // $TMPDIR, for a stream's binary output
  int scratchDir_ = -1;      // the folder of the bytes: folderFd_ or scratchFolder_
  std::string scratchPath_;  // that folder as a path, for a library without /proc
  bool unnamed_ = false;     // the bytes are in an unnamed file
  std::string tempName_;     // else in a temporary file of that name; "" for a stream
  std::string aside_;        // the replaced file, linked aside until all are in place
  bool created_ = false;     // put in place where there was no file
  std::FILE* stream_ = nullptr;
  std::FILE* direct_ = nullptr;  // the stream a binary output is copied to
  bool finished_ = false;
  bool committed_ = false;
  mutable bool brokenPipe_ = false;
};

// Commits every file, or none: all are finished first, the streams then
// get their copies, and the files then appear together (a signal sees all
// of them or none). Should a rename still fail, the outputs already put in
// place are taken back: a created one removed, a replaced one (linked
// aside in its folder until every output is in place) put back.
void commit_all(std::span<OutputFile* const> files);

}  // namespace fcsview
