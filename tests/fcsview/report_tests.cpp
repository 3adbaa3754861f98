// Following a batch: its record (--report FILE), whose lines hold sizes and
// SHA-256 digests that sha256sum agrees with, fit the schema and are whole
// however the batch ends (a report that would write over an input or an
// output is refused); the fixity of --check --json; progress lines in a log.
#include "support.h"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every line of a report, parsed (a line that is no JSON fails the test).
std::vector<Json> records(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(Json::accept(line)) << "not JSON: " << line;
    if (Json::accept(line)) lines.push_back(Json::parse(line));
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut short";
  return lines;
}

// What sha256sum says of a file.
std::string sha256sum(const std::string& path) {
  const RunResult r = run_program({"/usr/bin/sha256sum", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find(' '));
}

// "" when every line of `path` fits $defs/`def` of the schema, else the first error.
std::string schema_errors(const std::string& path, const char* def) {
  const RunResult r = run_program({PYTHON, SCHEMA_CHECK, SCHEMA_FILE, path, "--lines", def});
  return r.status == 0 ? "" : r.out + r.err;
}

// The sheet with its last bytes cut off: damaged, converted rescued.
std::vector<uint8_t> cut_sheet() {
  std::vector<uint8_t> bytes = kinds_sheet().bytes;
  bytes.resize(bytes.size() - 40);
  return bytes;
}

TEST(FcsviewReport, ALineForEachInputWhoseDigestsSha256sumAgreesWith) {
  TempDir dir;
  const std::string sound = dir.write("in/sound.SS", kinds_sheet().bytes);
  const std::string damaged = dir.write("in/damaged.SS", cut_sheet());
  const std::string text = dir.write("in/read me.txt", bytes_of("no sheet\n"));
  const std::string report = (dir.path() / "run.jsonl").string();
  const fs::path out = dir.path() / "out";
  const RunResult r = run_fcsview(
      {"--to", "csv,json", "-d", out.string(), "--report", report, (dir.path() / "in").string()});
  ASSERT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(schema_errors(report, "report"), "");

  std::map<std::string, Json> bySource;
  for (const Json& j : records(read_file(report))) bySource[j["source"]] = j;
  ASSERT_EQ(bySource.size(), 3u) << read_file(report);
  for (const std::string& input : {sound, damaged, text}) {
    const Json& j = bySource[input];
    EXPECT_EQ(j["sha256"], sha256sum(input)) << input;
    EXPECT_EQ(j["size"], fs::file_size(input)) << input;
    EXPECT_EQ(j["options"].back(), (dir.path() / "in").string());
    EXPECT_FALSE(j["fcsview"].get<std::string>().empty());
    EXPECT_FALSE(j["filter"]["path"].get<std::string>().empty());
    for (const Json& o : j["outputs"]) {
      EXPECT_EQ(o["sha256"], sha256sum(o["path"])) << o;
      EXPECT_EQ(o["size"], fs::file_size(o["path"].get<std::string>())) << o;
    }
  }

  const Json& ok = bySource[sound];
  EXPECT_EQ(ok["verdict"], "ok");
  EXPECT_EQ(ok["faults"], nullptr);
  EXPECT_EQ(ok["outputs"].size(), 2u);
  EXPECT_EQ(ok["outputs"][0]["format"], "csv");
  EXPECT_EQ(ok["cells"]["written"], 24);  // the cells of kinds_sheet() with content
  EXPECT_EQ(ok["cells"]["affected"], 0);

  const Json& rescued = bySource[damaged];
  EXPECT_EQ(rescued["verdict"], "rescued");
  EXPECT_GE(rescued["faults"]["count"], 1);
  EXPECT_FALSE(rescued["leftOut"].empty());
  EXPECT_GT(rescued["cells"]["affected"], 0);
  ASSERT_EQ(rescued["outputs"].size(), 3u);
  EXPECT_EQ(rescued["outputs"][2]["format"], "rescue-notes");
  EXPECT_EQ(rescued["outputs"][2]["path"], (out / "damaged.rescue.txt").string());

  const Json& skipped = bySource[text];
  EXPECT_EQ(skipped["verdict"], "skipped");
  EXPECT_EQ(skipped["reason"], "not a First Choice spreadsheet");
  EXPECT_TRUE(skipped["outputs"].empty());
  EXPECT_EQ(skipped["cells"]["written"], nullptr);

  // A second run adds its lines to the record.
  ASSERT_EQ(run_fcsview({"--to", "csv", "-d", out.string(), "--report", report, sound}).status, 0);
  EXPECT_EQ(records(read_file(report)).size(), 4u);
}

TEST(FcsviewReport, StandardInputAndStandardOutput) {
  TempDir dir;
  const std::string damaged = dir.write("damaged.SS", cut_sheet());
  const std::string csv = (dir.path() / "out.csv").string();
  // The bytes read from a pipe are hashed as they are converted.
  const RunResult piped = run_fcsview({"--report", "-", "-o", csv, "-"}, with_stdin(damaged));
  ASSERT_EQ(piped.status, 4) << piped.err;
  const std::vector<Json> lines = records(piped.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["source"], "-");
  EXPECT_EQ(lines[0]["sha256"], sha256sum(damaged));
  EXPECT_EQ(lines[0]["outputs"][0]["sha256"], sha256sum(csv));

  // The sheet written to standard output has no digest of its own.
  const std::string report = (dir.path() / "r.jsonl").string();
  const RunResult toOut = run_fcsview({"--to", "csv", "--report", report, damaged});
  ASSERT_EQ(toOut.status, 4) << toOut.err;
  const Json line = records(read_file(report)).at(0);
  EXPECT_EQ(line["outputs"][0]["path"], "-");
  EXPECT_EQ(line["outputs"][0]["sha256"], nullptr);
  EXPECT_EQ(schema_errors(report, "report"), "");
}

TEST(FcsviewReport, ANameThatIsNoUtf8IsKeptWholeInHex) {
  // A DOS name in its code page: "CAF\x82.SS" (CP437's e-acute).
  TempDir dir;
  const std::string sheet = dir.write("CAF\x82.SS", kinds_sheet().bytes);
  const std::string report = (dir.path() / "r.jsonl").string();
  const RunResult r =
      run_fcsview({"--to", "csv", "-d", (dir.path() / "out").string(), "--report", report, sheet});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json line = records(read_file(report)).at(0);
  std::string hex;
  for (const unsigned char c : sheet)
    hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  EXPECT_EQ(line["sourceHex"], hex);
  EXPECT_TRUE(line["outputs"][0].contains("pathHex"));
  EXPECT_EQ(schema_errors(report, "report"), "");
}

TEST(FcsviewReport, ARecordThatWouldWriteOverAnInputOrAnOutputIsRefused) {
  TempDir dir;
  const std::string sheet = dir.write("in/a.SS", kinds_sheet().bytes);
  const std::string old = dir.write("out/a.csv", bytes_of("old\n"));
  const std::string out = (dir.path() / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"--report", sheet, "-d", out, "--to", "csv", sheet}, "it is an input of this run"},
           {{"--report", old, "-d", out, "--to", "csv", sheet}, "it is an output of this run"},
           {{"--report", out + "/./a.json", "-d", out, "--to", "json", sheet},
            "it is an output of this run"},
           {{"--report", "-", "--to", "csv", sheet}, "standard output carries the sheet"},
           {{"--report", "r", "--check", sheet}, "--report records conversions"}}) {
    const RunResult r = run_fcsview(c.args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(sheet), read_file(dir.write("copy", kinds_sheet().bytes)));
  EXPECT_EQ(read_file(old), "old\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out/a.json"));
}

