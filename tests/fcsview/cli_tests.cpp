// The command line as documentation: every option of --help in the man
// page, the lists of formats and character sets, and --version.
#include "support.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace fcsview::testing {
namespace {

// Options are collected from the program's own --help, so a newly added one is held against the
// man page without any change here. The check runs one way: an option that only the man page
// mentions goes unnoticed.
TEST(FcsviewCli, EveryOptionOfTheHelpIsInTheManPage) {
  const RunResult help = run_fcsview({"--help"});
  ASSERT_EQ(help.status, 0);
  std::string man = read_file(MAN_PAGE);
  // The page writes "--name" as "\-\-name".
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");

  // A set, so an option that the help mentions several times is looked up once.
  std::set<std::string> options;
  // Group 2 is the option without the separator before it. Requiring that separator keeps hyphens
  // inside words from matching, and the closing \b rejects "-ab" as a one-letter option.
  const std::regex option(R"((^|[\s,])(--[a-z][a-z0-9-]*|-[A-Za-z0-9])\b)");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it)
    options.insert((*it)[2]);
  // These fixed names prove that the pattern found the options; with an empty set the loop after
  // this one would pass without checking anything.
  for (const char* expected :
       {"--delimiter", "--quote", "--bom", "--encoding", "--date-format", "--time-format",
        "--dates", "--no-header", "--no-index", "--sparse", "--ndjson", "--files-from", "--null",
        "-0", "--json", "--list-formats", "--list-charsets", "--version"})
    EXPECT_TRUE(options.count(expected)) << expected << " is not in --help";
  for (const std::string& o : options)
    EXPECT_NE(man.find(o), std::string::npos) << o << " is not in the man page";
  EXPECT_NE(help.out.find("keeps row 0"), std::string::npos)
      << "--help says that ranges keep the labels";
}

TEST(FcsviewCli, ListsAndVersion) {
  const RunResult formats = run_fcsview({"--list-formats"});
  EXPECT_EQ(formats.status, 0);
  // Each fragment includes the padding and the space after the extension, so the column layout is
  // checked along with the names.
  for (const char* line :
       {"table  .txt ", "csv    .csv ", "json   .json ", "xlsx   .xlsx ", "trace  .trace "})
    EXPECT_NE(formats.out.find(line), std::string::npos) << line << "\n" << formats.out;

  const RunResult charsets = run_fcsview({"--list-charsets"});
  EXPECT_EQ(charsets.status, 0);
  for (const char* name : {"  CP437\n", "  CP850\n", "  UTF-8\n", "  UTF-16LE\n", "//TRANSLIT"})
    EXPECT_NE(charsets.out.find(name), std::string::npos) << name << "\n" << charsets.out;

  // The filter's build stamp (information items 8 and 9) and the file type
  // of its identity record.
  const RunResult version = run_fcsview({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("\nMIT License; copyright the fcsfilter authors\n"), std::string::npos)
      << version.out;
  // The delimiter "re" is needed because the pattern itself contains )" after "Spreadsheet". The
  // stamp has the form of __DATE__ and __TIME__, where a day below 10 is padded with a space,
  // hence [ 0-9].
  EXPECT_TRUE(std::regex_search(
      version.out, std::regex(R"re(reads "First Choice \(Spreadsheet\)", file type 1414; )re"
                              R"re(build stamp [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d\))re")))
      << version.out;
}

// The README shows a command and what it writes: they must agree.
TEST(FcsviewCli, TheReadmeShowsWhatTheDialectExampleWrites) {
  const std::string readme = read_file(README_FILE);
  const std::string command =
      "fcsview --to csv --delimiter ';' --bom --date-format '%d.%m.%Y' examples/budget.SS\n";
  const size_t at = readme.find(command);
  ASSERT_NE(at, std::string::npos) << "the README lost the example";
  // The inner search finds the fence that closes the command's block. Skipping its three
  // characters keeps it from being taken for the bare fence that opens the output block.
  const size_t open = readme.find("```\n", readme.find("```", at) + 3);
  ASSERT_NE(open, std::string::npos);
  const size_t close = readme.find("```", open + 4);
  const std::string shown = readme.substr(open + 4, close - open - 4);

  const RunResult r = run_fcsview({"--to", "csv", "--delimiter", ";", "--bom", "--date-format",
                                   "%d.%m.%Y", std::string(EXAMPLES_DIR) + "/budget.SS"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The mark is invisible in the README, so it is checked here and left out of the comparison.
  // This has to be an ASSERT, since substr(3) throws on output shorter than three bytes.
  ASSERT_TRUE(r.out.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(r.out.substr(3), shown);
}

}  // namespace
}  // namespace fcsview::testing
