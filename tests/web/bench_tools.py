#!/usr/bin/python3
"""Costs of the viewer's tools on the 200 x 2600 sheet (520,000 cells), in
headless Chromium. A measurement, not a test: prints figures.

- find: a value of the last row, the first find (which builds the sheet's
  text index) and the next ones, and a find of a value in every cell;
- copy: Ctrl+A, Ctrl+C of the whole sheet (fcsview's TSV of it);
- frames: the script, style and layout time a frame while the sheet
  scrolls down (three rows a frame) and sideways (a column a frame), from
  Chromium's own counters;
- memory: the tab (the renderer's proportional set size, the JavaScript
  heap, the module's memory) before any file, with the big sheet, a
  300 MB file that is no sheet and the sample open, and after closing
  them all.

Usage: tests/web/bench_tools.py [RUNS]   (after scripts/setup.sh and scripts/build-web.sh;
BUILD_DIR and WEB_SITE as for tests/web/run.sh)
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

FIND = """(() => {
  const f = document.getElementById('find');
  f.value = %s;
  f.dispatchEvent(new Event('input'));
  return [window.fcsTimings.find, document.getElementById('find-count').textContent];
})()"""

COPY = """(() => {
  const data = new DataTransfer();
  document.activeElement.dispatchEvent(new ClipboardEvent('copy', {clipboardData: data, bubbles: true, cancelable: true}));
  return [window.fcsTimings.copy, data.getData('text/plain').length];
})()"""

SCROLL_FRAMES = """(async () => {
  const s = document.getElementById('scroller');
  for (let i = 0; i < %d; ++i) {
    s.scroll%s += %s;
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
  }
  return true;
})()"""


def descendants(pid):
    """The processes below `pid`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def renderer_pss_mb(browser):
    """The proportional set size of the browser's renderer processes."""
    total = 0
    for pid in descendants(browser.process.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def memory(browser):
    browser.page("HeapProfiler.collectGarbage")
    time.sleep(0.5)
    browser.page("HeapProfiler.collectGarbage")
    heap = browser.page("Runtime.getHeapUsage")
    wasm = browser.evaluate("fcsEngine.heap()")
    return {"renderer PSS": renderer_pss_mb(browser), "JS heap used": heap["usedSize"] / 2**20,
            "module memory": wasm / 2**20}


def frame_cost(browser, axis, step, frames=120):
    metrics = lambda: {m["name"]: m["value"] for m in browser.page("Performance.getMetrics")["metrics"]}  # noqa: E731
    before = metrics()
    started = time.perf_counter()
    browser.evaluate(SCROLL_FRAMES % (frames, axis, step))
    wall = time.perf_counter() - started
    after = metrics()
    cost = {k: (after[k] - before[k]) * 1000 / frames
            for k in ("ScriptDuration", "LayoutDuration", "RecalcStyleDuration")}
    cost["frame"] = wall * 1000 / frames
    return cost


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as tmp:
        site = pathlib.Path(tmp)
        for f in SITE.iterdir():
            shutil.copy(f, site)
        shutil.copy(ROOT / "examples" / "budget.SS", site)
        subprocess.run([str(BUILD / "tests" / "web" / "web_sheets"), str(site)], check=True)
        # 300 MB that are no sheet, as a file on disk (sparse: zeros).
        junk = site / "junk.bin"
        with open(junk, "wb") as f:
            f.truncate(300 * 10**6)
        server = StaticServer(site)
        browser = Browser(timeout=120)
        try:
            browser.page("Performance.enable")
            # ---- find and copy
            cold, warm, every, copies = [], [], [], []
            for _ in range(runs):
                browser.navigate(f"{server.origin}/index.html#url=big.fcs")
                browser.wait_for("document.body.dataset.state === 'shown'")
                t, count = browser.evaluate(FIND % '"t2600é180"')
                assert count == "1 of 1", count
                cold.append(t)
                for q in ('"t2600é160"', '"Row 2600"', '"t2600é140"'):
                    warm.append(browser.evaluate(FIND % q)[0])
                every.append(browser.evaluate(FIND % '"0"')[0])
                browser.evaluate(FIND % '""')
                browser.evaluate("document.getElementById('scroller').querySelector('.cursor').focus()")
                browser.press("a", ctrl=True)
                t, length = browser.evaluate(COPY)
                copies.append(t)
            median = statistics.median
            print(f"sheet: 200 x 2600 cells; medians of {runs} runs")
            print(f"find in the last row, first find (with its index): {median(cold):7.1f} ms")
            print(f"find in the last row, later finds:                 {median(warm):7.1f} ms")
            print(f"find of '0' (matches in most cells):               {median(every):7.1f} ms")
            print(f"copy of the whole sheet ({length / 1e6:.1f} M characters):      {median(copies):7.1f} ms")

            # ---- frames
            browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=900, deviceScaleFactor=1,
                         mobile=False)
            browser.navigate(f"{server.origin}/index.html#url=big.fcs")
            browser.wait_for("document.body.dataset.state === 'shown'")
            frame_cost(browser, "Top", 66, 20)  # warm up
            for axis, step, what in (("Top", 66, "down, 3 rows a frame"), ("Top", 22, "down, 1 row a frame"),
                                     ("Left", 80, "sideways, 80 px a frame")):
                costs = [frame_cost(browser, axis, step) for _ in range(runs)]
                script = median(c["ScriptDuration"] for c in costs)
                layout = median(c["LayoutDuration"] + c["RecalcStyleDuration"] for c in costs)
                print(f"a frame scrolling {what:24s} script {script:5.2f} ms, style and layout {layout:5.2f} ms"
                      f" (together {script + layout:5.2f} ms), {median(c['frame'] for c in costs):5.1f} ms apart")
            browser.page("Emulation.clearDeviceMetricsOverride")

            # ---- memory
            browser.navigate(f"{server.origin}/index.html")
            browser.wait_for("document.body.dataset.state === 'ready'")
            empty = memory(browser)
            browser.set_files("#picker", [site / "big.fcs", junk, site / "budget.SS"])
            browser.wait_for("document.querySelectorAll('#file-list li.failed').length === 1"
                             " && document.querySelectorAll('#file-list button.file').length === 3", 120)
            time.sleep(1)
            full = memory(browser)
            browser.evaluate("document.getElementById('close-all').click()")
            browser.wait_for("document.body.dataset.state === 'ready'")
            closed = memory(browser)
            for name, m in (("before any file", empty), ("with the files open", full), ("after closing all", closed)):
                print(f"memory {name:20s} " + ", ".join(f"{k} {v:6.1f} MB" for k, v in m.items()))
            print(f"after closing, against before: renderer PSS {closed['renderer PSS'] - empty['renderer PSS']:+.1f} MB,"
                  f" JS heap {closed['JS heap used'] - empty['JS heap used']:+.1f} MB")
        finally:
            browser.close()
            server.close()


if __name__ == "__main__":
    main()
