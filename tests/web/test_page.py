"""The browser viewer in headless Chromium, against fcsview.

The page is served from 127.0.0.1 together with the samples and a big sheet;
what it shows and what it downloads are compared with what fcsview prints
for the same file. Run by tests/web/run.sh once the web build exists.
"""

import csv
import io
import json
import os
import pathlib
import shutil
import subprocess

import pytest

from browser import Browser, StaticServer

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("BUILD_DIR", ROOT / "build"))
SITE = pathlib.Path(os.environ.get("WEB_SITE", ROOT / "build-web" / "site"))
FCSVIEW = BUILD / "tools" / "fcsview" / "fcsview"
WEB_SHEETS = BUILD / "tests" / "web" / "web_sheets"

FINAL_STATES = "['shown', 'damaged', 'error', 'failed'].includes(document.body.dataset.state)"

# Every cell the table holds, as [row, column, text, title, hatched].
RENDERED = """Array.from(document.querySelectorAll('#sheet tr[aria-rowindex]'), (tr) =>
  Array.from(tr.querySelectorAll('[aria-colindex]'), (c) =>
    [+tr.getAttribute('aria-rowindex') - 1, +c.getAttribute('aria-colindex') - 1, c.textContent,
     c.title, c.classList.contains('left-out')])).flat()"""

# Scrolls the sheet to (x, y) and waits until the page has drawn it.
SCROLL = """new Promise((done) => {{
  const s = document.getElementById('scroller');
  s.scrollLeft = {x}; s.scrollTop = {y};
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
}})"""


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """The site with the sheets beside it, as a static server would hold them."""
    if not (SITE / "index.html").exists():
        pytest.skip(f"no web build in {SITE} (scripts/build-web.sh)")
    root = tmp_path_factory.mktemp("site")
    for f in SITE.iterdir():
        shutil.copy(f, root)
    for name in ("budget.SS", "damaged.fcs", "wide.fcs", "make_examples.cpp"):
        shutil.copy(ROOT / "examples" / name, root)
    # A sheet the server gives for "a%2Fb", whose name decodes to "a/b".
    (root / "a").mkdir()
    shutil.copy(ROOT / "examples" / "budget.SS", root / "a" / "b")
    subprocess.run([str(WEB_SHEETS), str(root)], check=True)
    # The sample cut inside its header: the format mark, but no sheet.
    (root / "cut.fcs").write_bytes((ROOT / "examples" / "budget.SS").read_bytes()[:300])
    return root


@pytest.fixture(scope="module")
def server(site):
    s = StaticServer(site)
    yield s
    s.close()


@pytest.fixture(scope="module")
def browser():
    b = Browser()
    yield b
    b.close()


def fcsview(site, name, *options):
    """What fcsview writes for `name`, run beside it (so outputs name it alike)."""
    run = subprocess.run([str(FCSVIEW), *options, name], cwd=site, capture_output=True)
    return run


def fcsview_output(site, name, *options):
    run = fcsview(site, name, *options)
    assert run.returncode in (0, 4), run.stderr.decode()  # 4: converted, with damage
    return run.stdout


def fcsview_cells(site, name):
    """Each cell as (value, shown): its whole text, from fcsview's CSV, and
    what fcsview's table shows of it in its column ('#'s for a number too
    wide, a text cut with an ellipsis)."""
    text = fcsview_output(site, name, "--to", "csv").decode()
    values = list(csv.reader(io.StringIO(text, newline="")))
    widths = [c["width"] for c in json.loads(fcsview_output(site, name, "--to", "json"))["columns"]]
    lines = fcsview_output(site, name, "--to", "table").decode().split("\n")
    del lines[1]  # the header's underline
    starts = [sum(widths[:i]) + i for i in range(len(widths))]
    return [[(value, lines[r][start:start + width].strip())
             for value, start, width in zip(row, starts, widths)]
            for r, row in enumerate(values)]


