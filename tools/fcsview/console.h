// Standard error: one-line messages from any thread, and a progress line
// for long conversions when standard error is a terminal.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

namespace fcsview {

class Console {
 public:
  // Progress is shown only when `progress` is true and standard error is a
  // terminal, and only once a conversion has run for a while.
  explicit Console(bool progress);
  ~Console();

  // A whole line (the newline is added); clears the progress line first.
  void message(std::string_view line);
  // Rewrites the progress line with `text`, at most a few times a second.
  void progress(std::string_view text);
  // A bar of `fraction` (0 to 1) followed by `text`.
  void progress_bar(double fraction, std::string_view text);
  void clear();

 private:
  bool due();
  void clear_locked();

  using Clock = std::chrono::steady_clock;
  const bool enabled_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool shown_ = false;
  std::mutex mutex_;
};

}  // namespace fcsview
