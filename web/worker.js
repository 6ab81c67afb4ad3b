// worker.js: the page's work off its thread, on the library compiled to
// WebAssembly (quarrin.js and quarrin.wasm, built from src/quarrin_web.c).
//
// Messages in: {id, op, args}; out: {id, result} or {id, error} once, and
// {id, progress: {done, total}} on the way.  An archive is read piece by
// piece from a Blob or an array through the library's read callback, so
// that only the pieces in use sit in the WebAssembly memory; what an entry
// gives is handed back in pieces too.  Names are bytes in the library; here
// they are shown as unquarrin shows them, or through a DOS code page.
"use strict";
importScripts("quarrin.js", "codepages.js", "fflate.js");

const OK = 0;
const MAX_NAME_BYTES = 12;
const PROGRESS_INTERVAL_MS = 50;
const FIRST_PRINTABLE = 0x20;
const DELETE_CHARACTER = 0x7f;
const LAST_C1_CONTROL = 0x9f;
const ZIP_LEVEL = 6;

// What the callbacks serve: sources (archives to read) and sinks (outputs),
// by number; a sink is {write(bytes), writeAt(offset, bytes), progress(entry, done)}.
const sources = new Map();
const sinks = new Map();
let nextNumber = 1;

let lib = null;

function heap() {
  return lib.HEAPU8;  // taken anew at each use: a grown memory has a new buffer
}

// A Blob is read ahead in windows of this many bytes: each read of a Blob
// costs far more than its bytes, and the library asks for smaller pieces.
const BLOB_WINDOW = 4 * 1024 * 1024;

function readBlob(archive, offset, end) {
  let window = archive.window;
  if (window === undefined || offset < window.start || end > window.start + window.bytes.length) {
    const windowEnd = Math.min(Math.max(end, offset + BLOB_WINDOW), archive.blob.size);
    window = archive.window = {
      start: offset,
      bytes: new Uint8Array(new FileReaderSync().readAsArrayBuffer(archive.blob.slice(offset, windowEnd))),
    };
  }
  return window.bytes.subarray(offset - window.start, end - window.start);
}

function readAt(source, offset, pointer, size) {
  const archive = sources.get(source);
  if (archive === undefined) return -1;
  const end = Math.min(offset + size, archive.size);
  if (offset >= end) return 0;
  try {
    const piece = archive.blob !== undefined ? readBlob(archive, offset, end) : archive.bytes.subarray(offset, end);
    heap().set(piece, pointer);
    return piece.length;
  } catch (error) {
    return -1;
  }
}

function withSink(number, call) {
  const sink = sinks.get(number);
  if (sink === undefined) return 1;
  try {
    return call(sink) === false ? 1 : 0;
  } catch (error) {
    return 1;
  }
}

function loadLibrary() {
  return createQuarrinModule({
    quarrinReadAt: readAt,
    quarrinWrite: (sink, pointer, size) =>
      withSink(sink, (s) => s.write(heap().slice(pointer, pointer + size))),
    quarrinWriteAt: (sink, offset, pointer, size) =>
      withSink(sink, (s) => s.writeAt(offset, heap().subarray(pointer, pointer + size))),
    quarrinProgress: (sink, entry, done) => {
      const s = sinks.get(sink);
      if (s !== undefined && s.progress) s.progress(entry, done);
    },
  });
}

// A sink that reports progress to the page at most every PROGRESS_INTERVAL_MS.
function progressReporter(id, total) {
  let last = 0;
  return (done) => {
    const now = performance.now();
    if (now - last < PROGRESS_INTERVAL_MS) return;
    last = now;
    postMessage({ id, progress: { done, total } });
  };
}

function register(map, value) {
  const number = nextNumber++;
  map.set(number, value);
  return number;
}

// ---- Names ----------------------------------------------------------------

