#include "signals.h"

#include "temp_files.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace fcsview::temp_files {

namespace {

// The threads that may make temporary files, stopped on a signal.
struct Workers {
  std::mutex mutex;
  std::vector<pthread_t> threads;

  std::vector<pthread_t>::iterator find(pthread_t t) {
    return std::find_if(threads.begin(), threads.end(),
                        [t](pthread_t u) { return pthread_equal(t, u) != 0; });
  }
};

Workers& workers() {
  static Workers* w = new Workers;  // never destroyed: the signal thread may use it during exit
  return *w;
}

// A library may be making a file by name in another thread when a signal
// comes; if the file's folder were then gone, it would make it elsewhere.
// So every worker is first stopped where it stands: SIGUSR1 runs this in
// it, and it never returns.
sem_t g_frozen;

void freeze(int) {
  sem_post(&g_frozen);
  for (;;) pause();
}

// Stops every registered worker but the caller; their lock is held.
void freeze_workers(const std::vector<pthread_t>& threads) {
  size_t asked = 0;
  for (const pthread_t t : threads)
    if (!pthread_equal(t, pthread_self()) && pthread_kill(t, SIGUSR1) == 0) ++asked;
  for (; asked > 0; --asked) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;  // a thread that cannot be reached is not waited for
    while (sem_timedwait(&g_frozen, &until) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace

void remove_on_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a closed pipe raises SIGPIPE in the writing thread, where it
  // stays blocked: the write fails with EPIPE instead (see BrokenPipe).
  sem_init(&g_frozen, 0, 0);
  struct sigaction stop {};
  stop.sa_handler = freeze;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGUSR1, &stop, nullptr);
  workers().threads.push_back(pthread_self());
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    hold_for_good();         // no temporary file is made from now on
    workers().mutex.lock();  // kept: no worker comes or goes
    freeze_workers(workers().threads);
    remove_all_held();
    end_by(sig);
  }).detach();
}

void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

Worker::Worker() {
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  if (w.find(pthread_self()) != w.threads.end()) return;  // counted already
  w.threads.push_back(pthread_self());
  registered_ = true;
}

Worker::~Worker() {
  if (!registered_) return;
  Workers& w = workers();
  std::lock_guard lock(w.mutex);
  const auto it = w.find(pthread_self());
  if (it != w.threads.end()) w.threads.erase(it);
}

}  // namespace fcsview::temp_files
