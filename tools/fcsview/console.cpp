/*
 * Shares one terminal line between messages and progress. mutex_ orders the writes, and shown_
 * tells whether a progress line stands there to be erased, by the next message or at destruction.
 */
#include "console.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace fcsview {

namespace {
constexpr auto kQuietStart = std::chrono::milliseconds(500);  // short conversions show nothing
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
}  // namespace

Console::Console(bool progress) : enabled_(progress && isatty(STDERR_FILENO)) {}

Console::~Console() { clear(); }

void Console::message(std::string_view line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  std::string text(line);
  text.push_back('\n');
  std::fputs(text.c_str(), stderr);
}

// Call with mutex_ held and draw on true, since that restarts the interval. Calls 450, 500, 560
// and 600 ms after the start draw at 500 and 600.
bool Console::due() {
  const auto now = Clock::now();
  if (now - start_ < kQuietStart || now - last_ < kInterval) return false;
  last_ = now;
  return true;
}

void Console::progress(std::string_view text) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  if (!due()) return;
  fmt::print(stderr, "\r\x1b[K{}", text);
  std::fflush(stderr);
  shown_ = true;
}

void Console::progress_bar(double fraction, std::string_view text) {
  if (!enabled_) return;
  // Clamping keeps both widths from going negative; 0.5 gives 15 marks and 15 spaces.
  const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kBarWidth);
  progress(fmt::format("[{:#<{}}{: <{}}] {:3.0f}% {}", "", filled, "", kBarWidth - filled,
                       std::clamp(fraction, 0.0, 1.0) * 100, text));
}

void Console::clear() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

// Needs mutex_ held: message() would deadlock if it called clear() instead.
void Console::clear_locked() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace fcsview