function utf8SequenceAt(bytes, at) {
  // The length and code point of the well-formed UTF-8 sequence at `at`, or
  // length 0 when the bytes there are not one.
  const lead = bytes[at];
  let length, minimum, point;
  if (lead < 0x80) return { length: 1, point: lead };
  if ((lead & 0xe0) === 0xc0) [length, minimum, point] = [2, 0x80, lead & 0x1f];
  else if ((lead & 0xf0) === 0xe0) [length, minimum, point] = [3, 0x800, lead & 0x0f];
  else if ((lead & 0xf8) === 0xf0) [length, minimum, point] = [4, 0x10000, lead & 0x07];
  else return { length: 0, point: 0 };
  if (at + length > bytes.length) return { length: 0, point: 0 };
  for (let i = 1; i < length; ++i) {
    if ((bytes[at + i] & 0xc0) !== 0x80) return { length: 0, point: 0 };
    point = point * 64 + (bytes[at + i] & 0x3f);
  }
  const surrogate = point >= 0xd800 && point <= 0xdfff;
  return point < minimum || point > 0x10ffff || surrogate ? { length: 0, point } : { length, point };
}

function isControl(point) {
  return point < FIRST_PRINTABLE || (point >= DELETE_CHARACTER && point <= LAST_C1_CONTROL);
}

function escapeBytes(bytes) {
  let shown = "";
  for (const byte of bytes) shown += "\\x" + byte.toString(16).toUpperCase().padStart(2, "0");
  return shown;
}

// Well-formed UTF-8 as it is; control characters (C0, DEL, C1) and bytes
// that are not UTF-8 as \xNN, one escape per byte.
function printable(bytes) {
  let shown = "";
  for (let at = 0; at < bytes.length; ) {
    let { length, point } = utf8SequenceAt(bytes, at);
    if (length !== 0 && !isControl(point)) {
      shown += String.fromCodePoint(point);
    } else {
      if (length === 0) length = 1;  // a stray byte: escaped alone
      shown += escapeBytes(bytes.subarray(at, at + length));
    }
    at += length;
  }
  return shown;
}

function codePageTable(name) {
  if (name === undefined || name === null || name === "") return null;
  const table = self.QUARRIN_CODE_PAGES[String(name).toUpperCase()];
  if (table === undefined) throw new Error(`unknown code page: ${name}`);
  return table;
}

// The name as shown, its UTF-8 bytes for the name check (null when a byte
// is not in the code page), from the raw bytes and a code page table or null.
function convertName(raw, table) {
  if (table === null) return { shown: printable(raw), bytes: raw };
  let converted = "";
  let shown = "";
  let convertible = true;
  for (const byte of raw) {
    const point = table[byte];
    if (point === null) {
      convertible = false;
      shown += escapeBytes([byte]);
      continue;
    }
    const character = String.fromCodePoint(point);
    converted += character;
    shown += isControl(point) ? escapeBytes(new TextEncoder().encode(character)) : character;
  }
  return { shown, bytes: convertible ? new TextEncoder().encode(converted) : null };
}

// ---- Calls into the library -----------------------------------------------

function withBytes(bytes, call) {
  const pointer = lib._malloc(Math.max(bytes.length, 1));
  if (pointer === 0) throw new Error("out of memory");
  try {
    heap().set(bytes, pointer);
    return call(pointer);
  } finally {
    lib._free(pointer);
  }
}

function statusText(status) {
  return lib.UTF8ToString(lib._quarrin_status_text(status));
}

function failureText(failure) {
  const message = lib.UTF8ToString(lib._quarrin_web_failure_message(failure));
  return message !== "" ? message : statusText(lib._quarrin_web_failure_status(failure));
}

function checkName(bytes, codePageName) {
  if (bytes === null) return `refused: the name is not in code page ${codePageName.toUpperCase()}`;
  const status = withBytes(bytes, (pointer) => lib._quarrin_check_name(pointer, bytes.length));
  return status === OK ? null : `refused: ${statusText(status)}`;
}

// Runs `body(reader, failure, fields)` on a reader open on `archive`
// (a Blob or a Uint8Array); `opened` is null or the reason it is no archive.
function withReader(archive, body) {
  const source = register(sources, archive instanceof Blob ? { blob: archive, size: archive.size }
                                                          : { bytes: archive, size: archive.length });
  const reader = lib._quarrin_reader_new();
  const failure = lib._quarrin_web_failure_new();
  const fields = lib._malloc(4 * 8);
  try {
    if (reader === 0 || failure === 0 || fields === 0) throw new Error("out of memory");
    let opened = null;
    if (lib._quarrin_web_open(reader, source, sources.get(source).size) !== OK) {
      lib._quarrin_reader_failure(reader, failure);
      opened = failureText(failure);
    }
    return body({ reader, failure, fields, opened });
  } finally {
    lib._free(fields);
    lib._free(failure);
    lib._quarrin_reader_free(reader);
    sources.delete(source);
  }
}

