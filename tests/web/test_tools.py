"""The viewer's tools in headless Chromium: find, the cell cursor and
copying, the inspector, sideways snapping, closing files, every screen,
accessibility, coordinates and links, scrolling, downloads with options.

Each behaviour is shown by what a user does (keys, the mouse, the
address bar) and checked against the sheet as fcsview reads it.
"""

import json
import subprocess

import pytest

from test_page import (FCSVIEW, FINAL_STATES, SCROLL, browser, fcsview, fcsview_cells, fcsview_left_out,  # noqa: F401
                       fcsview_output, open_sheet, server, site)

CURSOR = "document.getElementById('cell-address').textContent"
FOCUSED = """(() => { const a = document.activeElement; const tr = a && a.parentElement;
  return a && a.hasAttribute('aria-colindex') && tr.hasAttribute('aria-rowindex')
    ? [+tr.getAttribute('aria-rowindex') - 1, +a.getAttribute('aria-colindex') - 1, a.classList.contains('cursor')]
    : (a && (a.id || a.tagName)); })()"""
# Whether the cell at the cursor is drawn wholly inside the sheet's view.
CURSOR_IN_VIEW = """(() => {
  const c = document.querySelector('#sheet .cursor');
  if (!c) return false;
  const s = document.getElementById('scroller');
  const v = s.getBoundingClientRect(), r = c.getBoundingClientRect();
  return r.top >= v.top - 1 && r.bottom <= v.top + s.clientHeight + 1 && r.left >= v.left - 1
    && r.right <= v.left + s.clientWidth + 1;
})()"""
# A copy, as the browser's Ctrl+C starts one: what the page puts in it.
COPY = """(() => {
  const data = new DataTransfer();
  document.activeElement.dispatchEvent(new ClipboardEvent('copy', {clipboardData: data, bubbles: true, cancelable: true}));
  return data.getData('text/plain');
})()"""


def tsv_lines(data):
    return data.decode().split("\n")[:-1]


def cell_center(browser, r, c):
    return browser.evaluate(f"""(() => {{
      const tr = document.querySelector('#sheet tr[aria-rowindex="{r + 1}"]');
      const b = tr.querySelector('[aria-colindex="{c + 1}"]').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];
    }})()""")


def wait_drawn(browser):
    browser.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))")


# ---- 1. Find -----------------------------------------------------------------

# (sheet, query, match case, count, first match) for the first match from
# the cursor at R1C1; the texts of big.fcs are t{row}é{column} in every
# twentieth column.
FINDS = [
    ("big.fcs", "T2599É1", False, 5, "R2599C100"),
    ("big.fcs", "t2599é1", True, 5, "R2599C100"),
    ("big.fcs", "T2599É1", True, 0, None),
    ("big.fcs", "Row 2600", False, 1, "R2600C0"),
    # Whole values, not what is drawn: '#'s and a text cut with '…'.
    ("fill.fcs", "e+19", False, 2, "R1C1"),
    ("fill.fcs", "au lait, hot", False, 2, "R9C1"),
    ("fill.fcs", "###", False, 0, None),
]


@pytest.mark.parametrize("name,query,match_case,count,first", FINDS)
def test_find_counts_and_reaches_matches_in_the_whole_sheet(browser, server, name, query, match_case, count, first):
    open_sheet(browser, server, name)
    browser.press("f", ctrl=True)
    assert browser.evaluate("document.activeElement.id") == "find"
    if match_case:
        browser.evaluate("document.getElementById('find-case').click()")
        browser.evaluate("document.getElementById('find').focus()")
    browser.type_text(query)
    wait_drawn(browser)
    shown = browser.evaluate("document.getElementById('find-count').textContent")
    if not count:
        assert shown == "no match"
        return
    assert shown == f"1 of {count}"
    assert browser.evaluate(CURSOR) == first
    assert browser.evaluate(CURSOR_IN_VIEW)
    assert browser.evaluate("document.querySelector('#sheet .cursor').classList.contains('match')")
    # The box keeps the focus, for Enter and Shift+Enter.
    assert browser.evaluate("document.activeElement.id") == "find"


def test_find_steps_with_enter_and_shift_enter_and_esc_goes_back(browser, server):
    open_sheet(browser, server, "big.fcs")
    browser.press("f", ctrl=True)
    browser.type_text("t2599é1")
    seen = [browser.evaluate(CURSOR)]
    for _ in range(5):
        browser.press("Enter")
        seen.append(browser.evaluate(CURSOR))
    assert seen == ["R2599C100", "R2599C120", "R2599C140", "R2599C160", "R2599C180", "R2599C100"]
    assert browser.evaluate("document.getElementById('find-count').textContent") == "1 of 5"
    browser.press("Enter", shift=True)
    assert browser.evaluate(CURSOR) == "R2599C180"
    assert browser.evaluate("document.getElementById('find-count').textContent") == "5 of 5"
    assert browser.evaluate(CURSOR_IN_VIEW)
    browser.press("Escape")
    assert browser.evaluate(FOCUSED) == [2599, 180, True]


# ---- 2. The cell cursor and copying -------------------------------------------

