// fcsview never loses a file: outputs that stay inside the output directory,
// targets that are fifos, devices or links, outputs that would replace an
// input, closed standard descriptors, signals and broken pipes mid-run, file
// handles in long batches, inputs that never end, reproducible workbooks,
// long names and all-or-none formats.
#include "support.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sheet of `rows` rows of ten numbers each.
fcsfixture::Image number_sheet(int16_t rows) {
  fcsfixture::Sheet s;
  for (int16_t row = 1; row <= rows; ++row)
    for (int16_t col = 1; col <= 10; ++col) s.number(row, col, row * 1000.25 + col / 7.0);
  return s.build();
}

// Runs fcsview through the shell, so that a test can set limits, close
// descriptors or redirect: `script` runs with "$@" holding fcsview and args.
RunResult run_in_shell(const std::string& script, const std::vector<std::string>& args,
                       const RunOptions& options = {}) {
  std::vector<std::string> all{"/bin/sh", "-c", script, "sh", FCSVIEW};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, options);
}

// fcsview started in the background, its standard output a pipe that the
// test reads or leaves full.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      // The signals the tests send take their default course, as in a
      // shell's foreground job, even when the tests run under nohup or
      // with them held back: fcsview keeps what its parent left ignored.
      sigset_t sent;
      sigemptyset(&sent);
      for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
        std::signal(sig, SIG_DFL);
        sigaddset(&sent, sig);
      }
      sigprocmask(SIG_UNBLOCK, &sent, nullptr);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(FCSVIEW)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Running() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int out() const { return out_; }
  void close_out() {
    close(out_);
    out_ = -1;
  }
  void signal(int sig) const { kill(pid_, sig); }
  // Waits up to ten seconds for the program to hold open a file in `dir`
  // other than `besides`: an output being written, named or unnamed.
  bool writes_in(const fs::path& dir, const fs::path& besides = {}) const {
    const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(fds, ec)) {
        const fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec && target.parent_path() == dir && target != besides) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The exit status, 128 + N for signal N.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(FcsviewOutputs, ABatchNamesOutputsAfterThePathFoundAndStaysInItsDirectory) {
  TempDir dir;
  const fs::path in = dir.path() / "in", out = dir.path() / "out", victim = dir.path() / "victim";
  dir.write("victim/budget.fcs", kinds_sheet().bytes);
  const std::string old = dir.write("victim/budget.csv", bytes_of("old\n"));
  dir.write("in/sub/c.fcs", kinds_sheet().bytes);
  dir.write("in/d.fcs", kinds_sheet().bytes);
  fs::create_symlink("../victim/budget.fcs", in / "b.fcs");  // followed: named b
  fs::create_symlink("gone.fcs", in / "dangling.fcs");
  fs::create_symlink("loop.fcs", in / "loop.fcs");
  fs::create_symlink("../victim", in / "linked-dir");
  // Links in the output directory, which are not followed.
  fs::create_directories(out);
  fs::create_symlink("../victim", out / "sub");
  fs::create_symlink("../victim/d.csv", out / "d.csv");

  const RunResult r = run_fcsview({"--to", "csv", "-d", out.string(), in.string()});
  EXPECT_EQ(r.status, 1);
  for (const std::string& expected :
       {(in / "dangling.fcs").string() + ": the link leads to nothing (gone.fcs)\n",
        (in / "loop.fcs").string() + ": a loop of links\n",
        (in / "linked-dir").string() + ": skipped: a link to a directory is not followed\n",
        (in / "sub/c.fcs").string() + ": its output " + (out / "sub/c.csv").string() +
            " leads through the symbolic link " + (out / "sub").string() +
            ": links are not followed in the output directory\n",
        (in / "d.fcs").string() + ": its output " + (out / "d.csv").string() +
            " is a symbolic link: links are not followed in the output directory\n"})
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << " in:\n" << r.err;
  // The link to a directory is skipped; the links that lead nowhere and the
  // outputs refused failed.
  EXPECT_TRUE(r.err.ends_with("fcsview: 1 converted, 0 damaged, 4 failed, 1 skipped\n")) << r.err;
  EXPECT_EQ(entries_below(out), (std::vector<std::string>{"b.csv", "d.csv", "sub"}));
  EXPECT_EQ(read_file((out / "b.csv").string()),
            run_fcsview({"--to", "csv", (victim / "budget.fcs").string()}).out);
  EXPECT_EQ(read_file(old), "old\n");
  EXPECT_EQ(entries_below(victim), (std::vector<std::string>{"budget.csv", "budget.fcs"}));
}

