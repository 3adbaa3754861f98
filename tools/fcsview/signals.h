// The signals that end fcsview: SIGINT, SIGTERM, SIGHUP and SIGPIPE remove
// the temporary files (temp_files.h) before the process ends by the same
// signal, so that an interrupted run leaves nothing half written.
#pragma once

namespace fcsview::temp_files {

// Blocks those signals in the calling thread, and so in every thread it
// starts later, and starts the thread that waits for them: it stops the
// workers, removes every temporary file, then ends the process by the same
// signal. Call it before any other thread starts.
void remove_on_signals();

// While one lives, the thread that made it may make temporary files: on a
// signal it is stopped where it stands before they are removed. The thread
// that called remove_on_signals() counts as one for good.
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

 private:
  bool registered_ = false;
};

// Ends the process by `signal` (one of those blocked), as its default
// action does.
[[noreturn]] void end_by(int signal);

}  // namespace fcsview::temp_files
