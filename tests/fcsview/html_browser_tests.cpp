// The HTML page in a real browser: headless Chromium lays it out, and a
// script added to a copy of the page reports what it rendered.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>

namespace fcsview::testing {
namespace {

namespace fs = std::filesystem;

// Converts a sheet to HTML, adds the probe script to the page and has Chromium print the finished
// DOM, from which the test reads the script's JSON back. The checks thus rest on computed layout,
// such as widths, alignment and overflow, which the markup alone can't show. Each stage is
// asserted before the next uses its result, so a failure names the stage that broke.
constexpr const char* kChromium = "/usr/bin/chromium";

// Runs after the table has been parsed; writes its findings as JSON into
// <pre id="report">, which --dump-dom then prints.
constexpr std::string_view kProbe = R"(<script>
const text = (cells) => Array.from(cells, (c) => c.textContent);
const head = document.querySelectorAll('thead th');
const number = document.querySelector('tbody td.num');
const report = {
  head: text(head),
  rowHeads: text(document.querySelectorAll('tbody th')),
  headShown: Array.from(head).every((c) => c.getBoundingClientRect().height > 0),
  headWidths: Array.from(head, (c) => c.getBoundingClientRect().width),
  numberAlign: getComputedStyle(number).textAlign,
  numberText: number.textContent,
  // Every number, date and time is shown whole: none overflows its cell.
  numbersFit: Array.from(document.querySelectorAll('td.num'), (c) => c.scrollWidth <= c.clientWidth),
};
const pre = document.createElement('pre');
pre.id = 'report';
pre.textContent = JSON.stringify(report);
document.body.appendChild(pre);
</script>
)";

TEST(FcsviewHtml, RendersTheTableWithTheLabelsAsHeader) {
  if (!fs::exists(kChromium))
    GTEST_SKIP() << "Chromium is not installed (" << kChromium << "): HTML not rendered";
  TempDir dir;
  const std::string sheet = dir.write("kinds.fcs", kinds_sheet().bytes);
  const RunResult html = run_fcsview({"--to", "html", sheet});
  ASSERT_EQ(html.status, 0) << html.err;

  std::string page = html.out;
  // The probe goes before the last closing tag, after the table, because it runs as soon as the
  // parser reaches it and would find no cells any earlier.
  const size_t end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, kProbe);
  const std::string pagePath = dir.write("page.html", {page.begin(), page.end()});

  // The profile lies in the test's own folder, so the run neither reads nor changes the user's
  // browser profile.
  std::vector<std::string> args{kChromium,
                                "--headless",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + (dir.path() / "profile").string()};
  // Chromium won't start as root with its sandbox on.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("--dump-dom");
  args.push_back("file://" + pagePath);
  const RunResult dom = run_program(args);
  ASSERT_EQ(dom.status, 0) << dom.err;

  // The dump holds the script's source too, but that never spells out this tag, so the first match
  // is the element it made. If the script throws, as it does when there is no td.num cell, the
  // element is missing.
  const size_t open = dom.out.find("<pre id=\"report\">");
  ASSERT_NE(open, std::string::npos) << dom.out;
  // The tag has 17 characters, so the JSON starts at open + 17.
  const size_t from = dom.out.find('>', open) + 1;
  const nlohmann::json report =
      nlohmann::json::parse(dom.out.substr(from, dom.out.find("</pre>", from) - from));

  // Index 0 is a blank heading, which makes Amount 1 and When 2 in the width check below.
  EXPECT_EQ(report["head"], (nlohmann::json{"", "Amount", "When", "Time", "Note", "Odd", ""}));
  EXPECT_EQ(report["rowHeads"], (nlohmann::json{"First", "Second row", "Third"}));
  EXPECT_TRUE(report["headShown"].get<bool>());
  EXPECT_EQ(report["numberAlign"], "right");
  EXPECT_EQ(report["numberText"], "1234.5");
  // An empty list would let the loop pass without checking a cell.
  ASSERT_FALSE(report["numbersFit"].empty());
  for (const auto& fits : report["numbersFit"])
    EXPECT_TRUE(fits.get<bool>()) << report["numbersFit"];
  // Column 2 is 10 characters wide, column 1 six.
  EXPECT_GT(report["headWidths"][2].get<double>(), report["headWidths"][1].get<double>() * 1.4);
}

}  // namespace
}  // namespace fcsview::testing