// A fifo, device or socket in a walked directory (or a link to one) could
// block the walk or never end: it is skipped, said so and counted, and the
// run goes on.
TEST(FcsviewOutputs, ABatchSkipsFifosDevicesAndSocketsAndSaysSo) {
  TempDir dir;
  const fs::path in = dir.path() / "in", out = dir.path() / "out";
  dir.write("in/a.fcs", kinds_sheet().bytes);
  ASSERT_EQ(mkfifo((in / "pipe.fcs").c_str(), 0600), 0);
  fs::create_symlink("pipe.fcs", in / "to-pipe.fcs");
  fs::create_symlink("/dev/null", in / "null.fcs");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (in / "sock.fcs").string();
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  close(sock);

  const RunResult r = run_fcsview({"--to", "csv", "-d", out.string(), in.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& expected :
       {(in / "null.fcs").string() + ": skipped: a link to a device is read only when named\n",
        (in / "pipe.fcs").string() + ": skipped: a fifo is read only when named\n",
        (in / "sock.fcs").string() + ": skipped: a socket is read only when named\n",
        (in / "to-pipe.fcs").string() + ": skipped: a link to a fifo is read only when named\n"})
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << " in:\n" << r.err;
  EXPECT_TRUE(r.err.ends_with("fcsview: 1 converted, 0 damaged, 0 failed, 4 skipped\n")) << r.err;
  EXPECT_EQ(entries_below(out), (std::vector<std::string>{"a.csv"}));
}

TEST(FcsviewOutputs, ATargetThatIsNoPlainFileIsWrittenWhereItPoints) {
  TempDir dir;
  const std::string sheet = dir.write("kinds.fcs", kinds_sheet().bytes);
  const std::string csv = run_fcsview({"--to", "csv", sheet}).out;
  ASSERT_FALSE(csv.empty());

  // A fifo stays a fifo; its reader gets the output (small enough for the
  // pipe's buffer).
  const std::string fifo = (dir.path() / "pipe.csv").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const RunResult toFifo = run_fcsview({"-o", fifo, sheet});
  std::string received(1 << 16, '\0');
  const ssize_t got = read(reader, received.data(), received.size());
  close(reader);
  received.resize(got > 0 ? size_t(got) : 0);
  EXPECT_EQ(toFifo.status, 0) << toFifo.err;
  EXPECT_EQ(received, csv);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A link stays a link; the file it names is replaced and keeps its mode.
  const std::string real = dir.write("data/real.csv", bytes_of("old\n"));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = (dir.path() / "link.csv").string();
  fs::create_symlink("data/real.csv", link);
  const RunResult viaLink = run_fcsview({"-o", link, sheet});
  EXPECT_EQ(viaLink.status, 0) << viaLink.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), csv);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries_below(dir.path() / "data"), std::vector<std::string>{"real.csv"})
      << "no temporary file left";

  // A device is written, never replaced. Run as root, the test makes a
  // node of its own, so that a fault replaces no system file.
  std::string device = "/dev/full";
  if (geteuid() == 0 && mknod((dir.path() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
    device = (dir.path() / "full").string();
  const RunResult full = run_fcsview({"--to", "csv", "-o", device, sheet});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write " + device + ": No space left on device"),
            std::string::npos)
      << full.err;
  EXPECT_TRUE(fs::is_character_file(device));
}

TEST(FcsviewOutputs, ALinkInProcIsTheOpenFileItNames) {
  TempDir dir;
  const std::string sheet = dir.write("k.fcs", kinds_sheet().bytes);
  const std::string csv = run_fcsview({"--to", "csv", sheet}).out;
  // Standard output a pipe: the link names no file to replace.
  for (const char* script :
       {"{ exec \"$@\" -o /dev/stdout; } | cat", "{ exec \"$@\" -o /dev/fd/1; } | cat",
        "{ cd /proc/self/fd && exec \"$@\" -o ./1; } | cat"}) {
    const RunResult r = run_in_shell(script, {"--to", "csv", sheet});
    EXPECT_EQ(r.status, 0) << script << ": " << r.err;
    EXPECT_EQ(r.out, csv) << script;
  }
}

// A link to a standard stream is that stream: written where it stands,
// the lines around it kept, as -o - and 1>&2 would.
TEST(FcsviewOutputs, ALinkToAStandardStreamIsWrittenWhereTheStreamStands) {
  TempDir dir;
  const std::string sheet = dir.write("k.fcs", kinds_sheet().bytes);
  const std::string csv = run_fcsview({"--to", "csv", sheet}).out;
  const std::string log = (dir.path() / "log").string();
  const char* const toStdout = "{ echo before; \"$@\"; echo after; } > LOG";
  const char* const toStderr = "{ echo before >&2; \"$@\"; echo after >&2; } 2> LOG";
  const struct {
    const char* link;  // to this
    const char* script;
  } cases[] = {
      {"/dev/stdout", toStdout},
      {"/proc/self/fd/1", toStdout},
      {"/dev/fd/1", "echo before > LOG && { \"$@\"; echo after; } >> LOG"},
      {"/dev/stderr", toStderr},
      {"/dev/fd/2", toStderr},
  };
  for (const auto& c : cases) {
    const fs::path link = dir.path() / "link";
    fs::remove(link);
    fs::create_symlink(c.link, link);
    std::string script = c.script;
    for (size_t at; (at = script.find("LOG")) != std::string::npos;) script.replace(at, 3, log);
    const RunResult r = run_in_shell(script, {"--to", "csv", "-o", link.string(), sheet});
    EXPECT_EQ(r.status, 0) << c.link << ": " << r.err;
    EXPECT_EQ(read_file(log), "before\n" + csv + "after\n") << c.link << ": " << c.script;
    // So is the stream named directly.
    if (std::string_view(c.link).starts_with("/dev/fd/2")) {
      const RunResult named = run_in_shell(script, {"--to", "csv", "-o", c.link, sheet});
      EXPECT_EQ(read_file(log), "before\n" + csv + "after\n") << named.err;
    }
  }
}

TEST(FcsviewOutputs, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  TempDir dir;
  const std::string sheet = dir.write("b.fcs", kinds_sheet().bytes);
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const fs::path out = dir.path() / "out";
  // Replaced: b.csv (0640) and b.xlsx (0604); new under umask 027: b.json.
  dir.write("out/b.csv", bytes_of("old\n"));
  dir.write("out/b.xlsx", bytes_of("old\n"));
  ASSERT_EQ(chmod((out / "b.csv").c_str(), 0640), 0);
  ASSERT_EQ(chmod((out / "b.xlsx").c_str(), 0604), 0);
  const RunResult r = run_in_shell("umask 027 && exec \"$@\"",
                                   {"--to", "csv,xlsx,json", "-d", out.string(), sheet});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode(out / "b.csv"), 0640u);
  EXPECT_EQ(mode(out / "b.xlsx"), 0604u);
  EXPECT_EQ(mode(out / "b.json"), 0640u);
  // -o, under another umask.
  const fs::path single = dir.path() / "single.csv";
  ASSERT_EQ(run_in_shell("umask 002 && exec \"$@\"", {"-o", single.string(), sheet}).status, 0);
  EXPECT_EQ(mode(single), 0664u);
}

