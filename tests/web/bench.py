#!/usr/bin/python3
"""Times of the browser viewer on the 200 x 2600 sheet (520,000 cells).

Prints, as medians of several runs: the time from the drop of the file to
its first screen painted; the WebAssembly read of the sheet and its CSV
writing inside the page; native `fcsview --to csv` of the same file; the
longest the page's own thread is held (no timer of the page runs) from the
drop of a file to its first screen, for this sheet and for a file costly to
check (a section head, then zeros to 32 MB); and the size of the site. A
measurement, not a test.

Usage: tests/web/bench.py [RUNS]   (after scripts/setup.sh and scripts/build-web.sh)
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from browser import Browser, StaticServer  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("BUILD_DIR", ROOT / "build"))
SITE = pathlib.Path(os.environ.get("WEB_SITE", ROOT / "build-web" / "site"))

DROP = """(async () => {
  window.sheetFile = window.sheetFile ||
      new File([await (await fetch('%s')).arrayBuffer()], '%s');
  const data = new DataTransfer();
  data.items.add(window.sheetFile);
  document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
})()"""

# A timer that runs as often as the page's thread lets it: the gaps between
# its ticks are the times the thread was held.
TICKS = """(() => {
  window.ticks = [];
  const tick = () => { window.ticks.push(performance.now()); setTimeout(tick, 0); };
  tick();
})()"""
LONGEST_GAP = """(() => {
  const t = window.ticks.filter((x) => x >= fcsTimings.dropped - 50 && x <= fcsTimings.shown + 50);
  let longest = 0;
  for (let i = 1; i < t.length; ++i) longest = Math.max(longest, t[i] - t[i - 1]);
  return longest;
})()"""


def longest_stall(browser, server, name, runs):
    """The median over `runs` of the longest gap between the ticks of the
    page's timer from the drop of `name` to its first screen, and of that
    time itself."""
    stalls, opened = [], []
    for _ in range(runs):
        browser.navigate(f"{server.origin}/index.html")
        browser.wait_for("document.body.dataset.state === 'ready'")
        browser.evaluate(TICKS)
        browser.evaluate(DROP % (name, name))
        browser.wait_for("window.fcsTimings.shown")
        browser.evaluate("new Promise((done) => setTimeout(() => done(true), 100))")
        stalls.append(browser.evaluate(LONGEST_GAP))
        opened.append(browser.evaluate("fcsTimings.shown - fcsTimings.dropped"))
    return statistics.median(stalls), statistics.median(opened)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    fcsview = BUILD / "tools" / "fcsview" / "fcsview"
    with tempfile.TemporaryDirectory() as tmp:
        site = pathlib.Path(tmp)
        for f in SITE.iterdir():
            shutil.copy(f, site)
        subprocess.run([str(BUILD / "tests" / "web" / "web_sheets"), str(site), "32"], check=True)
        sheet = site / "big.fcs"
        sheet_mb = sheet.stat().st_size / 1e6

        native = []
        for _ in range(runs):
            started = time.perf_counter()
            subprocess.run([str(fcsview), "--to", "csv", str(sheet)], stdout=subprocess.DEVNULL, check=True)
            native.append((time.perf_counter() - started) * 1000)

        server = StaticServer(site)
        browser = Browser(timeout=60)
        first_screen, read, convert = [], [], []
        try:
            for _ in range(runs):
                browser.navigate(f"{server.origin}/index.html")
                browser.wait_for("document.body.dataset.state === 'ready'")
                browser.evaluate(DROP % ("big.fcs", "big.fcs"))
                browser.wait_for("window.fcsTimings.shown")
                t = browser.evaluate("window.fcsTimings")
                first_screen.append(t["shown"] - t["dropped"])
                read.append(t["read"])
                browser.download("document.querySelector('button[data-format=csv]').click()")
                convert.append(browser.evaluate("window.fcsTimings.convert"))
            stalls = {name: longest_stall(browser, server, name, runs) for name in ("big.fcs", "costly.fcs")}
        finally:
            browser.close()
            server.close()

    median = statistics.median
    size = sum(f.stat().st_size for f in SITE.iterdir())
    print(f"sheet: 200 x 2600 cells, {sheet_mb:.1f} MB; medians of {runs} runs")
    print(f"first screen after the drop:       {median(first_screen):7.0f} ms")
    print(f"WebAssembly read (page's model):   {median(read):7.0f} ms")
    print(f"WebAssembly CSV (download):        {median(convert):7.0f} ms")
    print(f"native fcsview --to csv (process): {median(native):7.0f} ms")
    print(f"ratio WebAssembly CSV / native:    {median(convert) / median(native):7.2f}")
    print(f"ratio WebAssembly read / native:   {median(read) / median(native):7.2f}")
    for name, (stall, opened) in stalls.items():
        print(f"longest stall of the page, {name:10s} {stall:7.0f} ms (of {opened:.0f} ms from the drop to the sheet)")
    print(f"site: {size / 1024:.0f} KiB in {len(list(SITE.iterdir()))} files")


if __name__ == "__main__":
    main()
