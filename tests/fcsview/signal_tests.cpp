// fcsview keeps signals and limits as a Unix tool does: a signal that the
// run was started with ignored stays ignored; every other signal whose
// default action ends a process ends the run the same way, after its
// temporary files are gone; a write past the file size limit; a reader of
// standard output that leaves; a run that cannot start the threads it asks
// for. Each child gets its dispositions and limits set before exec, as a
// shell, nohup or a batch system sets them.
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the parent sets before exec.
struct Start {
  std::vector<int> ignored;                    // signals left ignored
  std::vector<std::pair<int, rlim_t>> limits;  // resource limits, soft and hard
  // As root, run under a user of its own: RLIMIT_NPROC does not bind root.
  bool unprivileged = false;
  bool readerGone = false;  // standard output a pipe whose reader has closed it
};

// The leak check of a sanitized build runs in a thread of its own, which
// RLIMIT_NPROC forbids: it is left out there.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

Start ignoring(std::vector<int> signals) {
  Start s;
  s.ignored = std::move(signals);
  return s;
}
Start limited(int resource, rlim_t value, bool unprivileged = false) {
  Start s;
  s.limits = {{resource, value}};
  s.unprivileged = unprivileged;
  return s;
}

// A user id that no other process has, so that RLIMIT_NPROC counts the child alone.
uid_t lone_uid() { return 60000 + static_cast<uid_t>(getpid() % 5000); }

constexpr int kStillRunning = -1;  // no wait status is