TEST(FcsviewOutputs, AnOutputThatIsAnInputOfTheRunIsRefused) {
  TempDir dir;
  const auto sheet = kinds_sheet().bytes;
  const std::string self = dir.write("self.fcs", sheet);
  const std::string inplace = dir.write("inplace/report.txt", sheet);
  fs::create_symlink("self.fcs", dir.path() / "alias.csv");

  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"-o the input", "exec \"$@\"", {"--to", "csv", "-o", self, self}},
      {"-o a link to the input", "exec \"$@\"", {"-o", (dir.path() / "alias.csv").string(), self}},
      {"standard output appending to the input", "exec \"$@\" >> \"$4\"", {"--to", "csv", self}},
      {"-d: the input's folder",
       "exec \"$@\"",
       {"-d", (dir.path() / "inplace").string(), (dir.path() / "inplace").string()}},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in_shell(c.script, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("is an input of this run"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(read_file(self), std::string(sheet.begin(), sheet.end())) << c.name;
    EXPECT_EQ(read_file(inplace), std::string(sheet.begin(), sheet.end())) << c.name;
  }
  EXPECT_EQ(entries_below(dir.path()),
            (std::vector<std::string>{"alias.csv", "inplace", "inplace/report.txt", "self.fcs"}));
}

TEST(FcsviewOutputs, ClosedStandardErrorTakesNoOutputsPlace) {
  // The messages about the missing files come while the big sheet's output
  // is open in another thread: were it on descriptor 2, they would land in
  // it (in about half the runs).
  TempDir dir;
  const std::string big = dir.write("big.fcs", number_sheet(3000).bytes);
  const std::string csv = run_fcsview({"--to", "csv", big}).out;
  std::vector<std::string> args{"-j", "4", "--to", "csv", "-d", (dir.path() / "out").string(), big};
  for (int i = 0; i < 1000; ++i)
    args.push_back((dir.path() / ("missing" + std::to_string(i) + ".fcs")).string());
  for (int round = 0; round < 5; ++round) {
    const RunResult r = run_in_shell("exec \"$@\" 2>&-", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file((dir.path() / "out/big.csv").string()) == csv) << "round " << round;
  }
}