TEST(FcsviewReport, ABatchThatGoesWrongLeavesWholeLines) {
  TempDir dir;
  const std::string a = dir.write("in/a.SS", kinds_sheet().bytes);
  const std::string b = dir.write("in/b.SS", kinds_sheet().bytes);
  const std::string c = dir.write("in/c.SS", kinds_sheet().bytes);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out / "b.csv");  // b's output cannot be written
  const std::string report = (dir.path() / "r.jsonl").string();
  const RunResult r = run_fcsview({"--to", "csv", "-d", out.string(), "--report", report, a, b, c});
  EXPECT_EQ(r.status, 1);
  std::map<std::string, Json> bySource;
  for (const Json& j : records(read_file(report))) bySource[j["source"]] = j;
  ASSERT_EQ(bySource.size(), 3u) << read_file(report);
  EXPECT_EQ(bySource[b]["verdict"], "failed");
  EXPECT_NE(bySource[b]["reason"].get<std::string>().find("b.csv"), std::string::npos);
  EXPECT_TRUE(bySource[b]["outputs"].empty());
  EXPECT_EQ(bySource[b]["sha256"], sha256sum(b));
  EXPECT_EQ(bySource[c]["verdict"], "ok");

  // An output that fails while it is written: past the file size limit.
  fcsfixture::Sheet bigSheet;
  for (int16_t row = 1; row <= 400; ++row)
    for (int16_t col = 1; col <= 5; ++col) bigSheet.number(row, col, row * 1000.25 + col);
  const std::string big = dir.write("in/big.SS", bigSheet.build().bytes);
  const std::string cut = (dir.path() / "cut.jsonl").string();
  const RunResult limited =
      run_fcsview({"--to", "csv", "-d", (dir.path() / "o1").string(), "--report", cut, a, big, c},
                  with_file_size_limit(4096));
  EXPECT_EQ(limited.status, 1) << limited.err;
  const std::vector<Json> lines = records(read_file(cut));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["verdict"], "failed");
  EXPECT_NE(lines[1]["reason"].get<std::string>().find("cannot write"), std::string::npos);
  EXPECT_EQ(lines[2]["verdict"], "ok");

  // A report that cannot be written: said once, the run fails, the
  // conversions go on.
  const RunResult full = run_fcsview(
      {"--to", "csv", "-d", (dir.path() / "o2").string(), "--report", "/dev/full", a, c});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write the report /dev/full: No space left on device"),
            std::string::npos)
      << full.err;
  EXPECT_TRUE(fs::exists(dir.path() / "o2/c.csv"));
}

