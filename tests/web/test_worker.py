"""The read in a worker: the page keeps running while a sheet is read, with a
progress line and Cancel, and reads in the page itself where no worker can
be made. Checked, as the other tests, by what a user sees and does.
"""

import contextlib
import json

import pytest

from test_page import (FINAL_STATES, browser, check_rendered, fcsview_cells, fcsview_left_out,  # noqa: F401
                       fcsview_output, server, site)

STATE = "document.body.dataset.state"
PROGRESS = "document.getElementById('progress')"

# A timer on the page and what the progress line says: each tick's time,
# and each text the line shows, in order.
WATCH = """(() => {
  window.ticks = [];
  const tick = () => { window.ticks.push(performance.now()); setTimeout(tick, 0); };
  tick();
  window.lines = [];
  const text = document.getElementById('progress-text');
  new MutationObserver(() => window.lines.push(text.textContent))
    .observe(text, {childList: true, characterData: true, subtree: true});
  return true;
})()"""

# Before the page's own scripts: the answers to reads are held back while
# window.holdReads is set, so that a read stays under way for as long as a
# test needs (its progress still comes through); releaseReads() hands them
# on, as if they came late.
HOLD_READS = """(() => {
  const Real = window.Worker;
  const held = [];
  window.holdReads = false;
  window.releaseReads = () => {
    window.holdReads = false;
    for (const [handler, e] of held.splice(0)) handler(e);
  };
  window.Worker = class extends Real {
    set onmessage(handler) {
      super.onmessage = (e) => {
        const r = e.data && e.data.result;
        if (window.holdReads && r && r.bytes && !('output' in r)) held.push([handler, e]);
        else handler(e);
      };
    }
  };
})()"""


@contextlib.contextmanager
def before_the_page(browser, source):
    """Runs `source` in every page loaded meanwhile, before its scripts."""
    added = browser.page("Page.addScriptToEvaluateOnNewDocument", source=source)["identifier"]
    try:
        yield
    finally:
        browser.page("Page.removeScriptToEvaluateOnNewDocument", identifier=added)


def test_the_page_keeps_running_while_a_big_sheet_is_read(browser, server, site):
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for(f"{STATE} === 'ready'")
    assert browser.evaluate("fcsEngine.workers().length") == 1 and not browser.evaluate("fcsEngine.inPage()")
    browser.evaluate(WATCH)
    browser.set_files("#picker", [site / "big.fcs"])
    assert browser.wait_for(f"{FINAL_STATES} && {STATE}") == "shown"
    # The page's timer ticked all through the read (on the page's thread,
    # a read holds every tick back until it ends).
    ticked = browser.evaluate("""window.ticks.filter((t) => t > fcsTimings.readStarted && t < fcsTimings.readEnded)
      .length""")
    assert ticked >= 5, ticked
    # The line said how far the read was, rising, and is gone.
    lines = browser.evaluate("window.lines")
    assert lines[0] == "Reading big.fcs…" and "Reading big.fcs… checking the file" in lines
    percents = [int(line.removeprefix("Reading big.fcs… ").removesuffix("%")) for line in lines
                if line.endswith("%")]
    assert len(percents) >= 10 and percents == sorted(percents) and percents[-1] >= 90, percents
    assert browser.evaluate(f"{PROGRESS}.hidden")
    assert not browser.evaluate("document.getElementById('status').classList.contains('sr')")
    check_rendered(browser, fcsview_cells(site, "big.fcs"))


# What the page shows, to compare before a file and after its read was
# cancelled.
PAGE = """(() => ({
  state: document.body.dataset.state, hash: location.hash, title: document.title,
  status: document.getElementById('status').textContent,
  list: Array.from(document.querySelectorAll('#file-list button.file'), (b) => b.textContent),
  current: document.querySelector('#file-list [aria-current]')?.textContent ?? null,
  welcome: !document.getElementById('welcome').hidden, sheet: !document.getElementById('scroller').hidden,
  cursor: document.getElementById('cell-address').textContent,
  place: [document.getElementById('scroller').scrollLeft, document.getElementById('scroller').scrollTop],
  progress: !document.getElementById('progress').hidden, held: fcsEngine.held(),
}))()"""