TEST(FcsviewOutputs, AStandardOutputThatTakesNothingIsAFailure) {
  // Closed (then held by /dev/null, so nothing else takes it) or full:
  // what was meant for it is lost, and the run says so.
  TempDir dir;
  const std::string sheet = dir.write("k.fcs", kinds_sheet().bytes);
  const struct {
    const char* redirect;
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {">&-", {"--to", "csv", sheet}, "Bad file descriptor"},
      {">&-", {sheet}, "Bad file descriptor"},
      {">&-", {"--identify", sheet}, "Bad file descriptor"},
      {">/dev/full", {"--identify", sheet}, "No space left on device"},
      {">/dev/full", {"--identify", "--json", sheet}, "No space left on device"},
      {">/dev/full", {"--list-formats"}, "No space left on device"},
      {">/dev/full", {"--version"}, "No space left on device"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_in_shell(std::string("exec \"$@\" ") + c.redirect, c.args);
    EXPECT_EQ(r.status, 1) << c.redirect << " " << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find("cannot write standard output: " + std::string(c.reason)),
              std::string::npos)
        << c.redirect << " " << ::testing::PrintToString(c.args) << ": " << r.err;
  }
  // An output named with -o needs no standard output.
  const std::string csv = (dir.path() / "k.csv").string();
  EXPECT_EQ(run_in_shell("exec \"$@\" >&-", {"-o", csv, sheet}).status, 0);
  EXPECT_TRUE(fs::exists(csv));
}

TEST(FcsviewOutputs, AWorkbookForAStreamNamesTheFolderItCannotBeHeldIn) {
  TempDir dir;
  const std::string sheet = dir.write("k.fcs", kinds_sheet().bytes);
  const std::string missing = (dir.path() / "no-such-dir").string();
  const RunResult r = run_in_shell("TMPDIR='" + missing + "' exec \"$@\" >/dev/null",
                                   {"--to", "xlsx", "-o", "-", sheet});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fcsview: " + sheet + ": cannot create a temporary file in " + missing +
                       " for standard output: No such file or directory\n");
}