TEST(FcsviewReport, ABatchStoppedBySignalLeavesTheLinesOfTheInputsDone) {
  // The second input is a fifo nobody writes to: the batch waits there,
  // with the first input's line written, until it is stopped.
  TempDir dir;
  const std::string a = dir.write("a.SS", kinds_sheet().bytes);
  const std::string fifo = (dir.path() / "b.SS").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string c = dir.write("c.SS", kinds_sheet().bytes);
  const std::string report = (dir.path() / "r.jsonl").string();
  const std::vector<std::string> args{
      FCSVIEW, "--to", "csv", "-d", (dir.path() / "out").string(), "--report", report, a, fifo, c};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  using namespace std::chrono_literals;
  for (int i = 0; i < 500 && read_file(report).empty(); ++i) std::this_thread::sleep_for(10ms);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 128 + SIGTERM);
  const std::vector<Json> lines = records(read_file(report));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["source"], a);
  EXPECT_EQ(lines[0]["verdict"], "ok");
}

// Starts fcsview with `args`, not waiting for it.
pid_t start_fcsview(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(FCSVIEW)};
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Every file below `dir` and its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& e : entries_below(dir))
    if (fs::is_regular_file(dir / e)) files[e] = read_file((dir / e).string());
  return files;
}

// The lines of a report that are records, and how many are not.
std::pair<std::vector<Json>, size_t> lines_of(const std::string& text) {
  std::vector<Json> lines;
  size_t bad = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (Json::accept(line))
      lines.push_back(Json::parse(line));
    else
      ++bad;
  return {lines, bad};
}

