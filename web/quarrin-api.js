// quarrin-api.js: window.quarrin, the page's archive calls for scripts and
// tests, each a promise answered by the worker (worker.js).  It is there
// once window.quarrinReady resolves.
//
// The caller's arrays are copied to the worker (structured clone), never
// transferred; results are the worker's own.  A failure rejects with an
// Error whose message names the problem.  Indexes count from 0.
"use strict";
(() => {
  const MAX_THRESHOLD = 0xffffffff;
  const MIN_THRESHOLD = -0x80000000;
  const worker = new Worker("worker.js");
  const pending = new Map();
  let nextId = 1;
  let announce;
  const loaded = new Promise((resolve, reject) => (announce = { resolve, reject }));

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.id === undefined) {
      if (message.ready) announce.resolve(message.version);
      else announce.reject(new Error(message.error));
      return;
    }
    const call = pending.get(message.id);
    if (call === undefined) return;
    if (message.progress !== undefined) {
      if (call.onProgress) call.onProgress(message.progress);
      return;
    }
    pending.delete(message.id);
    if (message.error !== undefined) call.reject(new Error(message.error));
    else call.resolve(message.result);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    const error = new Error(`the worker failed: ${event.message || "it could not be loaded"}`);
    announce.reject(error);
    for (const call of pending.values()) call.reject(error);
    pending.clear();
  };

  // Sends one operation to the worker; `onProgress({done, total})` is
  // called on the way for anything long.
  function call(op, args, onProgress) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, onProgress });
      worker.postMessage({ id, op, args });
    });
  }

  function checkBytes(bytes, what) {
    if (!(bytes instanceof Uint8Array)) throw new Error(`${what} must be a Uint8Array`);
  }

  function checkArchive(archive) {
    if (!(archive instanceof Uint8Array) && !(archive instanceof Blob)) {
      throw new Error("the archive must be a Uint8Array");
    }
  }

  // Quarrin's threshold as it takes it: an integer, as an unsigned 32-bit number.
  function thresholdOf(threshold) {
    if (threshold === undefined) return 0;
    if (!Number.isInteger(threshold) || threshold < MIN_THRESHOLD || threshold > MAX_THRESHOLD) {
      throw new Error(`the threshold must be an integer from ${MIN_THRESHOLD} to ${MAX_THRESHOLD}: ${threshold}`);
    }
    return threshold >>> 0;
  }

  function codePageOf(options) {
    const codepage = options && options.codepage;
    if (codepage === undefined || codepage === null) return null;
    if (typeof codepage !== "string") throw new Error("the code page must be a name such as CP437");
    return codepage;
  }

  // Runs `body` and turns what it throws into a rejection.
  function promised(body) {
    try {
      return body();
    } catch (error) {
      return Promise.reject(error);
    }
  }

  const api = {
    // [{name, rawName, compressed, packedSize, size}]; size is null for a
    // damaged entry.  Rejects on a file that is no archive.
    list: (bytes, options, onProgress) => promised(() => {
      checkArchive(bytes);
      return call("list", { archive: bytes, codepage: codePageOf(options) }, onProgress);
    }),
    // {sound, problems: [{index, name, reason}]}; a file that is no archive
    // has one problem, whose index and name are null.
    test: (bytes, options, onProgress) => promised(() => {
      checkArchive(bytes);
      return call("test", { archive: bytes, codepage: codePageOf(options) }, onProgress);
    }),
    // Entry `index`'s bytes as a Uint8Array.
    extract: (bytes, index, onProgress) => promised(() => {
      checkArchive(bytes);
      return call("extract", { archive: bytes, index }, onProgress);
    }),
    // The archive Quarrin makes of these files ([{name, bytes}]) with this
    // threshold (0, the default, stores everything), as a Uint8Array.
    create: (files, threshold, onProgress) => promised(() => {
      if (!Array.isArray(files)) throw new Error("the files must be an array of {name, bytes}");
      for (const file of files) {
        if (file === null || typeof file !== "object" || typeof file.name !== "string") {
          throw new Error("each file must be {name, bytes} with a string name");
        }
        if (!(file.bytes instanceof Blob)) checkBytes(file.bytes, `${file.name}: bytes`);
      }
      const copies = files.map((file) => ({ name: file.name, bytes: file.bytes }));
      return call("create", { files: copies, threshold: thresholdOf(threshold) }, onProgress)
        .then((made) => made.archive);
    }),
    // For the page: the calls above on a File, and more of what it shows.
    page: Object.freeze({
      inspect: (archive, codepage, onProgress) => call("inspect", { archive, codepage }, onProgress),
      extractBlob: (archive, index, codepage, onProgress) =>
        call("extractBlob", { archive, index, codepage }, onProgress),
      zip: (archive, codepage, onProgress) => call("zip", { archive, codepage }, onProgress),
      create: (files, threshold, onProgress) => promised(() =>
        call("create", { files, threshold: thresholdOf(threshold) }, onProgress)),
      // The names in Quarrin's order, the hidden ones left out, and the
      // reason the files cannot make an archive (or null).
      plan: (names) => call("plan", { names }),
      codePages: () => call("codePages", {}),
    }),
  };

  window.quarrinReady = loaded.then((version) => {
    // The library's version, as quarrin_version_string gives it.
    const quarrin = Object.freeze({ ...api, version });
    window.quarrin = quarrin;
    return quarrin;
  });
})();
