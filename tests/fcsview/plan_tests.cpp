// The plan of a run's outputs on a file system described in the test: an
// output that cannot be written where it lands (a link in the output
// directory, see output_place_tests) is refused, and so is one that would
// replace an input or be the output of two inputs (inputs of one stem keep
// their extensions instead); an input's formats are
// planned all or none. Without -d: one input, one format, and standard
// output only when it can take it.
#include "cli/plan.h"
#include "cli/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/out";

// A file system of absolute paths: links of files, the regular files that
// exist, and outputs that cannot be written (with the reason). Below the
// output directory it names outputs by their path below it, as the real
// one does, which follows no link there.
class FakeLookup final : public OutputLookup {
 public:
  std::map<fs::path, fs::path> links;      // a link -> where it leads (absolute)
  std::map<fs::path, OutputPlace> files;   // regular files (after links)
  std::map<fs::path, std::string> refuse;  // an output -> why it cannot be written
  std::map<fs::path, std::string> heads;   // a file -> its first line
  mutable std::vector<fs::path> asked;     // the outputs below the directory looked up

  OutputPlace locate_below(const std::string& below, const std::string& path) const override {
    asked.push_back(below);
    if (const auto it = refuse.find(path); it != refuse.end()) throw std::runtime_error(it->second);
    return at(path);
  }
  OutputPlace locate(const std::string& path) const override {
    fs::path p = path;
    if (links.contains(p)) p = links.at(p);
    return at(p);
  }
  std::string first_line_below(const std::string& below) const override {
    const auto it = heads.find(kRoot / below);
    return it == heads.end() ? std::string() : it->second;
  }

  // A regular file, which is the input `id` when that is not 0.
  void add_file(const fs::path& path, ino_t id) {
    OutputPlace place;
    place.kind = OutputPlace::Kind::Regular;
    place.device = 1;
    place.inode = id;
    files[path] = place;
  }

 private:
  OutputPlace at(const fs::path& p) const {
    OutputPlace place;
    if (const auto it = files.find(p); it != files.end()) place = it->second;
    place.path = p.string();
    return place;
  }
};

Plan batch(const std::vector<Input>& inputs, const std::vector<Format>& formats,
           const FakeLookup& fs, const std::set<FileId>& inputIds = {}) {
  return plan_batch(inputs, formats, kRoot.string(), nullptr, inputIds, fs);
}

std::vector<std::string> target_paths(const Plan& plan) {
  std::vector<std::string> paths;
  for (const Job& job : plan.jobs)
    for (const Target& t : job.targets) paths.push_back(job.input + " -> " + t.path);
  return paths;
}

TEST(Plan, EveryInputIntoEveryFormatAtItsStemBelowTheDirectory) {
  FakeLookup fs;
  const Plan plan =
      batch({{"/in/a.SS", "a"}, {"/in/sub/b.fcs", "sub/b"}}, {Format::Csv, Format::Json}, fs);
  EXPECT_EQ(target_paths(plan),
            (std::vector<std::string>{"/in/a.SS -> /out/a.csv", "/in/a.SS -> /out/a.json",
                                      "/in/sub/b.fcs -> /out/sub/b.csv",
                                      "/in/sub/b.fcs -> /out/sub/b.json"}));
  EXPECT_TRUE(plan.refusals.empty());
  EXPECT_EQ(plan.failed, 0u);
  EXPECT_EQ(plan.jobs[1].targets[1].format, Format::Json);
}

