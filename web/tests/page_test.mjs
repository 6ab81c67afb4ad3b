// page_test.mjs: the page in headless Chromium against the built tools.
// Archives the page makes are compared byte for byte with Quarrin's of the
// same files, and what it reads of an archive with what unquarrin lists,
// tests and extracts; the page itself is driven as a person would, through
// its file inputs, buttons and downloads.  ctest runs it with QUARRIN_PAGE
// (the built page), QUARRIN_TOOL, UNQUARRIN_TOOL and QUARRIN_CHROMIUM set;
// without them it takes those of build/ and /usr/bin/chromium (npm test).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { unzipSync } from "fflate";
import { launchBrowser, openPage, serveFolder } from "./browser.mjs";

const BUILD = new URL("../../build/", import.meta.url).pathname;
const PAGE = process.env.QUARRIN_PAGE || join(BUILD, "web");
const QUARRIN = process.env.QUARRIN_TOOL || join(BUILD, "Quarrin");
const UNQUARRIN = process.env.UNQUARRIN_TOOL || join(BUILD, "unquarrin");
const CHROMIUM = process.env.QUARRIN_CHROMIUM || "/usr/bin/chromium";
const FAULT_INTERPOSER = process.env.QUARRIN_FAULT_INTERPOSER || "";
const LARGE_ENTRY_BYTES = 64 * 1024 * 1024;
const LONG_WAIT_MS = 180000;

const scratch = mkdtempSync(join(tmpdir(), "quarrin-page-test-"));
let scratchCount = 0;
function scratchFolder() {
  const folder = join(scratch, String(++scratchCount));
  mkdirSync(folder);
  return folder;
}

// ---- The tools --------------------------------------------------------------

// Quarrin's archive of `files` ({name: bytes}) with its threshold argument
// (or none), and its exit status; `environment` adds to Quarrin's.
function quarrinArchive(files, thresholdArgument, environment = {}) {
  const folder = scratchFolder();
  mkdirSync(join(folder, "in"));
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, "in", name), bytes);
  const args = ["in/*", "out.qar", ...(thresholdArgument === undefined ? [] : [thresholdArgument])];
  const run = spawnSync(QUARRIN, args, { cwd: folder, stdio: "ignore", env: { ...process.env, ...environment } });
  const path = join(folder, "out.qar");
  return { status: run.status, signal: run.signal, bytes: existsSync(path) ? readFileSync(path) : null, folder };
}

// Quarrin's archive as above, killed by SIGKILL right after its `at`-th
// `call` on the archive (0: not killed), with the count of those calls
// that a run to its end made (the fault interposer's log).
function quarrinKilled(files, thresholdArgument, call, at) {
  const log = join(scratchFolder(), "fault.log");
  const run = quarrinArchive(files, thresholdArgument, {
    LD_PRELOAD: FAULT_INTERPOSER, QUARRIN_FAULT_CALL: call, QUARRIN_FAULT_AT: String(at), QUARRIN_FAULT_MODE: "kill",
    QUARRIN_FAULT_FILE: "out.qar", QUARRIN_FAULT_LOG: log,
  });
  const counted = existsSync(log) ? readFileSync(log, "utf8").match(/^calls (\d+)$/m) : null;
  return { ...run, calls: counted ? Number(counted[1]) : 0 };
}

function saved(bytes, name = "archive.qar") {
  const path = join(scratchFolder(), name);
  writeFileSync(path, bytes);
  return path;
}

function unquarrin(args) {
  const run = spawnSync(UNQUARRIN, args, { encoding: "latin1" });
  return { status: run.status, out: Buffer.from(run.stdout, "latin1").toString("utf8"),
           errors: Buffer.from(run.stderr, "latin1").toString("utf8") };
}

// unquarrin -l's entry lines as {line, method, packed, size, ratio}.
function unquarrinList(path, codePage) {
  const listed = unquarrin(["-l", ...(codePage ? ["-O", codePage] : []), path]);
  return listed.out.trimEnd().split("\n").slice(0, -1).map((line) => {
    const [, method, packed, size, ratio] = line.match(/\s(stored|compressed)\s+(\d+)\s+(\S+)\s+(\S+)$/);
    return { line, method, packed: Number(packed), size: size === "damaged" ? null : Number(size), ratio };
  });
}

// unquarrin -t's verdict and its problems as {subject, reason}.
function unquarrinTest(path) {
  const tested = unquarrin(["-t", path]);
  const problems = tested.errors.trimEnd().split("\n").filter((line) => line !== "").map((line) => {
    const [, subject, reason] = line.match(/^unquarrin: (.*?): (.*)$/);
    return { subject, reason };
  });
  return { sound: tested.status === 0, problems };
}

function unquarrinExtracted(path) {
  const folder = scratchFolder();
  const run = unquarrin(["-q", "-d", folder, path]);
  assert.equal(run.status, 0, run.errors);
  return Object.fromEntries(readdirSync(folder).map((name) => [name, readFileSync(join(folder, name))]));
}

