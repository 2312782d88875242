// The page: the files dropped or picked, what the wave core (in a worker)
// finds in each, and the results. A result is never a copy made in memory:
// a download is a Blob of the original's slices with the plan's changed
// bytes between them, and a save in place writes the plan's few bytes at
// their offsets.
"use strict";

(() => {
  // The names vandrusk-batch -R takes from a folder.
  const kAudioNames = /\.(wav|wave|bwf|rf64|w64|aif|aiff|aifc|caf|flac|ogg|oga)$/i;
  const kColumns = ["File", "Container", "Format", "Channels", "Rate", "Frames", "Seconds",
    "Other rates", "New", "Result"];
  // Where the browser lets a page write the files it was given.
  const canWriteFiles = typeof window.showOpenFilePicker === "function" &&
    typeof window.showDirectoryPicker === "function" &&
    typeof FileSystemFileHandle !== "undefined" &&
    typeof FileSystemFileHandle.prototype.createWritable === "function";

  const $ = (id) => document.getElementById(id);
  const tbody = document.querySelector("#files tbody");
  // {file, handle, path, tr, answer, from (the rate the answer's job
  // asked files to state, 0 for any), blob, url}
  const rows = [];
  const downloadedNames = new Set(); // the names downloads took, so that none is given twice

  // --- The worker, started from its own source: a page opened from the
  // file system may start no worker from a file, and this one needs no
  // request at all.
  const worker = new Worker(URL.createObjectURL(
    new Blob(["(" + vandruskWorker.toString() + ")()"], { type: "text/javascript" })));
  const waiting = new Map(); // request id -> resolve
  let nextId = 1;
  worker.onmessage = (event) => {
    if (event.data.ready) {
      // Everything the page needs is loaded: from here on it asks for nothing.
      document.documentElement.dataset.ready = "true";
      return;
    }
    const resolve = waiting.get(event.data.id);
    waiting.delete(event.data.id);
    resolve(event.data.answer);
  };
  worker.onerror = (event) => {
    $("status").textContent = "The page could not start its worker: " + (event.message || "unknown error");
  };
  function ask(request) {
    const id = nextId++;
    return new Promise((resolve) => {
      waiting.set(id, resolve);
      worker.postMessage({ ...request, id });
    });
  }

  // --- The job the form states: {rate, speed, from}, a new rate (speed "")
  // or a speed (rate 0), rate 0 and speed "" while none is given. A speed
  // is passed on as typed, for the core to read.
  function wholeRate(input) {
    const text = input.value.trim();
    if (!/^[0-9]+$/.test(text)) return 0;
    const value = Number(text);
    return value >= 1 && value <= 0xFFFFFFFF ? value : 0;
  }
  function atSpeed() {
    return $("kind-speed").checked;
  }
  function job() {
    const from = wholeRate($("only-from"));
    if (atSpeed()) return { rate: 0, speed: $("speed").value.trim(), from };
    return { rate: wholeRate($("new-rate")), speed: "", from };
  }
  // The job the rows show now: none (null) until a rate or a speed the core
  // takes is given.
  let shown = null;

  // The speed field as the core reads it: its reason under the field when
  // the text is no speed (and no row is planned), nothing when it is one.
  async function checkSpeed(text) {
    const answer = text ? await ask({ op: "speed", text }) : { ok: true };
    $("speed-error").textContent = answer.ok ? "" : answer.error;
    $("speed").setAttribute("aria-invalid", String(!answer.ok));
    return answer.ok;
  }
  function showKind() {
    for (const element of document.querySelectorAll("#rate-form [data-kind]"))
      element.hidden = element.dataset.kind !== (atSpeed() ? "speed" : "rate");
    if (!atSpeed()) {
      $("speed-error").textContent = "";
      $("speed").removeAttribute("aria-invalid");
    }
  }

  // --- Cells.
  function cell(tr, index, text, className) {
    const td = tr.children[index];
    td.textContent = text;
    td.className = className || "";
    return td;
  }
  function clearFacts(tr) {
    for (let i = 1; i < kColumns.length; ++i) {
      cell(tr, i, "");
      tr.children[i].hidden = false;
    }
    tr.children[1].colSpan = 1;
    tr.children[8].colSpan = 1;
  }
  function shortPlace(where) {
    return where === "iXML FILE_SAMPLE_RATE" ? "iXML" : where;
  }
  function showFacts(tr, facts) {
    const statements = facts.rate_statements;
    const header = statements[0];
    cell(tr, 1, facts.container);
    // Vorbis states no sample size.
    const bits = facts.bits_per_sample === null ? "" : " " + facts.bits_per_sample + "-bit";
    cell(tr, 2, facts.format_tag === null || typeof facts.format_tag === "number"
      ? facts.format + bits
      : facts.format + " (" + facts.format_tag.trim() + ")" + bits);
    cell(tr, 3, String(facts.channels), "number");
    cell(tr, 4, header.text + " Hz", "number");
    // A FLAC stream written to a pipe does not state its length.
    cell(tr, 5, facts.frames === null ? "unknown" : String(facts.frames), "number");
    cell(tr, 6, facts.duration_seconds === null ? "unknown" : facts.duration_seconds.toFixed(3), "number");
    let others = statements.slice(1).map((s) => shortPlace(s.where) + " " + s.text).join(", ");
    if (others && !facts.rates_agree) others += " (disagree)";
    cell(tr, 7, others);
  }

  function forgetResult(row) {
    if (row.url) URL.revokeObjectURL(row.url);
    row.url = null;
    row.blob = null;
  }

  // The Blob of the changed file: the original's bytes around the plan's
  // writes, the writes' bytes in their places. Nothing is read to make it.
  function resultBlob(file, writes) {
    const parts = [];
    let at = 0;
    for (const write of [...writes].sort((a, b) => a.offset - b.offset)) {
      const bytes = hexBytes(write.bytes);
      parts.push(file.slice(at, write.offset), bytes);
      at = write.offset + bytes.length;
    }
    parts.push(file.slice(at));
    return new Blob(parts, { type: file.type || "application/octet-stream" });
  }
  function hexBytes(hex) {
    const bytes = new Uint8Array(hex.length / 2);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.substr(i * 2, 2), 16);
    return bytes;
  }

  // A name no download of this page has taken: "take.wav", then
  // "take (2).wav", "take (3).wav".
  function freshName(name) {
    const dot = name.lastIndexOf(".");
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const extension = dot > 0 ? name.slice(dot) : "";
    let candidate = name;
    for (let n = 2; downloadedNames.has(candidate); ++n) candidate = stem + " (" + n + ")" + extension;
    downloadedNames.add(candidate);
    return candidate;
  }

  function showAnswer(row) {
    const { tr, answer } = row;
    forgetResult(row);
    clearFacts(tr);
    const result = tr.children[9];
    result.textContent = "";
    result.className = "";
    if (!answer.ok) {
      // The reason across the row.
      cell(tr, 1, "refused: " + answer.error, "refused").colSpan = kColumns.length - 1;
      for (let i = 2; i < kColumns.length; ++i) tr.children[i].hidden = true;
      tr.dataset.outcome = "refused";
      return;
    }
    showFacts(tr, answer);
    tr.dataset.outcome = answer.outcome || "read";
    switch (answer.outcome) {
      case undefined:
        cell(tr, 8, "");
        break;
      case "changed": {
        // As vandrusk-batch's changed line says it.
        let also = answer.also.length ? " (also " + answer.also.join(", ") + ")" : "";
        if (answer.leaves_subset) also += ", out of FLAC's streamable subset";
        cell(tr, 8, answer.old + " → " + answer.new + " Hz" + also, "changed");
        row.blob = resultBlob(row.file, answer.writes);
        row.url = URL.createObjectURL(row.blob);
        const link = document.createElement("a");
        link.href = row.url;
        link.download = row.file.name;
        link.textContent = "Download";
        link.addEventListener("click", () => { link.download = freshName(row.file.name); });
        result.append(link);
        break;
      }
      case "unchanged":
        cell(tr, 8, "unchanged: " + answer.old + " Hz");
        break;
      case "skipped":
        cell(tr, 8, "skipped: " + answer.old + " Hz, not " + row.from + " Hz");
        break;
      default:
        cell(tr, 8, "failed: " + answer.reason, "failed").colSpan = 2;
        result.hidden = true;
    }
  }

  // --- Asking about every row (again when the job changes), in order, with
  // progress for long lists.
  let generation = 0; // a newer round of questions makes an older one stop
  async function examine(list) {
    const round = ++generation;
    // Busy from the first moment of the round (a speed is read by the core
    // before any row is asked about) until its last row is shown.
    $("files").setAttribute("aria-busy", "true");
    const asked = job();
    const speedTaken = atSpeed() ? await checkSpeed(asked.speed) : true;
    if (round !== generation) return;
    shown = (asked.rate || asked.speed) && speedTaken ? asked : null;
    const progress = $("progress");
    progress.max = list.length;
    progress.value = 0;
    progress.hidden = list.length < 2;
    for (let i = 0; i < list.length; ++i) {
      if (round !== generation) return;
      const row = list[i];
      $("status").textContent = "Reading " + (i + 1) + " of " + list.length + "…";
      row.answer = await ask(shown ? { op: "plan", file: row.file, ...shown } : { op: "describe", file: row.file });
      if (round !== generation) return;
      row.from = shown ? shown.from : 0;
      showAnswer(row);
      progress.value = i + 1;
    }
    progress.hidden = true;
    $("files").setAttribute("aria-busy", "false");
    summarize();
  }

  function summarize() {
    const counts = { changed: 0, unchanged: 0, skipped: 0, failed: 0, refused: 0 };
    for (const row of rows) {
      const outcome = row.tr.dataset.outcome;
      if (outcome in counts) ++counts[outcome];
    }
    const read = rows.length - counts.refused;
    $("status").textContent = rows.length === 0 ? "" : shown
      ? counts.changed + " to change, " + counts.unchanged + " unchanged, " + counts.skipped +
        " skipped, " + (counts.failed + counts.refused) + " failed"
      : read + " read, " + counts.refused + " refused";
    enableResults();
  }

  // The result buttons, for the rows that have a change to give.
  function enableResults() {
    const changed = rows.filter((row) => row.answer && row.answer.outcome === "changed");
    $("download-all").disabled = changed.length === 0;
    $("save-to-folder").disabled = changed.length === 0;
    $("save-in-place").disabled = !changed.some((row) => row.handle);
  }

  function addFiles(entries) {
    const added = [];
    for (const { file, handle, path } of entries) {
      const tr = document.createElement("tr");
      for (const heading of kColumns) {
        const td = document.createElement("td");
        td.dataset.label = heading;
        tr.append(td);
      }
      tr.children[0].textContent = path || file.name;
      tbody.append(tr);
      const row = { file, handle, path, tr, answer: null, from: 0, blob: null, url: null };
      rows.push(row);
      added.push(row);
    }
    if (added.length) examine(rows);
  }

  // --- Picking and dropping.
  $("file-input").addEventListener("change", (event) => {
    addFiles([...event.target.files].map((file) => ({ file })));
    event.target.value = "";
  });
  $("folder-input").addEventListener("change", (event) => {
    addFiles([...event.target.files]
      .filter((file) => kAudioNames.test(file.name))
      .sort((a, b) => (a.webkitRelativePath < b.webkitRelativePath ? -1 : 1))
      .map((file) => ({ file, path: file.webkitRelativePath })));
    event.target.value = "";
  });
  if (canWriteFiles) {
    $("open-files").hidden = false;
    $("open-files").addEventListener("click", async () => {
      let handles;
      try {
        handles = await window.showOpenFilePicker({ multiple: true });
      } catch (error) {
        return; // the picker was closed
      }
      const entries = [];
      for (const handle of handles) entries.push({ file: await handle.getFile(), handle });
      addFiles(entries);
    });
    // A folder opened so (not chosen through the file input) can be saved
    // in place too.
    $("open-folder").hidden = false;
    $("open-folder").addEventListener("click", async () => {
      let folder;
      try {
        folder = await window.showDirectoryPicker({ mode: "readwrite" });
      } catch (error) {
        return; // the picker was closed
      }
      const entries = [];
      await walkHandle(folder, folder.name, entries);
      addFiles(entries);
    });
    $("save-in-place").hidden = false;
    $("save-to-folder").hidden = false;
  } else {
    $("no-file-access").hidden = false;
  }

  // A folder's audio files, depth first in name order, as -R walks one.
  async function walkHandle(handle, path, into) {
    if (handle.kind === "file") {
      into.push({ file: await handle.getFile(), handle, path });
      return;
    }
    const children = [];
    for await (const child of handle.values()) children.push(child);
    children.sort((a, b) => (a.name < b.name ? -1 : 1));
    for (const child of children) {
      if (child.kind === "file" && !kAudioNames.test(child.name)) continue;
      await walkHandle(child, path + "/" + child.name, into);
    }
  }
  async function walkEntry(entry, path, into) {
    if (entry.isFile) {
      into.push({ file: await new Promise((ok, fail) => entry.file(ok, fail)), path });
      return;
    }
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
      if (batch.length === 0) break;
      children.push(...batch);
    }
    children.sort((a, b) => (a.name < b.name ? -1 : 1));
    for (const child of children) {
      if (child.isFile && !kAudioNames.test(child.name)) continue;
      await walkEntry(child, path + "/" + child.name, into);
    }
  }

  const drop = $("drop");
  for (const type of ["dragenter", "dragover"]) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
  }
  document.addEventListener("dragleave", () => drop.classList.remove("over"));
  document.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    const items = [...event.dataTransfer.items].filter((item) => item.kind === "file");
    // Every item's handle or entry is taken while the event lasts: the
    // data transfer is emptied once it ends.
    const taken = items.map((item) => ({
      handle: canWriteFiles && item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null,
      entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null,
      file: item.getAsFile(),
    }));
    const entries = [];
    for (const { handle, entry, file } of taken) {
      const resolved = handle ? await handle.catch(() => null) : null;
      if (resolved) await walkHandle(resolved, resolved.kind === "file" ? "" : resolved.name, entries);
      else if (entry && entry.isDirectory) await walkEntry(entry, entry.name, entries);
      else if (file) entries.push({ file });
    }
    addFiles(entries);
  });

  $("clear").addEventListener("click", () => {
    ++generation;
    for (const row of rows) forgetResult(row);
    rows.length = 0;
    tbody.textContent = "";
    $("files").setAttribute("aria-busy", "false");
    summarize();
  });
  $("rate-form").addEventListener("input", () => {
    showKind();
    examine(rows);
  });
  $("rate-form").addEventListener("submit", (event) => event.preventDefault());

  // --- Results.
  $("download-all").addEventListener("click", () => {
    for (const row of rows) {
      const link = row.url && row.tr.children[9].querySelector("a");
      if (link) link.click();
    }
  });

  async function writable(handle) {
    if ((await handle.queryPermission({ mode: "readwrite" })) === "granted") return true;
    return (await handle.requestPermission({ mode: "readwrite" })) === "granted";
  }

  // In place: the plan's writes at their offsets, the header's last, into
  // the file as it was read; a file changed since then is left alone.
  // (The browser writes the changes into a copy of the file that replaces
  // it whole when closed, so no write is ever seen half done.)
  async function saveInPlace(row) {
    await unchangedSinceRead(row);
    if (!(await writable(row.handle))) throw new Error("writing was not allowed");
    const stream = await row.handle.createWritable({ keepExistingData: true });
    try {
      for (const write of row.answer.writes)
        await stream.write({ type: "write", position: write.offset, data: hexBytes(write.bytes) });
    } catch (error) {
      await stream.abort();
      throw error;
    }
    await stream.close();
    row.file = await row.handle.getFile();
  }

  // Whether the file is still the one that was read: a page may not read a
  // File changed since (and its result would mix two files).
  async function unchangedSinceRead(row) {
    if (!row.handle) return;
    const now = await row.handle.getFile();
    if (now.size !== row.file.size || now.lastModified !== row.file.lastModified)
      throw new Error("changed since it was read: drop it again");
  }

  // Into a folder: the whole result under the file's own name; a file of
  // that name already there is kept. A copy that fails leaves no file.
  async function saveInto(folder, row) {
    await unchangedSinceRead(row);
    const name = row.file.name;
    try {
      await folder.getFileHandle(name);
      throw new Error(name + " is in the folder already: kept");
    } catch (error) {
      if (error.name !== "NotFoundError") throw error;
    }
    const handle = await folder.getFileHandle(name, { create: true });
    try {
      await row.blob.stream().pipeTo(await handle.createWritable());
    } catch (error) {
      await folder.removeEntry(name).catch(() => {});
      if (error.name === "NotReadableError") throw new Error("cannot be read: changed or removed since it was read");
      throw error;
    }
  }

  async function saveEach(label, list, save) {
    let saved = 0;
    let failed = 0;
    for (const row of list) {
      try {
        await save(row);
        cell(row.tr, 9, label, "saved");
        ++saved;
      } catch (error) {
        cell(row.tr, 9, "not saved: " + error.message, "failed");
        ++failed;
      }
    }
    $("status").textContent = saved + " saved, " + failed + " not saved";
  }

  $("save-in-place").addEventListener("click", async () => {
    // Busy until every saved row is read again.
    $("files").setAttribute("aria-busy", "true");
    const list = rows.filter((row) => row.handle && row.answer && row.answer.outcome === "changed");
    await saveEach("saved in place", list, saveInPlace);
    // Each file saved now states its new rate: read again, it is unchanged
    // at that rate (at the speed it would change again, the speed applied
    // twice over).
    for (const row of list) {
      if (row.tr.children[9].className !== "saved") continue;
      row.answer = await ask({ op: "plan", file: row.file, rate: row.answer.new, speed: "", from: 0 });
      row.from = 0;
      const note = row.tr.children[9].textContent;
      showAnswer(row);
      cell(row.tr, 9, note, "saved");
    }
    enableResults();
    $("files").setAttribute("aria-busy", "false");
  });
  $("save-to-folder").addEventListener("click", async () => {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch (error) {
      return; // the picker was closed
    }
    const list = rows.filter((row) => row.answer && row.answer.outcome === "changed");
    await saveEach("saved into " + folder.name, list, (row) => saveInto(folder, row));
  });
})();