TEST(Plan, RefusesAnInputWhoseOutputIsNoPlaceForIt) {
  const std::string why =
      "its output /out/sub/c.csv leads through the symbolic link /out/sub: links are not "
      "followed in the output directory";
  const struct {
    const char* what;
    void (*arrange)(FakeLookup&);
    std::string refusal;
  } cases[] = {
      {"the lookup refuses it (a link, a folder, no access)",
       [](FakeLookup& fs) {
         fs.refuse["/out/sub/c.csv"] =
             "its output /out/sub/c.csv leads through the symbolic link /out/sub: links are not "
             "followed in the output directory";
       },
       "fcsview: /in/sub/c.SS: " + why},
      {"the output is an input (a hard link of it in the directory)",
       [](FakeLookup& fs) { fs.add_file("/out/sub/c.csv", 7); },
       "fcsview: /in/sub/c.SS: its output /out/sub/c.csv is an input of this run"},
  };
  for (const auto& c : cases) {
    FakeLookup fs;
    c.arrange(fs);
    const Plan plan = batch({{"/in/a.SS", "a"}, {"/in/sub/c.SS", "sub/c"}, {"/in/d.SS", "d"}},
                            {Format::Csv}, fs, {{1, 7}});
    EXPECT_EQ(plan.refusals, std::vector<std::string>{c.refusal}) << c.what;
    EXPECT_EQ(plan.failed, 1u) << c.what;
    // The others go on.
    EXPECT_EQ(target_paths(plan),
              (std::vector<std::string>{"/in/a.SS -> /out/a.csv", "/in/d.SS -> /out/d.csv"}))
        << c.what;
  }
}

TEST(Plan, TheTargetsCarryTheirPathBelowTheDirectory) {
  FakeLookup fs;
  const Plan plan = batch({{"/in/sub/b.SS", "sub/b"}}, {Format::Csv}, fs);
  ASSERT_EQ(plan.jobs.size(), 1u);
  EXPECT_EQ(plan.jobs[0].targets[0].below, "sub/b.csv");
  EXPECT_EQ(fs.asked, std::vector<fs::path>{"sub/b.csv"});
}

TEST(Plan, TheFormatsOfAnInputArePlannedAllOrNone) {
  FakeLookup fs;
  fs.refuse["/out/b.json"] = "its output /out/b.json is a symbolic link: links are not followed";
  const Plan plan = batch({{"/in/b.SS", "b"}}, {Format::Csv, Format::Json}, fs);
  EXPECT_TRUE(plan.jobs.empty());
  EXPECT_EQ(plan.failed, 1u);
}

TEST(Plan, InputsOfOneStemKeepTheirExtensionsInTheirOutputs) {
  // BUDGET.BAK sorts before BUDGET.SS: neither may take the other's place.
  FakeLookup fs;
  const Plan plan = batch({{"/in/BUDGET.BAK", "BUDGET"},
                           {"/in/BUDGET.OLD", "BUDGET"},
                           {"/in/BUDGET.SS", "BUDGET"},
                           {"/in/new.SS", "new"}},
                          {Format::Csv, Format::Xlsx}, fs);
  EXPECT_EQ(target_paths(plan),
            (std::vector<std::string>{
                "/in/BUDGET.BAK -> /out/BUDGET.BAK.csv", "/in/BUDGET.BAK -> /out/BUDGET.BAK.xlsx",
                "/in/BUDGET.OLD -> /out/BUDGET.OLD.csv", "/in/BUDGET.OLD -> /out/BUDGET.OLD.xlsx",
                "/in/BUDGET.SS -> /out/BUDGET.SS.csv", "/in/BUDGET.SS -> /out/BUDGET.SS.xlsx",
                "/in/new.SS -> /out/new.csv", "/in/new.SS -> /out/new.xlsx"}));
  EXPECT_EQ(plan.notes,
            std::vector<std::string>{
                "fcsview: /in/BUDGET.BAK, /in/BUDGET.OLD and /in/BUDGET.SS would share the output "
                "/out/BUDGET.csv: each output keeps its input's extension (BUDGET.BAK.csv, "
                "BUDGET.OLD.csv and BUDGET.SS.csv)"});
  EXPECT_TRUE(plan.refusals.empty());
  EXPECT_EQ(plan.failed, 0u);

  // Asked for, every input keeps it, and nothing needs saying.
  const Plan kept =
      plan_batch({{"/in/new.SS", "new"}, {"/in/README", "README"}}, {Format::Csv}, kRoot.string(),
                 nullptr, std::set<FileId>{}, fs, {.keepExtensions = true});
  EXPECT_EQ(target_paths(kept), (std::vector<std::string>{"/in/new.SS -> /out/new.SS.csv",
                                                          "/in/README -> /out/README.csv"}));
  EXPECT_TRUE(kept.notes.empty());
}