# Keys from the cursor at R1C1 of big.fcs (2601 rows, 201 columns, the
# labels row 0 and column 0), and where they take it.
MOVES = [
    ([("ArrowRight", {})], "R1C2"),
    ([("ArrowDown", {})], "R2C1"),
    ([("ArrowLeft", {})], "R1C0"),
    ([("ArrowUp", {})], "R0C1"),
    ([("ArrowUp", {}), ("ArrowUp", {})], "R0C1"),
    ([("End", {})], "R1C200"),
    ([("End", {}), ("Home", {})], "R1C0"),
    ([("End", {"ctrl": True})], "R2600C200"),
    ([("End", {"ctrl": True}), ("Home", {"ctrl": True})], "R0C0"),
    ([("ArrowDown", {"ctrl": True})], "R2600C1"),
    ([("PageDown", {}), ("PageDown", {}), ("PageUp", {})], "PAGE"),
    ([("ArrowDown", {"shift": True}), ("ArrowRight", {"shift": True})], "R2C2 (of R1C1:R2C2, 4 cells)"),
]


@pytest.mark.parametrize("keys,expected", MOVES)
def test_the_cursor_moves_by_keys(browser, server, keys, expected):
    open_sheet(browser, server, "big.fcs")
    assert browser.evaluate(FOCUSED) == [1, 1, True]
    for key, mods in keys:
        browser.press(key, **mods)
    where = browser.evaluate(CURSOR)
    if expected == "PAGE":
        # A page down is the rows in view: more than a few, and Page Up
        # comes back by as many.
        page = int(where[1:where.index("C")]) - 1
        assert 10 < page < 60 and where == f"R{page + 1}C1"
    else:
        assert where == expected
    assert browser.evaluate(CURSOR_IN_VIEW)
    r, c = (int(x) for x in where.split(" ")[0][1:].split("C"))
    assert browser.evaluate(FOCUSED) == [r, c, True]


def test_click_and_drag_select_a_range_and_copy_takes_whole_values(browser, server, site):
    open_sheet(browser, server, "fill.fcs")
    x0, y0 = cell_center(browser, 1, 1)
    x1, y1 = cell_center(browser, 3, 2)
    browser.mouse("mousePressed", x0, y0)
    browser.mouse("mouseMoved", (x0 + x1) / 2, (y0 + y1) / 2, buttons=1)
    browser.mouse("mouseMoved", x1, y1, buttons=1)
    browser.mouse("mouseReleased", x1, y1)
    assert browser.evaluate(CURSOR) == "R3C2 (of R1C1:R3C2, 6 cells)"
    assert browser.evaluate("document.querySelectorAll('#sheet [aria-selected=true]').length") == 6
    expected = [line.split("\t")[1:3] for line in tsv_lines(fcsview_output(site, "fill.fcs", "--to", "tsv"))[1:4]]
    copied = browser.evaluate(COPY)
    assert copied == "".join("\t".join(row) + "\n" for row in expected)
    # Whole values, never the '#'s or the '…' drawn.
    assert "1.2345678901234567e+19" in copied and "#" not in copied
    # Shift and a click extend from the cursor's other corner.
    x2, y2 = cell_center(browser, 9, 1)
    browser.mouse("mousePressed", x2, y2, shift=True)
    browser.mouse("mouseReleased", x2, y2, shift=True)
    assert browser.evaluate(CURSOR) == "R9C1 (of R1C1:R9C1, 9 cells)"


@pytest.mark.parametrize("name", ["budget.SS", "fill.fcs", "big.fcs", "garbled.fcs"])
def test_ctrl_a_copies_the_whole_sheet_as_fcsviews_tsv(browser, server, site, name):
    open_sheet(browser, server, name)
    assert browser.evaluate(FOCUSED) == [1, 1, True]
    browser.press("a", ctrl=True)
    rows, cols = browser.evaluate("[+document.getElementById('sheet').getAttribute('aria-rowcount'), "
                                  "+document.getElementById('sheet').getAttribute('aria-colcount')]")
    assert browser.evaluate(CURSOR) == f"R0C0 (of R0C0:R{rows - 1}C{cols - 1}, {rows * cols} cells)"
    copied = browser.evaluate(COPY)
    assert copied.encode() == fcsview_output(site, name, "--to", "tsv")


# ---- 3. The inspector ----------------------------------------------------------

# (sheet, cell, type, whole value, stored, display fields)
INSPECTED = [
    ("fill.fcs", "R1C1", "number", "1.2345678901234567e+19", "stored 1.2345678901234567e+19", True),
    ("fill.fcs", "R7C1", "date", "1916-01-15", "stored day 5858", True),
    ("fill.fcs", "R8C1", "time", "18:00:00", "stored 0.75 of a day", True),
    ("fill.fcs", "R9C1", "text", "Café au lait, hot", "", False),
    ("fill.fcs", "R9C0", "label", "a long text for 8", "", False),
    ("odd.fcs", "R1C1", "number", "0.30000000000000004", "stored 0.30000000000000004", True),
    ("odd.fcs", "R10C1", "number", "5e-324", "stored 5e-324", True),
    ("budget.SS", "R1C1", "number", "850", "stored 850", True),
]


@pytest.mark.parametrize("name,cell,kind,value,stored,fields", INSPECTED)
def test_the_inspector_shows_the_cell_whole(browser, server, name, cell, kind, value, stored, fields):
    open_sheet(browser, server, name)
    browser.press("g", ctrl=True)
    browser.type_text(cell)
    browser.press("Enter")
    got = browser.evaluate("""['cell-address', 'cell-type', 'cell-value', 'cell-stored', 'cell-format'].map((id) => {
      const e = document.getElementById(id); return e.value !== undefined ? e.value : e.textContent; })""")
    assert got[:4] == [cell, kind, value, stored]
    assert got[4].startswith("display class ") == fields
    # The value can be reached and read: a read-only box in a named region.
    assert browser.evaluate("document.getElementById('cell-value').readOnly")
    assert browser.evaluate("document.getElementById('inspector').getAttribute('role')") == "region"


