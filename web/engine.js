// The filter's side of the page: the WebAssembly module (createFcsModule,
// from fcsweb.js, which the build wraps with this file into one function,
// fcsEngine(scope)) and the jobs it does. It runs in a dedicated worker,
// scope being the worker's global object, so that reading a costly file
// never holds the page; where no worker can be made, in the page itself,
// with a scope that stands for one.
//
// It keeps nothing between jobs. A job brings the file's bytes (an
// ArrayBuffer, transferred: no copy), which become the file in the module's
// file system for as long as the job lasts, and its answer gives them back
// the same way: so ending the worker in the middle of a job (Cancel) loses
// nothing but that job.
//
//   {job, op: 'identify', name, head}  -> {verdict, why}: fcsweb_identify
//                                         of the file's first bytes
//   {job, op: 'read', name, bytes}     -> {bytes, sheet, ms} or {bytes, error}
//   {job, op: 'convert', name, bytes, format, crlf, bom, delimiter,
//        encoding, dateFormat, rows}   -> {bytes, output, ms} or {bytes, error}
//   {job, op: 'heap'}                  -> the module's memory, in bytes
//
// Answers are {job, result}, or {job, failure} when the module failed (the
// page then ends the worker); while a sheet is read or written,
// {job, progress: {stage, fraction}}: stage 'checking' (no fraction) while
// the file is checked, and rebuilt when damaged, then 'rows' with the
// fraction of its rows read.

const STAGES = ['checking', 'rows'];
let fcsModule = null;
let progressOf = null;  // the job told of the module's progress
let told = null;        // what it was last told, so that it is told changes only

const started = createFcsModule({
  onProgress: (stage, thousandths) => {
    if (!progressOf) return;
    const progress = { stage: STAGES[stage], fraction: thousandths < 0 ? null : Math.floor(thousandths / 10) / 100 };
    if (told && told.stage === progress.stage && told.fraction === progress.fraction) return;
    told = progress;
    scope.postMessage({ job: progressOf, progress });
  },
}).then((m) => {
  fcsModule = m;
  m.FS.mkdir('/sheets');
  return m;
});

const call = (name, ret, types, args) => fcsModule.ccall(name, ret, types, args);
const lastError = () => call('fcsweb_error', 'string', [], []);
const copyOf = (Type, at, count) => (at
  ? new Type(fcsModule.HEAPU8.buffer.slice(at, at + count * Type.BYTES_PER_ELEMENT)) : new Type(count));

// The job's file, in a directory of its own under its own name, so that
// messages and the outputs name it as fcsview does when run beside it.
function withFile(message, bytes, work) {
  const fs = fcsModule.FS;
  const dir = `/sheets/${message.job}`;
  fs.mkdir(dir);
  fs.chdir(dir);
  const name = message.name === '-' ? './-' : message.name;
  try {
    fs.writeFile(message.name, new Uint8Array(bytes), { canOwn: true });
    return work(name);
  } finally {
    for (const entry of fs.readdir(dir)) if (entry !== '.' && entry !== '..') fs.unlink(`${dir}/${entry}`);
    fs.chdir('/');
    fs.rmdir(dir);
  }
}