TEST(Plan, AnOutputStillSharedFailsTheLaterInputNeverSkipsIt) {
  // One name from two folders, or an input named twice: the extension
  // does not part them.
  FakeLookup fs;
  const Plan plan =
      batch({{"/a/BUDGET.SS", "BUDGET"}, {"/b/BUDGET.SS", "BUDGET"}, {"/b/new.SS", "new"}},
            {Format::Csv, Format::Xlsx}, fs);
  EXPECT_EQ(target_paths(plan),
            (std::vector<std::string>{"/a/BUDGET.SS -> /out/BUDGET.csv",
                                      "/a/BUDGET.SS -> /out/BUDGET.xlsx",
                                      "/b/new.SS -> /out/new.csv", "/b/new.SS -> /out/new.xlsx"}));
  EXPECT_EQ(plan.refusals,
            std::vector<std::string>{"fcsview: /b/BUDGET.SS: its output /out/BUDGET.csv is also "
                                     "the output of /a/BUDGET.SS"});
  EXPECT_EQ(plan.failed, 1u);
  EXPECT_TRUE(plan.notes.empty());
}

TEST(Plan, ABatchsNoteGivesWayToOutputsInputsAndFilesOfOthers) {
  const std::vector<Input> inputs{{"/in/a.SS", "a"}, {"/in/a.rescue.SS", "a.rescue"}};
  const struct {
    const char* what;
    void (*arrange)(FakeLookup&);
    std::vector<Format> formats;
    const char* note;     // of /in/a.SS, or:
    const char* refusal;  // why it fails
  } cases[] = {
      {"free", [](FakeLookup&) {}, {Format::Csv}, "/out/a.rescue.txt", ""},
      {"another input's output", [](FakeLookup&) {}, {Format::Table}, "/out/a.SS.rescue.txt", ""},
      {"an input",
       [](FakeLookup& fs) { fs.add_file("/out/a.rescue.txt", 7); },
       {Format::Csv},
       "/out/a.SS.rescue.txt",
       ""},
      {"a file fcsview did not write",
       [](FakeLookup& fs) { fs.add_file("/out/a.rescue.txt", 0); },
       {Format::Csv},
       "/out/a.SS.rescue.txt",
       ""},
      {"an earlier note",
       [](FakeLookup& fs) {
         fs.add_file("/out/a.rescue.txt", 0);
         fs.heads["/out/a.rescue.txt"] =
             "/old/a.SS: converted from the sheet rebuilt of its sound parts";
       },
       {Format::Csv},
       "/out/a.rescue.txt",
       ""},
      {"a link",
       [](FakeLookup& fs) { fs.refuse["/out/a.rescue.txt"] = "a link"; },
       {Format::Csv},
       "/out/a.SS.rescue.txt",
       ""},
      {"no place at all",
       [](FakeLookup& fs) {
         fs.add_file("/out/a.rescue.txt", 0);
         fs.add_file("/out/a.SS.rescue.txt", 7);
       },
       {Format::Csv},
       "",
       "fcsview: /in/a.SS: its note /out/a.SS.rescue.txt is an input of this run"},
  };
  for (const auto& c : cases) {
    FakeLookup fs;
    c.arrange(fs);
    const Plan plan = plan_batch(inputs, c.formats, kRoot.string(), nullptr,
                                 std::set<FileId>{{1, 7}}, fs, {.rescueNotes = true});
    if (*c.refusal) {
      EXPECT_EQ(plan.refusals, std::vector<std::string>{c.refusal}) << c.what;
      EXPECT_EQ(plan.failed, 1u) << c.what;
      ASSERT_EQ(plan.jobs.size(), 1u) << c.what << ": the other goes on";
      EXPECT_EQ(plan.jobs[0].input, "/in/a.rescue.SS") << c.what;
      continue;
    }
    ASSERT_EQ(plan.jobs.size(), 2u) << c.what;
    EXPECT_TRUE(plan.refusals.empty()) << c.what;
    ASSERT_TRUE(plan.jobs[0].notes) << c.what;
    EXPECT_EQ(plan.jobs[0].notes->path, c.note) << c.what;
    EXPECT_EQ(plan.jobs[0].notes->below, fs::path(c.note).filename()) << c.what;
    // The outputs keep their names.
    EXPECT_EQ(plan.jobs[1].targets[0].path,
              c.formats[0] == Format::Table ? "/out/a.rescue.txt" : "/out/a.rescue.csv")
        << c.what;
    EXPECT_EQ(plan.jobs[1].notes->path, "/out/a.rescue.rescue.txt") << c.what;
  }
  // Outside a batch there is none.
  FakeLookup fs;
  EXPECT_FALSE(batch(inputs, {Format::Csv}, fs).jobs[0].notes);
}