def test_the_inspector_says_why_a_cell_was_left_out(browser, server, site):
    left_out = fcsview_left_out(site, "garbled.fcs", fcsview_cells(site, "garbled.fcs"))
    open_sheet(browser, server, "garbled.fcs")
    browser.press("ArrowLeft")  # R1C0, a row label left out
    assert (1, 0) in left_out
    assert browser.evaluate("document.getElementById('cell-left-out').textContent") == \
        "left out by the rescue: " + left_out[1, 0].replace("\n", " ")
    browser.press("ArrowRight")
    assert browser.evaluate("document.getElementById('cell-left-out').hidden")


# ---- 5. Sideways scrolling snaps to column edges ---------------------------------

# Every value drawn is whole where it shows: no cell partly under the
# frozen column, and one partly beyond the right edge covered.
EDGES = """(() => {
  const s = document.getElementById('scroller');
  const v = s.getBoundingClientRect();
  const frozen = document.querySelector('#sheet thead tr:last-child th[aria-colindex="1"]').getBoundingClientRect().right;
  const right = v.left + s.clientLeft + s.clientWidth;
  const mask = document.getElementById('edge-mask');
  const m = mask.hidden ? null : mask.getBoundingClientRect();
  const bad = [];
  for (const c of document.querySelectorAll('#sheet thead tr:last-child [aria-colindex]')) {
    if (c.getAttribute('aria-colindex') === '1') continue;
    const b = c.getBoundingClientRect();
    if (b.left < frozen - 0.5 && b.right > frozen + 0.5) bad.push(['under the frozen column', c.textContent]);
    if (b.left < right - 0.5 && b.right > right + 0.5 && !(m && m.left <= b.left + 0.5 && m.right >= right - 0.5))
      bad.push(['cut at the right', c.textContent]);
  }
  return {bad, left: s.scrollLeft};
})()"""


@pytest.mark.parametrize("x", ["40", "333", "s.scrollWidth / 2 + 17", "s.scrollWidth"])
def test_sideways_scrolling_stops_at_column_edges(browser, server, x):
    open_sheet(browser, server, "wide.fcs")
    browser.evaluate(SCROLL.format(x=x, y=0))
    browser.wait_for("new Promise((done) => setTimeout(() => done(true), 100))")
    wait_drawn(browser)
    edges = browser.evaluate(EDGES)
    assert edges["left"] > 0 and edges["bad"] == []


def test_a_wheel_or_a_key_scrolls_sideways_by_whole_columns(browser, server):
    open_sheet(browser, server, "wide.fcs")
    x, y = cell_center(browser, 1, 2)
    browser.mouse("mouseWheel", x, y, deltaX=40, deltaY=0)
    browser.wait_for("document.getElementById('scroller').scrollLeft > 0")
    browser.wait_for("new Promise((done) => setTimeout(() => done(true), 400))")
    wait_drawn(browser)
    assert browser.evaluate(EDGES)["bad"] == []
    # The cursor taken past the right edge brings its column whole into view.
    for _ in range(12):
        browser.press("ArrowRight")
    wait_drawn(browser)
    assert browser.evaluate(CURSOR_IN_VIEW)
    assert browser.evaluate(EDGES)["bad"] == []


# ---- 9. Closing files ------------------------------------------------------------

# The files whose bytes the page holds (a worker has them only for a job).
HELD = "fcsEngine.held()"


def test_closing_a_file_frees_it_and_closing_all_starts_afresh(browser, server, site):
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    fresh = browser.evaluate("fcsEngine.heap()")
    browser.set_files("#picker", [site / "big.fcs", site / "budget.SS"])
    browser.wait_for("document.querySelectorAll('#file-list button.file').length === 2")
    browser.wait_for(FINAL_STATES)
    browser.wait_for(f"{HELD}.length === 2")  # budget.SS read too, in the background
    assert browser.evaluate("fcsEngine.heap()") > fresh
    old_workers = browser.evaluate("fcsEngine.workers()")
    assert old_workers
    browser.evaluate("document.querySelector('#file-list .close').click()")  # big.fcs, shown
    browser.wait_for("document.querySelectorAll('#file-list button.file').length === 1")
    assert browser.evaluate("document.getElementById('status').textContent").startswith("budget.SS: ")
    assert browser.evaluate(HELD) == ["budget.SS"]
    browser.evaluate("document.getElementById('close-all').click()")
    browser.wait_for("document.body.dataset.state === 'ready'")
    assert browser.evaluate("!document.getElementById('welcome').hidden")
    assert browser.evaluate("document.getElementById('scroller').hidden")
    assert browser.evaluate(HELD) == []
    # New workers, their module at the size of a fresh page's: the old
    # ones' memory goes with them.
    assert not set(browser.evaluate("fcsEngine.workers()")) & set(old_workers)
    assert browser.evaluate("fcsEngine.heap()") == fresh
    # And the page opens files again.
    browser.set_files("#picker", [site / "budget.SS"])
    assert browser.wait_for(FINAL_STATES + " && document.body.dataset.state") == "shown"


def test_a_file_that_is_no_sheet_is_refused_from_its_header_alone(browser, server, site):
    (site / "zeros.bin").write_bytes(bytes(20 << 20))
    run = fcsview(site, "zeros.bin")
    message = run.stderr.decode().strip().removeprefix("fcsview: ")
    assert run.returncode == 1 and message == "zeros.bin: not a First Choice spreadsheet"
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    # What the page reads of the file, by the calls it makes.
    browser.evaluate("""(() => {
      window.readSizes = [];
      const slice = Blob.prototype.slice, whole = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () { window.readSizes.push(this.size); return whole.call(this); };
    })()""")
    browser.set_files("#picker", [site / "zeros.bin"])
    assert browser.wait_for(FINAL_STATES + " && document.body.dataset.state") == "error"
    assert browser.evaluate("document.querySelector('#problems .error').textContent") == message
    assert max(browser.evaluate("window.readSizes")) <= 4096
    assert browser.evaluate(HELD) == []
    # By #url= too: refused from the first bytes, none kept.
    assert open_sheet(browser, server, "zeros.bin") == "error"
    assert browser.evaluate("document.querySelector('#problems .error').textContent") == message
    assert browser.evaluate(HELD) == []