// The number Quarrin reads from its threshold argument: the first character
// skipped, the rest as atoi reads it.
function thresholdOf(argument) {
  if (argument === undefined) return 0;
  const digits = argument.slice(1).match(/^\s*[+-]?\d+/);
  return digits ? Number(digits[0]) : 0;
}

// ---- Fixtures ---------------------------------------------------------------

// Bytes that look alike from run to run: a linear congruential generator.
function pseudoRandomBytes(size, seed) {
  const bytes = Buffer.alloc(size);
  let state = seed >>> 0;
  for (let i = 0; i < size; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

function wordyText(size, seed) {
  const words = ["quarrin", "archive", "ring", "tree", "byte", "stream", "entry", "dos", "code", "page"];
  const text = Buffer.alloc(size);
  let state = seed >>> 0;
  for (let at = 0; at < size; ) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    const word = words[(state >>> 16) % words.length] + ((state >>> 8) % 7 === 0 ? String(state % 1000) : "") +
                 ((state >>> 4) % 13 === 0 ? "\n" : " ");
    at += text.write(word, at);
  }
  return text;
}

const EXAMPLES = {
  "hello.txt": readFileSync(new URL("../../examples/hello.txt", import.meta.url)),
  "poem.txt": readFileSync(new URL("../../examples/poem.txt", import.meta.url)),
};
const MIXED = {
  "empty.bin": Buffer.alloc(0),
  "one.bin": Buffer.from([0x41]),
  "random.bin": pseudoRandomBytes(5000, 7),
  "text.txt": wordyText(300000, 11),
  "zeros.bin": Buffer.alloc(70000),
  "README": Buffer.from("Read me first.\n"),
};
// In UTF-16 the emoji's surrogate (D83D) comes before U+FF21; in UTF-8 its
// lead byte (F0) comes after U+FF21's (EF), and Quarrin sorts by the bytes.
const UNICODE_NAMES = {
  "\u{1F600}.txt": Buffer.from("grin\n"),
  "\uFF21.txt": Buffer.from("fullwidth A\n"),
  "caf\u00E9.txt": wordyText(2000, 3),
  "Zeta.txt": Buffer.from("capital first\n"),
  "alpha.txt": wordyText(3000, 5),
  "\u00E9\u00E9\u00E9\u00E9.txt": Buffer.from("twelve bytes in UTF-8\n"),
};

// A small archive writer for faults Quarrin never makes: entries of
// {name (bytes or text), flag, data, size (the recorded size, by default
// the data's)}, and `header` to put in place of the real one.
function handMadeArchive(entries, { header } = {}) {
  const head = Buffer.alloc(4);
  head.writeUInt16LE(entries.length, 0);
  head.writeUInt16LE(0x0100, 2);
  const records = entries.map((entry) => {
    const record = Buffer.alloc(18);
    Buffer.from(entry.name).copy(record, 0, 0, 13);
    record[13] = entry.flag ?? 0;
    record.writeInt32LE(entry.size ?? entry.data.length, 14);
    return record;
  });
  return Buffer.concat([header ?? head, ...entries.map((entry) => Buffer.from(entry.data)), ...records]);
}

// ---- The page ---------------------------------------------------------------

let server;
let chromium;
let main;            // {page, downloads, seen}
let requestsAtReady; // what the server had been asked for once the page was ready

before(async () => {
  server = await serveFolder(PAGE);
  chromium = await launchBrowser(CHROMIUM);
  main = await openPage(chromium.browser, server.url);
  requestsAtReady = server.requests.length;
  main.seen.requestsAtReady = main.seen.requests.length;
});

after(async () => {
  if (chromium) await chromium.close();
  if (server) await server.close();
  rmSync(scratch, { recursive: true, force: true });
});

// Runs `body(quarrin, ...decoded)` in the page, where each Buffer argument
// arrives as a Uint8Array; Uint8Arrays in the result come back as Buffers.
async function inPage(body, ...args) {
  const encoded = args.map((arg) => (Buffer.isBuffer(arg) ? { bytes: arg.toString("base64") } : arg));
  const result = await main.page.evaluate(async (source, encodedArgs) => {
    const decode = (arg) =>
      arg && typeof arg === "object" && typeof arg.bytes === "string"
        ? Uint8Array.from(atob(arg.bytes), (c) => c.charCodeAt(0)) : arg;
    const encode = (value) => {
      if (value instanceof Uint8Array) {
        let text = "";
        for (let i = 0; i < value.length; i += 0x8000) text += String.fromCharCode(...value.subarray(i, i + 0x8000));
        return { bytes: btoa(text) };
      }
      if (Array.isArray(value)) return value.map(encode);
      if (value && typeof value === "object") {
        return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encode(item)]));
      }
      return value;
    };
    try {
      const body = new Function(`return (${source});`)();
      return { value: encode(await body(window.quarrin, ...encodedArgs.map(decode))) };
    } catch (error) {
      return { error: error instanceof Error ? `Error: ${error.message}` : `not an Error: ${error}` };
    }
  }, body.toString(), encoded);
  const decode = (value) => {
    if (value && typeof value === "object" && typeof value.bytes === "string" && Object.keys(value).length === 1) {
      return Buffer.from(value.bytes, "base64");
    }
    if (Array.isArray(value)) return value.map(decode);
    if (value && typeof value === "object") {
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, decode(item)]));
    }
    return value;
  };
  if (result.error !== undefined) return { error: result.error };
  return { value: decode(result.value) };
}

