// worker.js: the page's work off its thread, on the library compiled to
// WebAssembly (quarrin.js and quarrin.wasm, built from src/quarrin_web.c).
//
// Messages in: {id, op, args}; out: {id, result} or {id, error} once, and
// {id, progress: {done, total}} on the way.  An archive is read piece by
// piece from a Blob or an array through the library's read callback, so
// that only the pieces in use sit in the WebAssembly memory; what an entry
// gives is handed back in pieces too.  Names are bytes in the library,
// shown, chosen and ordered by its rules as the tools show, choose and order
// them; the DOS code pages' tables are the page's own.
"use strict";
importScripts("quarrin.js", "codepages.js", "fflate.js");

const OK = 0;
const PROGRESS_INTERVAL_MS = 50;
const ZIP_LEVEL = 6;
const SIZE_T_BYTES = 4;  // the library's WebAssembly is 32-bit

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

// ---- Names: the library's rules -------------------------------------------

// The room of `size` bytes in the library's memory, for what a call gives back.
function withRoom(size, call) {
  return withBytes(new Uint8Array(size), call);
}

// The name's bytes as the library shows a name, as unquarrin shows it.
function showName(bytes) {
  const capacity = 4 * bytes.length;  // QUARRIN_SHOWN_NAME_BOUND
  return withBytes(bytes, (name) => withRoom(capacity + SIZE_T_BYTES, (shown) => {
    const sizeAt = shown + capacity;
    const status = lib._quarrin_show_name(name, bytes.length, shown, capacity, sizeAt);
    if (status !== OK) throw new Error(`a name cannot be shown: ${statusText(status)}`);
    return new TextDecoder().decode(heap().subarray(shown, shown + new Uint32Array(heap().buffer, sizeAt, 1)[0]));
  }));
}

function codePageTable(name) {
  if (name === undefined || name === null || name === "") return null;
  const table = self.QUARRIN_CODE_PAGES[String(name).toUpperCase()];
  if (table === undefined) throw new Error(`unknown code page: ${name}`);
  return table;
}

// The name as shown, and its UTF-8 bytes for the name check (null when a
// byte is not in the code page), from the raw bytes and a code page table or
// null.  Through a code page the name is shown as the library shows its
// UTF-8, and a byte with no character there is shown alone: such a byte is
// always above 127 (every table maps ASCII to itself), which the library
// escapes as a byte that is not UTF-8.
function convertName(raw, table) {
  if (table === null) return { shown: showName(raw), bytes: raw };
  const encoder = new TextEncoder();
  const pieces = [];
  let text = "";
  let convertible = true;
  for (const byte of raw) {
    if (table[byte] !== null) {
      text += String.fromCodePoint(table[byte]);
      continue;
    }
    convertible = false;
    if (text !== "") pieces.push(encoder.encode(text));
    pieces.push(Uint8Array.of(byte));
    text = "";
  }
  if (text !== "" || pieces.length === 0) pieces.push(encoder.encode(text));
  return { shown: pieces.map(showName).join(""), bytes: convertible ? pieces[0] : null };
}

function checkName(bytes, codePageName) {
  if (bytes === null) return `refused: the name is not in code page ${codePageName.toUpperCase()}`;
  const status = withBytes(bytes, (pointer) => lib._quarrin_check_name(pointer, bytes.length));
  return status === OK ? null : `refused: ${statusText(status)}`;
}

// Which of the files named by `names` (UTF-8 bytes each) an archive takes,
// by the library's rule, as the browser reports them: every one a regular
// file, none marked hidden.  Gives their indices in the archive's order, and
// the index of a name given twice or null.
function chooseFiles(names) {
  const joined = new Uint8Array(names.reduce((sum, name) => sum + name.length, 0));
  names.reduce((at, name) => (joined.set(name, at), at + name.length), 0);
  const sizes = new Uint8Array(Uint32Array.from(names, (name) => name.length).buffer);
  return withBytes(joined, (namesAt) => withBytes(sizes, (sizesAt) =>
    withRoom(SIZE_T_BYTES * names.length, (orderAt) => withRoom(2 * 8, (fieldsAt) => {
      const status = lib._quarrin_web_choose_files(namesAt, sizesAt, names.length, orderAt, fieldsAt);
      if (status !== OK) throw new Error(statusText(status));
      const [taken, duplicate] = new Float64Array(heap().buffer, fieldsAt, 2);
      return { order: Array.from(new Uint32Array(heap().buffer, orderAt, taken)),
               duplicate: duplicate < 0 ? null : duplicate };
    }))));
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

// The files as Quarrin would archive them: the library chooses and orders
// them (hidden ones left out, the rest by the bytes of their UTF-8 names);
// a name given twice, or too long for a record, is refused with the reason
// before any file is read.  The writer refuses the other names that no
// record holds (empty, with a NUL) at their turn, as Quarrin does.
function planArchive(files) {
  const encoder = new TextEncoder();
  const encoded = files.map((file) => encoder.encode(file.name));
  const { order, duplicate } = chooseFiles(encoded);
  const taken = new Set(order);
  const hidden = files.filter((_, index) => !taken.has(index)).map((file) => file.name);
  if (duplicate !== null) throw new Error(`${files[duplicate].name}: the name is given twice`);
  const kept = order.map((index) => ({ ...files[index], encoded: encoded[index] }));
  const tooLong = lib._quarrin_web_status_name_too_long();
  for (const file of kept) {
    const status = withBytes(file.encoded, (name) => lib._quarrin_check_record_name(name, file.encoded.length));
    if (status === tooLong) throw new Error(`${file.name}: ${statusText(status)} (${file.encoded.length} in UTF-8)`);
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