def test_opening_the_same_file_again_selects_it(browser, server, site):
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    browser.set_files("#picker", [site / "budget.SS", site / "wide.fcs"])
    browser.wait_for("document.querySelectorAll('#file-list button.file').length === 2")
    browser.wait_for("document.querySelector('#file-list [aria-current]')?.textContent === 'budget.SS'")
    browser.set_files("#picker", [site / "wide.fcs"])
    browser.wait_for("document.querySelector('#file-list [aria-current]')?.textContent === 'wide.fcs'")
    assert browser.evaluate("document.querySelectorAll('#file-list button.file').length") == 2
    # By the address: fetched once.
    open_sheet(browser, server, "budget.SS")
    fetched = [u for u in browser.requests() if u.endswith("/budget.SS")]
    browser.evaluate("location.hash = '#url=budget.SS&cell=R3C2'")
    browser.wait_for(f"{CURSOR} === 'R3C2'")
    assert [u for u in browser.requests() if u.endswith("/budget.SS")] == fetched
    assert browser.evaluate("document.querySelectorAll('#file-list button.file').length") == 1


# ---- 10. Every screen ------------------------------------------------------------

def test_a_phone_has_one_toolbar_row_a_menu_and_the_files_as_a_drop_down(browser, server, site):
    browser.page("Emulation.setDeviceMetricsOverride", width=375, height=667, deviceScaleFactor=1, mobile=False)
    try:
        browser.navigate(f"{server.origin}/index.html")
        browser.wait_for("document.body.dataset.state === 'ready'")
        browser.set_files("#picker", [site / "big.fcs", site / "budget.SS"])
        browser.wait_for("document.getElementById('file-select').options.length === 2")
        browser.wait_for(FINAL_STATES)
        box = browser.evaluate("""(() => {
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          return {header: r('open-label').height && document.querySelector('header').getBoundingClientRect().height,
                  sheet: r('scroller').height, page: document.documentElement.scrollHeight,
                  width: document.documentElement.scrollWidth,
                  toolbar: getComputedStyle(document.getElementById('toolbar')).display,
                  list: getComputedStyle(document.getElementById('files')).display,
                  select: getComputedStyle(document.getElementById('file-select')).display};
        })()""")
        assert box["header"] < 50 and box["toolbar"] == "none" and box["list"] == "none"
        assert box["select"] != "none" and box["sheet"] > 350 and box["page"] <= 667 and box["width"] <= 375, box
        # The drop-down shows another file; the menu holds the rest.
        browser.evaluate("""(() => { const s = document.getElementById('file-select');
          s.selectedIndex = 1; s.dispatchEvent(new Event('change')); })()""")
        browser.wait_for("document.getElementById('status').textContent.startsWith('budget.SS: ')")
        browser.evaluate("document.getElementById('menu-button').click()")
        assert browser.evaluate("getComputedStyle(document.getElementById('toolbar')).display") == "flex"
        assert browser.evaluate("document.getElementById('menu-button').getAttribute('aria-expanded')") == "true"
        assert browser.evaluate("document.querySelector('button[data-format=csv]').checkVisibility()")
        assert browser.evaluate("document.getElementById('print-note').checkVisibility()")
    finally:
        browser.page("Emulation.clearDeviceMetricsOverride")