async function pageCreate(files, threshold) {
  const list = Object.entries(files).map(([name, bytes]) => ({ name, bytes }));
  // The page sorts them: give them in the reverse of Quarrin's order.
  list.reverse();
  return inPage(async (quarrin, names, threshold, ...contents) =>
    quarrin.create(names.map((name, i) => ({ name, bytes: contents[i] })), threshold),
  list.map((file) => file.name), threshold, ...list.map((file) => file.bytes));
}

// Runs `action()` and gives the one file it downloads: {name, bytes}.
async function downloaded(opened, action) {
  const folder = scratchFolder();
  const session = await opened.page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder });
  await action();
  const deadline = Date.now() + LONG_WAIT_MS;
  for (;;) {
    const names = readdirSync(folder);
    if (names.length === 1 && !names[0].endsWith(".crdownload")) {
      return { name: names[0], bytes: readFileSync(join(folder, names[0])) };
    }
    if (Date.now() > deadline) throw new Error(`no download came: ${names}`);
    await sleep(50);
  }
}

// Chooses the archive at `path` and gives the summary once the page has read it.
async function uploadArchive(opened, path) {
  await opened.page.$eval("#archive-summary", (summary) => (summary.textContent = ""));
  const input = await opened.page.$("#archive-input");
  await input.uploadFile(path);
  await opened.page.waitForFunction(() => {
    const summary = document.querySelector("#archive-summary").textContent;
    return summary !== "" && !summary.startsWith("Reading ") && !document.querySelector("#archive-input").disabled;
  }, { timeout: LONG_WAIT_MS });
  return opened.page.$eval("#archive-summary", (summary) => summary.textContent);
}

async function tableRows(opened) {
  return opened.page.$$eval("#entries tbody tr", (rows) => rows.map((row) => ({
    damaged: row.classList.contains("damaged"),
    cells: [...row.cells].slice(0, 5).map((cell) => cell.firstChild ? cell.firstChild.textContent : ""),
    reason: row.querySelector(".reason") ? row.querySelector(".reason").textContent : null,
  })));
}

function rowOf(rows, name) {
  const row = rows.find((candidate) => candidate.cells[0] === name);
  assert.ok(row, `no row for ${name} in ${JSON.stringify(rows)}`);
  return row;
}

// ---- The JavaScript API: archives made ------------------------------------

const FILE_SETS = [
  { title: "the examples, the poem compressed", files: EXAMPLES, threshold: "-100" },
  { title: "no threshold: every file stored", files: MIXED },
  { title: "threshold 1: every file but the empty one and the byte compressed, each from the ring of the last",
    files: MIXED, threshold: "-1" },
  { title: "a threshold that wraps to nearly 4 GiB compresses nothing", files: MIXED, threshold: "--5" },
  { title: "a threshold read as atoi reads it (1500 gives 500)", files: MIXED, threshold: "1500" },
  { title: "names in the order of their UTF-8 bytes, 12 bytes in UTF-8 allowed", files: UNICODE_NAMES,
    threshold: "-10" },
  { title: "hidden files left out as Quarrin leaves them out", threshold: "-10",
    files: { ...EXAMPLES, ".hidden": Buffer.from("never archived"), ".profile": Buffer.alloc(0) } },
];