TEST(FcsviewResume, AKilledBatchResumedConvertsEachInputLeftOnceAndEndsAsOneRun) {
  // Twelve sheets, one damaged, and in the middle a fifo that nobody
  // writes to: the batch waits there until it is killed.
  TempDir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    fcsfixture::Sheet sheet;
    sheet.number(1, 1, i * 10.5).text(2, 1, "row " + std::to_string(i));
    std::vector<uint8_t> bytes = i == 3 ? cut_sheet() : sheet.build().bytes;
    inputs.push_back(
        dir.write("in/s" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".SS", bytes));
  }
  const std::string held = inputs[6];
  const std::vector<uint8_t> heldBytes = bytes_of(read_file(held));
  fs::remove(held);
  ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);

  const std::string report = (dir.path() / "run.jsonl").string();
  const std::string out = (dir.path() / "out").string();
  // Named, not walked: a fifo found in a walk is passed over.
  std::vector<std::string> args{"-j", "1",        "--to", "csv,json", "-d",
                                out,  "--report", report, "--resume", report};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const pid_t pid = start_fcsview(args);
  ASSERT_GT(pid, 0);
  using namespace std::chrono_literals;
  for (int i = 0; i < 1000 && lines_of(read_file(report)).first.size() < 6; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(lines_of(read_file(report)).first.size(), 6u);
  // A line the killing cut short is passed over, and the next is whole.
  { std::ofstream(report, std::ios::app) << R"({"source":")" << inputs[7] << R"(","size":)"; }

  fs::remove(held);
  dir.write("in/s06.SS", heldBytes);
  const RunResult resumed = run_fcsview(args);
  EXPECT_EQ(resumed.status, 4) << resumed.err;  // as one run: an input is damaged
  EXPECT_NE(resumed.err.find("fcsview: 6 converted, 0 damaged, 0 failed, 0 skipped, 6 done before"),
            std::string::npos)
      << resumed.err;

  const auto [lines, bad] = lines_of(read_file(report));
  EXPECT_EQ(bad, 1u) << "only the line cut short";
  std::map<std::string, int> converted, resumedLines;
  for (const Json& j : lines) ++(j.value("resumed", false) ? resumedLines : converted)[j["source"]];
  for (const std::string& input : inputs) {
    EXPECT_EQ(converted[input], 1) << input;
    EXPECT_EQ(resumedLines[input], input < held ? 1 : 0) << input;
  }
  std::string whole_lines;
  for (const Json& j : lines) whole_lines += j.dump() + '\n';
  EXPECT_EQ(schema_errors(dir.write("lines.jsonl", bytes_of(whole_lines)), "report"), "");

  // The same tree, byte for byte, as a run that was never stopped.
  const std::string whole = (dir.path() / "whole").string();
  std::vector<std::string> once{"-j", "1", "--to", "csv,json", "-d", whole};
  once.insert(once.end(), inputs.begin(), inputs.end());
  ASSERT_EQ(run_fcsview(once).status, 4);
  EXPECT_EQ(tree(out), tree(whole));

  // An input changed (its length, or only its bytes) or an output gone:
  // converted again; the rest are skipped.
  dir.write("in/s01.SS", kinds_sheet().bytes);
  std::string bytes = read_file(inputs[2]);
  bytes[bytes.size() - 1] ^= 1;
  dir.write("in/s02.SS", bytes_of(bytes));
  fs::remove(fs::path(out) / "s04.json");
  const size_t before = lines.size();
  const RunResult again = run_fcsview(args);
  EXPECT_NE(again.err.find(", 9 done before"), std::string::npos) << again.err;
  const std::vector<Json> after = lines_of(read_file(report)).first;
  std::set<std::string> redone;
  for (size_t i = before; i < after.size(); ++i)
    if (!after[i].value("resumed", false)) redone.insert(after[i]["source"]);
  EXPECT_EQ(redone, (std::set<std::string>{inputs[1], inputs[2], inputs[4]}));
  EXPECT_NE(read_file(out + "/s01.csv"), read_file(whole + "/s01.csv"));

  // One input, no summary: the skip is said in a line of its own.
  const std::vector<std::string> single{"--report", report,           "--resume", report,
                                        "-o",       out + "/one.csv", inputs[0]};
  ASSERT_EQ(run_fcsview(single).status, 0);
  const RunResult skipped = run_fcsview(single);
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(skipped.err, "fcsview: " + inputs[0] + ": done in an earlier run (--resume)\n");
}