def fcsview_left_out(site, name, expected):
    """The cells of the table (`expected`: fcsview_cells()) that the rescue
    of `name` leaves out, each with the sentences of the faults that left it
    out, from fcsview's check and its warnings, which begin with the
    faults'. Nothing for a file converted as it is."""
    _, messages = fcsview_messages(site, name)
    prefix = f"warning: {name}: "
    if not any(m.startswith(prefix + "converted from the sheet rebuilt") for m in messages):
        return {}
    faults = json.loads(fcsview(site, name, "--check", "--json").stdout)["faults"]
    by = {}
    for i, fault in enumerate(faults):
        for box in fault["lost"]["boxes"] + fault["doubtful"]["boxes"]:
            for r in range(box["rows"][0], min(box["rows"][1], len(expected) - 1) + 1):
                for c in range(box["columns"][0], min(box["columns"][1], len(expected[0]) - 1) + 1):
                    if i not in by.setdefault((r, c), []):
                        by[r, c].append(i)
    return {cell: "\n".join(messages[i].removeprefix(prefix) for i in faults) for cell, faults in by.items()}


def open_sheet(browser, server, name):
    browser.navigate(f"{server.origin}/index.html#url={name}")
    return browser.wait_for(FINAL_STATES + " && document.body.dataset.state")


def check_rendered(browser, expected, left_out=None):
    """Checks the cells drawn against `expected` (fcsview_cells()): each
    shows what fcsview's table shows, and when that is not the whole value,
    its title holds it; those in `left_out` (fcsview_left_out()), and only
    those, are hatched, with the sentences of their faults in the title.
    And that they make a whole window: the head row and the label column,
    plus one unbroken run of rows and of columns. Returns the (row, column)
    drawn."""
    left_out = left_out or {}
    cells = browser.evaluate(RENDERED)
    assert cells, "nothing drawn"
    for row, col, text, title, hatched in cells:
        value, shown = expected[row][col]
        want = "" if shown == value.strip() else value
        if (row, col) in left_out:
            want = "\n".join(t for t in (want, left_out[row, col]) if t)
        assert (text.strip(), title, hatched) == (shown, want, (row, col) in left_out), f"cell ({row}, {col})"
    drawn = {(r, c) for r, c, *_ in cells}
    rows = sorted({r for r, _ in drawn})
    cols = sorted({c for _, c in drawn})
    for run in (rows, cols):
        assert run[0] == 0  # the head row; the label column
        rest = run[1:]
        assert not rest or rest == list(range(rest[0], rest[-1] + 1)), run
    assert drawn == {(r, c) for r in rows for c in cols}
    return drawn


@pytest.mark.parametrize("name", ["budget.SS", "damaged.fcs", "wide.fcs", "odd.fcs", "fill.fcs", "big.fcs",
                                  "garbled.fcs"])