describe("quarrin.create makes Quarrin's archive of the same files", () => {
  for (const set of FILE_SETS) {
    test(set.title, async () => {
      const expected = quarrinArchive(set.files, set.threshold);
      assert.equal(expected.status, 0);
      const made = await pageCreate(set.files, thresholdOf(set.threshold));
      assert.equal(made.error, undefined);
      assert.ok(made.value.equals(expected.bytes),
                `${made.value.length} bytes from the page, ${expected.bytes.length} from Quarrin`);
    });
  }

  test("no files, or only hidden ones, give what Quarrin gives when nothing matches", async () => {
    const expected = quarrinArchive({ ".hidden": Buffer.from("x") }, "-10");
    assert.deepEqual([...expected.bytes], [0x00, 0x01, 0x00, 0x01]);
    for (const files of [{}, { ".hidden": Buffer.from("x") }]) {
      const made = await pageCreate(files, 10);
      assert.ok(made.value.equals(expected.bytes), JSON.stringify(made));
    }
  });

  test("20000 files, the most an archive holds, make Quarrin's archive and list whole; one more is refused", async () => {
    const files = {};
    for (let i = 0; i < 20000; ++i) files[`f${String(i).padStart(5, "0")}`] = Buffer.from(`entry ${i} `.repeat(i % 5));
    const expected = quarrinArchive(files, "-20");
    assert.equal(expected.status, 0);
    const names = Object.keys(files);
    const made = await inPage(async (quarrin, names, joined) => {
      const text = new TextDecoder().decode(joined).split("|");
      const encoder = new TextEncoder();
      const files = names.map((name, i) => ({ name, bytes: encoder.encode(text[i]) }));
      const archive = await quarrin.create(files, 20);
      const listed = await quarrin.list(archive);
      const refused = await quarrin.create([...files, { name: "g", bytes: new Uint8Array(1) }], 20)
        .then(() => "resolved", (error) => error.message);
      return { archive, count: listed.length, last: listed[listed.length - 1].name, refused };
    }, names, Buffer.from(names.map((name) => files[name].toString()).join("|")));
    assert.ok(made.value.archive.equals(expected.bytes));
    assert.equal(made.value.count, 20000);
    assert.equal(made.value.last, "f19999");
    assert.match(made.value.refused, /^g: .*20000/);
    assert.equal(quarrinArchive({ ...files, g: Buffer.from("x") }).status, 255, "Quarrin refuses it too");
  });

  test("refusals, with the reason", async () => {
    const tooLong = "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9.txt";  // 10 characters, 16 bytes in UTF-8
    assert.equal(quarrinArchive({ [tooLong]: Buffer.from("x") }).status, 255, "Quarrin refuses it too");
    const cases = [
      [{ [tooLong]: Buffer.from("x") }, 0, /longer than 12 bytes \(16 in UTF-8\)/],
      [{ "": Buffer.from("x") }, 0, /empty/],
      [{ "a\u0000b": Buffer.from("x") }, 0, /NUL/],
      [{ "a.txt": Buffer.from("x") }, 1.5, /threshold must be an integer/],
      [{ "a.txt": Buffer.from("x") }, 2 ** 32, /threshold must be an integer/],
    ];
    for (const [files, threshold, reason] of cases) {
      const made = await pageCreate(files, threshold);
      assert.match(made.error ?? "resolved", reason);
      assert.match(made.error, /^Error: /);
    }
    const twice = await inPage((quarrin) => quarrin.create(
      [{ name: "a.txt", bytes: new Uint8Array(1) }, { name: "b.txt", bytes: new Uint8Array(2) },
       { name: "a.txt", bytes: new Uint8Array(3) }]));
    assert.match(twice.error, /^Error: a\.txt: the name is given twice/);
    const notBytes = await inPage((quarrin) => quarrin.create([{ name: "a.txt", bytes: [1, 2, 3] }]));
    assert.match(notBytes.error, /^Error: a\.txt: bytes must be a Uint8Array/);
    const notArray = await inPage((quarrin) => quarrin.create("a.txt"));
    assert.match(notArray.error, /^Error: the files must be an array/);
  });
});

// ---- The JavaScript API: archives read ------------------------------------