// fcsview started in the background; its standard error goes to a file.
class Started {
 public:
  Started(const std::vector<std::string>& args, const Start& start, const fs::path& errFile) {
    int pipeFds[2] = {-1, -1};
    if (start.readerGone) {
      if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
      // The reader is gone before the program starts: closed here, before
      // the fork, no process holds it while the program writes.
      close(pipeFds[0]);
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
      for (int sig : start.ignored) ::signal(sig, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const rlimit noCore{0, 0};  // SIGQUIT, SIGXFSZ and SIGXCPU would dump one
      setrlimit(RLIMIT_CORE, &noCore);
      const int in = open("/dev/null", O_RDWR);
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || err < 0) _exit(126);
      dup2(in, STDIN_FILENO);
      if (start.readerGone) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[1]);
      } else {
        dup2(in, STDOUT_FILENO);
      }
      dup2(err, STDERR_FILENO);
      for (const auto& [resource, value] : start.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) _exit(126);
      }
      const bool lonely = std::any_of(start.limits.begin(), start.limits.end(),
                                      [](const auto& l) { return l.first == RLIMIT_NPROC; });
      if (lonely && FCSVIEW_SANITIZED) putenv(const_cast<char*>(kNoLeakCheck));
      if (start.unprivileged && geteuid() == 0) {
        const uid_t id = lone_uid();
        if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
          _exit(126);
      }
      std::vector<char*> argv{const_cast<char*>(FCSVIEW)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (start.readerGone) close(pipeFds[1]);
  }
  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Whether it could be sent (under valgrind, the test cannot send the
  // signal that valgrind keeps for itself).
  bool signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }
  // The wait status; a run still going after ten seconds is killed, as
  // "still running".
  int wait() {
    for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(10ms);
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = kStillRunning;
    }
    pid_ = -1;
    return status_;
  }
  bool running() {
    if (pid_ < 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = kStillRunning;
};

std::string describe(int status) {
  if (status == kStillRunning) return "still running";
  if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

bool ended_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// A sheet of `rows` rows of ten numbers each.
fcsfixture::Image number_sheet(int16_t rows) {
  fcsfixture::Sheet s;
  for (int16_t row = 1; row <= rows; ++row)
    for (int16_t col = 1; col <= 10; ++col) s.number(row, col, row * 1000.25 + col / 7.0);
  return s.build();
}

// The temporary files below `dir`.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".fcsview-")) names.push_back(e.path().string());
  return names;
}

// A batch of three inputs into xlsx and csv whose workers are held up
// with their workbooks begun: each CSV is a fifo that nobody reads yet.
class HeldUp {
 public:
  HeldUp() {
    for (int i = 1; i <= 3; ++i)
      sheets_.push_back(dir_.write("in/s" + std::to_string(i) + ".fcs", kinds_sheet().bytes));
    out_ = dir_.path() / "out";
    fs::create_directories(out_);
    for (int i = 1; i <= 3; ++i) {
      const fs::path fifo = out_ / ("s" + std::to_string(i) + ".csv");
      if (mkfifo(fifo.c_str(), 0666) != 0 || chmod(fifo.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo failed");
    }
    // Open to a user of its own.
    for (const fs::path& p : {dir_.path(), dir_.path() / "in", out_})
      fs::permissions(p, fs::perms::all);
  }
  std::vector<std::string> args() const {
    std::vector<std::string> a{"-j", "3", "--to", "xlsx,csv", "-d", out_.string()};
    a.insert(a.end(), sheets_.begin(), sheets_.end());
    return a;
  }
  fs::path err() const { return dir_.path() / "err"; }
  // Waits up to ten seconds until `run` has begun `workers` workbooks:
  // their temporary files are there by name, or (unnamed files) open in it.
  bool wait_for(size_t workers, pid_t run) const {
    for (int i = 0; i < 1000; ++i) {
      if (temporary_files(out_).size() == workers || unnamed_outputs(run) == workers) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> left() const { return temporary_files(out_); }
  // The unnamed files in the output folder that `run` holds open.
  size_t unnamed_outputs(pid_t run) const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(run) + "/fd", ec)) {
      std::error_code gone;
      const std::string to = fs::read_symlink(e.path(), gone).string();
      if (!gone && to.starts_with(out_.string() + "/") && to.ends_with(" (deleted)")) ++n;
    }
    return n;
  }
  // Reads each CSV to its end, which lets the workers finish.
  void drain() const {
    for (int i = 1; i <= 3; ++i) {
      const int fd = open((out_ / ("s" + std::to_string(i) + ".csv")).c_str(), O_RDONLY);
      char chunk[4096];
      while (fd >= 0 && read(fd, chunk, sizeof chunk) > 0) {
      }
      if (fd >= 0) close(fd);
    }
  }
  bool workbooks_written() const {
    for (int i = 1; i <= 3; ++i)
      if (!fs::is_regular_file(out_ / ("s" + std::to_string(i) + ".xlsx"))) return false;
    return true;
  }

 private:
  TempDir dir_;
  std::vector<std::string> sheets_;
  fs::path out_;
};

// Every signal whose default action ends a process, but those of a fault
// of the program itself (which keep their own handling).
std::vector<int> ending_signals() {
  std::vector<int> s{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,  SIGUSR2,
                     SIGXCPU, SIGXFSZ, SIGIO,   SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT};
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) s.push_back(rt);
  return s;
}

TEST(FcsviewSignals, EachSignalThatEndsAProcessEndsTheRunByItAndLeavesNothing) {
  for (const int sig : ending_signals()) {
    HeldUp batch;
    Started run(batch.args(), {}, batch.err());
    ASSERT_TRUE(batch.wait_for(3, run.pid())) << strsignal(sig);
    if (!run.signal(sig)) continue;
    const int status = run.wait();
    EXPECT_TRUE(ended_by(status, sig)) << strsignal(sig) << ": " << describe(status);
    EXPECT_EQ(batch.left(), std::vector<std::string>{}) << strsignal(sig);
  }
}

// $TMPDIR set to `dir` while it lives.
class TmpdirSet {
 public:
  explicit TmpdirSet(const fs::path& dir) {
    if (const char* saved = std::getenv("TMPDIR")) old_ = saved;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirSet() { old_ ? setenv("TMPDIR", old_->c_str(), 1) : unsetenv("TMPDIR"); }
  TmpdirSet(const TmpdirSet&) = delete;
  TmpdirSet& operator=(const TmpdirSet&) = delete;

 private:
  std::optional<std::string> old_;
};

// The unnamed files below `dir` that `run` holds open.
size_t unnamed_below(pid_t run, const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(run) + "/fd", ec)) {
    std::error_code gone;
    const std::string to = fs::read_symlink(e.path(), gone).string();
    if (!gone && to.starts_with(dir.string() + "/") && to.ends_with(" (deleted)")) ++n;
  }
  return n;
}