// The sheet as plain arrays, each in a buffer of its own for the transfer.
function readSheet(name) {
  const h = call('fcsweb_read', 'number', ['string'], [name]);
  if (!h) return { error: lastError() };
  try {
    const n = call('fcsweb_column_count', 'number', ['number'], [h]);
    const rows = call('fcsweb_row_count', 'number', ['number'], [h]);
    const columns = [];
    for (let i = 0; i < n; ++i) {
      columns.push({
        width: call('fcsweb_column_width', 'number', ['number', 'number'], [h, i]),
        number: call('fcsweb_column_number', 'number', ['number', 'number'], [h, i]),
        name: call('fcsweb_column_name', 'string', ['number', 'number'], [h, i]),
      });
    }
    const cells = rows * n;
    const at = (fn) => call(fn, 'number', ['number'], [h]);
    // What the rescue left out: {faults, cells left out, boxes}, then the
    // boxes, five numbers each.
    const out = at('fcsweb_left_out');
    const [faults, leftOut, boxes] = new Int32Array(fcsModule.HEAPU8.buffer, out, 3);
    return {
      sheet: {
        columns, rows, n,
        kinds: copyOf(Uint8Array, at('fcsweb_kinds'), cells),
        offsets: copyOf(Uint32Array, at('fcsweb_offsets'), cells + 1),
        texts: copyOf(Uint8Array, at('fcsweb_texts'), at('fcsweb_text_bytes')),
        values: copyOf(Float64Array, at('fcsweb_values'), cells),
        classes: copyOf(Uint16Array, at('fcsweb_classes'), cells),
        flags: copyOf(Uint32Array, at('fcsweb_flags'), cells),
        params: copyOf(Uint16Array, at('fcsweb_params'), cells),
      },
      formatName: call('fcsweb_format_name', 'string', ['number'], [h]),
      warnings: call('fcsweb_warnings', 'string', ['number'], [h]).split('\n').filter((w) => w),
      damage: { faults, cells: leftOut, boxes: copyOf(Int32Array, out + 12, 5 * boxes) },
    };
  } finally {
    call('fcsweb_free', null, ['number'], [h]);
  }
}

const EXTENSIONS = { csv: '.csv', tsv: '.tsv', json: '.json', html: '.html', ss: '.SS', rescue: '.rescue.txt' };

function convert(m, name) {
  const output = `.download${EXTENSIONS[m.format] || ''}`;
  // Only the rows the page shows, when it asks: sorted and filtered.
  if (m.rows) {
    const at = fcsModule._malloc(Math.max(4, m.rows.length * 4));
    fcsModule.HEAP32.set(m.rows, at >> 2);
    call('fcsweb_shown_rows', null, ['number', 'number'], [at, m.rows.length]);
    fcsModule._free(at);
  }
  const failed = call('fcsweb_convert_with', 'number',
                      ['string', 'string', 'number', 'number', 'number', 'string', 'string', 'string', 'string'],
                      [name, m.format, m.crlf ? 1 : 0, m.bom ? 1 : 0, m.delimiter, m.encoding, m.dateFormat, '', output]);
  if (failed) return { error: lastError() };
  return { output: fcsModule.FS.readFile(output).buffer };
}

function work(m) {
  switch (m.op) {
    case 'heap':
      return [fcsModule.HEAPU8.length, []];
    case 'identify': {
      const verdict = withFile(m, m.head, (name) => call('fcsweb_identify', 'number', ['string'], [name]));
      return [{ verdict, why: verdict === 1 ? '' : lastError() }, []];
    }
    case 'read':
    case 'convert': {
      const begun = performance.now();
      progressOf = m.job;
      told = null;
      let result;
      try {
        result = withFile(m, m.bytes, (name) => (m.op === 'read' ? readSheet(name) : convert(m, name)));
      } finally {
        progressOf = null;
      }
      result.bytes = m.bytes;
      result.ms = performance.now() - begun;
      const s = result.sheet;
      const transfer = [m.bytes];
      if (s) {
        transfer.push(s.kinds.buffer, s.offsets.buffer, s.texts.buffer, s.values.buffer, s.classes.buffer,
                      s.flags.buffer, s.params.buffer, result.damage.boxes.buffer);
      }
      if (result.output) transfer.push(result.output);
      return [result, transfer];
    }
    default:
      throw new Error(`no job ${m.op}`);
  }
}

// One job at a time, in the order they come; none before the module is up.
scope.onmessage = async ({ data }) => {
  try {
    await started;
  } catch (e) {
    scope.postMessage({ job: data.job, failure: `the filter could not be started: ${e && e.message ? e.message : e}` });
    return;
  }
  let answer;
  try {
    answer = work(data);
  } catch (e) {
    scope.postMessage({ job: data.job, failure: e && e.message ? e.message : String(e) });
    return;
  }
  scope.postMessage({ job: data.job, result: answer[0] }, answer[1]);
};