describe("quarrin.list, test and extract read what unquarrin reads", () => {
  test("every entry listed as unquarrin -l lists it, sound, and extracted to its file's bytes", async () => {
    for (const set of FILE_SETS) {
      const archive = quarrinArchive(set.files, set.threshold).bytes;
      const path = saved(archive);
      const listed = unquarrinList(path);
      const read = await inPage(async (quarrin, archive) => {
        const list = await quarrin.list(archive);
        const extracted = [];
        for (let i = 0; i < list.length; ++i) extracted.push(await quarrin.extract(archive, i));
        return { list, tested: await quarrin.test(archive), extracted };
      }, archive);
      assert.equal(read.error, undefined);
      const { list, tested, extracted } = read.value;
      assert.deepEqual(tested, { sound: true, problems: [] });
      assert.equal(list.length, listed.length);
      list.forEach((entry, i) => {
        assert.ok(listed[i].line.startsWith(`${entry.name} `), `${entry.name} vs ${listed[i].line}`);
        assert.equal(entry.compressed ? "compressed" : "stored", listed[i].method);
        assert.equal(entry.packedSize, listed[i].packed);
        assert.equal(entry.size, listed[i].size);
        assert.ok(entry.rawName.equals(Buffer.from(entry.name)), entry.name);
        assert.ok(extracted[i].equals(set.files[entry.name]), entry.name);
      });
    }
  });

  const NAMES = [
    { raw: [0x81, ...Buffer.from("BER.TXT")], shown: "\\x81BER.TXT", cp437: "\u00FCBER.TXT" },
    { raw: [...Buffer.from("a\u0001b")], shown: "a\\x01b", cp437: "a\\x01b" },
    { raw: [...Buffer.from("del\u007F")], shown: "del\\x7F", cp437: "del\\x7F" },
    { raw: [0xc2, 0x85, 0x78], shown: "\\xC2\\x85x", cp437: "\u252C\u00E0x" },
    { raw: [...Buffer.from("caf\u00E9")], shown: "caf\u00E9", cp437: "caf\u251C\u2310" },
    { raw: [0x61, 0xe2, 0x82], shown: "a\\xE2\\x82", cp437: "a\u0393\u00E9" },
    { raw: [0xed, 0xa0, 0x80], shown: "\\xED\\xA0\\x80", cp437: "\u03C6\u00E1\u00C7" },
    { raw: [0xc0, 0xaf], shown: "\\xC0\\xAF", cp437: "\u2514\u00BB" },
  ];

  test("names shown as unquarrin shows them, bytes or through a code page", async () => {
    const archive = handMadeArchive(NAMES.map((name) => ({ name: Buffer.from(name.raw), data: "x" })));
    const path = saved(archive);
    const read = await inPage(async (quarrin, archive) => ({
      bytes: await quarrin.list(archive),
      cp437: await quarrin.list(archive, { codepage: "cp437" }),
      CP437: await quarrin.list(archive, { codepage: "CP437" }),
    }), archive);
    assert.equal(read.error, undefined);
    const plain = unquarrinList(path);
    const converted = unquarrinList(path, "CP437");
    NAMES.forEach((name, i) => {
      assert.equal(read.value.bytes[i].name, name.shown);
      assert.equal(read.value.cp437[i].name, name.cp437);
      assert.equal(read.value.CP437[i].name, name.cp437);
      assert.ok(read.value.bytes[i].rawName.equals(Buffer.from(name.raw)));
      assert.ok(plain[i].line.startsWith(`${name.shown} `), plain[i].line);
      assert.ok(converted[i].line.startsWith(`${name.cp437} `), converted[i].line);
    });
  });

  test("every code page converts as unquarrin -O does", async () => {
    const CODE_PAGE_NAMES = [
      ["CP850", [0xd5, 0x9b, 0xe1]],
      ["CP866", [0x8f, 0xe0, 0xa8, 0xa2, 0xa5, 0xe2]],
      ["CP852", [0xa5, 0x9f, 0xe7]],
      ["CP737", [0x80, 0x98, 0xe0]],
    ];
    for (const [codePage, raw] of CODE_PAGE_NAMES) {
      const archive = handMadeArchive([{ name: Buffer.from(raw), data: "x" }]);
      const listed = unquarrinList(saved(archive), codePage);
      const read = await inPage((quarrin, archive, codepage) => quarrin.list(archive, { codepage }),
                                archive, codePage.toLowerCase());
      assert.ok(listed[0].line.startsWith(`${read.value[0].name} `), `${codePage}: ${read.value[0].name} vs ${listed[0].line}`);
    }
    const unknown = await inPage((quarrin) => quarrin.list(new Uint8Array([0, 0, 0, 1]), { codepage: "CP9999" }));
    assert.match(unknown.error, /^Error: unknown code page: CP9999/);
  });

  test("a byte with no character in the code page is shown escaped among the others, and the name refused", async () => {
    // CP857 has no character for 0xD5; 0x81 is "\u00FC" there, and 0x01 a control.
    const archive = handMadeArchive([{ name: Buffer.from([0x61, 0xd5, 0x81, 0x01]), data: "x" }]);
    const read = await inPage(async (quarrin, archive) => ({
      list: await quarrin.list(archive, { codepage: "CP857" }),
      tested: await quarrin.test(archive, { codepage: "CP857" }),
    }), archive);
    assert.equal(read.error, undefined);
    const shown = "a\\xD5\u00FC\\x01";
    assert.equal(read.value.list[0].name, shown);
    assert.deepEqual(read.value.tested.problems,
                     [{ index: 0, name: shown, reason: "refused: the name is not in code page CP857" }]);
  });

  // Each damaged archive as unquarrin -t finds it: the reasons, entry by entry.
  const DAMAGED = [
    { title: "a stream cut after its flag byte", entries: [
      { name: "cut.bin", flag: 1, data: [0x00] }, { name: "fine.txt", data: "fine" }] },
    { title: "a stream cut inside a reference", entries: [{ name: "half.bin", flag: 1, data: [0x00, 0x12] }] },
    { title: "names unsafe to create", entries: [
      { name: "..", data: "a" }, { name: "a/b", data: "b" }, { name: "\\x", data: "c" }, { name: "ok", data: "d" }] },
  ];
  const NOT_ARCHIVES = [
    { title: "too short", bytes: Buffer.from([0x01, 0x00]) },
    { title: "a zip file", bytes: Buffer.from("PK\u0003\u0004 something else entirely") },
    { title: "left unfinished by Quarrin", bytes: Buffer.from([0x00, 0x01, 0x00, 0x01, 0x41, 0x42]) },
    { title: "a flag that is neither 0 nor 1", bytes: handMadeArchive([{ name: "x", flag: 2, data: "x" }]) },
    { title: "sizes that do not fill the space before the directory",
      bytes: handMadeArchive([{ name: "x", data: "xyz", size: 2 }]) },
    { title: "a name with no NUL in its 13 bytes", bytes: handMadeArchive([{ name: "abcdefghijklm", data: "x" }]) },
  ];

  test("damaged entries marked with unquarrin's reasons; list gives no size for them, extract refuses them", async () => {
    for (const damaged of DAMAGED) {
      const archive = handMadeArchive(damaged.entries);
      const expected = unquarrinTest(saved(archive));
      const read = await inPage(async (quarrin, archive) => {
        const list = await quarrin.list(archive);
        const extracted = [];
        for (let i = 0; i < list.length; ++i) {
          extracted.push(await quarrin.extract(archive, i).then(() => "ok", (error) => error.message));
        }
        return { list, tested: await quarrin.test(archive), extracted };
      }, archive);
      assert.equal(read.error, undefined, damaged.title);
      const { list, tested, extracted } = read.value;
      assert.equal(tested.sound, false, damaged.title);
      assert.deepEqual(tested.problems.map((problem) => ({ subject: problem.name, reason: problem.reason })),
                       expected.problems, damaged.title);
      for (const problem of tested.problems) assert.equal(list[problem.index].name, problem.name);
      list.forEach((entry, i) => {
        const cut = damaged.entries[i].flag === 1;
        assert.equal(entry.size, cut ? null : damaged.entries[i].data.length, `${damaged.title}: ${entry.name}`);
        if (cut) assert.match(extracted[i], new RegExp(`^${entry.name}: .*stream`), damaged.title);
        else assert.equal(extracted[i], "ok", `${damaged.title}: ${entry.name}`);
      });
    }
  });

  test("a file that is no archive: list and extract reject it, test resolves with unquarrin's reason", async () => {
    for (const notArchive of NOT_ARCHIVES) {
      const path = saved(notArchive.bytes);
      const expected = unquarrinTest(path);
      assert.equal(expected.problems.length, 1, notArchive.title);
      const read = await inPage(async (quarrin, bytes) => ({
        list: await quarrin.list(bytes).then(() => "resolved", (error) => error.message),
        extract: await quarrin.extract(bytes, 0).then(() => "resolved", (error) => error.message),
        tested: await quarrin.test(bytes),
      }), notArchive.bytes);
      const reason = expected.problems[0].reason;
      assert.deepEqual(read.value, { list: reason, extract: reason,
                                     tested: { sound: false, problems: [{ index: null, name: null, reason }] } },
                       notArchive.title);
    }
  });

  test("what Quarrin killed right after a write to the archive or a change of its length leaves: its archive, " +
       "or one that tests unfinished with unquarrin's reason", { skip: FAULT_INTERPOSER === "" &&
       "the fault interposer needs Linux's C library and a build without sanitizers" }, async () => {
    for (const threshold of [undefined, "-100"]) {
      for (const call of ["write", "truncate"]) {
        const finished = quarrinKilled({ ...MIXED, ...EXAMPLES }, threshold, call, 0);
        assert.equal(finished.status, 0);
        assert.ok(finished.calls >= 1, call);
        for (let at = 1; at <= finished.calls; ++at) {
          const title = `threshold ${threshold}, killed after ${call} ${at}`;
          const killed = quarrinKilled({ ...MIXED, ...EXAMPLES }, threshold, call, at);
          assert.equal(killed.signal, "SIGKILL", title);
          if (killed.bytes.equals(finished.bytes)) continue;
          const expected = unquarrinTest(saved(killed.bytes));
          assert.equal(expected.problems.length, 1, title);
          assert.match(expected.problems[0].reason, /^unfinished/, title);
          const tested = await inPage(async (quarrin, bytes) => quarrin.test(bytes), killed.bytes);
          assert.deepEqual(tested.value, { sound: false, problems: [{ index: null, name: null,
                                                                       reason: expected.problems[0].reason }] }, title);
        }
      }
    }
  });

  test("the caller's arrays are copied, never detached; bad indexes and arguments reject", async () => {
    const archive = quarrinArchive(EXAMPLES, "-100").bytes;
    const read = await inPage(async (quarrin, archive) => {
      const name = new Uint8Array([0x61]);
      const before = Array.from(archive);
      await quarrin.list(archive);
      await quarrin.test(archive);
      await quarrin.extract(archive, 1);
      await quarrin.create([{ name: "a", bytes: name }], 0);
      const reasons = [];
      for (const index of [2, -1, 0.5, "0"]) {
        reasons.push(await quarrin.extract(archive, index).then(() => "resolved", (error) => error.message));
      }
      reasons.push(await quarrin.list([1, 2, 3]).then(() => "resolved", (error) => error.message));
      return { same: archive.byteLength === before.length && archive.every((byte, i) => byte === before[i]) &&
                     name.byteLength === 1, reasons };
    }, archive);
    assert.equal(read.value.same, true);
    assert.deepEqual(read.value.reasons, [
      "no entry 2: the archive has 2", "no entry -1: the archive has 2", "no entry 0.5: the archive has 2",
      "no entry 0: the archive has 2", "the archive must be a Uint8Array"]);
  });
});