// A workbook's scratch files have no names, nor a folder once the first is
// made: a SIGKILL while it is written leaves nothing, beside the output or
// in $TMPDIR.
TEST(FcsviewSignals, AWorkbookKilledWhileWrittenLeavesNoScratch) {
  TempDir dir;
  const std::string big = dir.write("in/big.fcs", number_sheet(30000).bytes);
  const fs::path out = dir.path() / "out", tmp = dir.path() / "tmp";
  fs::create_directories(out);
  fs::create_directories(tmp);
  const TmpdirSet tmpdir(tmp);
  Started run({"-o", (out / "big.xlsx").string(), big}, {}, dir.path() / "err");
  // The output, and the library's file of the worksheet.
  const auto files = [&] { return unnamed_below(run.pid(), out) + unnamed_below(run.pid(), tmp); };
  for (int i = 0; i < 10000 && files() < 2 && run.running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(run.signal(SIGSTOP));
  ASSERT_GE(files(), 2u) << "stopped while the workbook is written";
  EXPECT_EQ(entries_below(out), std::vector<std::string>{});
  EXPECT_EQ(entries_below(tmp), std::vector<std::string>{}) << "no scratch folder";
  ASSERT_TRUE(run.signal(SIGKILL));
  EXPECT_TRUE(ended_by(run.wait(), SIGKILL));
  EXPECT_EQ(entries_below(out), std::vector<std::string>{});
  EXPECT_EQ(entries_below(tmp), std::vector<std::string>{});
}

// Where the file system has no unnamed files, the scratch folder stays
// while the workbook is written, and a SIGKILL leaves it. Such a folder,
// marked by its mode and with a lock no live run holds, is removed by the
// next run that makes one beside it; one whose run still holds its lock,
// and one unmarked, are kept.
TEST(FcsviewSignals, AScratchFolderAKilledRunLeftIsRemovedByTheNextRun) {
  TempDir dir;
  const std::string small = dir.write("in/small.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  const auto folder = [&](const std::string& name, mode_t mode) {
    const fs::path p = out / name;
    fs::create_directories(p);
    std::ofstream(p / "lxw-abcdef") << "scratch";
    if (chmod(p.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << p;
    return p;
  };
  folder(".fcsview-Dead01", 01700);
  const int live = open(folder(".fcsview-Live01", 01700).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  folder(".fcsview-Mine01", 0700);
  const RunResult r = run_fcsview({"-o", (out / "small.xlsx").string(), small});
  EXPECT_EQ(r.status, 0) << r.err;
  close(live);
  EXPECT_EQ(
      entries_below(out),
      (std::vector<std::string>{".fcsview-Live01", ".fcsview-Live01/lxw-abcdef", ".fcsview-Mine01",
                                ".fcsview-Mine01/lxw-abcdef", "small.xlsx"}));
}

TEST(FcsviewSignals, ASignalStartedIgnoredStaysIgnored) {
  // As nohup(1) and a shell's background jobs start a program; the
  // real-time signals include the one the run uses inside.
  std::vector<int> realTime;
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) realTime.push_back(rt);
  const std::vector<std::vector<int>> cases{
      {SIGHUP}, {SIGINT}, {SIGPIPE}, {SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}, realTime};
  for (const std::vector<int>& ignored : cases) {
    const std::string what = strsignal(ignored[0]);
    HeldUp batch;
    Started run(batch.args(), ignoring(ignored), batch.err());
    ASSERT_TRUE(batch.wait_for(3, run.pid())) << what;
    for (const int sig : ignored) run.signal(sig);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(run.running()) << what << ": " << describe(run.wait());
    batch.drain();
    const int status = run.wait();
    EXPECT_EQ(describe(status), "exit 0") << what << ": " << read_file(batch.err());
    EXPECT_TRUE(batch.workbooks_written()) << what;
    EXPECT_EQ(batch.left(), std::vector<std::string>{}) << what;
  }
}

TEST(FcsviewSignals, AWritePastTheFileSizeLimitEndsTheRunOrFailsTheOutput) {
  // SIGXFSZ ends the run, as it would any program; ignored, the write
  // fails with EFBIG and so does that output.
  for (const bool ignored : {false, true}) {
    TempDir dir;
    const std::string a = dir.write("a.fcs", number_sheet(4000).bytes);
    const std::string b = dir.write("b.fcs", number_sheet(4000).bytes);
    const fs::path out = dir.path() / "out", err = dir.path() / "err";
    Start start = limited(RLIMIT_FSIZE, 4096);
    if (ignored) start.ignored = {SIGXFSZ};
    Started run({"-j", "2", "--to", "json,csv", "-d", out.string(), a, b}, start, err);
    const int status = run.wait();
    if (ignored) {
      EXPECT_EQ(describe(status), "exit 1");
      EXPECT_NE(read_file(err.string()).find(": File too large\n"), std::string::npos)
          << read_file(err.string());
    } else {
      EXPECT_TRUE(ended_by(status, SIGXFSZ)) << describe(status);
    }
    EXPECT_TRUE(fs::is_empty(out)) << (ignored ? "ignored" : "default");
  }
}

TEST(FcsviewSignals, AReaderThatLeavesEndsTheRunBySigpipeUnlessItIsIgnored) {
  TempDir dir;
  const std::string sheet = dir.write("k.fcs", kinds_sheet().bytes);
  const std::string big = dir.write("big.fcs", number_sheet(4000).bytes);
  const std::vector<std::string> many(1000, sheet);  // more lines than a pipe holds
  std::vector<std::string> identifyMany{"--identify"};
  identifyMany.insert(identifyMany.end(), many.begin(), many.end());
  const struct {
    std::vector<std::string> args;
    bool ignored;
    std::string err;  // with SIGPIPE ignored: the failure, with status 1
  } cases[] = {
      {{"--identify", sheet}, false, ""},
      {identifyMany, false, ""},
      {{"--to", "csv", big}, false, ""},
      {identifyMany, true, "fcsview: cannot write standard output: Broken pipe\n"},
      {{"--to", "csv", big},
       true,
       "fcsview: " + big + ": cannot write standard output: Broken pipe\n"},
  };
  const fs::path err = dir.path() / "err";
  for (const auto& c : cases) {
    Start start;
    start.readerGone = true;
    if (c.ignored) start.ignored = {SIGPIPE};
    Started run(c.args, start, err);
    const int status = run.wait();
    const std::string what = c.args[0] + (c.ignored ? ", ignored" : "");
    if (c.ignored)
      EXPECT_EQ(describe(status), "exit 1") << what;
    else
      EXPECT_TRUE(ended_by(status, SIGPIPE)) << what << ": " << describe(status);
    EXPECT_EQ(read_file(err.string()), c.err) << what;
  }
}

TEST(FcsviewResources, ARunGoesOnWithTheThreadsThatCanBeStarted) {
  const struct {
    const char* name;
    Start start;
    const char* says;
  } cases[] = {
      // No thread at all: the main thread converts, and handles signals.
      {"RLIMIT_NPROC", limited(RLIMIT_NPROC, 1, true),
       "fcsview: cannot start more threads (Resource temporarily unavailable): converting 1 file "
       "at a time instead of 8\n"},
      // Room for a few thread stacks of 8 MiB, not for eight.
      {"RLIMIT_AS", limited(RLIMIT_AS, rlim_t{40} << 20),
       "fcsview: cannot start more threads (Resource temporarily unavailable): converting "},
  };
  for (const auto& c : cases) {
    if (FCSVIEW_SANITIZED && c.start.limits[0].first == RLIMIT_AS) continue;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    std::vector<std::string> args{"-j",       "8",  "--to",
                                  "csv,json", "-d", (dir.path() / "out").string()};
    for (int i = 0; i < 8; ++i)
      args.push_back(dir.write("in/s" + std::to_string(i) + ".fcs", kinds_sheet().bytes));
    fs::permissions(dir.path() / "in", fs::perms::all);
    const fs::path err = dir.path() / "err";
    Started run(args, c.start, err);
    const int status = run.wait();
    const std::string messages = read_file(err.string());
    EXPECT_EQ(describe(status), "exit 0") << c.name << ": " << messages;
    EXPECT_TRUE(messages.starts_with(c.says)) << c.name << ": " << messages;
    EXPECT_EQ(messages.find("cannot start", messages.find("cannot start") + 1), std::string::npos)
        << c.name << ": said once";
    EXPECT_TRUE(messages.ends_with("fcsview: 8 converted, 0 damaged, 0 failed, 0 skipped\n"))
        << c.name << ": " << messages;
    size_t outputs = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "out"))
      outputs += e.path().filename().string().starts_with(".") ? 100 : 1;
    EXPECT_EQ(outputs, 16u) << c.name;
  }

  // With no thread to wait for signals, the one that a signal interrupts
  // removes the temporary files.
  for (const int sig : {SIGTERM, SIGPIPE, SIGUSR1}) {
    HeldUp batch;
    Started run(batch.args(), limited(RLIMIT_NPROC, 1, true), batch.err());
    ASSERT_TRUE(batch.wait_for(1, run.pid())) << read_file(batch.err());
    run.signal(sig);
    const int status = run.wait();
    EXPECT_TRUE(ended_by(status, sig)) << strsignal(sig) << ": " << describe(status);
    EXPECT_EQ(batch.left(), std::vector<std::string>{}) << strsignal(sig);
  }
}

}  // namespace
}  // namespace fcsview::testing
