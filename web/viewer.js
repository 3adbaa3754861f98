// The viewer: opens First Choice spreadsheet files with the filter compiled
// to WebAssembly (fcsweb.js), shows the sheet as a table that keeps only the
// visible rows and columns in the document, and downloads it in fcsview's
// formats, written by fcsview's own code inside the module.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const el = {
    picker: $('picker'), downloads: $('downloads'), crlf: $('crlf'), files: $('files'),
    list: $('file-list'), status: $('status'), problems: $('problems'), scroller: $('scroller'),
    table: $('sheet'), cols: $('cols'), head: $('head'), body: $('body'), welcome: $('welcome'),
    dropZone: $('drop-zone'),
  };

  // Cell kinds, as the binding numbers them.
  const EMPTY = 0, TEXT = 4, LABEL = 5, NOT_FINITE = 6;
  const isNumeric = (kind) => kind !== EMPTY && kind !== TEXT && kind !== LABEL;
  const CELL_PADDING = 9;  // px beside a column's characters: fcsview's HTML does the same
  const OVERSCAN_ROWS = 12;
  const OVERSCAN_PX = 400;
  const EXTENSIONS = { csv: '.csv', tsv: '.tsv', json: '.json', html: '.html' };

  const utf8 = new TextDecoder();
  let module = null;
  const files = [];      // every file opened, in order
  let current = null;    // the one shown
  let nextId = 1;
  // For the benchmark: when the last files were dropped and first shown,
  // and how long the module took to read a sheet and to write a download.
  window.fcsTimings = {};

  const setState = (state) => { document.body.dataset.state = state; };

  // A name as fcsview's messages show it, on one line: a control character
  // as \n, \r, \t or \xNN, and a backslash as \\.
  const ESCAPES = { '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
  const shown = (name) => name.replace(/[\\\x00-\x1f\x7f]/g, (c) => ESCAPES[c]
    || `\\x${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);

  // ---- The module ---------------------------------------------------------

  const ready = createFcsModule().then((m) => {
    module = m;
    m.FS.mkdir('/sheets');
    el.status.textContent = '';
    setState('ready');
    return m;
  }, (e) => {
    el.status.textContent = `The filter could not be started: ${e && e.message ? e.message : e}`;
    setState('failed');
    throw e;
  });

  const call = (name, ret, types, args) => module.ccall(name, ret, types, args);

  // Reads file `f` (its bytes already in the module's file system) into
  // plain arrays, and frees the module's copy.
  function readSheet(f) {
    module.FS.chdir(f.dir);
    const started = performance.now();
    const h = call('fcsweb_read', 'number', ['string'], [f.fsName]);
    window.fcsTimings.read = performance.now() - started;
    if (!h) {
      f.error = `${f.shownName}: ${call('fcsweb_error', 'string', [], [])}`;
      return;
    }
    const n = call('fcsweb_column_count', 'number', ['number'], [h]);
    const rows = call('fcsweb_row_count', 'number', ['number'], [h]);
    const columns = [];
    for (let i = 0; i < n; ++i) {
      columns.push({
        width: call('fcsweb_column_width', 'number', ['number', 'number'], [h, i]),
        name: call('fcsweb_column_name', 'string', ['number', 'number'], [h, i]),
      });
    }
    const cells = rows * n;
    const heap = module.HEAPU8;
    const kinds = heap.slice(call('fcsweb_kinds', 'number', ['number'], [h]),
                             call('fcsweb_kinds', 'number', ['number'], [h]) + cells);
    const offsetsAt = call('fcsweb_offsets', 'number', ['number'], [h]);
    const offsets = new Uint32Array(heap.buffer.slice(offsetsAt, offsetsAt + 4 * (cells + 1)));
    const textsAt = call('fcsweb_texts', 'number', ['number'], [h]);
    const texts = heap.slice(textsAt, textsAt + call('fcsweb_text_bytes', 'number', ['number'], [h]));
    f.formatName = call('fcsweb_format_name', 'string', ['number'], [h]);
    const lines = call('fcsweb_warnings', 'string', ['number'], [h]).split('\n').filter((w) => w);
    f.warnings = lines.map((w) => `warning: ${f.shownName}: ${w}`);  // as fcsview says it
    f.damage = readDamage(h, lines);
    call('fcsweb_free', null, ['number'], [h]);
    f.sheet = { columns, rows, kinds, offsets, texts };
  }

  // What the rescue left out of a damaged file: the fault count, the cells
  // left out, and boxes of them as [fault, rowFirst, rowLast, colFirst,
  // colLast] in sheet coordinates, which are the table's (row 0 the column
  // labels, column 0 the row labels). Fault i's sentence is line i of the
  // warnings.
  function readDamage(h, lines) {
    const at = call('fcsweb_left_out', 'number', ['number'], [h]);
    if (!at) return { faults: 0, cells: 0, boxes: new Int32Array(0), sentences: lines };
    const buffer = module.HEAPU8.buffer;
    const [faults, cells, boxes] = new Int32Array(buffer, at, 3);
    return { faults, cells, boxes: new Int32Array(buffer.slice(at + 12, at + 12 + 20 * boxes)), sentences: lines };
  }

  // The boxes that meet rows r0..r1 or row 0, and columns c0..c1 or
  // column 0: those the window drawn can show.
  function boxesIn(damage, r0, r1, c0, c1) {
    const b = damage.boxes;
    const near = [];
    for (let i = 0; i < b.length; i += 5) {
      const rows = b[i + 1] === 0 || (b[i + 2] >= r0 && b[i + 1] <= r1);
      const cols = b[i + 3] === 0 || (b[i + 4] >= c0 && b[i + 3] <= c1);
      if (rows && cols) near.push(b.subarray(i, i + 5));
    }
    return near;
  }

  // The sentences of the faults that left cell (r, c) out, each once.
  function leftOutBy(damage, near, r, c) {
    const faults = [];
    for (const [fault, r0, r1, c0, c1] of near) {
      if (r >= r0 && r <= r1 && c >= c0 && c <= c1 && !faults.includes(fault)) faults.push(fault);
    }
    return faults.map((i) => damage.sentences[i]);
  }

  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  // One line for the damage, with the warnings folded below it in a list
  // of bounded height: the sheet keeps its room, also on a phone.
  function damageReport(f) {
    const d = f.damage;
    const what = d.faults
      ? plural(d.faults, 'fault', 'faults') + (d.cells ? `, ${plural(d.cells, 'cell', 'cells')} left out` : '')
      : plural(f.warnings.length, 'warning', 'warnings');
    const details = document.createElement('details');
    details.className = 'damage';
    const summary = document.createElement('summary');
    summary.textContent = `Damaged: ${what} — details`;
    const list = document.createElement('div');
    list.className = 'damage-list';
    if (d.boxes.length) {
      const legend = document.createElement('p');
      legend.className = 'legend';
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.setAttribute('aria-hidden', 'true');
      legend.append(swatch, ' Hatched cells were left out; the title of each names its fault.');
      list.append(legend);
    }
    list.append(...f.warnings.map((m) => {
      const p = document.createElement('p');
      p.textContent = m;
      p.className = 'warning';
      return p;
    }));
    details.append(summary, list);
    return details;
  }

  const cellText = (s, i) => (s.offsets[i] === s.offsets[i + 1] ? ''
    : utf8.decode(s.texts.subarray(s.offsets[i], s.offsets[i + 1])));

  // ---- Opening files ------------------------------------------------------

  // `given` holds {name, bytes}; the first is shown, the others read after it.
  async function openFiles(given) {
    if (!given.length) return;
    await ready;
    const opened = given.map(({ name, bytes, failure }) => {
      const id = nextId++;
      // Each file in a directory of its own, under its own name: messages
      // and the outputs name it as fcsview does when run beside it.
      const f = {
        id, name, shownName: shown(name), dir: `/sheets/${id}`, fsName: name === '-' ? './-' : name,
        read: false,
      };
      files.push(f);
      if (!failure) {
        try {
          module.FS.mkdir(f.dir);
          module.FS.writeFile(`${f.dir}/${name}`, bytes);
          return f;
        } catch (e) {
          failure = `cannot read: ${e && e.message ? e.message : e}`;
        }
      }
      f.read = true;
      f.error = `${f.shownName}: ${failure}`;
      return f;
    });
    renderList();
    await show(opened[0]);
    // The keys that scroll (arrows, Page Down, Home, End) move the sheet.
    if (!el.scroller.hidden) el.scroller.focus({ preventScroll: true });
    // The others in the background, one at a time, for their marks in the list.
    for (const f of opened.slice(1)) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      ensureRead(f);
      renderList();
    }
  }

  function ensureRead(f) {
    if (f.read) return;
    f.read = true;
    try {
      readSheet(f);
    } catch (e) {
      f.error = `${f.shownName}: ${e && e.message ? e.message : e}`;
    }
  }

  async function fromFileList(list) {
    const given = [];
    for (const file of list) {
      try {
        given.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
      } catch (e) {
        // A folder, or a file gone since it was chosen.
        given.push({ name: file.name, failure: `cannot read: ${e.message}` });
      }
    }
    await openFiles(given);
  }

  // #url=NAME: a sheet from this page's own origin.
  async function fromHash() {
    const param = new URLSearchParams(location.hash.slice(1)).get('url');
    if (!param) return;
    let url;
    try {
      url = new URL(param, location.href);
    } catch (e) {
      url = null;
    }
    // What cannot be fetched is listed like a file that cannot be read.
    if (!url || url.origin !== location.origin || location.protocol === 'file:') {
      await openFiles([{ name: param, failure: "only a file from this page's own site can be opened by #url=" }]);
      return;
    }
    let name;
    try {
      name = decodeURIComponent(url.pathname.split('/').pop() || 'sheet');
    } catch (e) {
      // A '%' without two hex digits, or escapes that are not UTF-8. Named
      // as the address has it.
      const raw = /(?:^#|&)url=([^&]*)/.exec(location.hash);
      await openFiles([{ name: raw ? raw[1] : param,
                         failure: 'cannot open: the name is not well-formed percent-encoded UTF-8' }]);
      return;
    }
    // Decoded from %2F or %00: what no file can be named.
    const unusable = name.includes('/') ? '"/"' : name.includes('\0') ? 'a NUL byte' : '';
    if (unusable) {
      await openFiles([{ name, failure: `cannot open: a file name cannot hold ${unusable}` }]);
      return;
    }
    let given;
    try {
      const response = await fetch(url, { credentials: 'same-origin' });
      if (!response.ok) {
        // fcsview's words for a file that is not there.
        throw new Error(response.status === 404 ? 'cannot open: No such file or directory'
          : `cannot open: HTTP ${response.status} ${response.statusText}`.trim());
      }
      given = { name, bytes: new Uint8Array(await response.arrayBuffer()) };
    } catch (e) {
      given = { name, failure: e.message };
    }
    await openFiles([given]);
  }

  // ---- The file list and the status ---------------------------------------

  function renderList() {
    el.files.hidden = files.length < 2;
    el.list.replaceChildren(...files.map((f) => {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = f.shownName;
      b.title = f.error || f.warnings?.join('\n') || f.shownName;
      if (f === current) b.setAttribute('aria-current', 'true');
      if (f.error) b.classList.add('failed');
      else if (f.warnings?.length) b.classList.add('damaged');
      b.addEventListener('click', () => show(f));
      li.append(b);
      return li;
    }));
  }

  // A frame painted, so that what was just put in the page shows.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));

  async function show(f) {
    // Each file keeps its place in the sheet while another is shown.
    if (current && current.sheet) current.place = [el.scroller.scrollLeft, el.scroller.scrollTop];
    current = f;
    renderList();
    el.welcome.hidden = true;
    if (!f.read) {
      // Reading holds the page for as long as it takes: say so first.
      el.status.textContent = `Reading ${f.shownName}…`;
      setState('reading');
      await painted();
      if (current !== f) return;  // another file was chosen meanwhile
      ensureRead(f);
      renderList();
    }
    if (f.error) {
      const p = document.createElement('p');
      p.textContent = f.error;
      p.className = 'error';
      el.problems.replaceChildren(p);
    } else {
      el.problems.replaceChildren(...(f.warnings.length ? [damageReport(f)] : []));
    }
    for (const b of el.downloads.querySelectorAll('button')) b.disabled = !!f.error;
    if (f.error) {
      el.scroller.hidden = true;
      el.status.textContent = '';
      document.title = `${f.shownName} – First Choice spreadsheet viewer`;
      setState('error');
      return;
    }
    const s = f.sheet;
    const size = s.rows && s.columns.length ? `${s.rows} rows × ${s.columns.length} columns` : 'an empty sheet';
    el.status.textContent = `${f.shownName}: ${f.formatName}, ${size}`;
    document.title = `${f.shownName} – First Choice spreadsheet viewer`;
    el.scroller.hidden = false;  // before measuring the font
    layOut(f);
    el.scroller.scrollTop = el.scroller.scrollLeft = 0;
    render(true);
    if (f.place) {
      // The table now has its full size: the place can be scrolled to.
      [el.scroller.scrollLeft, el.scroller.scrollTop] = f.place;
      render(true);
    }
    if (window.fcsTimings.dropped && !window.fcsTimings.shown) {
      // The frame drawn, then painted.
      requestAnimationFrame(() => setTimeout(() => { window.fcsTimings.shown = performance.now(); }));
    }
    setState(f.warnings.length ? 'damaged' : 'shown');
  }

  // ---- The table ----------------------------------------------------------
  //
  // Row 0 (the column labels) is the sticky head, column 0 (the row labels)
  // the sticky first column. Of the other rows and columns only those near
  // the visible part are in the document; spacer rows above and below and
  // spacer columns left and right stand for the rest.

  let geometry = null;  // of the sheet shown: column widths and positions, row pitch
  let rendered = '';    // the window drawn, as a key

  function charWidth() {
    const probe = document.createElement('span');
    probe.className = 'probe';
    probe.textContent = '0'.repeat(100);
    el.table.append(probe);
    const w = probe.getBoundingClientRect().width / 100;
    probe.remove();
    return w || 8;
  }

  function layOut(f) {
    const s = f.sheet;
    const ch = charWidth();
    const widths = s.columns.map((c) => Math.ceil(c.width * ch) + CELL_PADDING);
    const lefts = [];
    let x = 0;
    for (const w of widths) { lefts.push(x); x += w; }
    geometry = { sheet: s, widths, lefts, total: x, pitch: 0 };
    el.table.style.width = `${x}px`;
    rendered = '';
  }

  // The first index i with lefts[i] + widths[i] > x.
  function columnAt(x) {
    const { lefts, widths } = geometry;
    let lo = 1, hi = lefts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lefts[mid] + widths[mid] > x) hi = mid; else lo = mid + 1;
    }
    return lo;
  }

  const charCount = (text) => {
    let n = 0;
    for (const _ of text) ++n;
    return n;
  };

  function cellElement(s, r, c, header, damage, near) {
    const n = s.columns.length;
    const i = r * n + c;
    const kind = s.kinds[i];
    const text = cellText(s, i);
    const cell = document.createElement(header || c === 0 ? 'th' : 'td');
    if (header) cell.scope = 'col';
    else if (c === 0) cell.scope = 'row';
    cell.setAttribute('aria-colindex', c + 1);
    if (!header && c !== 0 && isNumeric(kind)) cell.className = kind === NOT_FINITE ? 'num nf' : 'num';
    // What is wider than its column shows as fcsview's table shows it, with
    // its title holding it whole: a number, date or time as '#'s (a part of
    // it would read as another value), a text cut with an ellipsis.
    const width = s.columns[c].width;
    if (charCount(text) > width) {
      cell.textContent = isNumeric(kind) ? '#'.repeat(width)
        : `${Array.from(text).slice(0, Math.max(0, width - 1)).join('')}…`;
      cell.title = text;
    } else {
      cell.textContent = text;
    }
    // A cell the rescue left out is hatched, its faults in its title.
    const faults = near.length ? leftOutBy(damage, near, r, c) : [];
    if (faults.length) {
      cell.classList.add('left-out');
      cell.title = [cell.title, ...faults].filter((t) => t).join('\n');
    }
    return cell;
  }

  function spacerRow(height, span) {
    const tr = document.createElement('tr');
    tr.className = 'spacer';
    const td = document.createElement('td');
    td.colSpan = span;
    tr.style.height = `${height}px`;
    tr.append(td);
    return tr;
  }

  function gapCell(tag) {
    const c = document.createElement(tag);
    c.className = 'gap';
    return c;
  }

  function render(force) {
    if (!geometry || !current || current.error) return;
    const { sheet: s, widths, lefts, total } = geometry;
    const n = s.columns.length;
    if (!s.rows || !n) {
      el.cols.replaceChildren();
      el.head.replaceChildren();
      el.body.replaceChildren();
      return;
    }
    // Columns 1.. in view, with some to spare on either side.
    const view = el.scroller;
    let c0 = 1, c1 = n - 1;
    if (n > 1) {
      c0 = columnAt(Math.max(0, view.scrollLeft + widths[0] - OVERSCAN_PX));
      c1 = columnAt(view.scrollLeft + view.clientWidth + OVERSCAN_PX);
    }
    // Rows 1.. in view.
    if (!geometry.pitch) geometry.pitch = measurePitch();
    const pitch = geometry.pitch;
    const headHeight = el.head.getBoundingClientRect().height || pitch;
    const first = Math.max(1, Math.floor((view.scrollTop - headHeight) / pitch) + 1 - OVERSCAN_ROWS);
    const last = Math.min(s.rows - 1, Math.ceil((view.scrollTop + view.clientHeight) / pitch) + OVERSCAN_ROWS);
    const key = `${first}-${last}/${c0}-${c1}`;
    if (!force && key === rendered) return;
    rendered = key;

    const leftGap = n > 1 ? lefts[c0] - widths[0] : 0;
    const rightGap = n > 1 ? total - (lefts[c1] + widths[c1]) : 0;
    const visible = [];
    for (let c = c0; c <= c1 && c < n; ++c) visible.push(c);

    const cols = [col(widths[0])];
    if (leftGap > 0) cols.push(col(leftGap));
    for (const c of visible) cols.push(col(widths[c]));
    if (rightGap > 0) cols.push(col(rightGap));
    el.cols.replaceChildren(...cols);
    const span = cols.length;

    const damage = current.damage;
    const near = boxesIn(damage, first, last, c0, c1);
    const rowOf = (r, header) => {
      const tr = document.createElement('tr');
      tr.setAttribute('aria-rowindex', r + 1);
      tr.append(cellElement(s, r, 0, header, damage, near));
      if (leftGap > 0) tr.append(gapCell(header ? 'th' : 'td'));
      for (const c of visible) tr.append(cellElement(s, r, c, header, damage, near));
      if (rightGap > 0) tr.append(gapCell(header ? 'th' : 'td'));
      return tr;
    };
    el.head.replaceChildren(rowOf(0, true));
    const rows = [];
    if (first > 1) rows.push(spacerRow((first - 1) * pitch, span));
    for (let r = first; r <= last; ++r) rows.push(rowOf(r, false));
    if (last < s.rows - 1) rows.push(spacerRow((s.rows - 1 - last) * pitch, span));
    el.body.replaceChildren(...rows);
    el.table.setAttribute('aria-rowcount', s.rows);
    el.table.setAttribute('aria-colcount', n);
  }

  function col(width) {
    const c = document.createElement('col');
    c.style.width = `${width}px`;
    return c;
  }

  // The height of a body row, from a row drawn for the purpose.
  function measurePitch() {
    const probe = document.createElement('tr');
    const cell = document.createElement('td');
    cell.textContent = '0';
    probe.append(cell);
    el.body.replaceChildren(probe);
    const h = probe.getBoundingClientRect().height;
    el.body.replaceChildren();
    return h || 22;
  }

  let frame = 0;
  el.scroller.addEventListener('scroll', () => {
    if (frame) return;
    frame = requestAnimationFrame(() => { frame = 0; render(false); });
  }, { passive: true });
  window.addEventListener('resize', () => render(false));

  // ---- Downloads ----------------------------------------------------------

  function download(format) {
    const f = current;
    if (!f || f.error) return;
    module.FS.chdir(f.dir);
    const ext = EXTENSIONS[format];
    const output = `.download${ext}`;
    // The HTML writer names the file in its title as the messages do.
    const started = performance.now();
    const failed = call('fcsweb_convert', 'number', ['string', 'string', 'number', 'string'],
                        [f.fsName, format, el.crlf.checked ? 1 : 0, output]);
    if (failed) {
      el.status.textContent = `${f.shownName}: ${call('fcsweb_error', 'string', [], [])}`;
      return;
    }
    window.fcsTimings.convert = performance.now() - started;
    const bytes = module.FS.readFile(output);
    module.FS.unlink(output);
    const types = { csv: 'text/csv', tsv: 'text/tab-separated-values', json: 'application/json', html: 'text/html' };
    const url = URL.createObjectURL(new Blob([bytes], { type: types[format] }));
    const a = document.createElement('a');
    a.href = url;
    // The name fcsview gives an output: the input's, with the extension replaced.
    a.download = f.name.replace(/\.[^.]*$/, '') + ext;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  for (const b of el.downloads.querySelectorAll('button')) {
    b.addEventListener('click', () => download(b.dataset.format));
  }

  // ---- Drag and drop, the picker, the address -----------------------------

  let dragDepth = 0;
  const hasFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files');
  document.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    ++dragDepth;
    el.dropZone.hidden = false;
  });
  document.addEventListener('dragleave', () => {
    if (--dragDepth <= 0) { dragDepth = 0; el.dropZone.hidden = true; }
  });
  document.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    window.fcsTimings = { dropped: performance.now() };
    dragDepth = 0;
    el.dropZone.hidden = true;
    if (e.dataTransfer && e.dataTransfer.files.length) fromFileList(e.dataTransfer.files);
  });
  el.picker.addEventListener('change', () => {
    fromFileList(el.picker.files).finally(() => { el.picker.value = ''; });
  });
  window.addEventListener('hashchange', fromHash);
  ready.then(fromHash);
})();