function entryOf(session, index) {
  const status = lib._quarrin_web_entry(session.reader, index, session.fields);
  if (status !== OK) throw new Error(`entry ${index}: ${statusText(status)}`);
  const f = new Float64Array(heap().buffer, session.fields, 4);
  const [pointer, nameSize, compressed, packedSize] = [f[0], f[1], f[2], f[3]];
  return { raw: heap().slice(pointer, pointer + nameSize), compressed: compressed === 1, packedSize };
}

// Extracts entry `index` to `sink` (only counted when it has no write); returns
// {size, problem}, the problem in words or null.
function extractEntry(session, index, sink) {
  const number = register(sinks, sink);
  try {
    const keep = sink.write !== undefined ? 1 : 0;
    const status = lib._quarrin_web_extract(session.reader, index, number, keep, session.fields, session.failure);
    const size = new Float64Array(heap().buffer, session.fields, 1)[0];
    return { size, problem: status === OK ? null : failureText(session.failure) };
  } finally {
    sinks.delete(number);
  }
}

function countingSink(report) {
  return { progress: (entry, done) => report(done) };
}

// Every entry of the archive with its name shown and checked, decoded to
// its end: what both the list and the test are made of.  `passes` is how
// many times the caller reads the archive in all, this one the first, for
// the progress it reports.
function inspect(id, archive, codePageName, passes = 1) {
  const table = codePageTable(codePageName);
  return withReader(archive, (session) => {
    if (session.opened !== null) return { opened: session.opened, entries: [] };
    const count = lib._quarrin_reader_count(session.reader);
    const entries = [];
    for (let index = 0; index < count; ++index) entries.push(entryOf(session, index));
    const total = entries.reduce((sum, entry) => sum + entry.packedSize, 0);
    const report = progressReporter(id, total * passes);
    let before = 0;
    for (let index = 0; index < count; ++index) {
      const entry = entries[index];
      const name = convertName(entry.raw, table);
      entry.name = name.shown;
      const counted = extractEntry(session, index, countingSink((done) => report(before + done)));
      entry.size = counted.problem === null ? counted.size : null;
      entry.problem = counted.problem;
      entry.nameProblem = checkName(name.bytes, codePageName);
      before += entry.packedSize;
    }
    return { opened: null, entries };
  });
}

function listOf(inspected) {
  if (inspected.opened !== null) throw new Error(inspected.opened);
  return inspected.entries.map((entry) => ({
    name: entry.name,
    rawName: entry.raw,
    compressed: entry.compressed,
    packedSize: entry.packedSize,
    size: entry.size,
  }));
}

function testOf(inspected) {
  if (inspected.opened !== null) {
    return { sound: false, problems: [{ index: null, name: null, reason: inspected.opened }] };
  }
  const problems = [];
  inspected.entries.forEach((entry, index) => {
    // As unquarrin -t: a refused name is the entry's problem before its bytes.
    const reason = entry.nameProblem ?? entry.problem;
    if (reason !== null) problems.push({ index, name: entry.name, reason });
  });
  return { sound: problems.length === 0, problems };
}

// Entry `index`'s bytes as pieces, with its name shown.
function extractPieces(id, archive, index, codePageName) {
  const table = codePageTable(codePageName);
  return withReader(archive, (session) => {
    if (session.opened !== null) throw new Error(session.opened);
    const count = lib._quarrin_reader_count(session.reader);
    if (!Number.isInteger(index) || index < 0 || index >= count) {
      throw new Error(`no entry ${index}: the archive has ${count}`);
    }
    const entry = entryOf(session, index);
    const name = convertName(entry.raw, table).shown;
    const pieces = [];
    const report = progressReporter(id, entry.packedSize);
    const extracted = extractEntry(session, index, {
      write: (bytes) => pieces.push(bytes),
      progress: (_, done) => report(done),
    });
    if (extracted.problem !== null) throw new Error(`${name}: ${extracted.problem}`);
    return { name, pieces, size: extracted.size };
  });
}

