/*
 * Writes messages and progress to one stream so that they do not garble each other. A single mutex
 * covers the stream, the time of the last progress and whether a bar is on the screen; the _locked
 * methods expect it held, and it is not recursive, so they must not call the public ones.
 * progress_bar() formats and passes on to progress(), which alone decides whether anything is due.
 */
#include "console.h"

#include <fmt/format.h>

#include <algorithm>

namespace fcsview {

namespace {
constexpr auto kQuietStart = std::chrono::milliseconds(500);  // short conversions show no bar
constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr auto kEstimateAfter = std::chrono::seconds(3);  // the time left, once it means something
constexpr int kBarWidth = 30;
}  // namespace

// Any other word, "auto" included, goes by the terminal.
ProgressShown progress_shown(std::string_view when, bool terminal) {
  if (when == "bar") return ProgressShown::Bar;
  if (when == "lines") return ProgressShown::Lines;
  if (when == "none") return ProgressShown::None;
  return terminal ? ProgressShown::Bar : ProgressShown::Lines;
}

// start_ is set here too, so the quiet start and the first interval count from the console's
// creation.
Console::Console(ProgressShown shown, Clock::duration every, std::FILE* to)
    : shown_(shown), every_(every), to_(to) {}

Console::~Console() { clear(); }

void Console::message(std::string_view line) {
  std::lock_guard lock(mutex_);
  // The bar is not redrawn here; it returns with the next progress that is due.
  clear_locked();
  std::string text(line);
  text.push_back('\n');
  std::fputs(text.c_str(), to_);
  std::fflush(to_);
}

bool Console::due_locked(Clock::time_point now) const {
  switch (shown_) {
    case ProgressShown::Bar:
      return now - start_ >= kQuietStart && now - last_ >= kBarInterval;
    case ProgressShown::Lines:
      // Before the first line last_ is still the clock's epoch; taking the later of the two makes
      // that line wait a full interval from the start.
      return now - std::max(start_, last_) >= every_;
    case ProgressShown::None:
      break;
  }
  return false;
}

bool Console::progress_due() {
  if (shown_ == ProgressShown::None) return false;
  std::lock_guard lock(mutex_);
  return due_locked(Clock::now());
}

void Console::progress(std::string_view text) {
  if (shown_ == ProgressShown::None) return;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // Asked again under this lock: of two threads that progress_due() told yes, only the first
  // draws.
  if (!due_locked(now)) return;
  last_ = now;
  if (shown_ == ProgressShown::Lines) {
    fmt::print(to_, "fcsview: {}\n", text);
  } else {
    // Back to the first column and erase to the end, so that a shorter text leaves nothing of a
    // longer one.
    fmt::print(to_, "\r\x1b[K{}", text);
    shown_line_ = true;
  }
  std::fflush(to_);
}

void Console::progress_bar(double fraction, std::string_view text) {
  if (shown_ == ProgressShown::None) return;
  // Keeps both widths below from going negative.
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (shown_ == ProgressShown::Lines) {
    progress(fmt::format("{:.0f}%: {}", fraction * 100, text));
    return;
  }
  // Cut, not rounded: 0.45 gives 13 of 30, and the bar is full only at 1.
  const int filled = static_cast<int>(fraction * kBarWidth);
  progress(fmt::format("[{:#<{}}{: <{}}] {:3.0f}% {}", "", filled, "", kBarWidth - filled,
                       fraction * 100, text));
}

void Console::clear() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

void Console::clear_locked() {
  // With no bar drawn nothing is written, which keeps escape codes out of a log.
  if (!shown_line_) return;
  std::fputs("\r\x1b[K", to_);
  std::fflush(to_);
  shown_line_ = false;
}

std::string bytes_text(uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // Rounded first, so that 999.96 kB is shown as 1.0 MB, not 1000.0 kB.
  while (v >= 999.95 && unit + 1 < std::size(kUnits)) {
    v /= 1000;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string progress_counts(size_t filesDone, size_t files, uint64_t bytesDone, uint64_t bytes,
                            Console::Clock::duration elapsed) {
  std::string text;
  if (files > 0) text = fmt::format("{} of {} files", filesDone, files);
  if (bytes > 0)
    text += fmt::format("{}{} of {}", text.empty() ? "" : ", ", bytes_text(bytesDone),
                        bytes_text(bytes));
  // The rate so far: bytes when they are known, else files.
  const double done = bytes > 0 ? double(bytesDone) : double(filesDone);
  const double all = bytes > 0 ? double(bytes) : double(files);
  // Something done avoids a division by zero; something left avoids a negative time.
  if (elapsed >= kEstimateAfter && done > 0 && done < all) {
    // 10 s for 2 of 10 MB leaves 10 * 8 / 2 = 40 s.
    const double seconds = std::chrono::duration<double>(elapsed).count() * (all - done) / done;
    const auto s = static_cast<uint64_t>(seconds + 0.5);
    // Rounded to the nearest minute: 89 s is 1 min, 90 s is 2. From 3570 s it reaches 60 and is
    // shown as "1 h 00 min".
    const uint64_t minutes = (s + 30) / 60;
    const std::string left = s < 60 ? fmt::format("{} s", s)
                             : minutes < 60
                                 ? fmt::format("{} min", minutes)
                                 : fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
    text += fmt::format("{}{} left", text.empty() ? "" : ", ", left);
  }
  return text;
}

}  // namespace fcsview