def test_table_shows_the_cells_fcsview_converts(browser, server, site, name):
    expected = fcsview_cells(site, name)
    left_out = fcsview_left_out(site, name, expected)
    assert open_sheet(browser, server, name) in ("shown", "damaged")
    # Trailing empty rows and columns are left out, as fcsview does.
    assert browser.evaluate("+document.getElementById('sheet').getAttribute('aria-rowcount')") == len(expected)
    assert browser.evaluate("+document.getElementById('sheet').getAttribute('aria-colcount')") == len(expected[0])

    first = check_rendered(browser, expected, left_out)
    assert {(0, 0), (1, 0), (0, 1), (1, 1)} <= first
    if len(expected) <= 15:  # the whole sheet fits in the view
        assert {r for r, _ in first} == set(range(len(expected)))
    # Columns as wide as the file says: what a cell shows, at most its
    # width in characters, fits.
    overflowing = browser.evaluate("""Array.from(document.querySelectorAll('#sheet [aria-colindex]'))
      .filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent)""")
    assert overflowing == []
    browser.evaluate(SCROLL.format(x="s.scrollWidth", y="s.scrollHeight"))
    last = check_rendered(browser, expected, left_out)
    end = (len(expected) - 1, len(expected[0]) - 1)
    assert end in last and (0, end[1]) in last and (end[0], 0) in last

    # The head and the row labels stay in view, and the last row is
    # wholly in view at the bottom (the spacers stand for the right height).
    box = browser.evaluate("""(() => {
      const s = document.getElementById('scroller').getBoundingClientRect();
      const head = document.querySelector('#sheet thead th').getBoundingClientRect();
      const rows = document.querySelectorAll('#sheet tbody tr[aria-rowindex]');
      const lastRow = rows[rows.length - 1].getBoundingClientRect();
      const label = rows[rows.length - 1].cells[0].getBoundingClientRect();
      return {top: s.top, left: s.left, bottom: s.bottom, headTop: head.top, labelLeft: label.left,
              lastTop: lastRow.top, lastBottom: lastRow.bottom};
    })()""")
    assert abs(box["headTop"] - box["top"]) <= 1.5
    assert abs(box["labelLeft"] - box["left"]) <= 1.5
    assert box["top"] < box["lastTop"] and box["lastBottom"] <= box["bottom"] + 1


def test_a_value_too_wide_for_its_column_is_never_cut_to_another(browser, server):
    assert open_sheet(browser, server, "fill.fcs") == "shown"
    cells = {(r, c): (text, title) for r, c, text, title, _ in browser.evaluate(RENDERED)}
    # Width 8, then width 20.
    assert [cells[1, 1], cells[1, 2]] == [("########", "1.2345678901234567e+19"),
                                          ("#" * 20, "1.2345678901234567e+19")]
    assert [cells[3, 1], cells[3, 2]] == [("########", "-736533.88"), ("-736533.88", "")]
    assert [cells[4, 1], cells[5, 1]] == [("12345678", ""), ("-1234567", "")]
    assert [cells[7, 1], cells[7, 2]] == [("########", "1916-01-15"), ("1916-01-15", "")]
    assert [cells[9, 0], cells[9, 1]] == [("a long text f…", "a long text for 8"),
                                          ("Café au…", "Café au lait, hot")]
    assert cells[10, 1] == ("8 chars!", "")


def test_a_big_sheet_keeps_only_the_rows_in_view_in_the_document(browser, server):
    assert open_sheet(browser, server, "big.fcs") == "shown"
    for y in ("0", "s.scrollHeight / 2", "s.scrollHeight"):
        browser.evaluate(SCROLL.format(x="s.scrollWidth / 3", y=y))
        rows = browser.evaluate("document.querySelectorAll('#sheet tbody tr').length")
        cells = browser.evaluate("document.querySelectorAll('#sheet td, #sheet th').length")
        assert rows < 80 and cells < 80 * 60, (y, rows, cells)


DOWNLOADS = [("budget.SS", fmt, crlf) for fmt in ("csv", "tsv", "json", "html") for crlf in (False, True)
             if not (crlf and fmt in ("json", "html"))]
DOWNLOADS += [("damaged.fcs", fmt, False) for fmt in ("csv", "json", "html")]
DOWNLOADS += [("odd.fcs", fmt, False) for fmt in ("csv", "json")]
DOWNLOADS += [("big.fcs", "csv", False), ("big.fcs", "json", False)]


@pytest.mark.parametrize("name,fmt,crlf", DOWNLOADS)
def test_download_is_what_fcsview_writes(browser, server, site, name, fmt, crlf):
    expected = fcsview_output(site, name, "--to", fmt, *(["--crlf"] if crlf else []))
    open_sheet(browser, server, name)
    browser.evaluate(f"document.getElementById('crlf').checked = {json.dumps(crlf)}")
    saved_as, data = browser.download(f"document.querySelector('button[data-format={fmt}]').click()")
    assert saved_as == pathlib.Path(name).stem + "." + fmt
    assert data == expected


