#!/usr/bin/python3
"""Times of the browser viewer on the 200 x 2600 sheet (520,000 cells).

Prints, as medians of several runs: the time from the drop of the file to
its first screen painted; the WebAssembly read of the sheet and its CSV
writing inside the page; native `fcsview --to csv` of the same file; and
the size of the site. A measurement, not a test.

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
      new File([await (await fetch('big.fcs')).arrayBuffer()], 'big.fcs');
  const data = new DataTransfer();
  data.items.add(window.sheetFile);
  document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
})()"""


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    fcsview = BUILD / "tools" / "fcsview" / "fcsview"
    with tempfile.TemporaryDirectory() as tmp:
        site = pathlib.Path(tmp)
        for f in SITE.iterdir():
            shutil.copy(f, site)
        subprocess.run([str(BUILD / "tests" / "web" / "web_sheets"), str(site)], check=True)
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
                browser.evaluate(DROP)
                browser.wait_for("window.fcsTimings.shown")
                t = browser.evaluate("window.fcsTimings")
                first_screen.append(t["shown"] - t["dropped"])
                read.append(t["read"])
                browser.download("document.querySelector('button[data-format=csv]').click()")
                convert.append(browser.evaluate("window.fcsTimings.convert"))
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
    print(f"site: {size / 1024:.0f} KiB in {len(list(SITE.iterdir()))} files")


if __name__ == "__main__":
    main()