TEST(FcsviewOutputs, ASignalOrABrokenPipeLeavesNothingBehind) {
  TempDir dir;
  const std::string sheet = dir.write("big.fcs", number_sheet(4000).bytes);
  const fs::path spool = dir.path() / "tmp";
  fs::create_directories(spool);
  const std::string tmpdir = "TMPDIR=" + spool.string();

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A batch held up by a fifo that nobody reads, the workbook begun.
    const fs::path out = dir.path() / ("out" + std::to_string(sig));
    fs::create_directories(out);
    ASSERT_EQ(mkfifo((out / "big.csv").c_str(), 0600), 0);
    {
      Running run({"--to", "xlsx,csv", "-d", out.string(), sheet});
      ASSERT_TRUE(run.writes_in(out, out / "big.csv")) << "the workbook begun";
      run.signal(sig);
      EXPECT_EQ(run.wait(), 128 + sig);
      EXPECT_EQ(entries_below(out), std::vector<std::string>{"big.csv"}) << strsignal(sig);
    }
    // A workbook for standard output, spooled and held up by a full pipe.
    {
      Running run({"--to", "xlsx", sheet}, {tmpdir});
      ASSERT_TRUE(run.writes_in(spool)) << "the workbook, or its scratch, begun";
      run.signal(sig);
      EXPECT_EQ(run.wait(), 128 + sig);
      EXPECT_TRUE(fs::is_empty(spool)) << strsignal(sig);
    }
  }
  // The reader of standard output goes away: the run ends quietly, as by
  // SIGPIPE, and its spool goes with it.
  Running run({"--to", "xlsx", sheet}, {tmpdir});
  char head[100];
  ASSERT_EQ(read(run.out(), head, sizeof head), ssize_t(sizeof head));
  run.close_out();
  EXPECT_EQ(run.wait(), 128 + SIGPIPE);
  EXPECT_TRUE(fs::is_empty(spool));
}

TEST(FcsviewOutputs, AReaderThatLeavesEndsEveryFormatQuietly) {
  // `fcsview ... | head -1`: the run ends by SIGPIPE, with no message,
  // whichever writer meets the closed pipe.
  TempDir dir;
  const std::string sheet = dir.write("big.fcs", number_sheet(4000).bytes);
  for (const char* format : {"table", "csv", "tsv", "json", "html", "trace"}) {
    const RunResult r = run_in_shell("{ \"$@\"; echo \"status $?\" >&2; } | head -c 1 >/dev/null",
                                     {"--to", format, sheet});
    EXPECT_EQ(r.err, "status 141\n") << format;
  }
}

TEST(FcsviewOutputs, ALongBatchOfEmptyAndFailingSheetsKeepsNoHandle) {
  TempDir dir;
  const auto empty = fcsfixture::Sheet().build().bytes;
  for (int i = 0; i < 150; ++i) dir.write("in/e" + std::to_string(1000 + i) + ".fcs", empty);
  for (int i = 0; i < 20; ++i)
    dir.write("in/n" + std::to_string(100 + i) + ".fcs", bytes_of("not a sheet\n"));
  dir.write("in/z.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  const RunResult r = run_in_shell(
      "ulimit -n 40 && exec \"$@\"",
      {"-j", "2", "--to", "xlsx,csv", "-d", out.string(), (dir.path() / "in").string()});
  EXPECT_EQ(r.status, 0) << "files of a walk that are not sheets are skipped, not failed";
  size_t notSheets = 0;
  for (size_t at = 0;
       (at = r.err.find(": not a First Choice spreadsheet\n", at)) != std::string::npos; ++at)
    ++notSheets;
  EXPECT_EQ(notSheets, 20u) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find("cannot"), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_EQ(entries_below(out).size(), 2u * 151);
  EXPECT_TRUE(fs::exists(out / "z.xlsx"));
}

