#include "signals.h"

#include "temp_files.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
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

// Set by remove_on_signals() before any other thread starts, then only read.
sigset_t g_caught;       // the signals that end the process after the files
sigset_t g_waited;       // those the signal thread waits for: g_caught and the stop signal
int g_waiterError = 0;   // of starting the signal thread
bool g_inPlace = false;  // no signal thread: a signal is handled where it interrupts
pthread_t g_waiter{};    // the signal thread
constexpr size_t kWaiterStack = size_t{256}
                                << 10;  // it needs little, and address space may be short
constexpr size_t kMostThreads = 512;    // registered at once: more than the workers of -j

// The signals whose default action ends the process, but for those that
// report a fault of the program (which may come from a broken state, and
// keep the handling of a debugger or a sanitizer).
std::vector<int> ending_signals() {
  std::vector<int> signals{
      SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,   SIGUSR1,
      SIGUSR2,   SIGXCPU, SIGXFSZ, SIGIO,   SIGPROF, SIGVTALRM,
#ifdef SIGPWR
      SIGPWR,
#endif
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
  };
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
  return signals;
}

// A library may be making a file by name in another thread when a signal
// comes; if the file's folder were then gone, it would make it elsewhere.
// So every worker is first stopped where it stands: the signal thread
// sends it the stop signal, whose handler never returns.
sem_t g_frozen;

// Set once a signal is ending the process (in the handler of a thread that
// passed the file size limit, before its write fails).
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

// Hands a signal to the signal thread, which waits for it.
void forward(int signal) {
  g_ending = true;
  pthread_kill(g_waiter, signal);
}

void on_stop_signal(int signal, siginfo_t* info, void*) {
  if (info->si_code == SI_TKILL && info->si_pid == getpid()) {  // from the signal thread
    sem_post(&g_frozen);
    for (;;) pause();
  }
  if (sigismember(&g_caught, signal)) forward(signal);  // from outside: ends the run
}

// Without a signal thread: the only thread is the one interrupted, and the
// registry is not amid a change (RegistryMutex holds signals back meanwhile).
void end_in_place(int signal, siginfo_t* info, void*) {
  // A write to a closed pipe raises SIGPIPE in the writer itself: the write
  // fails with EPIPE instead, and the output with it (see BrokenPipe).
  if (signal == SIGPIPE && info->si_code == SI_USER && info->si_pid == getpid()) return;
  remove_all_held();
  end_by(signal);
}

// Stops every registered worker but the caller; their lock is held.
void freeze_workers(const std::vector<pthread_t>& threads) {
  size_t asked = 0;
  for (const pthread_t t : threads)
    if (!pthread_equal(t, pthread_self()) && pthread_kill(t, stop_signal()) == 0) ++asked;
  for (; asked > 0; --asked) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;  // a thread that cannot be reached is not waited for
    while (sem_timedwait(&g_frozen, &until) != 0 && errno == EINTR) {
    }
  }
}

void* wait_for_signals(void*) {
  int signal = 0;
  for (;;) {
    if (sigwait(&g_waited, &signal) != 0) return nullptr;
    // The stop signal from outside comes here when every other thread
    // holds it back; ignored, when it was at the start.
    if (signal != stop_signal() || caught(signal)) break;
  }
  g_ending = true;
  hold_for_good();         // no temporary file is made from now on
  workers().mutex.lock();  // kept: no worker comes or goes
  freeze_workers(workers().threads);
  remove_all_held();
  end_by(signal);
}

void set_handler(int signal, void (*handler)(int, siginfo_t*, void*), const sigset_t& mask) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_mask = mask;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

int stop_signal() { return SIGRTMIN + 3; }

bool caught(int signal) { return sigismember(&g_caught, signal) == 1; }

std::error_code signal_thread_failure() {
  if (!g_inPlace) return {};
  return {g_waiterError, std::generic_category()};
}

void remove_on_signals() {
  // What the parent left ignored stays so; a handler that a library
  // installed before main stays too.
  sigemptyset(&g_caught);
  for (const int signal : ending_signals()) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL)
      sigaddset(&g_caught, signal);
  }
  workers().threads.reserve(kMostThreads);
  workers().threads.push_back(pthread_self());
  sem_init(&g_frozen, 0, 0);

  g_waited = g_caught;
  sigaddset(&g_waited, stop_signal());
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &g_waited, &before);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWaiterStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const int error = pthread_create(&g_waiter, &attributes, wait_for_signals, nullptr);
  pthread_attr_destroy(&attributes);

  sigset_t handled;  // by a handler in the thread they interrupt
  sigemptyset(&handled);
  if (error != 0) {
    g_inPlace = true;
    g_waiterError = error;
    for (int signal : ending_signals())
      if (caught(signal)) {
        set_handler(signal, end_in_place, g_caught);
        sigaddset(&handled, signal);
      }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    return;
  }
  // The stop signal reaches each worker. SIGXFSZ is raised in the thread
  // whose write passed the file size limit (the write fails with EFBIG):
  // it is handed to the signal thread, which ends the run.
  set_handler(stop_signal(), on_stop_signal, handled);
  sigaddset(&handled, stop_signal());
  if (caught(SIGXFSZ)) {
    set_handler(
        SIGXFSZ, [](int signal, siginfo_t*, void*) { forward(signal); }, handled);
    sigaddset(&handled, SIGXFSZ);
  }
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

void await_ending_signal() {
  if (!g_ending) return;
  for (;;) pause();  // the signal thread ends the process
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

namespace {
thread_local int t_held = 0;  // hold_signals() calls not yet released
thread_local sigset_t t_saved;
}  // namespace

void hold_signals() {
  if (g_inPlace && t_held++ == 0) pthread_sigmask(SIG_BLOCK, &g_caught, &t_saved);
}

void release_signals() {
  if (g_inPlace && --t_held == 0) pthread_sigmask(SIG_SETMASK, &t_saved, nullptr);
}

void RegistryMutex::lock() {
  if (!g_inPlace) return mutex_.lock();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &g_caught, &old);
  mutex_.lock();
  saved_ = old;
  restore_ = true;
}

void RegistryMutex::unlock() {
  if (!restore_) return mutex_.unlock();
  const sigset_t old = saved_;
  restore_ = false;
  mutex_.unlock();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace fcsview::temp_files