# The contrast of every text and mark shown against the colour behind it,
# as WCAG reckons it; the lowest ones.
CONTRASTS = """(() => {
  const rgb = (s) => (s.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
  const behind = (e) => {
    for (; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || c[3] > 0) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  const low = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t; (t = walker.nextNode());) {
    const e = t.parentElement;
    if (!t.textContent.trim() || !e.checkVisibility() || e.closest('.sr, .note, #drop-zone, [aria-hidden=true] .probe')) continue;
    const fg = lum(rgb(getComputedStyle(e).color)), bg = lum(behind(e));
    const ratio = (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
    if (ratio < 4.5) low.push([t.textContent.trim().slice(0, 20), e.className || e.tagName, Math.round(ratio * 100) / 100]);
  }
  return low.slice(0, 10);
})()"""


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_every_text_and_mark_has_contrast_in_light_and_dark(browser, server, site, scheme):
    browser.page("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])
    try:
        browser.navigate(f"{server.origin}/index.html")
        browser.wait_for("document.body.dataset.state === 'ready'")
        browser.set_files("#picker", [site / "budget.SS", site / "garbled.fcs", site / "make_examples.cpp"])
        browser.wait_for("document.querySelectorAll('#file-list li.failed').length === 1"
                         " && document.querySelectorAll('#file-list li.damaged').length === 1")
        background = browser.evaluate("getComputedStyle(document.body).backgroundColor")
        assert (background == "rgb(27, 27, 27)") == (scheme == "dark")
        assert browser.evaluate(CONTRASTS) == []
        # The marks on the entry shown, too.
        for i in (1, 2):
            browser.evaluate(f"document.querySelectorAll('#file-list button.file')[{i}].click()")
            browser.wait_for(FINAL_STATES)
            browser.press("ArrowDown", shift=True)
            assert browser.evaluate(CONTRASTS) == []
    finally:
        browser.page("Emulation.setEmulatedMedia", features=[])


def test_printing_gives_the_whole_sheet_in_pages_with_the_labels(browser, server, site):
    expected = fcsview_cells(site, "wide.fcs")
    open_sheet(browser, server, "wide.fcs")
    assert "whole sheet" in browser.evaluate("document.getElementById('print-note').textContent")
    browser.evaluate("window.dispatchEvent(new Event('beforeprint'))")
    tables = browser.evaluate("""Array.from(document.querySelectorAll('#print-view table'), (t) =>
      Array.from(t.rows, (tr) => Array.from(tr.cells, (c) => c.textContent)))""")
    assert len(tables) > 1  # the columns in page-wide parts
    columns = []
    for t in tables:
        # Each part: the column labels at the top, the row labels first.
        assert [row[0] for row in t] == [row[0][1] for row in expected]
        assert t[0][1:] == [cell[1] for cell in expected[0][len(columns) + 1:len(columns) + len(t[0])]]
        columns += t[0][1:]
        assert len(t) == len(expected)
    assert len(columns) == len(expected[0]) - 1
    # Printed: the page's own parts hidden, the head repeated on each page.
    browser.page("Emulation.setEmulatedMedia", media="print")
    try:
        assert browser.evaluate("getComputedStyle(document.querySelector('header')).display") == "none"
        assert browser.evaluate("getComputedStyle(document.querySelector('#print-view thead')).display") == \
            "table-header-group"
    finally:
        browser.page("Emulation.setEmulatedMedia", media="")
    pdf = browser.page("Page.printToPDF")["data"]
    assert len(pdf) > 1000
    browser.evaluate("window.dispatchEvent(new Event('afterprint'))")
    assert browser.evaluate("document.getElementById('print-view').childElementCount") == 0


def test_printing_a_selection_prints_only_it(browser, server):
    open_sheet(browser, server, "budget.SS")
    browser.press("ArrowDown", shift=True)
    browser.press("ArrowRight", shift=True)
    browser.evaluate("window.dispatchEvent(new Event('beforeprint'))")
    tables = browser.evaluate("""Array.from(document.querySelectorAll('#print-view table'), (t) =>
      Array.from(t.rows, (tr) => Array.from(tr.cells, (c) => c.textContent)))""")
    assert tables == [[["", "Jan 1995", "Feb 1995"], ["Rent", "850", "850"], ["Electricity", "61.4", "58.95"]]]
    browser.evaluate("window.dispatchEvent(new Event('afterprint'))")


# ---- 11. Accessibility ------------------------------------------------------------

def ax_nodes(browser):
    return browser.page("Accessibility.getFullAXTree")["nodes"]


def ax_name(node):
    return (node.get("name") or {}).get("value", "")


def ax_role(node):
    return (node.get("role") or {}).get("value", "")


@pytest.mark.parametrize("name", ["budget.SS", "fill.fcs", "big.fcs", "garbled.fcs"])
def test_the_grid_is_named_and_has_no_unnamed_cells_or_empty_rows(browser, server, name):
    open_sheet(browser, server, name)
    browser.evaluate(SCROLL.format(x="s.scrollWidth / 3", y="s.scrollHeight / 2"))
    browser.page("Accessibility.enable")
    nodes = [n for n in ax_nodes(browser) if not n.get("ignored")]
    grids = [n for n in nodes if ax_role(n) in ("grid", "treegrid")]
    assert [ax_name(g) for g in grids] == [name]
    cells = [n for n in nodes if ax_role(n) in ("gridcell", "columnheader", "rowheader", "cell")]
    assert cells and [ax_role(n) for n in cells if not ax_name(n).strip()] == []
    by_id = {n["nodeId"]: n for n in nodes}
    for row in (n for n in nodes if ax_role(n) == "row"):
        kids = [by_id[k] for k in row.get("childIds", []) if k in by_id]
        assert any(ax_role(k) in ("gridcell", "columnheader", "rowheader") for k in kids), row
    if name == "fill.fcs":
        # A '#' cell is named by its value.
        assert "1.2345678901234567e+19" in [ax_name(n) for n in cells]
        assert not [n for n in cells if ax_name(n).startswith("###")]


def test_the_marks_are_said_in_words_and_the_warnings_are_polite(browser, server, site):
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    browser.set_files("#picker", [site / "budget.SS", site / "garbled.fcs", site / "make_examples.cpp"])
    browser.wait_for("document.querySelectorAll('#file-list li.failed').length === 1"
                     " && document.querySelectorAll('#file-list li.damaged').length === 1")
    browser.page("Accessibility.enable")
    names = [ax_name(n) for n in ax_nodes(browser) if ax_role(n) == "button" and not n.get("ignored")]
    assert "garbled.fcs, damaged" in names and "make_examples.cpp, failed" in names
    assert "Close garbled.fcs" in names
    assert not [n for n in names if "✕" in n or n.endswith("!")]
    assert browser.evaluate("document.getElementById('problems').getAttribute('aria-live')") == "polite"
    assert browser.evaluate("document.getElementById('problems').getAttribute('role')") is None


def test_the_grid_has_one_tab_stop_that_roves_with_the_cursor(browser, server):
    open_sheet(browser, server, "budget.SS")
    assert browser.evaluate("document.querySelectorAll('#sheet [tabindex=\"0\"]').length") == 1
    browser.press("ArrowDown")
    assert browser.evaluate("document.querySelector('#sheet [tabindex=\"0\"]') === document.activeElement")
    assert browser.evaluate(FOCUSED) == [2, 1, True]
    # Scrolled far and back, the focus stays with the cursor's cell.
    browser.evaluate(SCROLL.format(x=0, y="s.scrollHeight"))
    browser.evaluate(SCROLL.format(x=0, y=0))
    browser.press("ArrowDown")
    assert browser.evaluate(FOCUSED) == [3, 1, True]


# ---- 4. Coordinates, go to, links --------------------------------------------------

def test_coordinates_are_on_where_the_file_has_no_labels(browser, server):
    open_sheet(browser, server, "plain.fcs")
    assert browser.evaluate("document.getElementById('coords').checked")
    names = browser.evaluate("Array.from(document.querySelectorAll('#sheet tr.coords th:not(.gap)'), (c) => c.textContent)")
    assert names[:4] == ["", "C0", "C1", "C2"]
    numbers = browser.evaluate("""Array.from(document.querySelectorAll('#sheet tbody tr[aria-rowindex]'),
      (tr) => tr.querySelector('.coord').textContent).slice(0, 3)""")
    assert numbers == ["1", "2", "3"]
    open_sheet(browser, server, "budget.SS")
    assert not browser.evaluate("document.getElementById('coords').checked")
    assert browser.evaluate("document.querySelectorAll('#sheet .coord').length") == 0
    browser.evaluate("document.getElementById('coords').click()")
    assert browser.evaluate("Array.from(document.querySelectorAll('#sheet tr.coords th:not(.gap)'), (c) => c.textContent)")[:3] \
        == ["", "C0", "C1"]
    # The cells themselves are as before.
    assert browser.evaluate("document.querySelector('#sheet tr[aria-rowindex=\"2\"] th[aria-colindex=\"1\"]').textContent") \
        == "Rent"


GOTOS = [("R5C2", "R5C2"), ("c3r2", "R2C3"), ("R7", "R7C1"), ("C4", "R1C4"), ("Quarter", "R1C4"),
         ("groceries", "R4C1"), ("R99C1", None), ("nothing here", None)]


@pytest.mark.parametrize("text,where", GOTOS)
def test_go_to_takes_a_cell_name_or_a_label(browser, server, text, where):
    open_sheet(browser, server, "budget.SS")
    browser.press("g", ctrl=True)
    assert browser.evaluate("document.activeElement.id") == "goto"
    browser.type_text(text)
    browser.press("Enter")
    if where:
        assert browser.evaluate(CURSOR) == where
        r, c = (int(x) for x in where[1:].split("C"))
        assert browser.evaluate(FOCUSED) == [r, c, True]
    else:
        assert browser.evaluate(CURSOR) == "R1C1"
        assert browser.evaluate("document.getElementById('goto-message').textContent").startswith("no cell or label")


def test_a_link_names_a_cell_and_the_address_bar_follows(browser, server):
    browser.navigate(f"{server.origin}/index.html#url=big.fcs&cell=R2000C150")
    browser.wait_for(FINAL_STATES)
    browser.wait_for(f"{CURSOR} === 'R2000C150'")
    assert browser.evaluate(CURSOR_IN_VIEW)
    browser.press("ArrowDown")
    assert browser.evaluate("location.hash") == "#url=big.fcs&cell=R2001C150"
    browser.evaluate("location.hash = '#url=big.fcs&cell=R5C6'")
    browser.wait_for(f"{CURSOR} === 'R5C6'")


# ---- 12. Scrolling keeps its rows ---------------------------------------------------

def test_scrolling_keeps_the_rows_it_has(browser, server):
    open_sheet(browser, server, "big.fcs")
    browser.evaluate(SCROLL.format(x=0, y=2000))
    browser.evaluate("""document.querySelectorAll('#sheet tbody tr[aria-rowindex]').forEach((tr) => { tr.kept = true; })""")
    before = browser.evaluate("document.querySelectorAll('#sheet tbody tr[aria-rowindex]').length")
    browser.evaluate(SCROLL.format(x=0, y=2000 + 5 * 22))
    kept = browser.evaluate("""Array.from(document.querySelectorAll('#sheet tbody tr[aria-rowindex]'),
      (tr) => [+tr.getAttribute('aria-rowindex') - 1, !!tr.kept])""")
    rows = [r for r, _ in kept]
    assert rows == list(range(rows[0], rows[0] + len(rows)))
    new = [r for r, k in kept if not k]
    assert 0 < len(new) <= 8 and new == rows[-len(new):] and len(kept) - len(new) >= before - 8


# ---- 8. Downloads with fcsview's options ----------------------------------------------

# (sheet, format, the page's options, fcsview's)
OPTIONED = [
    ("budget.SS", "csv", {"bom": True}, ["--bom"]),
    ("budget.SS", "tsv", {"bom": True, "crlf": True}, ["--bom", "--crlf"]),
    ("budget.SS", "csv", {"delimiter": ";"}, ["--delimiter", ";"]),
    ("budget.SS", "csv", {"date-format": "%d.%m.%Y"}, ["--date-format", "%d.%m.%Y"]),
    ("budget.SS", "html", {"date-format": "%m/%d/%Y"}, ["--date-format", "%m/%d/%Y"]),
    # JSON keeps ISO dates beside the values: fcsview takes no date format for it.
    ("budget.SS", "json", {"date-format": "%m/%d/%Y"}, []),
    ("budget.SS", "csv", {"encoding": "WINDOWS-1252"}, ["--encoding", "WINDOWS-1252"]),
    ("budget.SS", "tsv", {"encoding": "CP437"}, ["--encoding", "CP437"]),
    ("budget.SS", "csv", {"encoding": "CP850"}, ["--encoding", "CP850"]),
    ("damaged.fcs", "ss", {}, []),
]


@pytest.mark.parametrize("name,fmt,options,fcsview_options", OPTIONED)
def test_downloads_take_fcsviews_options(browser, server, site, name, fmt, options, fcsview_options):
    expected = fcsview_output(site, name, "--to", fmt, *fcsview_options)
    open_sheet(browser, server, name)
    for key, value in options.items():
        if value is True:
            browser.evaluate(f"document.getElementById({json.dumps(key)}).checked = true")
        else:
            browser.evaluate(f"document.getElementById({json.dumps(key)}).value = {json.dumps(value)}")
    _, data = browser.download(f"document.querySelector('button[data-format={fmt}]').click()")
    assert data == expected
    if "bom" in options:
        assert data.startswith(b"\xef\xbb\xbf")


def test_a_rescued_sheet_downloads_its_rebuilt_sheet_and_left_out_list(browser, server, site, tmp_path):
    run = subprocess.run([str(FCSVIEW), "--to", "csv", "-d", str(tmp_path), "damaged.fcs", "budget.SS"],
                         cwd=site, capture_output=True)
    assert run.returncode == 4, run.stderr
    notes = (tmp_path / "damaged.rescue.txt").read_bytes()
    open_sheet(browser, server, "damaged.fcs")
    assert browser.evaluate("!document.querySelector('button[data-format=rescue]').hidden")
    saved_as, data = browser.download("document.querySelector('button[data-format=rescue]').click()")
    assert (saved_as, data) == ("damaged.rescue.txt", notes)
    saved_as, data = browser.download("document.querySelector('button[data-format=ss]').click()")
    assert saved_as == "damaged.rebuilt.SS" and data == fcsview_output(site, "damaged.fcs", "--to", "ss")
    open_sheet(browser, server, "budget.SS")
    assert browser.evaluate("document.querySelector('button[data-format=rescue]').hidden")
    assert browser.evaluate("document.querySelector('button[data-format=ss]').hidden")


def test_line_ends_and_the_rest_are_worded_as_such(browser, server):
    open_sheet(browser, server, "budget.SS")
    words = browser.evaluate("document.querySelector('.options-panel').textContent")
    assert "CR LF" not in words and "line ends" in words and "Byte-order mark" in words


# ---- 7. Column resize and fit ------------------------------------------------------

def header_edge(browser, c):
    return browser.evaluate(f"""(() => {{
      const b = document.querySelector('#sheet thead tr:last-child [aria-colindex="{c + 1}"] .resize').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];
    }})()""")


def drawn_text(browser, r, c):
    return browser.evaluate(f"""document.querySelector('#sheet tr[aria-rowindex="{r + 1}"] [aria-colindex="{c + 1}"]')
      .textContent""")


def test_dragging_a_header_edge_resizes_its_column(browser, server):
    open_sheet(browser, server, "fill.fcs")
    assert drawn_text(browser, 1, 1) == "########"
    width = browser.evaluate("document.querySelector('#sheet thead tr:last-child [aria-colindex=\"2\"]').offsetWidth")
    x, y = header_edge(browser, 1)
    browser.mouse("mousePressed", x, y)
    for dx in (40, 80, 125):
        browser.mouse("mouseMoved", x + dx, y, buttons=1)
    browser.mouse("mouseReleased", x + 125, y)
    wider = browser.evaluate("document.querySelector('#sheet thead tr:last-child [aria-colindex=\"2\"]').offsetWidth")
    assert 115 < wider - width < 135
    # Wide enough now for the whole value, which it shows.
    assert drawn_text(browser, 1, 1) == "1.2345678901234567e+19"
    # Narrower than a value: '#'s again, never a part of it.
    x, y = header_edge(browser, 1)
    browser.mouse("mousePressed", x, y)
    browser.mouse("mouseMoved", x - 170, y, buttons=1)
    browser.mouse("mouseReleased", x - 170, y)
    assert set(drawn_text(browser, 3, 1)) == {"#"}


def test_a_double_click_on_a_header_edge_fits_the_column_and_the_file_keeps_it(browser, server, site):
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    browser.set_files("#picker", [site / "fill.fcs", site / "budget.SS"])
    browser.wait_for(FINAL_STATES + " && document.querySelectorAll('#file-list button.file').length === 2")
    assert drawn_text(browser, 1, 2) == "#" * 20
    x, y = header_edge(browser, 2)
    browser.mouse("mousePressed", x, y)
    browser.mouse("mouseReleased", x, y)
    browser.page("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", buttons=1, clickCount=2)
    browser.page("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", buttons=0, clickCount=2)
    browser.wait_for("document.querySelector('#sheet tr[aria-rowindex=\"2\"] [aria-colindex=\"3\"]').textContent"
                     " === '1.2345678901234567e+19'")
    # Every value of the column fits it.
    assert browser.evaluate("""Array.from(document.querySelectorAll('#sheet [aria-colindex="3"]'))
      .filter((c) => c.title || c.textContent.includes('#')).length""") == 0
    browser.evaluate("document.querySelectorAll('#file-list button.file')[1].click()")
    browser.wait_for("document.getElementById('status').textContent.startsWith('budget.SS: ')")
    browser.evaluate("document.querySelectorAll('#file-list button.file')[0].click()")
    browser.wait_for("document.getElementById('status').textContent.startsWith('fill.fcs: ')")
    assert drawn_text(browser, 1, 2) == "1.2345678901234567e+19"


def test_the_inspectors_display_fields_are_fcsviews(browser, server, site):
    rows = json.loads(fcsview_output(site, "budget.SS", "--to", "json"))["rows"]
    open_sheet(browser, server, "budget.SS")
    for r, c in ((1, 1), (8, 2), (9, 3), (7, 1)):
        cell = next(x for x in rows[r]["cells"] if x["col"] == c)
        browser.press("g", ctrl=True)
        browser.type_text(f"R{r}C{c}")
        browser.press("Enter")
        assert browser.evaluate("document.getElementById('cell-format').textContent") == \
            f"display class {cell['class']}, flags 0x{cell['flags']:02X}, parameter {cell['param']}"
        assert browser.evaluate("document.getElementById('cell-type').textContent") == cell["type"]


# ---- 6. Sort and filter -------------------------------------------------------------

def fcsview_rows(site, name):
    """The rows of `name` as fcsview's JSON has them, row 0 first."""
    return json.loads(fcsview_output(site, name, "--to", "json"))["rows"]


def sorted_rows(rows, c, descending):
    """The rows after row 0 in the page's order for column c: numbers, dates
    and times by value, then texts, empty cells last either way; ties as the
    file has them."""
    def cell(row):
        return next((x for x in row["cells"] if x["col"] == c), {"type": "empty"})
    full = [row for row in rows[1:] if cell(row)["type"] != "empty"]
    empty = [row for row in rows[1:] if cell(row)["type"] == "empty"]
    key = lambda row: ((0, cell(row)["value"], "") if "value" in cell(row)  # noqa: E731
                       else (1, 0, cell(row)["text"].casefold()))
    return [row["row"] for row in sorted(full, key=key, reverse=descending) + empty]


def shown_labels(browser):
    """The row labels of the rows drawn, in order (all of a small sheet)."""
    return browser.evaluate("""Array.from(document.querySelectorAll('#sheet tbody tr[aria-rowindex]'),
      (tr) => +tr.dataset.row)""")


@pytest.mark.parametrize("name,column,button", [("budget.SS", 4, "sort-up"), ("budget.SS", 4, "sort-down"),
                                                ("budget.SS", 5, "sort-up"), ("budget.SS", 1, "sort-down"),
                                                ("odd.fcs", 1, "sort-up")])
def test_sorting_by_the_cursors_column(browser, server, site, name, column, button):
    rows = fcsview_rows(site, name)
    open_sheet(browser, server, name)
    browser.press("g", ctrl=True)
    browser.type_text(f"C{column}")
    browser.press("Enter")
    browser.evaluate(f"document.getElementById({json.dumps(button)}).click()")
    assert shown_labels(browser) == sorted_rows(rows, column, button == "sort-down")
    assert browser.evaluate("document.getElementById('order-note').textContent") == \
        f"Rows sorted by C{column}, {'descending' if button == 'sort-down' else 'ascending'}"
    # Back as the file has them.
    browser.evaluate("document.getElementById('unsort').click()")
    assert shown_labels(browser) == list(range(1, len(rows)))


def test_a_filter_hides_the_rows_without_a_match_and_downloads_stay_whole(browser, server, site):
    open_sheet(browser, server, "budget.SS")
    browser.press("g", ctrl=True)
    browser.type_text("Notes")
    browser.press("Enter")
    browser.evaluate("document.getElementById('filter').focus()")
    browser.type_text("THE")
    browser.press("Enter")
    lines = tsv_lines(fcsview_output(site, "budget.SS", "--to", "tsv"))
    keep = [r for r, line in enumerate(lines) if r and "the" in line.split("\t")[5].lower()]
    assert keep and shown_labels(browser) == keep
    assert browser.evaluate("+document.getElementById('sheet').getAttribute('aria-rowcount')") == len(keep) + 1
    assert browser.evaluate("document.getElementById('order-note').textContent") == \
        f'Rows {len(keep)} of {len(lines) - 1} rows, those whose C5 holds "THE"'
    # Copying the whole of what is shown: row 0 and the rows kept.
    browser.evaluate("document.querySelector('#sheet .cursor').focus()")
    browser.press("a", ctrl=True)
    assert browser.evaluate(COPY) == "".join(lines[r] + "\n" for r in [0] + keep)
    # The downloads are the whole sheet, unless asked for what is shown.
    _, data = browser.download("document.querySelector('button[data-format=csv]').click()")
    assert data == fcsview_output(site, "budget.SS", "--to", "csv")
    browser.evaluate("document.getElementById('shown-only').checked = true")
    _, data = browser.download("document.querySelector('button[data-format=tsv]').click()")
    assert tsv_lines(data) == [lines[r] for r in [0] + keep]
    browser.evaluate("document.getElementById('sort-down').click()")
    _, data = browser.download("document.querySelector('button[data-format=tsv]').click()")
    order = browser.evaluate("Array.from(document.querySelectorAll('#sheet tbody tr[aria-rowindex]'), (tr) => +tr.dataset.row)")
    assert sorted(order) == keep and tsv_lines(data) == [lines[r] for r in [0] + order]


def test_a_sorted_big_sheet_keeps_find_and_the_cursor_in_its_order(browser, server):
    open_sheet(browser, server, "big.fcs")
    browser.evaluate("document.getElementById('sort-down').click()")  # by C1: r * 1.25 + 1
    assert shown_labels(browser)[:3] == [2600, 2599, 2598]
    browser.press("f", ctrl=True)
    browser.type_text("Row 2598")
    assert browser.evaluate(CURSOR) == "R2598C0"
    assert browser.evaluate(FOCUSED) == "find"
    assert browser.evaluate(CURSOR_IN_VIEW)
    browser.press("Escape")
    browser.press("ArrowDown")
    assert browser.evaluate(CURSOR) == "R2597C0"
