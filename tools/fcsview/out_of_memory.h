// The one way a refused allocation ends an output or the run: a line on
// standard error, "fcsview: out of memory" and what could not be done,
// written without allocating (there may be nothing left to allocate), and
// that output, or the run, fails (kExitFailed).
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace fcsview {

// Writes "fcsview: out of memory" + `what` + `name` + `rest` and a
// newline to standard error, in one write where it can.
inline void say_out_of_memory(std::string_view what, std::string_view name = {},
                              std::string_view rest = {}) noexcept {
  constexpr std::string_view head = "fcsview: out of memory";
  iovec parts[] = {{const_cast<char*>(head.data()), head.size()},
                   {const_cast<char*>(what.data()), what.size()},
                   {const_cast<char*>(name.data()), name.size()},
                   {const_cast<char*>(rest.data()), rest.size()},
                   {const_cast<char*>("\n"), 1}};
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = writev(STDERR_FILENO, parts, 5);
  errno = saved;
}

}  // namespace fcsview