TEST(FcsviewOutputs, AnInputThatIsNoFileIsReadOnlyAsFarAsNeeded) {
  TempDir dir;
  // An endless device: identified from its first bytes, refused at once.
  // (Limits keep a fault from filling the memory: 2 GiB of address space
  // where no sanitizer needs more, and a minute.)
  const std::string limits = FCSVIEW_SANITIZED ? "" : "ulimit -v 2097152; ";
  auto with = [&](std::vector<std::string> args, const RunOptions& o = {}) {
    return run_in_shell(limits + "exec /usr/bin/timeout -s KILL 60 \"$@\"", args, o);
  };
  const RunResult zero = with({"--identify", "/dev/zero", "-"}, with_stdin("/dev/zero"));
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.out,
            "/dev/zero: not a First Choice spreadsheet\n(standard input): not a First Choice "
            "spreadsheet\n");
  const RunResult convert = with({"--to", "csv", "/dev/zero"});
  EXPECT_EQ(convert.status, 1);
  EXPECT_EQ(convert.err, "fcsview: /dev/zero: not a First Choice spreadsheet\n");

  // Standard input holding a sheet is read whole, to tell its size.
  const std::string big = dir.write("big.fcs", number_sheet(300).bytes);
  const RunResult named = run_fcsview({"--identify", big}),
                  fromStdin = run_fcsview({"--identify", "-"}, with_stdin(big));
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out.substr(fromStdin.out.find(": ")), named.out.substr(named.out.find(": ")));

  // A sheet from a pipe: past 64 MiB it is spooled, past 256 MiB refused;
  // the spool is gone either way.
  const std::string sheet = dir.write("kinds.fcs", kinds_sheet().bytes);
  const std::string csv = run_fcsview({"--to", "csv", sheet}).out;
  const fs::path spool = dir.path() / "tmp";
  fs::create_directories(spool);
  const auto piped = [&](const char* zeros) {
    return run_program({"/bin/sh", "-c",
                        "(cat \"$1\"; head -c \"$2\" /dev/zero) | TMPDIR=\"$3\" \"$0\" --to csv -",
                        FCSVIEW, sheet, zeros, spool.string()});
  };
  const RunResult spooled = piped("70M");
  EXPECT_EQ(spooled.status, 0) << spooled.err;
  EXPECT_EQ(spooled.out, csv);
  const RunResult tooMuch = piped("300M");
  EXPECT_EQ(tooMuch.status, 1);
  EXPECT_EQ(tooMuch.err,
            "fcsview: (standard input): cannot read: more than 256 MiB, the most read from "
            "standard input, a fifo "
            "or a device; save it to a file and name that\n");
  EXPECT_TRUE(fs::is_empty(spool));
}

TEST(FcsviewOutputs, AWorkbookIsTheSameBytesEveryTime) {
  TempDir dir;
  const std::string sheet = dir.write("kinds.fcs", kinds_sheet().bytes);
  const std::string a = (dir.path() / "a.xlsx").string(), b = (dir.path() / "b.xlsx").string();
  ASSERT_EQ(run_fcsview({"-o", a, sheet}).status, 0);
  std::this_thread::sleep_for(1100ms);  // a clock's second later
  ASSERT_EQ(run_fcsview({"-o", b, sheet}).status, 0);
  EXPECT_EQ(read_file(a), read_file(b));

  const auto created = [&](const std::string& epoch) {
    const std::string c = (dir.path() / "c.xlsx").string();
    run_program({"/usr/bin/env", "SOURCE_DATE_EPOCH=" + epoch, FCSVIEW, "-o", c, sheet});
    const RunResult props =
        run_program({PYTHON, "-c",
                     "import sys, zipfile, re; x = "
                     "zipfile.ZipFile(sys.argv[1]).read('docProps/core.xml').decode();"
                     "print(re.search(r'<dcterms:created[^>]*>([^<]*)<', x).group(1))",
                     c});
    return props.out;
  };
  EXPECT_EQ(created("1700000000"), "2023-11-14T22:13:20Z\n");
  EXPECT_EQ(created("not a number"), "1980-01-01T00:00:00Z\n");
}

TEST(FcsviewOutputs, LongNamesAndExtensionsInAnyCase) {
  TempDir dir;
  const std::string stem(246, 'n');
  const std::string sheet = dir.write(stem + ".fcs", kinds_sheet().bytes);  // 250 characters
  const fs::path out = dir.path() / "out";
  const RunResult batch = run_fcsview({"--to", "csv,xlsx", "-d", out.string(), sheet});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(entries_below(out), (std::vector<std::string>{stem + ".csv", stem + ".xlsx"}));

  const std::string csv = run_fcsview({"--to", "csv", sheet}).out;
  const std::vector<std::pair<std::string, std::string>> cases = {{"x.CSV", csv.substr(0, 20)},
                                                                  {"x.Json", "{"},
                                                                  {"x.XLSX", "PK"},
                                                                  {"x.HTM", "<!DOCTYPE html>"},
                                                                  {"x.TxT", "   "}};
  for (const auto& [name, start] : cases) {
    const std::string path = (dir.path() / name).string();
    const RunResult r = run_fcsview({"-o", path, sheet});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(read_file(path).substr(0, start.size()), start) << name;
  }
}

