// The signals that end fcsview. Each signal whose default action ends the
// process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGXFSZ, the real-time signals and the others of that
// kind) removes the temporary files (temp_files.h) before the process ends
// by the same signal, so that an interrupted run leaves nothing half
// written. A signal that the process was started with ignored stays
// ignored, as nohup(1) and a shell's background jobs expect. Signals that
// report a fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT) keep their own handling.
#pragma once

#include <mutex>
#include <system_error>

#include <signal.h>

namespace fcsview::temp_files {

// Catches those signals that are not ignored. Normally they are blocked in
// the calling thread, and so in every thread it starts later, and a thread
// of their own waits for them: it stops the workers, removes every
// temporary file, then ends the process by the same signal. When that
// thread cannot be started, a signal is handled in the thread it
// interrupts instead, and no other thread may be started. Call it before
// any other thread starts.
void remove_on_signals();

// Why the thread that waits for signals could not be started (empty when
// it runs): then no thread beside the one that called remove_on_signals()
// may be started.
std::error_code signal_thread_failure();

// Whether `signal` is caught: it ends the process, after the temporary
// files, unless it was ignored when the process started.
bool caught(int signal);

// The signal that stops the workers before the files are removed: a
// real-time one, which nobody else sends. One from outside the process
// ends it as its default action does.
int stop_signal();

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

// For the end of a run: when a signal is ending the process (SIGXFSZ of a
// failed write included), waits for that, so that the run ends by the
// signal rather than with an exit status.
void await_ending_signal();

// Ends the process by `signal`, as its default action does.
[[noreturn]] void end_by(int signal);

// Where signals are handled in the thread they interrupt: holds the caught
// signals back in this thread until the matching release (the calls nest),
// so that a handler never finds the temporary files amid a change.
// Elsewhere nothing.
void hold_signals();
void release_signals();

// The lock of the registry of temporary files. When signals are handled in
// the thread they interrupt, it holds them back in the thread that holds
// it, so that the registry is never seen amid a change.
class RegistryMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  sigset_t saved_{};  // the holder's signal mask, restored on unlock
  bool restore_ = false;
};

}  // namespace fcsview::temp_files