def fcsview_messages(site, name):
    """fcsview's messages about `name`, without its own name in front."""
    run = fcsview(site, name, "--to", "csv")
    return run.returncode, [line.removeprefix("fcsview: ") for line in run.stderr.decode().splitlines()]


def test_damaged_file_shows_fcsviews_warning(browser, server, site):
    status, messages = fcsview_messages(site, "damaged.fcs")
    assert status == 4 and messages and all(m.startswith("warning: damaged.fcs: ") for m in messages)
    # The checker's fault, and that the sheet shown is the rescued one.
    assert messages[0].startswith("warning: damaged.fcs: text pool at byte ")
    assert messages[-1].startswith("warning: damaged.fcs: converted from the sheet rebuilt of the file's sound parts; ")
    assert open_sheet(browser, server, "damaged.fcs") == "damaged"
    shown = browser.evaluate("Array.from(document.querySelectorAll('#problems .warning'), (p) => p.textContent)")
    assert shown == messages
    assert browser.evaluate("document.querySelector('#problems summary').textContent") == \
        "Damaged: 1 fault, 1 cell left out — details"
    assert open_sheet(browser, server, "budget.SS") == "shown"
    assert browser.evaluate("document.getElementById('problems').textContent") == ""


def test_a_left_out_cell_is_hatched_with_its_fault_as_title(browser, server, site):
    left_out = fcsview_left_out(site, "garbled.fcs", fcsview_cells(site, "garbled.fcs"))
    assert open_sheet(browser, server, "garbled.fcs") == "damaged"
    # The row label of row 1, in a sector not trusted, and a cell beside it
    # that was kept.
    cells = browser.evaluate("""Array.from(document.querySelectorAll('#sheet tr[aria-rowindex="2"] > *'),
      (c) => [c.title, getComputedStyle(c).backgroundImage]).slice(0, 2)""")
    assert (1, 0) in left_out and (1, 1) not in left_out
    assert cells[0][0] == left_out[1, 0] and "repeating-linear-gradient" in cells[0][1]
    assert cells[1] == ["", "none"]


def test_damage_is_one_line_and_the_sheet_keeps_its_room_on_a_phone(browser, server, site):
    report = json.loads(fcsview(site, "garbled.fcs", "--check", "--json").stdout)
    _, messages = fcsview_messages(site, "garbled.fcs")
    assert len(messages) > 10
    browser.page("Emulation.setDeviceMetricsOverride", width=375, height=667, deviceScaleFactor=1, mobile=False)
    try:
        assert open_sheet(browser, server, "garbled.fcs") == "damaged"
        assert browser.evaluate("document.querySelector('#problems summary').textContent") == (
            f"Damaged: {len(report['faults'])} faults, {report['cellsAffected']} cells left out — details")
        # The list folded below it, and none of it shown.
        assert browser.evaluate("!document.querySelector('#problems details').open")
        assert browser.evaluate("Array.from(document.querySelectorAll('#problems .warning'))"
                                ".every((p) => !p.checkVisibility())")
        # Folded and unfolded, the sheet keeps a real height and the page
        # no more than the screen; the list scrolls on its own.
        heights = """(() => ({sheet: document.getElementById('scroller').getBoundingClientRect().height,
          page: document.documentElement.scrollHeight, list: document.querySelector('.damage-list').clientHeight,
          listContent: document.querySelector('.damage-list').scrollHeight}))()"""
        folded = browser.evaluate(heights)
        browser.evaluate("document.querySelector('#problems summary').click()")
        browser.wait_for("document.querySelector('#problems details').open")
        unfolded = browser.evaluate(heights)
        for h in (folded, unfolded):
            assert h["sheet"] > 200 and h["page"] <= 667, h
        assert 0 < unfolded["list"] < unfolded["listContent"], unfolded
    finally:
        browser.page("Emulation.clearDeviceMetricsOverride")


