// app.js: the page itself, on window.quarrin (quarrin-api.js): an archive
// opened, tested and shown as a table, its entries downloaded or previewed;
// files chosen or dropped made into an archive.  The work runs in the worker;
// anything that takes longer than a moment shows the progress bar.
"use strict";

const PROGRESS_DELAY_MS = 300;
const PREVIEW_BYTES = 64 * 1024;
const byId = (id) => document.getElementById(id);

let quarrin = null;
let openArchive = null;  // the File shown in the table
let filesToArchive = [];

function element(tag, properties = {}, children = []) {
  const made = Object.assign(document.createElement(tag), properties);
  for (const child of children) made.append(child);
  return made;
}

function setSummary(id, text, kind) {
  const summary = byId(id);
  summary.textContent = text;
  summary.className = `summary ${kind || ""}`;
}

function plural(count, singular, plural) {
  return `${count} ${count === 1 ? singular : plural}`;
}

// Bytes in the archive per byte extracted, as unquarrin -l shows it.
function ratio(packed, size) {
  return size === null || size === 0 ? "-" : (packed / size).toFixed(3);
}

function saveAs(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element("a", { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The page's own controls, off while work runs.  The table's buttons stay
// as they are (an archive may have 20000 rows, and restyling them all costs
// the browser far more than the work): a click on one while work runs is
// ignored.
const CONTROLS = ["archive-input", "codepage", "download-all", "files-input", "threshold", "archive-name",
                  "create-button"];
let busy = false;

// Runs `work(onProgress)`, with the progress bar shown if it takes longer
// than a moment; one piece of work runs at a time.
async function withProgress(label, work) {
  const box = byId("progress");
  const bar = byId("progress-bar");
  byId("progress-text").textContent = label;
  bar.removeAttribute("value");
  const timer = setTimeout(() => (box.hidden = false), PROGRESS_DELAY_MS);
  const controls = CONTROLS.map(byId);
  const wasDisabled = controls.map((control) => control.disabled);
  controls.forEach((control) => (control.disabled = true));
  busy = true;
  try {
    return await work(({ done, total }) => {
      if (total > 0) bar.value = Math.min(done / total, 1);
    });
  } finally {
    busy = false;
    clearTimeout(timer);
    box.hidden = true;
    controls.forEach((control, i) => (control.disabled = wasDisabled[i]));
  }
}

// ---- Opening an archive ---------------------------------------------------

// The column's name, which a phone's narrow layout shows before the value.
function labelled(cell, label) {
  cell.dataset.label = label;
  return cell;
}

function entryRow(entry, index, problem) {
  const name = element("td", { className: "name" }, [entry.name]);
  if (problem) name.append(element("span", { className: "reason", textContent: problem.reason }));
  const download = element("button", {
    type: "button", className: "link", textContent: "Download",
    ariaLabel: `Download ${entry.name}`,
  });
  download.addEventListener("click", () => busy || downloadEntry(index));
  const preview = element("button", {
    type: "button", className: "link", textContent: "Preview",
    ariaLabel: `Preview ${entry.name}`,
  });
  preview.addEventListener("click", () => busy || previewEntry(index, entry.name));
  download.disabled = preview.disabled = problem !== undefined && entry.size === null;
  const row = element("tr", {}, [
    name,
    element("td", { textContent: entry.compressed ? "compressed" : "stored" }),
    labelled(element("td", { className: "number", textContent: String(entry.packedSize) }), "in archive"),
    labelled(element("td", { className: "number", textContent: entry.size === null ? "damaged" : String(entry.size) }),
             "extracted"),
    labelled(element("td", { className: "number", textContent: ratio(entry.packedSize, entry.size) }), "ratio"),
    element("td", { className: "actions" }, [download, " ", preview]),
  ]);
  if (problem) row.className = "damaged";
  return row;
}

async function showArchive(file) {
  openArchive = file;
  setSummary("archive-summary", `Reading ${file.name}…`, "");
  const table = byId("entries");
  const body = table.querySelector("tbody");
  byId("preview").hidden = true;
  try {
    const codepage = byId("codepage").value || null;
    const seen = await withProgress(`Reading ${file.name}…`,
                                    (onProgress) => quarrin.page.inspect(file, codepage, onProgress));
    if (seen.opened !== null) {
      table.hidden = true;
      byId("download-all").hidden = true;
      setSummary("archive-summary", `${file.name} is not an archive Quarrin can read: ${seen.opened}.`, "bad");
      return;
    }
    const problems = new Map(seen.test.problems.map((problem) => [problem.index, problem]));
    body.replaceChildren(...seen.list.map((entry, index) => entryRow(entry, index, problems.get(index))));
    table.hidden = seen.list.length === 0;
    byId("download-all").hidden = seen.list.length === 0;
    const count = plural(seen.list.length, "entry", "entries");
    if (seen.test.sound) {
      const packed = seen.list.reduce((sum, entry) => sum + entry.packedSize, 0);
      const size = seen.list.reduce((sum, entry) => sum + entry.size, 0);
      setSummary("archive-summary",
                 `${file.name}: sound, ${count}, ${packed} bytes in the archive, ${size} extracted.`, "good");
    } else {
      setSummary("archive-summary",
                 `${file.name}: damaged, ${seen.test.problems.length} of ${count} failed (marked below).`, "bad");
    }
  } catch (error) {
    table.hidden = true;
    byId("download-all").hidden = true;
    setSummary("archive-summary", `${file.name}: ${error.message}`, "bad");
  }
}

async function downloadEntry(index) {
  try {
    const codepage = byId("codepage").value || null;
    const { name, blob } = await withProgress("Extracting…",
      (onProgress) => quarrin.page.extractBlob(openArchive, index, codepage, onProgress));
    saveAs(blob, name);
  } catch (error) {
    setSummary("archive-summary", error.message, "bad");
  }
}

function looksLikeText(bytes) {
  let controls = 0;
  for (const byte of bytes) {
    if (byte === 0) return false;
    if (byte < 0x20 && byte !== 0x09 && byte !== 0x0a && byte !== 0x0d && byte !== 0x0c) ++controls;
  }
  return controls * 50 <= bytes.length;
}

async function previewEntry(index, shownName) {
  const text = byId("preview-text");
  try {
    const codepage = byId("codepage").value || null;
    const { blob } = await withProgress("Extracting…",
      (onProgress) => quarrin.page.extractBlob(openArchive, index, codepage, onProgress));
    const bytes = new Uint8Array(await blob.slice(0, PREVIEW_BYTES).arrayBuffer());
    byId("preview-title").textContent = `Preview: ${shownName}`;
    if (!looksLikeText(bytes)) {
      text.textContent = `${shownName} does not look like text (${blob.size} bytes): download it instead.`;
    } else {
      const more = blob.size > PREVIEW_BYTES ? `\n… (the first ${PREVIEW_BYTES} of ${blob.size} bytes)` : "";
      text.textContent = new TextDecoder().decode(bytes) + more;
    }
    byId("preview").hidden = false;
    text.focus();
  } catch (error) {
    setSummary("archive-summary", error.message, "bad");
  }
}

async function downloadAll() {
  try {
    const codepage = byId("codepage").value || null;
    const { zip, left } = await withProgress("Making the .zip…",
      (onProgress) => quarrin.page.zip(openArchive, codepage, onProgress));
    saveAs(zip, `${openArchive.name.replace(/\.[^.]*$/, "") || "archive"}.zip`);
    if (left.length > 0) {
      const names = left.map((entry) => `${entry.name} (${entry.reason})`).join(", ");
      setSummary("archive-summary", `The .zip leaves out ${names}.`, "bad");
    }
  } catch (error) {
    setSummary("archive-summary", error.message, "bad");
  }
}

// ---- Creating an archive --------------------------------------------------

function thresholdValue() {
  const text = byId("threshold").value.trim();
  return text === "" ? 0 : Number(text);
}

async function showFilesToArchive() {
  const list = byId("files-list");
  const button = byId("create-button");
  if (filesToArchive.length === 0) {
    list.replaceChildren();
    setSummary("create-summary", "No files chosen yet.", "");
    button.disabled = true;
    return;
  }
  try {
    const plan = await quarrin.page.plan(filesToArchive.map((file) => file.name));
    const threshold = thresholdValue() >>> 0;
    const sizes = new Map(filesToArchive.map((file) => [file.name, file.size]));
    list.replaceChildren(...plan.order.map((name) => {
      const size = sizes.get(name);
      const how = threshold !== 0 && size > threshold ? "compressed" : "stored";
      return element("li", {}, [name, element("span", { className: "note", textContent: ` ${size} bytes, ${how}` })]);
    }));
    const hidden = plan.hidden.length > 0 ? ` Left out as hidden, as Quarrin leaves them: ${plan.hidden.join(", ")}.` : "";
    if (plan.problem !== null) {
      setSummary("create-summary", `${plan.problem}.${hidden}`, "bad");
      button.disabled = true;
    } else {
      const count = plural(plan.order.length, "file", "files");
      const empty = plan.order.length === 0 ? " The archive will hold only its 4-byte header, as Quarrin's does when nothing matches." : "";
      setSummary("create-summary", `${count} in Quarrin's order.${empty}${hidden}`, "");
      button.disabled = false;
    }
  } catch (error) {
    setSummary("create-summary", error.message, "bad");
    button.disabled = true;
  }
}

async function createArchive() {
  try {
    const files = filesToArchive.map((file) => ({ name: file.name, bytes: file }));
    const made = await withProgress("Creating the archive…",
      (onProgress) => quarrin.page.create(files, thresholdValue(), onProgress));
    const name = byId("archive-name").value.trim() || "archive.qar";
    saveAs(new Blob([made.archive], { type: "application/octet-stream" }), name);
    setSummary("create-summary", `${name}: ${made.archive.length} bytes, downloaded.`, "good");
  } catch (error) {
    setSummary("create-summary", error.message, "bad");
  }
}

// ---- Wiring ---------------------------------------------------------------

function acceptDrops(zone, take) {
  zone.addEventListener("dragover", (event) => {
    event.preventDefault();
    zone.classList.add("over");
  });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (event) => {
    event.preventDefault();
    zone.classList.remove("over");
    if (event.dataTransfer.files.length > 0) take([...event.dataTransfer.files]);
  });
}

async function start() {
  try {
    quarrin = await window.quarrinReady;
  } catch (error) {
    byId("library-version").textContent = `The library could not be loaded: ${error.message}`;
    setSummary("archive-summary", "The page cannot work without its library.", "bad");
    return;
  }
  byId("library-version").textContent =
    `libquarrin ${quarrin.version}, compiled to WebAssembly; running in this browser alone.`;
  const select = byId("codepage");
  for (const name of await quarrin.page.codePages()) select.append(element("option", { value: name, textContent: name }));

  const takeArchive = (files) => showArchive(files[0]);
  byId("archive-input").addEventListener("change", (event) => {
    if (event.target.files.length > 0) takeArchive([...event.target.files]);
  });
  acceptDrops(byId("open-drop"), takeArchive);
  select.addEventListener("change", () => openArchive && showArchive(openArchive));
  byId("download-all").addEventListener("click", downloadAll);

  const takeFiles = (files) => {
    filesToArchive = files;
    showFilesToArchive();
  };
  byId("files-input").addEventListener("change", (event) => takeFiles([...event.target.files]));
  acceptDrops(byId("create-drop"), takeFiles);
  byId("threshold").addEventListener("input", showFilesToArchive);
  byId("create-button").addEventListener("click", createArchive);
  showFilesToArchive();
}

start();