@pytest.mark.parametrize("before", [None, "budget.SS"])
def test_cancel_leaves_the_page_as_before_the_file(browser, server, site, before):
    with before_the_page(browser, HOLD_READS):
        if before:
            # A file opened by the address, at a cell.
            browser.navigate(f"{server.origin}/index.html#url={before}&cell=R3C2")
            browser.wait_for(f"{FINAL_STATES} && document.getElementById('cell-address').textContent === 'R3C2'")
        else:
            browser.navigate(f"{server.origin}/index.html")
            browser.wait_for(f"{STATE} === 'ready'")
        browser.evaluate("window.holdReads = true")
        was = browser.evaluate(PAGE)
        # big.fcs, by the address, and the line shows its read.
        browser.evaluate("location.hash = '#url=big.fcs'")
        browser.wait_for(f"!{PROGRESS}.hidden && document.getElementById('progress-text').textContent"
                         ".startsWith('Reading big.fcs… ')")
        assert browser.evaluate(STATE) == "reading"
        assert browser.evaluate("document.getElementById('cancel').getAttribute('aria-label')") == \
            "Cancel reading big.fcs"
        browser.evaluate("document.getElementById('cancel').click()")
        browser.wait_for(f"{STATE} === {json.dumps(was['state'])}")
        assert browser.evaluate(PAGE) == was
        browser.evaluate("window.releaseReads()")

        browser.set_files("#picker", [site / "wide.fcs"])
        browser.wait_for("document.querySelector('#file-list [aria-current]')?.textContent === 'wide.fcs' && "
                         f"{STATE} === 'shown'")
        check_rendered(browser, fcsview_cells(site, "wide.fcs"))
        assert browser.evaluate(f"{PROGRESS}.hidden")
        if before:
            # The file shown before keeps its bytes: its downloads are whole.
            browser.evaluate("document.querySelector('#file-list button.file').click()")
            browser.wait_for(f"{STATE} === 'shown' && document.title.startsWith({json.dumps(before)})")
            _, data = browser.download("document.querySelector('button[data-format=csv]').click()")
            assert data == fcsview_output(site, before, "--to", "csv")


def test_cancel_ends_the_worker_and_lets_go_of_every_file_opened_with_it(browser, server, site):
    with before_the_page(browser, HOLD_READS):
        browser.navigate(f"{server.origin}/index.html")
        browser.wait_for(f"{STATE} === 'ready'")
        [idle] = browser.evaluate("fcsEngine.workers()")
        browser.evaluate("window.holdReads = true")
        browser.set_files("#picker", [site / "big.fcs", site / "budget.SS"])
        browser.wait_for(f"!{PROGRESS}.hidden && {STATE} === 'reading'")
        assert browser.evaluate("document.querySelectorAll('#file-list button.file').length") == 2
        browser.evaluate("document.getElementById('cancel').click()")
        browser.wait_for(f"{STATE} === 'ready'")
        assert idle not in browser.evaluate("fcsEngine.workers()")
        assert browser.evaluate("document.querySelectorAll('#file-list button.file').length") == 0
        assert browser.evaluate("fcsEngine.held()") == []
        # Its answer, come late, changes nothing.
        browser.evaluate("window.releaseReads()")
        browser.evaluate("new Promise((done) => setTimeout(() => done(true), 100))")
        assert browser.evaluate("document.querySelectorAll('#file-list button.file').length") == 0
        assert browser.evaluate("!document.getElementById('welcome').hidden")


def test_another_file_can_be_shown_while_one_is_read(browser, server, site):
    with before_the_page(browser, HOLD_READS):
        browser.navigate(f"{server.origin}/index.html")
        browser.wait_for(f"{STATE} === 'ready'")
        browser.set_files("#picker", [site / "budget.SS"])
        browser.wait_for(f"{STATE} === 'shown'")
        browser.evaluate("window.holdReads = true")
        browser.set_files("#picker", [site / "big.fcs"])
        browser.wait_for(f"!{PROGRESS}.hidden && {STATE} === 'reading'")
        browser.evaluate("document.querySelector('#file-list button.file').click()")  # budget.SS
        browser.wait_for(f"{STATE} === 'shown'")
        check_rendered(browser, fcsview_cells(site, "budget.SS"))
        # The read goes on meanwhile, with its line; when it ends, the line
        # goes and the file is there to be shown.
        assert browser.evaluate(f"!{PROGRESS}.hidden")
        browser.evaluate("window.releaseReads()")
        browser.wait_for(f"{PROGRESS}.hidden")
        assert browser.evaluate("document.querySelector('#file-list [aria-current]').textContent") == "budget.SS"
        browser.evaluate("document.querySelectorAll('#file-list button.file')[1].click()")
        browser.wait_for(f"{STATE} === 'shown' && document.title.startsWith('big.fcs')")
        check_rendered(browser, fcsview_cells(site, "big.fcs"))


def test_without_a_worker_the_page_reads_in_itself_and_says_so(browser, server, site):
    with before_the_page(browser, "window.Worker = undefined;"):
        browser.navigate(f"{server.origin}/index.html")
        browser.wait_for(f"{STATE} === 'ready'")
        assert browser.evaluate("fcsEngine.inPage()")
        assert browser.evaluate("document.getElementById('engine-note').checkVisibility()")
        assert "does not respond until a file is read" in browser.evaluate(
            "document.getElementById('engine-note').textContent")
        browser.set_files("#picker", [site / "damaged.fcs"])
        assert browser.wait_for(f"{FINAL_STATES} && {STATE}") == "damaged"
        expected = fcsview_cells(site, "damaged.fcs")
        check_rendered(browser, expected, fcsview_left_out(site, "damaged.fcs", expected))
        assert browser.evaluate(f"{PROGRESS}.hidden")
        for fmt, name in (("csv", "damaged.csv"), ("ss", "damaged.rebuilt.SS")):
            saved_as, data = browser.download(f"document.querySelector('button[data-format={fmt}]').click()")
            assert (saved_as, data) == (name, fcsview_output(site, "damaged.fcs", "--to", fmt))
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for(f"{STATE} === 'ready'")
    assert not browser.evaluate("fcsEngine.inPage()")
    assert not browser.evaluate("document.getElementById('engine-note').checkVisibility()")
