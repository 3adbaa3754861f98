// Output files that appear only when complete, and buffered text output.
#pragma once

#include "cell.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace fcsview {

// An output that appears under its name only when commit() succeeds. Until
// then its bytes go to a temporary file beside it (".NAME.XXXXXX"), which the
// destructor removes unless committed; a failure leaves nothing behind.
// The name "-" is standard output: text goes to it directly, a binary
// output is first written to a temporary file in $TMPDIR and then copied.
// Errors throw std::runtime_error with a message that names the file.
class OutputFile {
 public:
  enum class Kind { Text, Binary };
  OutputFile(std::string path, Kind kind);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where text is written.
  std::FILE* stream() const { return stream_; }
  // The file that a library writing by name writes (a binary output).
  const std::string& temp_path() const { return tempPath_; }
  // The output as messages name it.
  const std::string& display_name() const { return displayName_; }

  void commit();

  // The process's file creation mask, read once before any thread starts.
  static void capture_umask();

 private:
  [[noreturn]] void fail(std::string_view what) const;

  std::string path_;
  std::string displayName_;
  std::string tempPath_;  // empty when writing to standard output directly
  std::FILE* stream_ = nullptr;
  bool toStdout_ = false;
  bool committed_ = false;
};

// Text gathered in a buffer and written to an OutputFile in large pieces.
class TextOut {
 public:
  explicit TextOut(OutputFile& file) : file_(file) {}
  TextBuffer& buffer() { return buffer_; }
  // Writes the buffer out once it holds enough.
  void maybe_flush() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush();

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  OutputFile& file_;
  TextBuffer buffer_;
};

}  // namespace fcsview