// A Blob built from many small pieces, gathered into few large parts: the
// browser spends on each part of a Blob far more than on its bytes.
const BLOB_PART = 8 * 1024 * 1024;

function blobBuilder() {
  const parts = [];
  let part = new Uint8Array(BLOB_PART);
  let used = 0;
  return {
    add(bytes) {
      for (let at = 0; at < bytes.length; ) {
        const taken = Math.min(bytes.length - at, BLOB_PART - used);
        part.set(bytes.subarray(at, at + taken), used);
        used += taken;
        at += taken;
        if (used === BLOB_PART) {
          parts.push(part);
          part = new Uint8Array(BLOB_PART);
          used = 0;
        }
      }
    },
    blob: (type) => new Blob([...parts, part.subarray(0, used)], { type }),
  };
}

function joined(pieces, size) {
  const whole = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

// Every sound entry with a name safe to create, in one .zip; the others are
// named in `left`.  The archive is read twice: once to find the entries
// that are damaged, which a .zip made as it goes could not take back, and
// once into the .zip, so that only a piece of an entry is held at a time.
function zipOf(id, archive, codePageName) {
  const inspected = inspect(id, archive, codePageName, 2);
  if (inspected.opened !== null) throw new Error(inspected.opened);
  const table = codePageTable(codePageName);
  const built = blobBuilder();
  const zip = new fflate.Zip((error, data) => {
    if (error) throw error;
    built.add(data);
  });
  const left = [];
  withReader(archive, (session) => {
    const total = inspected.entries.reduce((sum, entry) => sum + entry.packedSize, 0);
    const report = progressReporter(id, 2 * total);
    let before = total;  // the first pass, the inspection, is done
    inspected.entries.forEach((entry, index) => {
      const reason = entry.nameProblem ?? entry.problem;
      if (reason !== null) {
        left.push({ index, name: entry.name, reason });
      } else {
        const file = new fflate.ZipDeflate(new TextDecoder().decode(convertName(entry.raw, table).bytes),
                                           { level: ZIP_LEVEL });
        zip.add(file);
        extractEntry(session, index, {
          write: (bytes) => file.push(bytes, false),
          progress: (_, done) => report(before + done),
        });
        file.push(new Uint8Array(0), true);
      }
      before += entry.packedSize;
    });
  });
  zip.end();
  return { zip: built.blob("application/zip"), left };
}

// ---- Creating an archive --------------------------------------------------

// The archive as it grows: written in order, and its header again at the end.
function growingArchive() {
  let bytes = new Uint8Array(1 << 16);
  let length = 0;
  return {
    writeAt(offset, piece) {
      const end = offset + piece.length;
      if (end > bytes.length) {
        const larger = new Uint8Array(Math.max(end, bytes.length * 2));
        larger.set(bytes.subarray(0, length));
        bytes = larger;
      }
      bytes.set(piece, offset);
      length = Math.max(length, end);
    },
    result: () => bytes.slice(0, length),
  };
}

function compareBytes(a, b) {
  const common = Math.min(a.length, b.length);
  for (let i = 0; i < common; ++i) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
}

// The files as Quarrin would archive them: hidden ones left out, the rest
// sorted by the bytes of their UTF-8 names; duplicates and names too long
// refused with the reason.
function planArchive(files) {
  const encoder = new TextEncoder();
  const kept = [];
  const hidden = [];
  for (const file of files) {
    if (file.name.startsWith(".")) hidden.push(file.name);
    else kept.push({ ...file, encoded: encoder.encode(file.name) });
  }
  kept.sort((a, b) => compareBytes(a.encoded, b.encoded));
  for (let i = 1; i < kept.length; ++i) {
    if (compareBytes(kept[i - 1].encoded, kept[i].encoded) === 0) {
      throw new Error(`${kept[i].name}: the name is given twice`);
    }
  }
  for (const file of kept) {
    if (file.encoded.length > MAX_NAME_BYTES) {
      throw new Error(`${file.name}: the name is longer than ${MAX_NAME_BYTES} bytes (${file.encoded.length} in UTF-8)`);
    }
  }
  return { kept, hidden };
}

async function bytesOf(file) {
  return file.bytes instanceof Blob ? new Uint8Array(await file.bytes.arrayBuffer()) : file.bytes;
}

async function create(id, files, threshold) {
  const { kept, hidden } = planArchive(files);
  const archive = growingArchive();
  const sizes = kept.map((file) => (file.bytes instanceof Blob ? file.bytes.size : file.bytes.length));
  const total = sizes.reduce((sum, size) => sum + size, 0);
  const report = progressReporter(id, total);
  const starts = [];
  sizes.reduce((sum, size) => (starts.push(sum), sum + size), 0);
  const sink = register(sinks, {
    writeAt: (offset, piece) => archive.writeAt(offset, piece),
    progress: (entry, done) => report(starts[entry] + done),
  });
  const writer = lib._quarrin_web_writer_new(threshold, sink);
  const failure = lib._quarrin_web_failure_new();
  try {
    if (writer === 0 || failure === 0) throw new Error("out of memory");
    if (kept.length === 0) {
      // As Quarrin when nothing matches: the provisional header alone.
      return { archive: archive.result(), hidden };
    }
    for (const file of kept) {
      const bytes = await bytesOf(file);
      const status = withBytes(file.encoded, (name) =>
        withBytes(bytes, (data) => lib._quarrin_writer_add_buffer(writer, name, file.encoded.length, data, bytes.length)));
      if (status !== OK) {
        lib._quarrin_writer_failure(writer, failure);
        throw new Error(`${file.name}: ${failureText(failure)}`);
      }
    }
    if (lib._quarrin_writer_finish(writer) !== OK) {
      lib._quarrin_writer_failure(writer, failure);
      throw new Error(failureText(failure));
    }
    return { archive: archive.result(), hidden };
  } finally {
    lib._free(failure);
    lib._quarrin_writer_free(writer);
    sinks.delete(sink);
  }
}

// ---- Messages -------------------------------------------------------------

const operations = {
  list: (id, { archive, codepage }) => listOf(inspect(id, archive, codepage)),
  test: (id, { archive, codepage }) => testOf(inspect(id, archive, codepage)),
  inspect: (id, { archive, codepage }) => {
    const inspected = inspect(id, archive, codepage);
    return { opened: inspected.opened, list: inspected.opened === null ? listOf(inspected) : [],
             test: testOf(inspected) };
  },
  extract: (id, { archive, index, codepage }) => {
    const { pieces, size } = extractPieces(id, archive, index, codepage);
    return joined(pieces, size);
  },
  extractBlob: (id, { archive, index, codepage }) => {
    const { name, pieces } = extractPieces(id, archive, index, codepage);
    const built = blobBuilder();
    for (const piece of pieces) built.add(piece);
    return { name, blob: built.blob("application/octet-stream") };
  },
  zip: (id, { archive, codepage }) => zipOf(id, archive, codepage),
  create: (id, { files, threshold }) => create(id, files, threshold),
  codePages: () => Object.keys(self.QUARRIN_CODE_PAGES),
  plan: (id, { names }) => {
    try {
      const { kept, hidden } = planArchive(names.map((name) => ({ name })));
      return { order: kept.map((file) => file.name), hidden, problem: null };
    } catch (error) {
      return { order: [], hidden: [], problem: error.message };
    }
  },
};

const ready = loadLibrary().then((loaded) => {
  lib = loaded;
});

onmessage = async (event) => {
  const { id, op, args } = event.data;
  try {
    await ready;
    const operation = operations[op];
    if (operation === undefined) throw new Error(`unknown operation: ${op}`);
    const result = await operation(id, args);
    const transfer = result instanceof Uint8Array ? [result.buffer] : [];
    postMessage({ id, result }, transfer);
  } catch (error) {
    postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};

ready.then(
  () => postMessage({ ready: true, version: lib.UTF8ToString(lib._quarrin_version_string()) }),
  (error) => postMessage({ ready: false, error: `the library did not load: ${error}` }));