TEST(FcsviewReport, RunsThatShareAReportTakeTurnsAndLeaveWholeLines) {
  TempDir dir;
  std::vector<std::string> sheets;
  for (int i = 0; i < 8; ++i)
    sheets.push_back(dir.write("in/s" + std::to_string(i) + ".SS", kinds_sheet().bytes));
  const std::string report = (dir.path() / "r.jsonl").string();
  const auto args = [&](int task) {
    std::vector<std::string> a{"--to",     "csv",
                               "--report", report,
                               "-d",       (dir.path() / ("out" + std::to_string(task))).string()};
    a.insert(a.end(), sheets.begin(), sheets.end());
    return a;
  };
  // While another run holds the file (between the size it took and its
  // line), none writes: a line it cut short could be taken back alone.
  const int held = open(report.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t waiting = start_fcsview(args(0));
  using namespace std::chrono_literals;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_file(report), "");
  ASSERT_EQ(flock(held, LOCK_UN), 0);
  close(held);
  int status = 0;
  ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Four runs at once into one report: every line whole.
  std::vector<pid_t> runs;
  for (int task = 1; task <= 4; ++task) runs.push_back(start_fcsview(args(task)));
  for (const pid_t pid : runs) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(records(read_file(report)).size(), 40u);
}

TEST(FcsviewReport, CheckJsonCarriesSizeAndDigest) {
  TempDir dir;
  const std::string sound = dir.write("sound.SS", kinds_sheet().bytes);
  const std::string damaged = dir.write("damaged.SS", cut_sheet());
  const std::string empty = dir.write("empty.SS", {});
  const std::string text = dir.write("notes.txt", bytes_of("no sheet\n"));
  const RunResult r = run_fcsview({"--check", "--json", sound, damaged, empty, text});
  const std::string lines = dir.write("check.jsonl", bytes_of(r.out));
  EXPECT_EQ(schema_errors(lines, "check"), "");
  const std::vector<Json> records_ = records(r.out);
  ASSERT_EQ(records_.size(), 4u) << r.out;
  for (const Json& j : records_) {
    EXPECT_EQ(j["sha256"], sha256sum(j["file"])) << j;
    EXPECT_EQ(j["size"], fs::file_size(j["file"].get<std::string>())) << j;
  }
  // Of a sheet found inside a file: of its bytes there.
  std::vector<uint8_t> image(4096, 0x5A);
  const std::vector<uint8_t> sheet = kinds_sheet().bytes;
  image.insert(image.end(), sheet.begin(), sheet.end());
  const RunResult scanned =
      run_fcsview({"--scan", "--check", "--json", dir.write("image.img", image)});
  const Json found = records(scanned.out).at(0);
  EXPECT_EQ(found["size"], sheet.size()) << found;
  EXPECT_EQ(found["sha256"], sha256sum(sound));
}

TEST(FcsviewReport, ProgressInALogIsALineNowAndThen) {
  TempDir dir;
  std::vector<std::string> args{"--to", "csv", "-d", (dir.path() / "out").string()};
  for (const char* name : {"a.SS", "b.SS", "c.SS"})
    args.push_back(dir.write(name, kinds_sheet().bytes));

  // A line a minute by default: none in a short batch.
  const RunResult quiet = run_fcsview(args);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("of 3 files"), std::string::npos) << quiet.err;

  args.insert(args.begin(), {"-j", "1", "--progress", "lines", "--progress-every", "0"});
  const RunResult lines = run_fcsview(args);
  ASSERT_EQ(lines.status, 0) << lines.err;
  EXPECT_NE(lines.err.find("fcsview: 33%: 1 of 3 files, "), std::string::npos) << lines.err;
  EXPECT_NE(lines.err.find("fcsview: 100%: 3 of 3 files, "), std::string::npos) << lines.err;
  EXPECT_NE(lines.err.find(" kB of "), std::string::npos) << "the bytes: " << lines.err;
  EXPECT_EQ(lines.err.find('\r'), std::string::npos) << "no bar in a log";
}

}  // namespace
}  // namespace fcsview::testing