TEST(FcsviewOutputs, TheFormatsOfOneInputAreWrittenAllOrNone) {
  TempDir dir;
  const std::string sheet = dir.write("b.fcs", number_sheet(400).bytes);
  const size_t csvSize = run_fcsview({"--to", "csv", sheet}).out.size();
  ASSERT_LT(csvSize + 4096, run_fcsview({"--to", "json", sheet}).out.size());

  // The second output fails while it is written, or cannot be created.
  const fs::path full = dir.path() / "full", blocked = dir.path() / "blocked";
  const RunResult tooBig = run_fcsview({"--to", "csv,json", "-d", full.string(), sheet},
                                       with_file_size_limit(csvSize + 1));
  EXPECT_EQ(tooBig.status, 1);
  EXPECT_NE(tooBig.err.find("cannot write " + (full / "b.json").string()), std::string::npos)
      << tooBig.err;
  EXPECT_TRUE(fs::is_empty(full));

  fs::create_directories(blocked / "b.trace");
  const RunResult trace = run_fcsview({"--to", "csv,xlsx,trace", "-d", blocked.string(), sheet});
  EXPECT_EQ(trace.status, 1);
  EXPECT_NE(trace.err.find("b.trace: Is a directory"), std::string::npos) << trace.err;
  EXPECT_EQ(entries_below(blocked), std::vector<std::string>{"b.trace"});
}