@pytest.mark.parametrize("name,reason", [("make_examples.cpp", "not a First Choice spreadsheet"),
                                         ("cut.fcs", "the file ends after 300 bytes, before the sheet begins")])
def test_a_file_that_is_no_sheet_shows_fcsviews_error(browser, server, site, name, reason):
    status, messages = fcsview_messages(site, name)
    assert status == 1 and messages == [f"{name}: {reason}"]
    assert open_sheet(browser, server, name) == "error"
    assert browser.evaluate("Array.from(document.querySelectorAll('#problems p'), (p) => p.textContent)") == messages
    assert browser.evaluate("Array.from(document.querySelectorAll('#downloads button')).every((b) => b.disabled)")
    assert browser.evaluate("document.getElementById('scroller').hidden")


def test_several_files_from_the_picker_make_a_list(browser, server, site):
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    browser.set_files("#picker", [site / "wide.fcs", site / "make_examples.cpp", site / "budget.SS"])
    browser.wait_for("document.querySelectorAll('#file-list button.file').length === 3 && "
                     "document.querySelectorAll('#file-list li.failed').length === 1")
    assert browser.wait_for(FINAL_STATES + " && document.body.dataset.state") == "shown"
    assert browser.evaluate("document.querySelector('#file-list [aria-current]').textContent") == "wide.fcs"
    check_rendered(browser, fcsview_cells(site, "wide.fcs"))

    browser.evaluate(SCROLL.format(x=300, y=0))
    place = browser.evaluate("document.getElementById('scroller').scrollLeft")
    assert place > 0
    browser.evaluate("document.querySelectorAll('#file-list button.file')[2].click()")
    assert browser.wait_for(FINAL_STATES + " && document.body.dataset.state") == "shown"
    check_rendered(browser, fcsview_cells(site, "budget.SS"))
    # Back to the first: where it was left, with the cells for that place.
    browser.evaluate("document.querySelectorAll('#file-list button.file')[0].click()")
    assert browser.evaluate("document.getElementById('scroller').scrollLeft") == place
    check_rendered(browser, fcsview_cells(site, "wide.fcs"))
    browser.evaluate("document.querySelectorAll('#file-list button.file')[1].click()")
    assert browser.wait_for(FINAL_STATES + " && document.body.dataset.state") == "error"
    assert browser.evaluate("document.querySelector('#problems .error').textContent").endswith(
        "not a First Choice spreadsheet")


def drop(browser, server, source, name):
    """Drops the site's file `source` on a fresh page as a file called `name`."""
    browser.navigate(f"{server.origin}/index.html")
    browser.wait_for("document.body.dataset.state === 'ready'")
    browser.evaluate(f"""(async () => {{
      const bytes = await (await fetch({json.dumps(source)})).arrayBuffer();
      const data = new DataTransfer();
      data.items.add(new File([bytes], {json.dumps(name)}));
      document.body.dispatchEvent(new DragEvent('drop', {{dataTransfer: data, bubbles: true, cancelable: true}}));
    }})()""")
    return browser.wait_for(FINAL_STATES + " && document.body.dataset.state")


def test_a_dropped_file_opens(browser, server, site):
    assert drop(browser, server, "budget.SS", "budget.SS") == "shown"
    check_rendered(browser, fcsview_cells(site, "budget.SS"))


# A name with control characters, and fcsview's form of it in messages.
ODD_NAME, ODD_NAME_SHOWN = "a\x1bb\\c\n\x7f.SS", "a\\x1Bb\\\\c\\n\\x7F.SS"