TEST(Plan, OneOutputWithoutADirectory) {
  Inputs one, two;
  one.files = {{"/in/a.SS", "a"}};
  two.files = {{"/in/a.SS", "a"}, {"/in/b.SS", "b"}};
  Inputs walked = one;
  walked.sawDirectory = true;
  FakeLookup fs;
  fs.add_file("/in/a.SS", 7);
  const std::set<FileId> inputIds{{1, 7}};
  const StandardOutput open{}, closed{true, false}, terminal{false, true};

  const struct {
    const Inputs& inputs;
    std::vector<Format> formats;
    std::string output;
    StandardOutput standardOutput;
    std::string usageError;  // or:
    std::string refusal;     // or a job to `output`
  } cases[] = {
      {two,
       {Format::Csv},
       "x.csv",
       open,
       "several inputs are converted into a directory: name it with -d DIR",
       ""},
      {walked,
       {Format::Csv},
       "x.csv",
       open,
       "several inputs are converted into a directory: name it with -d DIR",
       ""},
      {one,
       {Format::Csv, Format::Json},
       "",
       open,
       "several formats are written into a directory: name it with -d DIR",
       ""},
      {one,
       {Format::Xlsx},
       "",
       terminal,
       "xlsx is not for a terminal: name a file with -o FILE",
       ""},
      {one,
       {Format::Xlsx},
       "-",
       terminal,
       "xlsx is not for a terminal: name a file with -o FILE",
       ""},
      {one, {Format::Xlsx}, "", open, "", ""},
      {one, {Format::Table}, "", terminal, "", ""},
      {one, {Format::Xlsx}, "/o/x.xlsx", terminal, "", ""},
      {one,
       {Format::Csv},
       "",
       closed,
       "",
       "fcsview: /in/a.SS: cannot write standard output: Bad file descriptor"},
      {one,
       {Format::Csv},
       "/in/a.SS",
       open,
       "",
       "fcsview: /in/a.SS: its output /in/a.SS is an input of this run"},
      {one,
       {Format::Csv},
       "/in/link.csv",
       open,
       "",
       "fcsview: /in/a.SS: its output /in/link.csv is an input of this run"},
  };
  fs.links["/in/link.csv"] = "/in/a.SS";
  for (const auto& c : cases) {
    const std::string what = c.output + " " + std::string(name_of(c.formats[0]));
    try {
      const Plan plan = plan_single(c.inputs, c.formats, c.output, c.standardOutput, inputIds, fs);
      EXPECT_EQ(c.usageError, "") << what;
      if (c.refusal.empty()) {
        ASSERT_EQ(plan.jobs.size(), 1u) << what;
        EXPECT_EQ(plan.jobs[0].targets[0].path, c.output.empty() ? "-" : c.output) << what;
        EXPECT_TRUE(plan.refusals.empty()) << what;
      } else {
        EXPECT_TRUE(plan.jobs.empty()) << what;
        EXPECT_EQ(plan.refusals, std::vector<std::string>{c.refusal}) << what;
      }
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.usageError) << what;
    }
  }
  EXPECT_TRUE(fs.asked.empty()) << "-o looks up nothing below a directory";

  // The names of standard output, and links to its file, are standard
  // output: written to as it stands (appended to after >>), never replaced
  // by a new file.
  fs.links["/in/to-stdout"] = "-";
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/in/to-stdout"}) {
    const Plan plan = plan_single(one, {Format::Csv}, name, open, inputIds, fs);
    ASSERT_EQ(plan.jobs.size(), 1u) << name;
    EXPECT_EQ(plan.jobs[0].targets[0].path, "-") << name;
    EXPECT_THROW(plan_single(one, {Format::Xlsx}, name, terminal, inputIds, fs), UsageError)
        << name;
  }
}

}  // namespace
}  // namespace fcsview
