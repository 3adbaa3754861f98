// The viewer: opens First Choice spreadsheet files with the filter compiled
// to WebAssembly (fcsweb.js) and run in a worker, shows the sheet as an ARIA
// grid that keeps only the visible rows and columns in the document, and
// downloads it in fcsview's formats, written by fcsview's own code inside
// the module.
// Find, the cell cursor, copying and the inspector work on the sheet in
// memory, never on what is drawn.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const el = {
    picker: $('picker'), downloads: $('downloads'), crlf: $('crlf'), bom: $('bom'),
    delimiter: $('delimiter'), dateFormat: $('date-format'), encoding: $('encoding'),
    files: $('files'), list: $('file-list'), fileSelect: $('file-select'), status: $('status'),
    problems: $('problems'), box: $('sheet-box'), scroller: $('scroller'), snaps: $('snaps'),
    mask: $('edge-mask'), table: $('sheet'), cols: $('cols'), head: $('head'), body: $('body'),
    welcome: $('welcome'), dropZone: $('drop-zone'), menuButton: $('menu-button'), toolbar: $('toolbar'),
    tools: $('sheet-tools'), find: $('find'), findCount: $('find-count'), findCase: $('find-case'),
    findPrev: $('find-prev'), findNext: $('find-next'), goto: $('goto'), gotoMessage: $('goto-message'),
    inspector: $('inspector'), cellAddress: $('cell-address'), cellType: $('cell-type'),
    cellValue: $('cell-value'), cellStored: $('cell-stored'), cellFormat: $('cell-format'),
    cellLeftOut: $('cell-left-out'), coords: $('coords'), print: $('print'), printView: $('print-view'),
    closeAll: $('close-all'), sortUp: $('sort-up'), sortDown: $('sort-down'), filter: $('filter'),
    unsort: $('unsort'), orderNote: $('order-note'), shownOnly: $('shown-only'),
    progress: $('progress'), progressText: $('progress-text'), progressBar: $('progress-bar'), cancel: $('cancel'),
    engineNote: $('engine-note'),
  };

  // Cell kinds, as the binding numbers them.
  const EMPTY = 0, NUMBER = 1, DATE = 2, TIME = 3, TEXT = 4, LABEL = 5, NOT_FINITE = 6;
  const KIND_NAMES = ['empty', 'number', 'date', 'time', 'text', 'label', 'not finite'];
  const isNumeric = (kind) => kind !== EMPTY && kind !== TEXT && kind !== LABEL;
  const CELL_PADDING = 9;  // px beside a column's characters: fcsview's HTML does the same
  const OVERSCAN_ROWS = 12;
  const OVERSCAN_PX = 400;
  const HEADER_BYTES = 4096;  // what the filter needs to tell a sheet from another file
  const EXTENSIONS = { csv: '.csv', tsv: '.tsv', json: '.json', html: '.html', ss: '.SS', rescue: '.rescue.txt' };
  const TYPES = {
    csv: 'text/csv', tsv: 'text/tab-separated-values', json: 'application/json', html: 'text/html',
    ss: 'application/octet-stream', rescue: 'text/plain',
  };

  const utf8 = new TextDecoder();
  const utf8Encoder = new TextEncoder();
  const files = [];      // every file open, in order
  let current = null;    // the one shown
  let nextId = 1;
  // For the benchmark: when the last files were dropped and first shown,
  // how long the module took to read a sheet and to write a download, and
  // the last find.
  window.fcsTimings = {};

  const setState = (state) => { document.body.dataset.state = state; };

  // A name as fcsview's messages show it, on one line: a control character
  // as \n, \r, \t or \xNN, and a backslash as \\.
  const ESCAPES = { '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
  const shown = (name) => name.replace(/[\\\x00-\x1f\x7f]/g, (c) => ESCAPES[c]
    || `\\x${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);

  // ---- The filter ---------------------------------------------------------
  //
  // The WebAssembly module runs in a dedicated worker, so that reading a
  // costly file never holds the page. The worker is made from the source of
  // fcsEngine (fcsweb.js), as a blob: a page opened from file:// may start
  // no worker from a file. It keeps nothing between jobs: each file's bytes
  // stay here (f.bytes) and are transferred to the worker for a job and
  // back with its answer, so Cancel can end the worker doing a read and
  // lose nothing else; the next job gets a fresh one. Where no worker can
  // be made, the same code runs in the page, which says so.

  class Cancelled extends Error {}
  let engineUrl = null;
  let inPage = false;    // no worker could be made: the engine runs in the page
  let runners = [];      // the workers alive (or the page's engine), each {port, jobs, id}
  let nextRunner = 1;
  let nextJob = 1;

  function makePort() {
    if (!inPage) {
      try {
        engineUrl = engineUrl || URL.createObjectURL(new Blob([`${fcsEngine}\nfcsEngine(self);\n`],
                                                              { type: 'text/javascript' }));
        return new Worker(engineUrl);
      } catch (e) {
        inPage = true;  // the browser, or a policy, allows no worker here
      }
    }
    // The engine in the page: messages each way as tasks, as a worker's come.
    const port = { onmessage: null, onerror: null, terminate() {} };
    const scope = { onmessage: null, postMessage: (data) => setTimeout(() => port.onmessage({ data })) };
    fcsEngine(scope);
    port.postMessage = (data) => setTimeout(() => scope.onmessage({ data }));
    return port;
  }

  function endRunner(r, why) {
    r.port.terminate();
    runners = runners.filter((x) => x !== r);
    for (const j of r.jobs.values()) j.reject(why);
    r.jobs.clear();
  }

  function addRunner() {
    const r = { port: makePort(), jobs: new Map(), id: nextRunner++ };
    r.port.onmessage = ({ data }) => {
      const j = r.jobs.get(data.job);
      if (!j) return;
      if (data.progress) {
        if (j.onProgress) j.onProgress(data.progress);
        return;
      }
      r.jobs.delete(data.job);
      if ('failure' in data) {
        // The module may be broken: its worker is not used again.
        j.reject(new Error(data.failure));
        endRunner(r, new Error(data.failure));
        return;
      }
      j.resolve(data.result);
      // One idle worker is kept for the next job; the others end.
      if (!r.jobs.size && runners.some((x) => x !== r && !x.jobs.size)) endRunner(r);
    };
    r.port.onerror = (e) => {
      if (e.preventDefault) e.preventDefault();
      endRunner(r, new Error(e.message || 'the filter stopped'));
    };
    runners.push(r);
    return r;
  }

  // Runs a job on an idle worker (a new one when all are busy); gives
  // {promise, cancel}. Cancel ends the worker, in the page: nothing.
  function job(op, message = {}, transfer = [], onProgress = null) {
    const r = inPage ? runners[0] || addRunner() : runners.find((x) => !x.jobs.size) || addRunner();
    const id = nextJob++;
    const j = { onProgress };
    j.promise = new Promise((resolve, reject) => { j.resolve = resolve; j.reject = reject; });
    j.cancel = () => {
      if (!inPage && r.jobs.get(id) === j) endRunner(r, new Cancelled('cancelled'));
    };
    r.jobs.set(id, j);
    r.port.postMessage({ ...message, op, job: id }, transfer);
    return j;
  }

  // The engine started afresh, with nothing of the old one: the memory a
  // module has grown to is given back only with it. The page's own engine
  // where a worker was made but could not start.
  async function startEngine() {
    for (const r of runners.slice()) endRunner(r, new Cancelled('restarted'));
    try {
      await job('heap').promise;
    } catch (e) {
      if (inPage) throw e;
      inPage = true;
      for (const r of runners.slice()) endRunner(r, new Cancelled('restarted'));
      await job('heap').promise;
    }
  }

  let ready = startEngine();
  ready.then(() => {
    el.status.textContent = '';
    el.engineNote.hidden = !inPage;
    setState('ready');
  }, (e) => {
    el.status.textContent = `The filter could not be started: ${e && e.message ? e.message : e}`;
    setState('failed');
  });

  // Reads file `f` (its bytes in f.bytes) in a worker; the sheet comes as
  // plain arrays, the bytes back with it. Rejects with Cancelled.
  async function readSheet(f) {
    const bytes = f.bytes;
    f.bytes = null;
    f.job = job('read', { name: f.name, bytes }, [bytes], (p) => progressed(f, p));
    window.fcsTimings.readStarted = performance.now();
    let r;
    try {
      r = await f.job.promise;
    } finally {
      f.job = null;
    }
    window.fcsTimings.readEnded = performance.now();
    window.fcsTimings.read = r.ms;
    if (r.error) {
      // Nothing to download of it: its bytes go.
      f.error = `${f.shownName}: ${r.error}`;
      return;
    }
    f.bytes = r.bytes;
    const s = r.sheet;
    s.search = null;  // the texts as one string, made by the first find
    f.formatName = r.formatName;
    f.warnings = r.warnings.map((w) => `warning: ${f.shownName}: ${w}`);  // as fcsview says it
    f.damage = readDamage(r.damage, r.warnings);
    f.sheet = s;
    // Coordinates beside the labels: on where the file has none.
    let labels = false;
    for (let c = 0; c < s.n && !labels; ++c) labels = s.kinds[c] !== EMPTY;
    for (let r0 = 1; r0 < s.rows && !labels; ++r0) labels = s.kinds[r0 * s.n] !== EMPTY;
    f.coords = !labels;
  }

  // What the rescue left out of a damaged file: the fault count, the cells
  // left out, and boxes of them as [fault, rowFirst, rowLast, colFirst,
  // colLast] in sheet coordinates, which are the table's (row 0 the column
  // labels, column 0 the row labels). Fault i's sentence is line i of the
  // warnings.
  function readDamage({ faults, cells, boxes }, lines) {
    const rescued = lines.some((l) => l.startsWith('converted from the sheet rebuilt'));
    return { faults, cells, boxes, sentences: lines, rescued };
  }

  // ---- The progress line ----------------------------------------------------
  //
  // While the file the user waits for is read: "Reading NAME… 40%" (by
  // stage where the filter cannot tell a fraction) and Cancel, which ends
  // the read and leaves the page as it was before the file. While a
  // download is written: "Writing NAME.csv…".

  let watched = null;  // the file whose read the line shows

  function progressLine(text, fraction, cancel) {
    el.progressText.textContent = text;
    if (fraction === null) el.progressBar.removeAttribute('value');
    else el.progressBar.value = fraction;
    el.progressBar.setAttribute('aria-label', text);
    el.cancel.hidden = !cancel || inPage;
    el.progress.hidden = false;
  }

  function progressed(f, p) {
    f.progress = p;
    if (f !== watched) return;
    const how = !p ? '' : p.stage === 'checking' ? ' checking the file' : p.stage === 'rows'
      ? ` ${Math.round(p.fraction * 100)}%` : '';
    progressLine(`Reading ${f.shownName}…${how}`, p && p.stage === 'rows' ? p.fraction : null, true);
  }

  function watch(f) {
    watched = f;
    el.cancel.setAttribute('aria-label', `Cancel reading ${f.shownName}`);
    progressed(f, f.progress);
  }

  function unwatch(f) {
    if (watched !== f) return;
    watched = null;
    el.progress.hidden = true;
    el.status.classList.remove('sr');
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

  // The rows shown: row 0, then the sheet's rows, or those a filter keeps
  // in the order a sort gives. The grid, the cursor and ranges count rows
  // as shown (d); the sheet, addresses and finds as the file has them (r).
  const rowOf = (d) => (current.view.order ? current.view.order[d] : d);
  const posOf = (r) => (current.view.pos ? current.view.pos[r] : r);
  const shownRows = () => (current.view.order ? current.view.order.length : current.sheet.rows);

  // ---- Opening files ------------------------------------------------------
  //
  // A source is {name, key, size, head(n), whole()} (head and whole give
  // the bytes, async), or {name, key, failure}. A file whose first bytes
  // are no sheet's is refused from them alone: the rest is never read.

  // Takes the file's bytes into f.bytes, or says why not: the message, as
  // fcsview's, after the name.
  class Refusal extends Error {}
  async function admit(f, source) {
    if (source.failure) throw new Refusal(source.failure);
    if (source.size > HEADER_BYTES) {
      const head = (await source.head(HEADER_BYTES)).slice().buffer;
      if (f.opening.cancelled) throw new Cancelled('cancelled');
      const { verdict, why } = await job('identify', { name: f.name, head }, [head]).promise;
      if (verdict === 0) throw new Refusal(why);
    }
    const bytes = await source.whole();
    // The buffer as it is when the bytes are the whole of it: no copy.
    f.bytes = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
  }

  // Opens the files of `sources` (an opening: Cancel lets go of those not
  // yet read while its first is read); `hashBefore` is the address's
  // fragment before it asked for them.
  async function openFiles(sources, hashBefore = location.hash) {
    if (!sources.length) return;
    await ready;
    let first = null;
    const opened = [];
    const opening = { files: opened, before: current, hash: hashBefore, cancelled: false, done: false };
    for (const source of sources) {
      const known = source.key && files.find((f) => f.key === source.key);
      if (known) {
        // The same file again: it is selected, not listed twice.
        first = first || known;
        continue;
      }
      // Messages and the outputs name the file as fcsview does when run
      // beside it.
      const f = {
        id: nextId++, key: source.key, name: source.name, shownName: shown(source.name), read: false,
        url: source.url || null, bytes: null, opening,
      };
      files.push(f);
      opened.push(f);
      if (!first) {
        first = f;
        watch(f);
      }
      try {
        await admit(f, source);
      } catch (e) {
        if (opening.cancelled) return;
        f.read = true;
        const why = e && e.message ? e.message : String(e);
        f.error = `${f.shownName}: ${e instanceof Refusal ? why : `cannot read: ${why}`}`;
      }
      if (opening.cancelled) return;
    }
    renderList();
    // The keys that move the cursor (arrows, Page Down, Home, End) work at once.
    if (first !== current) await show(first, true);
    else focusGrid();
    if (opening.cancelled) return;
    opening.done = true;
    // The others in the background, one at a time, for their marks in the list.
    for (const f of opened) {
      if (f === first) continue;
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (!files.includes(f)) continue;
      try {
        await ensureRead(f);
      } catch (e) {
        continue;  // cancelled, when chosen from the list meanwhile
      }
      renderList();
    }
  }

  // Reads f once, however many ask; rejects with Cancelled.
  function ensureRead(f) {
    if (f.read) return Promise.resolve();
    if (!f.reading) {
      f.reading = readSheet(f).catch((e) => {
        if (e instanceof Cancelled) throw e;
        f.error = `${f.shownName}: ${e && e.message ? e.message : e}`;
      }).then(() => {
        f.read = true;
        f.reading = null;
      });
    }
    return f.reading;
  }

  // Cancel: ends the read the progress line shows and lets go of its file
  // (with every file of its opening, while that is under way), back to the
  // file shown before, or to the page without files, and the address as
  // it was.
  async function cancelRead() {
    const f = watched;
    if (!f || inPage) return;
    const o = f.opening;
    const under = o && !o.done;
    if (under) o.cancelled = true;
    const dropping = under ? o.files.slice() : [f];
    const back = under ? o.before : f.before;
    for (const g of dropping) if (g.job) g.job.cancel();
    unwatch(f);
    if (f.url && under) history.replaceState(null, '', location.pathname + location.search + o.hash);
    await closeFiles(dropping, back && files.includes(back) && !dropping.includes(back) ? back : undefined);
  }

  const fileSource = (file) => ({
    name: file.name, size: file.size, key: `file:${file.name}\n${file.size}\n${file.lastModified}`,
    head: async (n) => new Uint8Array(await file.slice(0, n).arrayBuffer()),
    whole: async () => new Uint8Array(await file.arrayBuffer()),
  });

  async function fromFileList(list) {
    const sources = [];
    for (const file of list) {
      try {
        // A folder, or a file gone since it was chosen, cannot be sliced.
        await file.slice(0, 1).arrayBuffer();
        sources.push(fileSource(file));
      } catch (e) {
        sources.push({ name: file.name, failure: `cannot read: ${e.message}` });
      }
    }
    await openFiles(sources);
  }

  // The first bytes of a response's body, then the rest on demand; the
  // body is cancelled unread when the first bytes are no sheet's.
  function responseSource(name, url, response) {
    const reader = response.body.getReader();
    const chunks = [];
    let got = 0, done = false;
    const more = async (upTo) => {
      while (!done && got < upTo) {
        const part = await reader.read();
        if (part.done) done = true;
        else { chunks.push(part.value); got += part.value.length; }
      }
    };
    const joined = () => {
      const all = new Uint8Array(got);
      let at = 0;
      for (const c of chunks) { all.set(c, at); at += c.length; }
      chunks.splice(0, chunks.length, all);
      return all;
    };
    return {
      name, url: url.href, key: `url:${url.href}`, size: Infinity,
      head: async (n) => {
        await more(n);
        if (done && got <= n) return joined();
        return joined().subarray(0, n);
      },
      whole: async () => { await more(Infinity); return joined(); },
      cancel: () => reader.cancel().catch(() => {}),
    };
  }

  // #url=NAME: a sheet from this page's own origin; &cell=R5C2 a cell of it.
  async function fromHash(hashBefore) {
    const params = new URLSearchParams(location.hash.slice(1));
    const param = params.get('url');
    const cell = params.get('cell');
    if (!param) return;
    let url;
    try {
      url = new URL(param, location.href);
    } catch (e) {
      url = null;
    }
    // What cannot be fetched is listed like a file that cannot be read.
    if (!url || url.origin !== location.origin || location.protocol === 'file:') {
      await openFiles([{ name: param, failure: "only a file from this page's own site can be opened by #url=" }], hashBefore);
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
                         failure: 'cannot open: the name is not well-formed percent-encoded UTF-8' }], hashBefore);
      return;
    }
    // Decoded from %2F or %00: what no file can be named.
    const unusable = name.includes('/') ? '"/"' : name.includes('\0') ? 'a NUL byte' : '';
    if (unusable) {
      await openFiles([{ name, failure: `cannot open: a file name cannot hold ${unusable}` }], hashBefore);
      return;
    }
    const known = files.find((f) => f.key === `url:${url.href}`);
    if (known) {
      if (known !== current) await show(known);
    } else {
      let source;
      try {
        const response = await fetch(url, { credentials: 'same-origin' });
        if (!response.ok) {
          // fcsview's words for a file that is not there.
          throw new Error(response.status === 404 ? 'cannot open: No such file or directory'
            : `cannot open: HTTP ${response.status} ${response.statusText}`.trim());
        }
        source = responseSource(name, url, response);
      } catch (e) {
        source = { name, failure: e.message };
      }
      await openFiles([source], hashBefore);
      if (source.cancel) source.cancel();
    }
    if (cell && current && current.sheet && current.url === url.href) {
      const at = parseCell(current.sheet, cell);
      if (at && posOf(at[0]) >= 0) moveCursor(posOf(at[0]), at[1], false);
    }
  }

  // ---- The file list and the status ---------------------------------------

  function renderList() {
    el.files.hidden = files.length < 2;
    el.fileSelect.hidden = files.length < 2;
    el.closeAll.disabled = !files.length;
    el.closeAll.textContent = files.length > 1 ? 'Close all' : 'Close';
    el.list.replaceChildren(...files.map((f) => {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'file';
      b.textContent = f.shownName;
      b.title = f.error || f.warnings?.join('\n') || f.shownName;
      if (f === current) b.setAttribute('aria-current', 'true');
      // The marks, and their words for those who do not see them.
      const word = f.error ? 'failed' : f.warnings?.length ? 'damaged' : '';
      if (word) {
        li.classList.add(word);
        const mark = document.createElement('span');
        mark.className = 'mark';
        mark.setAttribute('aria-hidden', 'true');
        mark.textContent = f.error ? '✕' : '!';
        const said = document.createElement('span');
        said.className = 'sr';
        said.textContent = `, ${word}`;
        b.append(mark, said);
        b.setAttribute('aria-label', `${f.shownName}, ${word}`);
      }
      b.addEventListener('click', () => show(f));
      const close = document.createElement('button');
      close.type = 'button';
      close.className = 'close';
      close.textContent = '×';
      close.setAttribute('aria-label', `Close ${f.shownName}`);
      close.title = `Close ${f.shownName}`;
      close.addEventListener('click', () => closeFiles([f]));
      li.append(b, close);
      return li;
    }));
    el.fileSelect.replaceChildren(...files.map((f) => {
      const o = document.createElement('option');
      o.value = f.id;
      o.textContent = f.shownName + (f.error ? ' (failed)' : f.warnings?.length ? ' (damaged)' : '');
      o.selected = f === current;
      return o;
    }));
  }

  el.fileSelect.addEventListener('change', () => {
    const f = files.find((x) => String(x.id) === el.fileSelect.value);
    if (f) show(f);
  });

  // A frame painted, so that what was just put in the page shows.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));

  function rememberPlace() {
    if (current && current.sheet && !el.scroller.hidden) {
      current.place = [el.scroller.scrollLeft, el.scroller.scrollTop];
    }
  }

  async function show(f, focus) {
    // Each file keeps its place in the sheet while another is shown.
    rememberPlace();
    const before = current;
    current = f;
    renderList();
    el.welcome.hidden = true;
    if (!f.read) {
      // In a worker, with the progress line and Cancel, which goes back to
      // the file shown before; in the page, the read holds it for as long
      // as it takes: said first. Meanwhile no sheet is shown.
      if (before !== f) f.before = before;
      el.scroller.hidden = el.box.hidden = el.tools.hidden = el.inspector.hidden = true;
      el.problems.replaceChildren();
      geometry = null;
      for (const b of el.downloads.querySelectorAll('button[data-format]')) b.disabled = true;
      el.status.textContent = `Reading ${f.shownName}…`;
      el.status.classList.add('sr');
      setState('reading');
      watch(f);
      if (inPage) await painted();
      try {
        await ensureRead(f);
      } catch (e) {
        return;  // cancelled
      }
      if (current !== f) {
        // Another file was chosen meanwhile: this one is read, its line goes.
        unwatch(f);
        renderList();
        return;
      }
      renderList();
    }
    unwatch(f);
    if (f.error) {
      const p = document.createElement('p');
      p.textContent = f.error;
      p.className = 'error';
      el.problems.replaceChildren(p);
    } else {
      el.problems.replaceChildren(...(f.warnings.length ? [damageReport(f)] : []));
    }
    for (const b of el.downloads.querySelectorAll('button[data-format]')) {
      const rescueOnly = b.dataset.format === 'ss' || b.dataset.format === 'rescue';
      b.disabled = !!f.error;
      b.hidden = rescueOnly && !(f.damage && f.damage.rescued);
    }
    document.title = `${f.shownName} – First Choice spreadsheet viewer`;
    if (f.error) {
      el.scroller.hidden = el.box.hidden = el.tools.hidden = el.inspector.hidden = true;
      el.status.textContent = '';
      geometry = null;
      setState('error');
      return;
    }
    const s = f.sheet;
    const size = s.rows && s.n ? `${s.rows} rows × ${s.n} columns` : 'an empty sheet';
    el.status.textContent = `${f.shownName}: ${f.formatName}, ${size}`;
    el.table.setAttribute('aria-label', f.shownName);
    el.scroller.hidden = el.box.hidden = el.tools.hidden = el.inspector.hidden = false;
    el.coords.checked = f.coords;
    f.view = f.view || { sort: null, filter: null, order: null, pos: null };
    showOrder();
    if (!f.cursor) {
      const r = Math.max(0, Math.min(1, s.rows - 1)), c = Math.max(0, Math.min(1, s.n - 1));
      f.cursor = { r, c, ar: r, ac: c };
    }
    layOut(f);
    el.scroller.scrollTop = el.scroller.scrollLeft = 0;
    drawn = null;
    render(true);
    if (f.place) {
      // The table now has its full size: the place can be scrolled to.
      [el.scroller.scrollLeft, el.scroller.scrollTop] = f.place;
      render(true);
    }
    runFind(false);
    inspect();
    if (focus) focusGrid();
    if (window.fcsTimings.dropped && !window.fcsTimings.shown) {
      // The frame drawn, then painted.
      requestAnimationFrame(() => setTimeout(() => { window.fcsTimings.shown = performance.now(); }));
    }
    setState(f.warnings.length ? 'damaged' : 'shown');
  }

  // Closes files: their bytes and their sheet are let go; with the last,
  // the workers too, so that their memory is given back. The file shown
  // next, when the one shown closes: `then`, or its neighbour.
  async function closeFiles(which, then) {
    const closing = which.filter((f) => files.includes(f));
    if (!closing.length) return;
    let next = then === undefined ? null : then;
    if (closing.includes(current) && then === undefined) {
      const at = files.indexOf(current);
      next = files.slice(at + 1).find((f) => !closing.includes(f))
        || files.slice(0, at).reverse().find((f) => !closing.includes(f)) || null;
    }
    for (const f of closing) {
      if (f.job) f.job.cancel();
      unwatch(f);
      f.bytes = f.sheet = null;
      files.splice(files.indexOf(f), 1);
    }
    if (closing.includes(current)) {
      current = null;
      geometry = null;
      if (next) {
        await show(next);
      } else {
        el.scroller.hidden = el.box.hidden = el.tools.hidden = el.inspector.hidden = true;
        el.cols.replaceChildren();
        el.head.replaceChildren();
        el.body.replaceChildren();
        el.snaps.replaceChildren();
        rowEls.clear();
        el.problems.replaceChildren();
        el.status.textContent = '';
        el.welcome.hidden = false;
        document.title = 'First Choice spreadsheet viewer';
        for (const b of el.downloads.querySelectorAll('button[data-format]')) b.disabled = true;
        if (location.hash) history.replaceState(null, '', location.pathname + location.search);
      }
    }
    renderList();
    if (!files.length) {
      setState('closing');
      ready = startEngine();
      await ready;
      setState('ready');
    }
  }

  el.closeAll.addEventListener('click', () => closeFiles(files.slice()));
  el.cancel.addEventListener('click', cancelRead);

  // ---- Addresses ----------------------------------------------------------
  //
  // A cell is named by its row, as fcsview's --rows counts them (row 0 the
  // column labels), and its column, as the file numbers them: R5C2.

  const address = (s, r, c) => `R${r}C${s.columns[c].number}`;

  function columnIndex(s, number) {
    return s.columns.findIndex((col) => col.number === number);
  }

  // A cell name (R5C2, C2R5, R5, C2) or a label (a column's or a row's) as
  // [row, column]; a row or a column alone keeps the cursor's other.
  function parseCell(s, text) {
    const t = text.trim();
    const cur = current && current.cursor ? { r: rowOf(current.cursor.r), c: current.cursor.c } : { r: 1, c: 1 };
    let m = /^r\s*(\d+)\s*,?\s*c\s*(\d+)$/i.exec(t) || /^c\s*(\d+)\s*,?\s*r\s*(\d+)$/i.exec(t);
    if (m) {
      const [row, col] = /^r/i.test(t) ? [+m[1], +m[2]] : [+m[2], +m[1]];
      const c = columnIndex(s, col);
      return row < s.rows && c >= 0 ? [row, c] : null;
    }
    if ((m = /^r\s*(\d+)$/i.exec(t))) return +m[1] < s.rows ? [+m[1], cur.c] : null;
    if ((m = /^c\s*(\d+)$/i.exec(t))) {
      const c = columnIndex(s, +m[1]);
      return c >= 0 ? [cur.r, c] : null;
    }
    if (!t) return null;
    const want = t.toLowerCase();
    for (let c = 0; c < s.n; ++c) if (cellText(s, c).trim().toLowerCase() === want) return [cur.r, c];
    for (let r = 1; r < s.rows; ++r) if (cellText(s, r * s.n).trim().toLowerCase() === want) return [r, cur.c];
    return null;
  }

  // ---- The table ----------------------------------------------------------
  //
  // Row 0 (the column labels) is the sticky head, column 0 (the row labels)
  // the sticky first column; with coordinates, a row of column names above
  // and a column of row numbers before them. Of the other rows and columns
  // only those near the visible part are in the document; spacer rows above
  // and below and gap cells left and right stand for the rest. Scrolling
  // adds and drops rows at the edges only; a change of the columns drawn
  // draws the rows again.

  let geometry = null;  // of the sheet shown: column widths and positions, row pitch
  let drawn = null;     // the window drawn: {first, last, c0, c1}
  const rowEls = new Map();  // row -> its tr, of the rows drawn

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
    // Each column as wide as the file says, or as the user made it.
    const chars = f.chars || s.columns.map((c) => c.width);
    const widths = chars.map((w) => Math.ceil(w * ch) + CELL_PADDING);
    const lefts = [];
    let x = 0;
    for (const w of widths) { lefts.push(x); x += w; }
    const coordWidth = f.coords ? Math.ceil(String(Math.max(1, s.rows - 1)).length * ch) + CELL_PADDING + 4 : 0;
    geometry = { sheet: s, widths, lefts, total: x, pitch: 0, coordWidth, ch, chars };
    el.table.style.width = `${x + coordWidth}px`;
    el.table.classList.toggle('coords', f.coords);
    el.scroller.style.setProperty('--frozen', `${coordWidth + (widths[0] || 0)}px`);
    el.scroller.style.setProperty('--coord', `${coordWidth}px`);
    placeSnaps();
    drawn = null;
  }

  // Where sideways scrolling may stop: each column's left edge at the
  // frozen column's right one, as CSS snap points; and room at the right
  // for the last of them, so that no value is ever partly under the frozen
  // column.
  function placeSnaps() {
    if (!geometry) return;
    const { lefts, widths, total, coordWidth } = geometry;
    const n = lefts.length;
    const marks = [];
    for (let k = 1; k < n; ++k) {
      const m = document.createElement('span');
      m.style.left = `${coordWidth + lefts[k]}px`;
      marks.push(m);
    }
    el.snaps.replaceChildren(...marks);
    const view = el.scroller.clientWidth;
    const avail = view - coordWidth - (widths[0] || 0);
    let k = 1;
    while (k < n - 1 && total - lefts[k] > avail) ++k;
    const needed = n > 1 ? lefts[k] - widths[0] + view : 0;
    el.snaps.style.width = `${Math.max(needed, 1)}px`;
  }

  // The first index i >= 1 with lefts[i] + widths[i] > x.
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

  const inRange = (cur, r, c) => r >= Math.min(cur.r, cur.ar) && r <= Math.max(cur.r, cur.ar)
    && c >= Math.min(cur.c, cur.ac) && c <= Math.max(cur.c, cur.ac);

  function cellElement(s, r, c, header, damage, near, d = r) {
    const n = s.n;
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
    // it would read as another value), a text cut with an ellipsis. Its
    // name, for assistive technology, is the whole value.
    const width = geometry.chars[c];
    if (charCount(text) > width) {
      cell.textContent = isNumeric(kind) ? '#'.repeat(width)
        : `${Array.from(text).slice(0, Math.max(0, width - 1)).join('')}…`;
      cell.title = text;
      cell.setAttribute('aria-label', text);
    } else {
      cell.textContent = text;
      if (!text) cell.setAttribute('aria-label', 'empty');
    }
    // A cell the rescue left out is hatched, its faults in its title.
    const faults = near.length ? leftOutBy(damage, near, r, c) : [];
    if (faults.length) {
      cell.classList.add('left-out');
      cell.title = [cell.title, ...faults].filter((t) => t).join('\n');
      cell.setAttribute('aria-description', `left out: ${faults.join(' ')}`);
    }
    markCell(cell, d, c, r);
    if (header) {
      const grip = document.createElement('span');
      grip.className = 'resize';
      grip.setAttribute('aria-hidden', 'true');
      grip.title = 'Drag to resize the column, double-click to fit it';
      grip.dataset.column = c;
      cell.append(grip);
    }
    return cell;
  }

  // Marks cell (d, c) as shown, sheet row r: the cursor, the range, a match.
  function markCell(cell, d, c, r) {
    const cur = current.cursor;
    const isCursor = cur.r === d && cur.c === c;
    const sel = inRange(cur, d, c) && !(cur.r === cur.ar && cur.c === cur.ac);
    cell.classList.toggle('cursor', isCursor);
    cell.classList.toggle('sel', sel);
    if (isCursor) cell.tabIndex = 0; else cell.removeAttribute('tabindex');
    if (sel || isCursor) cell.setAttribute('aria-selected', 'true'); else cell.removeAttribute('aria-selected');
    const m = find.hits && find.hits[r * current.sheet.n + c];
    cell.classList.toggle('match', !!m);
  }

  function spacerRow(height, span) {
    const tr = document.createElement('tr');
    tr.className = 'spacer';
    tr.setAttribute('aria-hidden', 'true');
    const td = document.createElement('td');
    td.colSpan = span;
    tr.style.height = `${height}px`;
    tr.append(td);
    return tr;
  }

  function gapCell(tag) {
    const c = document.createElement(tag);
    c.className = 'gap';
    c.setAttribute('aria-hidden', 'true');
    return c;
  }

  function coordCell(text, corner) {
    const c = document.createElement('th');
    c.className = corner ? 'coord corner' : 'coord';
    c.setAttribute('aria-hidden', 'true');
    c.textContent = text;
    return c;
  }

  let topSpacer = null, bottomSpacer = null;

  // The row shown at d for the columns drawn.
  function rowElement(d, header) {
    const { sheet: s } = geometry;
    const { c0, c1, near } = drawn;
    const damage = current.damage;
    const r = header ? 0 : rowOf(d);
    const tr = document.createElement('tr');
    tr.setAttribute('aria-rowindex', d + 1);
    tr.dataset.row = r;
    if (current.coords) tr.append(coordCell(header ? '' : String(r), header));
    tr.append(cellElement(s, r, 0, header, damage, near, d));
    tr.append(gapCell(header ? 'th' : 'td'));
    for (let c = c0; c <= c1 && c < s.n; ++c) tr.append(cellElement(s, r, c, header, damage, near, d));
    tr.append(gapCell(header ? 'th' : 'td'));
    return tr;
  }

  // The cell element of (r, c), when drawn.
  function cellAt(r, c) {
    if (!drawn) return null;
    const tr = r === 0 ? el.head.lastElementChild : rowEls.get(r);
    if (!tr || +tr.getAttribute('aria-rowindex') !== r + 1) return null;
    if (c !== 0 && (c < drawn.c0 || c > drawn.c1)) return null;
    const base = current.coords ? 1 : 0;
    const index = c === 0 ? base : base + 2 + (c - drawn.c0);
    return tr.children[index] || null;
  }

  function render(force) {
    if (!geometry || !current || current.error) return;
    const { sheet: s, widths, lefts, total } = geometry;
    const n = s.n;
    if (!s.rows || !n) {
      el.cols.replaceChildren();
      el.head.replaceChildren();
      el.body.replaceChildren();
      rowEls.clear();
      return;
    }
    const view = el.scroller;
    // Columns 1.. in view, with some to spare on either side.
    let c0 = 1, c1 = n - 1;
    if (n > 1) {
      c0 = columnAt(Math.max(0, view.scrollLeft + widths[0] - OVERSCAN_PX));
      c1 = columnAt(view.scrollLeft + view.clientWidth + OVERSCAN_PX);
    }
    // Rows 1.. in view.
    if (!geometry.pitch) geometry.pitch = measurePitch();
    const pitch = geometry.pitch;
    const headHeight = el.head.getBoundingClientRect().height || pitch;
    geometry.headHeight = headHeight;
    const first = Math.max(1, Math.floor((view.scrollTop - headHeight) / pitch) + 1 - OVERSCAN_ROWS);
    const last = Math.min(shownRows() - 1, Math.ceil((view.scrollTop + view.clientHeight) / pitch) + OVERSCAN_ROWS);
    placeMask();
    if (!force && drawn && c0 <= drawn.c1 && c1 >= drawn.c0) {
      if (drawn.c0 !== c0 || drawn.c1 !== c1) moveColumns(c0, c1);
      if (drawn.first !== first || drawn.last !== last) moveRows(first, last);
      return;
    }

    const had = gridWantsFocus();
    const leftGap = n > 1 ? lefts[c0] - widths[0] : 0;
    const rightGap = n > 1 ? total - (lefts[c1] + widths[c1]) : 0;
    const cols = [];
    if (current.coords) cols.push(col(geometry.coordWidth));
    cols.push(col(widths[0]));
    cols.push(col(leftGap));
    for (let c = c0; c <= c1 && c < n; ++c) cols.push(col(widths[c]));
    cols.push(col(rightGap));
    el.cols.replaceChildren(...cols);
    drawn = { first, last, c0, c1, leftGap, rightGap, span: cols.length,
              near: boxesIn(current.damage, 1, s.rows - 1, c0, c1) };

    const head = [];
    if (current.coords) {
      const tr = document.createElement('tr');
      tr.className = 'coords';
      tr.setAttribute('aria-hidden', 'true');
      const labels = coordCell(s.columns[0].name);
      labels.classList.add('at-labels');
      tr.append(coordCell('', true), labels);
      tr.append(gapCell('th'));
      for (let c = c0; c <= c1 && c < n; ++c) tr.append(coordCell(s.columns[c].name));
      tr.append(gapCell('th'));
      head.push(tr);
    }
    head.push(rowElement(0, true));
    el.head.replaceChildren(...head);
    rowEls.clear();
    topSpacer = spacerRow(0, drawn.span);
    bottomSpacer = spacerRow(0, drawn.span);
    const rows = [topSpacer];
    for (let r = first; r <= last; ++r) {
      const tr = rowElement(r, false);
      rowEls.set(r, tr);
      rows.push(tr);
    }
    rows.push(bottomSpacer);
    el.body.replaceChildren(...rows);
    sizeSpacers();
    el.table.setAttribute('aria-rowcount', shownRows());
    el.table.setAttribute('aria-colcount', n);
    if (had) focusGrid();
  }

  function sizeSpacers() {
    const { pitch, sheet: s } = geometry;
    topSpacer.style.height = `${(drawn.first - 1) * pitch}px`;
    bottomSpacer.style.height = `${Math.max(0, shownRows() - 1 - drawn.last) * pitch}px`;
    topSpacer.hidden = drawn.first <= 1;
    bottomSpacer.hidden = drawn.last >= shownRows() - 1;
  }

  // The columns drawn become c0..c1, which meet those drawn: in every row
  // and the column group, the cells beyond are dropped and those missing
  // added at the edges, beside the gaps that stand for the rest.
  function moveColumns(c0, c1) {
    const { sheet: s, widths, lefts, total } = geometry;
    const old = drawn;
    const had = gridWantsFocus();
    const leftGap = lefts[c0] - widths[0];
    const rightGap = total - (lefts[c1] + widths[c1]);
    drawn = { ...old, c0, c1, leftGap, rightGap, near: boxesIn(current.damage, 1, s.rows - 1, c0, c1) };
    const damage = current.damage;
    const base = current.coords ? 1 : 0;
    const change = (parent, make) => {
      const leftEdge = parent.children[base + 1], rightEdge = parent.lastElementChild;
      for (let c = old.c0; c < c0 && c <= old.c1; ++c) leftEdge.nextElementSibling.remove();
      for (let c = Math.max(c1 + 1, old.c0); c <= old.c1; ++c) rightEdge.previousElementSibling.remove();
      if (c0 < old.c0) {
        const frag = document.createDocumentFragment();
        for (let c = c0; c < old.c0; ++c) frag.append(make(c));
        leftEdge.after(frag);
      }
      if (c1 > old.c1) {
        const frag = document.createDocumentFragment();
        for (let c = old.c1 + 1; c <= c1; ++c) frag.append(make(c));
        rightEdge.before(frag);
      }
      return [leftEdge, rightEdge];
    };
    const [leftCol, rightCol] = change(el.cols, (c) => col(widths[c]));
    leftCol.style.width = `${leftGap}px`;
    rightCol.style.width = `${rightGap}px`;
    for (const tr of el.head.children) {
      if (tr.classList.contains('coords')) change(tr, (c) => coordCell(s.columns[c].name));
      else change(tr, (c) => cellElement(s, 0, c, true, damage, drawn.near));
    }
    for (const [d, tr] of rowEls) change(tr, (c) => cellElement(s, rowOf(d), c, false, damage, drawn.near, d));
    if (had && !el.scroller.contains(document.activeElement)) focusGrid();
  }

  // The rows drawn become first..last: those beyond are dropped, those
  // missing added at the edges, the others kept as they are.
  function moveRows(first, last) {
    const old = drawn;
    const hadFocus = gridWantsFocus();
    for (const [r, tr] of rowEls) {
      if (r < first || r > last) { tr.remove(); rowEls.delete(r); }
    }
    const keptFirst = Math.max(first, old.first), keptLast = Math.min(last, old.last);
    const kept = keptFirst <= keptLast;
    drawn = { ...old, first, last };
    if (!kept) {
      const frag = document.createDocumentFragment();
      for (let r = first; r <= last; ++r) {
        const tr = rowElement(r, false);
        rowEls.set(r, tr);
        frag.append(tr);
      }
      bottomSpacer.before(frag);
    } else {
      if (first < keptFirst) {
        const frag = document.createDocumentFragment();
        for (let r = first; r < keptFirst; ++r) {
          const tr = rowElement(r, false);
          rowEls.set(r, tr);
          frag.append(tr);
        }
        topSpacer.after(frag);
      }
      if (last > keptLast) {
        const frag = document.createDocumentFragment();
        for (let r = keptLast + 1; r <= last; ++r) {
          const tr = rowElement(r, false);
          rowEls.set(r, tr);
          frag.append(tr);
        }
        bottomSpacer.before(frag);
      }
    }
    sizeSpacers();
    if (hadFocus && !(document.activeElement && document.activeElement.classList.contains('cursor'))) focusGrid();
  }

  // The part of the sheet at the right edge: a column only partly in view
  // is covered, so that no value shows in part.
  function placeMask() {
    const { lefts, widths, coordWidth, sheet: s } = geometry;
    const view = el.scroller;
    const right = view.scrollLeft + view.clientWidth - coordWidth;
    let hide = 0;
    if (s.n > 1 && right < geometry.total) {
      const k = columnAt(right);
      const frozenRight = view.scrollLeft + widths[0];
      if (lefts[k] < right && lefts[k] > frozenRight + 0.5) hide = right - lefts[k];
    }
    el.mask.hidden = hide <= 0;
    if (hide > 0) {
      el.mask.style.width = `${hide}px`;
      // Its height follows the box's: top and bottom as the scroller's.
      el.mask.style.left = `${view.offsetLeft + view.clientLeft + view.clientWidth - hide}px`;
      el.mask.style.top = `${view.offsetTop + view.clientTop}px`;
      el.mask.style.bottom = `${view.offsetHeight - view.clientTop - view.clientHeight}px`;
    }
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
  // A change of the room the sheet has (the window, the damage unfolded).
  new ResizeObserver(() => {
    if (!geometry || el.scroller.hidden) return;
    placeSnaps();
    render(false);
  }).observe(el.scroller);

  // ---- The cell cursor ----------------------------------------------------

  const gridHasFocus = () => el.scroller.contains(document.activeElement);

  function focusGrid() {
    if (el.scroller.hidden || !current || !current.sheet) return;
    const cell = cellAt(current.cursor.r, current.cursor.c);
    if (cell) cell.focus({ preventScroll: true });
    else el.scroller.focus({ preventScroll: true });
  }

  // Whether the focus is in the grid, or was until the cell that held it
  // was dropped: after the rows are drawn again it goes to the cursor.
  let wasInGrid = false;
  const gridWantsFocus = () => el.scroller.contains(document.activeElement)
    || ((!document.activeElement || document.activeElement === document.body) && wasInGrid);
  el.scroller.addEventListener('focusin', () => { wasInGrid = true; });
  el.scroller.addEventListener('focusout', (e) => {
    if (e.relatedTarget) wasInGrid = el.scroller.contains(e.relatedTarget);
  });
  document.addEventListener('mousedown', (e) => { if (!el.scroller.contains(e.target)) wasInGrid = false; });

  function markAll() {
    const had = gridWantsFocus();
    markCells();
    // A cell that lost the cursor lost its tab stop, and so the focus.
    if (had && !el.scroller.contains(document.activeElement)) focusGrid();
  }

  function markCells() {
    for (const tr of [...el.head.children, ...rowEls.values()]) {
      if (!tr.hasAttribute('aria-rowindex')) continue;
      const d = +tr.getAttribute('aria-rowindex') - 1;
      const r = +tr.dataset.row;
      for (const cell of tr.children) {
        const ci = cell.getAttribute('aria-colindex');
        if (ci) markCell(cell, d, +ci - 1, r);
      }
    }
  }

  // The sheet scrolled so that cell (r, c) is wholly in view.
  function reveal(r, c) {
    const { lefts, widths, pitch, coordWidth, sheet: s } = geometry;
    const view = el.scroller;
    const head = geometry.headHeight || el.head.getBoundingClientRect().height;
    if (r >= 1) {
      const top = head + (r - 1) * pitch;
      if (top < view.scrollTop + head) view.scrollTop = top - head;
      else if (top + pitch > view.scrollTop + view.clientHeight) view.scrollTop = top + pitch - view.clientHeight;
    }
    if (c >= 1 && s.n > 1) {
      const avail = view.clientWidth - coordWidth - widths[0];
      if (lefts[c] - widths[0] < view.scrollLeft) {
        view.scrollLeft = lefts[c] - widths[0];
      } else if (lefts[c] + widths[c] - widths[0] > view.scrollLeft + avail) {
        let k = 1;
        while (k < c && lefts[c] + widths[c] - lefts[k] > avail) ++k;
        view.scrollLeft = lefts[k] - widths[0];
      }
    }
    render(false);
  }

  // Moves the cursor to (r, c); `extend` keeps the range's other corner.
  function moveCursor(r, c, extend, keepFocus) {
    const s = current.sheet;
    const cur = current.cursor;
    cur.r = Math.max(0, Math.min(shownRows() - 1, r));
    cur.c = Math.max(0, Math.min(s.n - 1, c));
    if (!extend) { cur.ar = cur.r; cur.ac = cur.c; }
    reveal(cur.r, cur.c);
    markAll();
    inspect();
    linkCell();
    if (!keepFocus) focusGrid();
  }

  const pageRows = () => Math.max(1, Math.floor((el.scroller.clientHeight - (geometry.headHeight || 0)) / geometry.pitch) - 1);

  el.scroller.addEventListener('keydown', (e) => {
    if (!current || !current.sheet || !geometry) return;
    const s = current.sheet;
    const cur = current.cursor;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;
    let to = null;
    if (ctrl && (key === 'f' || key === 'F')) {
      e.preventDefault();
      el.find.focus();
      el.find.select();
      return;
    }
    if (ctrl && (key === 'g' || key === 'G')) {
      e.preventDefault();
      el.goto.focus();
      el.goto.select();
      return;
    }
    if (ctrl && (key === 'a' || key === 'A')) {
      e.preventDefault();
      // The whole sheet, the cursor at its first cell.
      cur.ar = shownRows() - 1; cur.ac = s.n - 1;
      moveCursor(0, 0, true);
      return;
    }
    switch (key) {
      case 'ArrowUp': to = [ctrl ? (cur.r > 1 ? 1 : 0) : cur.r - 1, cur.c]; break;
      case 'ArrowDown': to = [ctrl ? shownRows() - 1 : cur.r + 1, cur.c]; break;
      case 'ArrowLeft': to = [cur.r, ctrl ? (cur.c > 1 ? 1 : 0) : cur.c - 1]; break;
      case 'ArrowRight': to = [cur.r, ctrl ? s.n - 1 : cur.c + 1]; break;
      case 'PageUp': to = [cur.r - pageRows(), cur.c]; break;
      case 'PageDown': to = [cur.r + pageRows(), cur.c]; break;
      case 'Home': to = ctrl ? [0, 0] : [cur.r, 0]; break;
      case 'End': to = ctrl ? [shownRows() - 1, s.n - 1] : [cur.r, s.n - 1]; break;
      case 'Escape':
        if (cur.ar !== cur.r || cur.ac !== cur.c) to = [cur.r, cur.c];
        break;
      default: break;
    }
    if (!to) return;
    e.preventDefault();
    moveCursor(to[0], to[1], e.shiftKey && key !== 'Escape');
  });

  // Click and drag: the cursor, and a range from where the button went down.
  const cellOf = (target) => {
    const cell = target && target.closest && target.closest('[aria-colindex]');
    const tr = cell && cell.parentElement;
    if (!cell || !tr || !tr.hasAttribute('aria-rowindex') || !el.table.contains(cell)) return null;
    return [+tr.getAttribute('aria-rowindex') - 1, +cell.getAttribute('aria-colindex') - 1];
  };
  let dragging = false;
  el.scroller.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !current || !current.sheet) return;
    if (e.target.closest && e.target.closest('.resize')) return;
    const at = cellOf(e.target);
    if (!at) return;
    e.preventDefault();
    dragging = true;
    moveCursor(at[0], at[1], e.shiftKey);
  });
  el.scroller.addEventListener('mousemove', (e) => {
    if (!dragging || !(e.buttons & 1)) { dragging = false; return; }
    const at = cellOf(e.target);
    const cur = current.cursor;
    if (at && (at[0] !== cur.r || at[1] !== cur.c)) moveCursor(at[0], at[1], true);
  });
  window.addEventListener('mouseup', () => { dragging = false; });

  // ---- Column widths ------------------------------------------------------
  //
  // Dragging a header's right edge makes its column wider or narrower, a
  // double-click fits it to its longest whole value; each file keeps its
  // widths while the page is open. What is drawn follows: a column wide
  // enough shows a value whole where it showed '#'s or a cut text.

  function setChars(c, chars) {
    const f = current;
    if (!f.chars) f.chars = f.sheet.columns.map((col) => col.width);
    if (f.chars[c] === chars) return;
    f.chars[c] = chars;
    const place = [el.scroller.scrollLeft, el.scroller.scrollTop];
    layOut(f);
    render(true);
    [el.scroller.scrollLeft, el.scroller.scrollTop] = place;
    render(false);
  }

  let resizing = null;
  el.scroller.addEventListener('mousedown', (e) => {
    const grip = e.button === 0 && e.target.closest && e.target.closest('.resize');
    if (!grip || !geometry) return;
    e.preventDefault();
    const c = +grip.dataset.column;
    resizing = { c, x: e.clientX, width: geometry.widths[c] };
  });
  window.addEventListener('mousemove', (e) => {
    if (!resizing) return;
    if (!(e.buttons & 1)) { resizing = null; return; }
    const px = Math.max(resizing.width + e.clientX - resizing.x, CELL_PADDING + geometry.ch);
    setChars(resizing.c, Math.max(1, Math.round((px - CELL_PADDING) / geometry.ch)));
  });
  window.addEventListener('mouseup', () => { resizing = null; });
  el.scroller.addEventListener('dblclick', (e) => {
    const grip = e.target.closest && e.target.closest('.resize');
    if (!grip || !current || !current.sheet) return;
    e.preventDefault();
    const s = current.sheet;
    const c = +grip.dataset.column;
    let longest = 1;
    for (let r = 0; r < s.rows; ++r) longest = Math.max(longest, charCount(cellText(s, r * s.n + c)));
    setChars(c, longest);
  });

  // ---- Copying ------------------------------------------------------------
  //
  // The range as tab-separated whole values, as fcsview's TSV writes them:
  // the cell's text (a number in its shortest exact form), a tab, a line
  // end or a carriage return in it as a space, each row ended by a line end.

  function searchIndex(s) {
    if (s.search) return s.search;
    const all = utf8.decode(s.texts);
    // Each cell's start in `all`, in UTF-16 units: a byte that begins a
    // character counts one, a four-byte one two.
    const cells = s.kinds.length;
    const starts = new Uint32Array(cells + 1);
    const t = s.texts, o = s.offsets;
    let units = 0, byte = 0;
    for (let i = 0; i < cells; ++i) {
      starts[i] = units;
      const end = o[i + 1];
      for (; byte < end; ++byte) {
        const b = t[byte];
        if ((b & 0xc0) !== 0x80) units += b >= 0xf0 ? 2 : 1;
      }
    }
    starts[cells] = units;
    const lower = all.toLowerCase();
    s.search = { all, lower: lower.length === all.length ? lower : null, starts };
    return s.search;
  }

  const tsvField = (text) => (/[\t\r\n]/.test(text) ? text.replace(/[\t\r\n]/g, ' ') : text);

  function rangeText(r0, r1, c0, c1) {
    const s = current.sheet;
    const { all, starts } = searchIndex(s);
    const lines = [];
    for (let r = r0; r <= r1; ++r) {
      const fields = [];
      for (let c = c0; c <= c1; ++c) {
        const i = rowOf(r) * s.n + c;
        fields.push(tsvField(all.substring(starts[i], starts[i + 1])));
      }
      lines.push(fields.join('\t'));
    }
    return `${lines.join('\n')}\n`;
  }

  document.addEventListener('copy', (e) => {
    if (!current || !current.sheet || !gridHasFocus() || !e.clipboardData) return;
    const cur = current.cursor;
    const started = performance.now();
    const text = rangeText(Math.min(cur.r, cur.ar), Math.max(cur.r, cur.ar),
                           Math.min(cur.c, cur.ac), Math.max(cur.c, cur.ac));
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
    window.fcsTimings.copy = performance.now() - started;
    const cells = (Math.abs(cur.r - cur.ar) + 1) * (Math.abs(cur.c - cur.ac) + 1);
    el.status.textContent = `Copied ${plural(cells, 'cell', 'cells')} as tab-separated values`;
  });

  // ---- The inspector ------------------------------------------------------

  // A double in its shortest exact digits, with an exponent where plain
  // digits would run long.
  function shortest(v) {
    if (Number.isNaN(v)) return 'NaN';
    if (!Number.isFinite(v)) return v > 0 ? '+infinity' : '-infinity';
    const a = Math.abs(v);
    if (a !== 0 && (a >= 1e16 || a < 1e-5)) return v.toExponential();
    return String(v);
  }

  function inspect() {
    if (!current || !current.sheet || !current.sheet.rows || !current.sheet.n) {
      for (const e of [el.cellAddress, el.cellType, el.cellStored, el.cellFormat, el.cellLeftOut]) e.textContent = '';
      el.cellValue.value = '';
      return;
    }
    const s = current.sheet;
    const cur = current.cursor;
    const r = rowOf(cur.r), { c } = cur;
    const i = r * s.n + c;
    const kind = s.kinds[i];
    const cells = (Math.abs(cur.r - cur.ar) + 1) * (Math.abs(cur.c - cur.ac) + 1);
    const corners = current.view.order ? ''
      : `of ${address(s, Math.min(cur.r, cur.ar), Math.min(cur.c, cur.ac))}:${address(s, Math.max(cur.r, cur.ar), Math.max(cur.c, cur.ac))}, `;
    el.cellAddress.textContent = address(s, r, c) + (cells > 1 ? ` (${corners}${plural(cells, 'cell', 'cells')})` : '');
    el.cellType.textContent = KIND_NAMES[kind] || '';
    el.cellValue.value = cellText(s, i);
    const v = s.values[i];
    el.cellStored.textContent = kind === NUMBER ? `stored ${shortest(v)}`
      : kind === DATE ? `stored day ${shortest(v)}`
        : kind === TIME ? `stored ${shortest(v)} of a day`
          : kind === NOT_FINITE ? `stored ${shortest(v)}` : '';
    el.cellFormat.textContent = isNumeric(kind) && kind !== NOT_FINITE
      ? `display class ${s.classes[i]}, flags 0x${s.flags[i].toString(16).toUpperCase().padStart(2, '0')}, parameter ${s.params[i]}`
      : '';
    const d = current.damage;
    const faults = d.boxes.length ? leftOutBy(d, boxesIn(d, r, r, c, c), r, c) : [];
    el.cellLeftOut.textContent = faults.length ? `left out by the rescue: ${faults.join(' ')}` : '';
    el.cellLeftOut.hidden = !faults.length;
  }

  // A file opened by #url=: the address bar names the cell, for a link.
  function linkCell() {
    const f = current;
    if (!f || !f.url || !f.sheet) return;
    const params = new URLSearchParams(location.hash.slice(1));
    if (!params.get('url')) return;
    params.set('cell', address(f.sheet, rowOf(f.cursor.r), f.cursor.c));
    const hash = `#${params.toString().replace(/%2F/g, '/')}`;
    if (hash !== location.hash) history.replaceState(null, '', hash);
  }

  // ---- Find ---------------------------------------------------------------
  //
  // Over the whole sheet in memory: every cell's whole value (its text as
  // shown when it fits), case-insensitive unless asked. The matches are
  // counted by cell; Enter goes to the next, Shift+Enter to the one before.

  const find = { query: '', matchCase: false, cells: null, hits: null, at: -1 };

  function runFind(jump) {
    const q = el.find.value;
    const s = current && current.sheet;
    find.query = q;
    find.matchCase = el.findCase.checked;
    find.cells = null;
    find.hits = null;
    find.at = -1;
    if (!q || !s) {
      el.findCount.textContent = '';
      if (s) markAll();
      return;
    }
    const started = performance.now();
    const { all, lower, starts } = searchIndex(s);
    const cells = [];
    const total = s.kinds.length;
    if (find.matchCase || lower) {
      const hay = find.matchCase ? all : lower;
      const needle = find.matchCase ? q : q.toLowerCase();
      let from = 0, cell = 0;
      for (;;) {
        const at = hay.indexOf(needle, from);
        if (at < 0) break;
        // The cell it begins in, by a binary search from the last one.
        let lo = cell, hi = total - 1;
        while (lo < hi) {
          const mid = (lo + hi + 1) >> 1;
          if (starts[mid] <= at) lo = mid; else hi = mid - 1;
        }
        cell = lo;
        if (at + needle.length <= starts[cell + 1]) {
          cells.push(cell);
          from = starts[cell + 1];
          ++cell;
        } else {
          from = at + 1;
        }
      }
    } else {
      // Lowercase letters of another length: cell by cell.
      const needle = q.toLowerCase();
      for (let i = 0; i < total; ++i) if (all.substring(starts[i], starts[i + 1]).toLowerCase().includes(needle)) cells.push(i);
    }
    find.hits = new Uint8Array(total);
    for (const i of cells) find.hits[i] = 1;
    // In the order shown, without the rows a filter hides.
    let shownCells = cells;
    if (current.view.order) {
      shownCells = [];
      for (const i of cells) {
        const d = posOf(Math.floor(i / s.n));
        if (d >= 0) shownCells.push(d * s.n + (i % s.n));
      }
      shownCells.sort((a, b) => a - b);
    }
    find.cells = Uint32Array.from(shownCells);
    const count = shownCells.length;
    window.fcsTimings.find = performance.now() - started;
    if (!count) {
      el.findCount.textContent = 'no match';
      markAll();
      return;
    }
    // The first match at the cursor or after it.
    const cur = current.cursor;
    const here = cur.r * s.n + cur.c;
    let k = shownCells.findIndex((i) => i >= here);
    if (k < 0) k = 0;
    if (jump) goToMatch(k);
    else { countMatches(); markAll(); }
  }

  function countMatches() {
    const n = find.cells ? find.cells.length : 0;
    el.findCount.textContent = !find.query ? '' : !n ? 'no match'
      : find.at < 0 ? `${plural(n, 'match', 'matches')}` : `${find.at + 1} of ${n}`;
  }

  function goToMatch(k) {
    const s = current.sheet;
    const n = find.cells.length;
    find.at = ((k % n) + n) % n;
    const i = find.cells[find.at];
    moveCursor(Math.floor(i / s.n), i % s.n, false, true);
    countMatches();
  }

  function stepMatch(back) {
    if (!find.cells || find.query !== el.find.value || find.matchCase !== el.findCase.checked) runFind(false);
    if (!find.cells || !find.cells.length) return;
    if (find.at < 0) {
      const s = current.sheet;
      const cur = current.cursor;
      const here = cur.r * s.n + cur.c;
      let k = back ? -1 : find.cells.findIndex((i) => i > here);
      if (back) for (let j = find.cells.length - 1; j >= 0; --j) if (find.cells[j] < here) { k = j; break; }
      goToMatch(k < 0 ? (back ? find.cells.length - 1 : 0) : k);
    } else {
      goToMatch(find.at + (back ? -1 : 1));
    }
  }

  el.find.addEventListener('input', () => runFind(true));
  el.findCase.addEventListener('change', () => runFind(true));
  el.find.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      stepMatch(e.shiftKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      focusGrid();
    }
  });
  el.findNext.addEventListener('click', () => stepMatch(false));
  el.findPrev.addEventListener('click', () => stepMatch(true));

  // ---- Go to --------------------------------------------------------------

  el.goto.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      el.gotoMessage.textContent = '';
      focusGrid();
      return;
    }
    if (e.key !== 'Enter' || !current || !current.sheet) return;
    e.preventDefault();
    const at = parseCell(current.sheet, el.goto.value);
    if (!at) {
      el.gotoMessage.textContent = `no cell or label ${JSON.stringify(el.goto.value.trim())}`;
      return;
    }
    if (posOf(at[0]) < 0) {
      el.gotoMessage.textContent = `R${at[0]} is not shown: the filter hides it`;
      return;
    }
    el.gotoMessage.textContent = '';
    moveCursor(posOf(at[0]), at[1], false);
  });

  for (const input of [el.find, el.goto, el.cellValue]) {
    input.addEventListener('keydown', (e) => {
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && (e.key === 'f' || e.key === 'F')) { e.preventDefault(); el.find.focus(); el.find.select(); }
      if (ctrl && (e.key === 'g' || e.key === 'G')) { e.preventDefault(); el.goto.focus(); el.goto.select(); }
    });
  }
  el.cellValue.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); focusGrid(); }
  });

  // ---- Sort and filter ----------------------------------------------------
  //
  // By the cursor's column: its numbers, dates and times by value, then its
  // texts in the language's order, empty cells last either way; a filter
  // keeps the rows whose cell there holds the text (any case). Downloads
  // stay the whole sheet unless "Download what is shown" is ticked.

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  function applyView() {
    const f = current;
    const s = f.sheet;
    const v = f.view;
    const cur = f.cursor;
    const keep = rowOf(cur.r);
    let rows = [];
    for (let r = 1; r < s.rows; ++r) rows.push(r);
    if (v.filter) {
      const { all, starts } = searchIndex(s);
      const needle = v.filter.text.toLowerCase();
      const c = v.filter.c;
      rows = rows.filter((r) => all.substring(starts[r * s.n + c], starts[r * s.n + c + 1]).toLowerCase().includes(needle));
    }
    if (v.sort) {
      const { c, dir } = v.sort;
      const group = (k) => (k === EMPTY ? 3 : isNumeric(k) ? 1 : 2);
      const value = (i) => (Number.isNaN(s.values[i]) ? Infinity : s.values[i]);
      rows.sort((a, b) => {
        const i = a * s.n + c, j = b * s.n + c;
        const ga = group(s.kinds[i]), gb = group(s.kinds[j]);
        if (ga === 3 || gb === 3) return ga === gb ? 0 : ga === 3 ? 1 : -1;
        let order = ga - gb;
        if (!order) order = ga === 1 ? value(i) - value(j) : collator.compare(cellText(s, i), cellText(s, j));
        return dir * (order || 0);
      });
    }
    if (!v.sort && !v.filter) {
      v.order = v.pos = null;
    } else {
      v.order = Int32Array.from([0, ...rows]);
      v.pos = new Int32Array(s.rows).fill(-1);
      v.order.forEach((r, d) => { v.pos[r] = d; });
    }
    // The cursor at the first row shown, in its column; back to the file's
    // order, at the row it was on.
    const d = v.order ? -1 : posOf(keep);
    cur.r = cur.ar = d >= 0 ? d : Math.min(1, shownRows() - 1);
    cur.ac = cur.c;
    showOrder();
    drawn = null;
    render(true);
    runFind(false);
    moveCursor(cur.r, cur.c, false, true);
  }

  function showOrder() {
    const f = current;
    const v = f.view;
    const s = f.sheet;
    const parts = [];
    if (v.sort) parts.push(`sorted by ${s.columns[v.sort.c].name}, ${v.sort.dir > 0 ? 'ascending' : 'descending'}`);
    if (v.filter) parts.push(`${shownRows() - 1} of ${s.rows - 1} rows, those whose ${s.columns[v.filter.c].name} holds ${JSON.stringify(v.filter.text)}`);
    el.orderNote.textContent = parts.length ? `Rows ${parts.join('; ')}` : '';
    el.unsort.hidden = !parts.length;
    if (!v.filter) el.filter.value = '';
  }

  const sortBy = (dir) => {
    if (!current || !current.sheet) return;
    current.view.sort = { c: current.cursor.c, dir };
    applyView();
  };
  el.sortUp.addEventListener('click', () => sortBy(1));
  el.sortDown.addEventListener('click', () => sortBy(-1));
  el.unsort.addEventListener('click', () => {
    if (!current || !current.sheet) return;
    current.view.sort = current.view.filter = null;
    applyView();
  });
  el.filter.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); focusGrid(); return; }
    if (e.key !== 'Enter' || !current || !current.sheet) return;
    e.preventDefault();
    const text = el.filter.value;
    current.view.filter = text ? { c: current.cursor.c, text } : null;
    applyView();
  });

  // ---- Coordinates --------------------------------------------------------

  el.coords.addEventListener('change', () => {
    if (!current || !current.sheet) return;
    rememberPlace();
    current.coords = el.coords.checked;
    layOut(current);
    render(true);
    if (current.place) [el.scroller.scrollLeft, el.scroller.scrollTop] = current.place;
    render(true);
  });

  // ---- Downloads ----------------------------------------------------------

  // Writes a download in the worker, with the file's bytes lent to it;
  // one at a time for each file, in the order asked.
  function download(format) {
    const f = current;
    if (!f || f.error || !f.sheet) return null;
    const ext = EXTENSIONS[format];
    // The name fcsview gives an output: the input's, with the extension
    // replaced (the rebuilt sheet as NAME.SS beside the damaged NAME.SS:
    // NAME.rebuilt.SS).
    const saveAs = f.name.replace(/\.[^.]*$/, '') + (format === 'ss' ? '.rebuilt.SS' : ext);
    const message = {
      name: f.name, format, crlf: el.crlf.checked, bom: el.bom.checked,
      delimiter: el.delimiter.value === '\\t' ? 9 : el.delimiter.value ? el.delimiter.value.charCodeAt(0) : 0,
      encoding: el.encoding.value, dateFormat: format === 'json' ? '' : el.dateFormat.value,
      // What is shown, when asked: the rows sorted and filtered.
      rows: el.shownOnly.checked && f.view && f.view.order ? f.view.order.slice(1) : null,
    };
    const write = async () => {
      if (!files.includes(f) || !f.bytes) return;
      const bytes = f.bytes;
      f.bytes = null;
      const text = `Writing ${shown(saveAs)}…`;
      const line = (p) => {
        if (!watched) progressLine(p && p.stage === 'rows' ? `${text} ${Math.round(p.fraction * 100)}%` : text,
                                   p && p.stage === 'rows' ? p.fraction : null, false);
      };
      line(null);
      let r;
      try {
        r = await job('convert', { ...message, bytes }, [bytes], line).promise;
      } catch (e) {
        el.status.textContent = `${f.shownName}: ${e && e.message ? e.message : e}; open the file again to download it`;
        return;
      } finally {
        if (!watched) el.progress.hidden = true;
      }
      f.bytes = r.bytes;
      if (r.error) {
        el.status.textContent = `${f.shownName}: ${r.error}`;
        return;
      }
      window.fcsTimings.convert = r.ms;
      const url = URL.createObjectURL(new Blob([r.output], { type: TYPES[format] }));
      const a = document.createElement('a');
      a.href = url;
      a.download = saveAs;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    };
    f.writing = (f.writing || Promise.resolve()).then(write);
    return f.writing;
  }

  for (const b of el.downloads.querySelectorAll('button[data-format]')) {
    b.addEventListener('click', () => download(b.dataset.format));
  }

  // ---- The menu on a small screen -----------------------------------------

  el.menuButton.addEventListener('click', () => {
    const open = el.menuButton.getAttribute('aria-expanded') !== 'true';
    el.menuButton.setAttribute('aria-expanded', String(open));
    document.body.classList.toggle('menu-open', open);
  });

  // ---- Printing -----------------------------------------------------------
  //
  // The whole sheet, or the range selected, as tables of as many columns as
  // a page holds, each with the row labels; the column labels repeat at the
  // top of every page (a table's head does).

  const escapeHtml = (t) => t.replace(/[&<>"]/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[ch]);
  const PAGE_WIDTH = 980;  // px of a landscape page's printable width

  function printHtml() {
    const f = current;
    if (!f || !f.sheet || !f.sheet.rows || !f.sheet.n || !geometry) return '';
    const s = f.sheet;
    const cur = f.cursor;
    const ranged = cur.r !== cur.ar || cur.c !== cur.ac;
    let r0 = 1, r1 = shownRows() - 1, c0 = 1, c1 = s.n - 1;
    if (ranged) {
      r0 = Math.max(1, Math.min(cur.r, cur.ar)); r1 = Math.max(cur.r, cur.ar);
      c0 = Math.max(1, Math.min(cur.c, cur.ac)); c1 = Math.max(cur.c, cur.ac);
    }
    const { widths } = geometry;
    const cell = (r, c, tag) => {
      const i = r * s.n + c;
      const text = cellText(s, i);
      const width = geometry.chars[c];
      const kind = s.kinds[i];
      const shownText = charCount(text) > width ? (isNumeric(kind) ? '#'.repeat(width)
        : `${Array.from(text).slice(0, Math.max(0, width - 1)).join('')}…`) : text;
      const cls = tag === 'td' && isNumeric(kind) ? ' class="num"' : '';
      return `<${tag}${cls}>${escapeHtml(shownText)}</${tag}>`;
    };
    const chunks = [];
    for (let c = c0; c <= c1;) {
      let w = widths[0];
      const start = c;
      while (c <= c1 && (c === start || w + widths[c] <= PAGE_WIDTH)) { w += widths[c]; ++c; }
      chunks.push([start, c - 1]);
    }
    if (s.n === 1) chunks.push([1, 0]);
    const what = ranged ? `${address(s, r0, c0)}:${address(s, r1, c1)}` : 'the whole sheet';
    let html = `<h1>${escapeHtml(f.shownName)} — ${escapeHtml(what)}</h1>`;
    for (const [a, b] of chunks) {
      const colsHtml = [`<col style="width:${widths[0]}px">`];
      for (let c = a; c <= b; ++c) colsHtml.push(`<col style="width:${widths[c]}px">`);
      const parts = [`<table class="print-sheet"><colgroup>${colsHtml.join('')}</colgroup><thead><tr>`];
      parts.push(cell(0, 0, 'th'));
      for (let c = a; c <= b; ++c) parts.push(cell(0, c, 'th'));
      parts.push('</tr></thead><tbody>');
      for (let d = r0; d <= r1; ++d) {
        const r = rowOf(d);
        parts.push('<tr>', cell(r, 0, 'th'));
        for (let c = a; c <= b; ++c) parts.push(cell(r, c, 'td'));
        parts.push('</tr>');
      }
      parts.push('</tbody></table>');
      html += parts.join('');
    }
    return html;
  }

  window.addEventListener('beforeprint', () => {
    const started = performance.now();
    el.printView.innerHTML = printHtml();
    window.fcsTimings.print = performance.now() - started;
  });
  window.addEventListener('afterprint', () => { el.printView.replaceChildren(); });
  el.print.addEventListener('click', () => window.print());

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
  window.addEventListener('hashchange', (e) => fromHash(new URL(e.oldURL).hash));
  ready.then(() => fromHash(''));

  // For the tests and the benchmark: the files whose bytes the page holds,
  // the workers alive, and the memory of the module of an idle one.
  window.fcsEngine = {
    held: () => files.filter((f) => f.bytes).map((f) => f.name),
    workers: () => (inPage ? [] : runners.map((r) => r.id)),
    inPage: () => inPage,
    heap: () => job('heap').promise,
  };
})();