def test_a_name_with_control_characters_is_shown_escaped(browser, server, site):
    # The messages, as fcsview's.
    (site / ODD_NAME).write_bytes((site / "make_examples.cpp").read_bytes())
    status, messages = fcsview_messages(site, ODD_NAME)
    assert status == 1 and messages == [f"{ODD_NAME_SHOWN}: not a First Choice spreadsheet"]
    assert drop(browser, server, "make_examples.cpp", ODD_NAME) == "error"
    assert browser.evaluate("document.querySelector('#problems .error').textContent") == messages[0]

    # The HTML's title, as the messages show it, in the page's download as
    # in fcsview's own.
    (site / ODD_NAME).write_bytes((site / "budget.SS").read_bytes())
    assert drop(browser, server, "budget.SS", ODD_NAME) == "shown"
    assert browser.evaluate("document.getElementById('status').textContent").startswith(ODD_NAME_SHOWN + ": ")
    assert browser.evaluate("document.title").startswith(ODD_NAME_SHOWN + " – ")
    _, data = browser.download("document.querySelector('button[data-format=html]').click()")
    expected = fcsview_output(site, ODD_NAME, "--to", "html")
    assert f"<title>{ODD_NAME_SHOWN}</title>".encode() in expected
    assert data == expected
    # JSON holds any name as it is.
    _, data = browser.download("document.querySelector('button[data-format=json]').click()")
    assert json.loads(data)["source"] == ODD_NAME


def test_works_from_a_file_url(browser, site):
    browser.navigate((site / "index.html").as_uri())
    assert browser.wait_for("document.body.dataset.state !== 'starting' && document.body.dataset.state") == "ready"
    # Read in a worker there too (made from the page's own script).
    assert browser.evaluate("fcsEngine.workers().length === 1 && !fcsEngine.inPage()")
    browser.set_files("#picker", [site / "budget.SS"])
    assert browser.wait_for(FINAL_STATES + " && document.body.dataset.state") == "shown"
    check_rendered(browser, fcsview_cells(site, "budget.SS"))
    _, data = browser.download("document.querySelector('button[data-format=json]').click()")
    assert data == fcsview_output(site, "budget.SS", "--to", "json")


def test_no_request_leaves_the_origin(browser, server, site):
    # After every test above: all that the page asked for came from its
    # own origin (or a file: URL, or data held in the page).
    own = (server.origin + "/", "file://", "data:", "blob:", "about:blank")
    assert browser.requests()
    assert [u for u in browser.requests() if not u.startswith(own)] == []
    # The policy forbids other origins, whatever a script may try.
    open_sheet(browser, server, "budget.SS")
    outcome = browser.evaluate("""new Promise((done) => {
      document.addEventListener('securitypolicyviolation', (e) => done(e.effectiveDirective));
      fetch('http://127.0.0.2:9/x').catch(() => setTimeout(() => done('failed without a violation'), 500));
    })""")
    assert outcome == "connect-src"
    assert not [u for u in browser.requests() if u.startswith("http://127.0.0.2")]


def test_url_fragment_opens_only_what_the_origin_has(browser, server, site):
    assert open_sheet(browser, server, "http://127.0.0.2:9/budget.SS") == "error"
    assert "own site" in browser.evaluate("document.querySelector('#problems .error').textContent")
    missing = fcsview(site, "missing.fcs").stderr.decode().strip().removeprefix("fcsview: ")
    assert open_sheet(browser, server, "missing.fcs") == "error"
    assert browser.evaluate("document.querySelector('#problems .error').textContent") == missing


@pytest.mark.parametrize("fragment,message", [
    ("a%252Fb", 'a/b: cannot open: a file name cannot hold "/"'),
    ("a%2500b", "a\\x00b: cannot open: a file name cannot hold a NUL byte"),
    ("%E0%A4%A", "%E0%A4%A: cannot open: the name is not well-formed percent-encoded UTF-8"),
])
def test_url_fragment_that_names_no_file_gets_a_message(browser, server, fragment, message):
    assert open_sheet(browser, server, fragment) == "error"
    assert browser.evaluate("document.querySelector('#problems .error').textContent") == message
    assert browser.evaluate("Array.from(document.querySelectorAll('#downloads button')).every((b) => b.disabled)")
