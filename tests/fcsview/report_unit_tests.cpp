// A report's line as text: the same bytes as nlohmann::json writes of the
// same record, and a name that is not UTF-8 kept whole in hex exactly
// when that writer cannot take it as it is.
#include "cli/report.h"
#include "cli/resume.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fcsview {
namespace {

using Json = nlohmann::ordered_json;

// Byte strings around every rule of UTF-8: lead bytes, overlong forms,
// surrogates, the last code point, sequences cut short.
std::vector<std::string> names() {
  std::vector<std::string> all{"BUDGET.SS", "", "Caf\xc3\xa9.SS", "\xe2\x82\xac",
                               "\xf0\x9f\x98\x80"};
  const std::vector<unsigned char> edges{0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                         0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee,
                                         0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  for (unsigned char a : edges) {
    all.push_back(std::string(1, static_cast<char>(a)));
    for (unsigned char b : edges) {
      all.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (unsigned char c : {0x80, 0xbf, 0x41})
        for (unsigned char d : {0x80, 0xbf, 0x41})
          all.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                         static_cast<char>(d)});
    }
  }
  return all;
}

TEST(ReportLine, IsWhatNlohmannJsonWritesAndKeepsABadNameInHex) {
  RunInfo run{"1.0", "/lib/libfcsfilter.so.1", "build 7", {"--to", "csv", "d\xff"}};
  for (const std::string& name : names()) {
    InputRecord r;
    r.source = name;
    r.slice = SheetSlice{4096, 2048, false};
    r.bytes = Fingerprint{2048, std::string(64, 'a')};
    r.verdict = "rescued";
    r.faults = {"the file ends at byte 700", "another"};
    r.leftOut = {"18 cells"};
    r.cellsWritten = 24;
    r.outputs = {{"out/" + name + ".csv", "csv", Fingerprint{10, std::string(64, 'b')}},
                 {"-", "table", std::nullopt}};
    const std::string line = record_line(r, run);

    Json j;
    const auto put_name = [](Json& o, const char* key, const std::string& n) {
      o[key] = n;
      try {
        (void)o[key].dump();
      } catch (const nlohmann::json::type_error&) {
        std::string hex;
        for (const unsigned char c : n)
          hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        o[std::string(key) + "Hex"] = hex;
      }
    };
    put_name(j, "source", name);
    j["slice"] = {{"offset", 4096}, {"length", 2048}, {"headerless", false}};
    j["size"] = 2048;
    j["sha256"] = std::string(64, 'a');
    j["verdict"] = "rescued";
    j["faults"] = {{"count", 2}, {"first", "the file ends at byte 700"}};
    j["leftOut"] = {"18 cells"};
    j["cells"] = {{"written", 24}, {"affected", nullptr}};
    Json out1, out2;
    put_name(out1, "path", "out/" + name + ".csv");
    out1["format"] = "csv";
    out1["size"] = 10;
    out1["sha256"] = std::string(64, 'b');
    out2["path"] = "-";
    out2["format"] = "table";
    out2["size"] = nullptr;
    out2["sha256"] = nullptr;
    j["outputs"] = {out1, out2};
    const size_t ended = line.find(",\"ended\":\"");
    ASSERT_NE(ended, std::string::npos) << line;
    j["ended"] = line.substr(ended + 10, 20);
    j["fcsview"] = "1.0";
    j["filter"] = {{"path", "/lib/libfcsfilter.so.1"}, {"build", "build 7"}};
    j["options"] = run.options;
    EXPECT_EQ(line, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << testing::PrintToString(name);

    // Read back by --resume: the name whole, from its hex. (An output to
    // standard output, which has no size, cannot be found again.)
    EXPECT_EQ(Resume::parse(line + "\n").find(name, 4096), nullptr);
    r.outputs.pop_back();
    const Resume resume = Resume::parse(record_line(r, run) + "\n");
    const DoneInput* done = resume.find(name, 4096);
    ASSERT_NE(done, nullptr) << testing::PrintToString(name);
    EXPECT_EQ(done->outputs.at(0).path, "out/" + name + ".csv");
  }
}

}  // namespace
}  // namespace fcsview