// ---- The page, as a person uses it ------------------------------------------

describe("the page", () => {
  test("an archive chosen through the file input fills the table as unquarrin -l lists it", async () => {
    const path = saved(quarrinArchive({ ...MIXED, ...EXAMPLES }, "-100").bytes, "mixed.qar");
    const summary = await uploadArchive(main, path);
    assert.match(summary, /^mixed\.qar: sound, 8 entries/);
    const rows = await tableRows(main);
    const listed = unquarrinList(path);
    assert.equal(rows.length, listed.length);
    rows.forEach((row, i) => {
      assert.equal(row.damaged, false);
      assert.ok(listed[i].line.startsWith(`${row.cells[0]} `));
      assert.deepEqual(row.cells.slice(1),
                       [listed[i].method, String(listed[i].packed), String(listed[i].size), listed[i].ratio]);
    });
  });

  test("an entry downloaded on a click, all of them as one .zip, and a text entry previewed", async () => {
    const path = saved(quarrinArchive({ ...MIXED, ...EXAMPLES }, "-100").bytes, "mixed.qar");
    await uploadArchive(main, path);
    const extracted = unquarrinExtracted(path);
    const poem = await downloaded(main, () => main.page.click('button[aria-label="Download poem.txt"]'));
    assert.equal(poem.name, "poem.txt");
    assert.ok(poem.bytes.equals(extracted["poem.txt"]));
    const zip = await downloaded(main, () => main.page.click("#download-all"));
    assert.equal(zip.name, "mixed.zip");
    const unzipped = unzipSync(new Uint8Array(zip.bytes));
    assert.deepEqual(Object.keys(unzipped).sort(), Object.keys(extracted).sort());
    for (const [name, bytes] of Object.entries(extracted)) assert.ok(Buffer.from(unzipped[name]).equals(bytes), name);
    await main.page.click('button[aria-label="Preview poem.txt"]');
    await main.page.waitForSelector("#preview:not([hidden])");
    const preview = await main.page.$eval("#preview-text", (text) => text.textContent);
    assert.equal(preview, EXAMPLES["poem.txt"].toString());
    await main.page.click('button[aria-label="Preview random.bin"]');
    await main.page.waitForFunction(() => /does not look like text/.test(document.querySelector("#preview-text").textContent));
  });

  test("files chosen with a threshold give Quarrin's archive, downloaded", async () => {
    const files = { ...MIXED, ...UNICODE_NAMES, ".hidden": Buffer.from("left out") };
    const expected = quarrinArchive(files, "-100");
    const paths = Object.keys(files).map((name) => join(expected.folder, "in", name));
    await main.page.$eval("#threshold", (input) => (input.value = ""));
    await main.page.type("#threshold", "100");
    await (await main.page.$("#files-input")).uploadFile(...paths);
    await main.page.waitForFunction(() => /in Quarrin's order/.test(document.querySelector("#create-summary").textContent));
    const summary = await main.page.$eval("#create-summary", (text) => text.textContent);
    assert.match(summary, /^12 files in Quarrin's order\. Left out as hidden, as Quarrin leaves them: \.hidden\./);
    const order = await main.page.$$eval("#files-list li", (items) => items.map((item) => item.firstChild.textContent));
    assert.deepEqual(order, unquarrinList(saved(expected.bytes)).map((entry) => entry.line.split(/ {2,}/)[0].trim()));
    const made = await downloaded(main, () => main.page.click("#create-button"));
    assert.equal(made.name, "archive.qar");
    assert.ok(made.bytes.equals(expected.bytes));
  });

  test("an archive and files dropped on the page are taken as if chosen", async () => {
    // Dropped as a person's drag would drop them: File objects in a DataTransfer.
    const drop = (zone, files) => main.page.evaluate((zone, files) => {
      const transfer = new DataTransfer();
      for (const [name, base64] of files) {
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      }
      document.querySelector(zone).dispatchEvent(
        new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, zone, files.map(([name, bytes]) => [name, bytes.toString("base64")]));
    const expected = quarrinArchive(EXAMPLES, "-100");
    await main.page.$eval("#archive-summary", (summary) => (summary.textContent = ""));
    await drop("#open-drop", [["dropped.qar", expected.bytes]]);
    await main.page.waitForFunction(() => /^dropped\.qar: sound, 2 entries/.test(
      document.querySelector("#archive-summary").textContent));
    await main.page.$eval("#threshold", (input) => (input.value = "100"));
    await drop("#create-drop", Object.entries(EXAMPLES).reverse());
    await main.page.waitForFunction(() => /^2 files in Quarrin's order/.test(
      document.querySelector("#create-summary").textContent));
    const made = await downloaded(main, () => main.page.click("#create-button"));
    assert.ok(made.bytes.equals(expected.bytes));
  });

  test("a damaged archive marks its entries with the reason; a file that is none says why", async () => {
    const damaged = saved(handMadeArchive([{ name: "cut.bin", flag: 1, data: [0x00] }, { name: "ok.txt", data: "ok" }]),
                          "damaged.qar");
    const summary = await uploadArchive(main, damaged);
    assert.equal(summary, "damaged.qar: damaged, 1 of 2 entries failed (marked below).");
    const rows = await tableRows(main);
    const reason = unquarrinTest(damaged).problems[0].reason;
    assert.deepEqual(rowOf(rows, "cut.bin"), { damaged: true, reason,
                                                cells: ["cut.bin", "compressed", "1", "damaged", "-"] });
    assert.equal(rowOf(rows, "ok.txt").damaged, false);
    const notArchive = saved(Buffer.from("PK\u0003\u0004 a zip, not an archive of ours"), "other.zip");
    const said = await uploadArchive(main, notArchive);
    assert.equal(said, `other.zip is not an archive Quarrin can read: ${unquarrinTest(notArchive).problems[0].reason}.`);
    assert.equal(await main.page.$eval("#entries", (table) => table.hidden), true);
  });

  test("names through a code page chosen in the list", async () => {
    const path = saved(handMadeArchive([{ name: Buffer.from([0x81, ...Buffer.from("BER.TXT")]), data: "dos" }]), "dos.qar");
    await uploadArchive(main, path);
    assert.equal(rowOf(await tableRows(main), "\\x81BER.TXT").damaged, false);
    await main.page.select("#codepage", "CP437");
    await main.page.waitForFunction(() => document.querySelector("#entries tbody td").firstChild.textContent === "\u00FCBER.TXT");
    const file = await downloaded(main, () => main.page.click('button[aria-label="Download \u00FCBER.TXT"]'));
    assert.equal(file.name, "\u00FCBER.TXT");
    await main.page.select("#codepage", "");
  });

  test("a 64 MB entry opens and extracts", async () => {
    const big = wordyText(LARGE_ENTRY_BYTES, 17);
    const archive = quarrinArchive({ "big.txt": big }, "-1");
    const summary = await uploadArchive(main, join(archive.folder, "out.qar"));
    assert.match(summary, /^out\.qar: sound, 1 entry/);
    assert.deepEqual(rowOf(await tableRows(main), "big.txt").cells.slice(1, 4),
                     ["compressed", String(archive.bytes.length - 22), String(LARGE_ENTRY_BYTES)]);
    const file = await downloaded(main, () => main.page.click('button[aria-label="Download big.txt"]'));
    const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
    assert.equal(file.bytes.length, LARGE_ENTRY_BYTES);
    assert.equal(digest(file.bytes), digest(big));
  });

  test("usable with the keyboard alone, and at a phone's width", async () => {
    // A server of its own, so that the page's load leaves the other's log alone.
    const phoneServer = await serveFolder(PAGE);
    const phone = await openPage(chromium.browser, phoneServer.url, { width: 360, height: 740, isMobile: true });
    try {
      const path = saved(quarrinArchive(EXAMPLES, "-100").bytes, "ex.qar");
      await uploadArchive(phone, path);
      const wide = await phone.page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= 360, `the page is ${wide} pixels wide`);
      // Tab from the top to the first Download button, and Enter downloads.
      await phone.page.focus("body");
      const file = await downloaded(phone, async () => {
        for (let presses = 0; presses < 30; ++presses) {
          await phone.page.keyboard.press("Tab");
          const focused = await phone.page.evaluate(() => document.activeElement.getAttribute("aria-label"));
          if (focused === "Download hello.txt") {
            await phone.page.keyboard.press("Enter");
            return;
          }
        }
        throw new Error("Tab never reached the Download button");
      });
      assert.ok(file.bytes.equals(EXAMPLES["hello.txt"]));
      assert.deepEqual(phone.seen.errors, []);
    } finally {
      await phone.page.close();
      await phoneServer.close();
    }
  });

  // Last, once everything above has run on the page.
  test("no request goes out once quarrinReady has resolved, and the console stays free of errors", async () => {
    assert.deepEqual(server.requests.slice(requestsAtReady), []);
    const afterReady = main.seen.requests.slice(main.seen.requestsAtReady).filter((url) => !/^(blob|data):/.test(url));
    assert.deepEqual(afterReady, []);
    assert.ok(main.seen.requests.every((url) => url.startsWith(server.url) || /^(blob|data):/.test(url)));
    assert.deepEqual(main.seen.errors, []);
  });
});
