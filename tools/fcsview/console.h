// Standard error: one-line messages from any thread, and the progress of
// long conversions: a line rewritten in place on a terminal, or a line of
// its own now and then (a minute apart by default) where standard error is
// a log file, so that a batch run under nohup or a batch system can be
// followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace fcsview {

enum class ProgressShown { Bar, Lines, None };

// What --progress WHEN shows: "bar", "lines" or "none" as named; "auto" a
// bar when standard error is a terminal and lines otherwise.
ProgressShown progress_shown(std::string_view when, bool terminal);

class Console {
 public:
  using Clock = std::chrono::steady_clock;
  // Progress as `shown` (a bar only once a conversion has run for a
  // while), lines `every` apart; messages and progress go to `to`.
  explicit Console(ProgressShown shown, Clock::duration every = std::chrono::minutes(1),
                   std::FILE* to = stderr);
  ~Console();

  // A whole line (the newline is added); clears the progress line first.
  void message(std::string_view line);
  // Whether progress would be shown now, so that its text is made only then.
  bool progress_due();
  // Shows `text` as the progress: the bar's line rewritten (at most a few
  // times a second), or "fcsview: TEXT" as a line of its own when one is due.
  void progress(std::string_view text);
  // The same, with a bar of `fraction` (0 to 1) and the percentage before
  // `text`; lines show the percentage.
  void progress_bar(double fraction, std::string_view text);
  void clear();
  bool shows_progress() const { return shown_ != ProgressShown::None; }

 private:
  bool due_locked(Clock::time_point now) const;
  void clear_locked();

  const ProgressShown shown_;
  const Clock::duration every_;
  std::FILE* const to_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool shown_line_ = false;
  std::mutex mutex_;
};

// How much has been done and how long the rest will take, for a progress
// line: "3 of 80 files, 12.3 of 27.1 MB, 2 min left". The files are left
// out when `files` is 0, the bytes when `bytes` is 0 (not known), the time
// left until a few seconds have passed and some bytes (or files) are done.
std::string progress_counts(size_t filesDone, size_t files, uint64_t bytesDone, uint64_t bytes,
                            Console::Clock::duration elapsed);

// A count of bytes in decimal units: "512 B", "12.3 kB", "27.1 MB", "1.4 GB".
std::string bytes_text(uint64_t bytes);

}  // namespace fcsview
