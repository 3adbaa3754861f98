/*
 * Puts /dev/null on whichever of descriptors 0 to 2 is closed and remembers when that was standard
 * output, so that the end of the run can turn lost output into a failed status.
 */
#include "descriptors.h"

#include "signals.h"
#include "status.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace fcsview {

namespace {

bool g_stdoutClosed = false;

}  // namespace

void make_standard_descriptors_valid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdoutClosed = true;
    // open() gives the lowest free number and those below fd are in use by now, so this is
    // normally fd itself.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) _exit(kExitFailed);
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool standard_output_was_closed() { return g_stdoutClosed; }

int finish_standard_output(int status) {
  // ferror() can tell of an earlier write while errno is 0; EIO then stands in.
  const int error = g_stdoutClosed                                    ? EBADF
                    : std::fflush(stdout) != 0 || std::ferror(stdout) ? (errno ? errno : EIO)
                                                                      : 0;
  if (error == 0) return status;
  if (error == EPIPE && temp_files::caught(SIGPIPE)) temp_files::end_by(SIGPIPE);  // quietly
  fmt::print(stderr, "fcsview: cannot write standard output: {}\n", std::strerror(error));
  return kExitFailed;
}

}  // namespace fcsview