TEST(FcsviewOutputs, AFailedRenameOfALaterFormatPutsTheReplacedFilesBack) {
  // The JSON's place is a mount point (a file bound over it), where a
  // rename fails with EBUSY after the CSV has replaced the old one. In a
  // mount namespace of its own, so that nothing outlives the test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to bind a file over the output";
  TempDir dir;
  const std::string sheet = dir.write("b.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  dir.write("out/b.csv", bytes_of("OLD CSV\n"));
  dir.write("out/b.json", bytes_of("OLD JSON\n"));
  dir.write("bound", bytes_of("OLD JSON\n"));
  const RunResult r = run_in_shell(
      "exec unshare -m sh -c 'mount --bind \"$1\" \"$2\" || exit 77; shift 2; exec \"$@\"' sh " +
          (dir.path() / "bound").string() + " " + (out / "b.json").string() + " \"$@\"",
      {"--to", "csv,json", "-d", out.string(), sheet});
  if (r.status == 77 || r.err.starts_with("unshare:"))
    GTEST_SKIP() << "no mount namespace to bind a file in: " << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write " + (out / "b.json").string() + ": Device or resource busy"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file((out / "b.csv").string()), "OLD CSV\n");
  EXPECT_EQ(entries_below(out), (std::vector<std::string>{"b.csv", "b.json"}));
}

TEST(FcsviewOutputs, AFileThatCannotBeKeptAsideIsReplacedOutright) {
  // Another user's files, which the kernel lets no one else link
  // (protected_hardlinks), in a folder the user running fcsview owns: the
  // formats are written, though the old files could not be kept aside.
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv, to run as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const std::string sheet = dir.write("b.fcs", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  dir.write("out/b.csv", bytes_of("OLD\n"));
  dir.write("out/b.json", bytes_of("OLD\n"));
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  const RunResult r =
      run_in_shell("exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"",
                   {"--to", "csv,json", "-d", out.string(), sheet});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file((out / "b.csv").string()), run_fcsview({"--to", "csv", sheet}).out);
  EXPECT_EQ(entries_below(out), (std::vector<std::string>{"b.csv", "b.json"}));
}

TEST(FcsviewOutputs, AFolderSwappedForALinkDuringABatchLeavesTheFileItLeadsToAlone) {
  // The batch is held by a fifo, its first input, while the folder of the
  // second input's output (made by the plan) becomes a link elsewhere.
  TempDir dir;
  const fs::path out = dir.path() / "out", victim = dir.path() / "victim";
  dir.write("in/a/x.fcs", kinds_sheet().bytes);
  const std::string precious = dir.write("victim/x.csv", bytes_of("PRECIOUS\n"));
  const fs::path slow = dir.path() / "slow.fcs";
  ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
  Running run(
      {"-j", "1", "--to", "csv", "-d", out.string(), slow.string(), (dir.path() / "in").string()});
  int writer = -1;  // opens once fcsview reads the fifo: the plan is done
  for (int i = 0; i < 1000 && writer < 0; ++i) {
    writer = open(slow.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(fs::is_directory(out / "a"));
  fs::remove_all(out / "a");
  fs::create_symlink("../victim", out / "a");
  const auto sheet = kinds_sheet().bytes;
  fcntl(writer, F_SETFL, 0);
  ASSERT_EQ(write(writer, sheet.data(), sheet.size()), ssize_t(sheet.size()));
  close(writer);
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(read_file(precious), "PRECIOUS\n");
  EXPECT_EQ(entries_below(victim), std::vector<std::string>{"x.csv"});
  EXPECT_EQ(entries_below(out), (std::vector<std::string>{"a", "slow.csv"}));
}

#ifdef SYS_openat2
// Runs fcsview with `args` where openat2 fails with `error`, as on an older
// kernel (ENOSYS) or in a sandbox that does not know it (EPERM); returns
// the exit status.
int run_without_openat2(int error, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(125);
    std::vector<char*> argv{const_cast<char*>(FCSVIEW)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FcsviewOutputs, WithoutOpenat2TheFoldersAreOpenedOneAtATime) {
  for (const int error : {ENOSYS, EPERM}) {
    TempDir dir;
    dir.write("in/a/b/x.fcs", kinds_sheet().bytes);
    dir.write("in/y.fcs", kinds_sheet().bytes);
    const fs::path out = dir.path() / "out";
    dir.write("victim/keep", bytes_of("PRECIOUS\n"));
    fs::create_directories(out / "a");
    fs::create_symlink("../../victim", out / "a/b");
    const int status = run_without_openat2(
        error, {"--to", "csv", "-d", out.string(), (dir.path() / "in").string()});
    if (status == 125) GTEST_SKIP() << "no seccomp filter";
    EXPECT_EQ(status, 1) << strerror(error);
    EXPECT_EQ(entries_below(out), (std::vector<std::string>{"a", "a/b", "y.csv"}))
        << strerror(error);
    EXPECT_EQ(entries_below(dir.path() / "victim"), std::vector<std::string>{"keep"});
    fs::remove(out / "a/b");
    EXPECT_EQ(run_without_openat2(
                  error, {"--to", "csv", "-d", out.string(), (dir.path() / "in").string()}),
              0)
        << strerror(error);
    EXPECT_TRUE(fs::exists(out / "a/b/x.csv")) << strerror(error);
  }
}
#endif

TEST(FcsviewOutputs, ALinkOfAnotherUserInAStickyFolderIsNotFollowedByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link another owner";
  TempDir dir;
  const std::string sheet = dir.write("b.fcs", kinds_sheet().bytes);
  const std::string precious = dir.write("victim.csv", bytes_of("PRECIOUS\n"));
  const fs::path shared = dir.path() / "shared", link = shared / "out.csv";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(precious, link);
  ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
  const RunResult r = run_fcsview({"--to", "csv", "-o", link.string(), sheet});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a symbolic link of another user in a sticky folder"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(precious), "PRECIOUS\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(FcsviewOutputs, ASigkillWhileWritingLeavesNothing) {
  // The JSON is being written while the batch waits for the fifo's reader.
  TempDir dir;
  const std::string sheet = dir.write("big.fcs", number_sheet(4000).bytes);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  ASSERT_EQ(mkfifo((out / "big.csv").c_str(), 0600), 0);
  Running run({"--to", "json,csv", "-d", out.string(), sheet});
  ASSERT_TRUE(run.writes_in(out, out / "big.csv"));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
  EXPECT_EQ(entries_below(out), std::vector<std::string>{"big.csv"});
}

}  // namespace
}  // namespace fcsview::testing
