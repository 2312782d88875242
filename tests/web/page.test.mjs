// The page end to end in Debian's chromium, headless, driven by
// puppeteer-core: files given through the file input, a drop and a stand-in
// for the file picker; what the page shows and the bytes it gives back,
// checked against vandrusk-batch on the same files; a 4 GiB file; the
// in-place save on an Origin Private File System handle; a browser without
// the File System Access API; and no request once the page is loaded.
//
//   node --test tests/web/page.test.mjs
//
// VANDRUSK_PAGE     the built page (build-web/page)
// VANDRUSK_BATCH    the native vandrusk-batch (build/vandrusk-batch)
// VANDRUSK_PYTHON   a python3 with soundfile (/usr/bin/python3), for the corpus
// VANDRUSK_WEB_ARTIFACTS  where the screenshot goes (build-web/web-test-artifacts)
// CHROMIUM          the browser (/usr/bin/chromium)

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const pageDir = process.env.VANDRUSK_PAGE || path.join(root, "build-web", "page");
const batch = process.env.VANDRUSK_BATCH || path.join(root, "build", "vandrusk-batch");
const python = process.env.VANDRUSK_PYTHON || "/usr/bin/python3";
const artifacts = process.env.VANDRUSK_WEB_ARTIFACTS || path.join(root, "build-web", "web-test-artifacts");
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";

const kWait = 20000; // the most any wait for the page takes, in ms

let work; // the test's own folder
let inputs; // work/in: the corpus
let names; // the corpus's file names, sorted
let server; // a static server of the page on 127.0.0.1
let pageUrl;
let browser;

function runBatch(args) {
  const run = spawnSync(batch, args, { encoding: "utf8" });
  assert.ok(run.status === 0 || run.status === 1, `${batch} ${args.join(" ")}: ${run.stderr}`);
  return run;
}

// vandrusk-batch's reason for each file it failed: {name: reason}.
function reasons(stderr) {
  const found = {};
  for (const line of stderr.split("\n")) {
    const match = /^vandrusk-batch: (.*?): (.*)$/.exec(line);
    if (match) found[path.basename(match[1])] = match[2];
  }
  return found;
}

// A job as vandrusk-batch's options: {rate} or {speed}, with {from}.
function jobOptions({ rate, speed, from }) {
  const options = speed ? ["--speed", speed] : ["--rate", String(rate)];
  if (from) options.push("--from", String(from));
  return options;
}

// What vandrusk-batch makes of the corpus for a job into a folder:
// {outcome: {name: "changed" | "unchanged" | "skipped" | "failed"}, line:
// {name: what its changed line says after the name, "->" as the page's
// arrow}, reason, folder}.
const batchRuns = new Map();
function batchJob(job) {
  const key = JSON.stringify(jobOptions(job));
  if (batchRuns.has(key)) return batchRuns.get(key);
  const folder = fs.mkdtempSync(path.join(work, "batch-"));
  const args = jobOptions(job).concat(["-j", "1", "--output-dir", folder]);
  const run = runBatch(args.concat(names.map((name) => path.join(inputs, name))));
  const outcome = {};
  const line = {};
  for (const text of run.stdout.split("\n")) {
    const match = /^(changed|unchanged|skipped) {2}(\S+) {2}(.*)$/.exec(text);
    if (!match) continue;
    outcome[path.basename(match[2])] = match[1];
    line[path.basename(match[2])] = match[3].replace(" -> ", " → ");
  }
  const reason = reasons(run.stderr);
  for (const name of Object.keys(reason)) outcome[name] = "failed";
  const result = { outcome, line, reason, folder };
  batchRuns.set(key, result);
  return result;
}

// --- The browser.
async function newPage({ withoutFileAccess = false } = {}) {
  const page = await browser.newPage();
  page.setDefaultTimeout(kWait);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.errors = errors;
  if (withoutFileAccess) {
    // A browser without the File System Access API (Firefox, Safari).
    await page.evaluateOnNewDocument(() => {
      delete window.showOpenFilePicker;
      delete window.showDirectoryPicker;
      delete window.showSaveFilePicker;
    });
  }
  return page;
}

async function load(page, url = pageUrl) {
  await page.goto(url);
  await page.waitForSelector("html[data-ready=true]", { timeout: kWait });
}

// The table, a row per file: {name, cells, href (a result's download), outcome}.
async function table(page) {
  return page.$$eval("#files tbody tr", (trs) =>
    trs.map((tr) => ({
      name: tr.children[0].textContent,
      cells: [...tr.children].map((td) => (td.hidden ? null : td.textContent)),
      href: tr.querySelector("a[download]") ? tr.querySelector("a[download]").href : null,
      outcome: tr.dataset.outcome,
    })));
}

// Waits until every one of `count` rows has an answer and the status says
// the round is done.
async function settled(page, count) {
  await page.waitForFunction(
    (n) => {
      const trs = document.querySelectorAll("#files tbody tr");
      return trs.length === n && [...trs].every((tr) => tr.dataset.outcome) &&
        document.querySelector("#progress").hidden &&
        document.querySelector("#files").getAttribute("aria-busy") !== "true" &&
        !document.querySelector("#status").textContent.startsWith("Reading");
    },
    { timeout: kWait },
    count,
  );
}

// Types the job into the form, as a user does: a new rate, or with
// `speed` a speed.
async function setJob(page, rate, from) {
  await type(page, [["#kind-rate"], ["#only-from", from], ["#new-rate", rate]]);
}
async function setSpeed(page, speed, from) {
  await type(page, [["#kind-speed"], ["#only-from", from], ["#speed", speed]]);
}
async function type(page, fields) {
  for (const [id, value] of fields) {
    if (id.startsWith("#kind-")) {
      if (!(await page.$eval(id, (radio) => radio.checked))) await page.click(id);
      continue;
    }
    await page.$eval(id, (input) => input.select());
    await page.focus(id);
    await page.keyboard.press("Backspace");
    if (value) await page.keyboard.type(String(value));
  }
}

// Writes the named inputs into the page's origin private file system, their
// handles left in window.privateHandles, in the order given.
async function putInPrivateFileSystem(page, names) {
  const contents = Object.fromEntries(names.map((name) => [name, fs.readFileSync(path.join(inputs, name)).toString("base64")]));
  await page.evaluate(async (contents) => {
    const root = await navigator.storage.getDirectory();
    const handles = [];
    for (const [name, base64] of Object.entries(contents)) {
      const handle = await root.getFileHandle(name, { create: true });
      const stream = await handle.createWritable();
      await stream.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
      await stream.close();
      handles.push(handle);
    }
    window.privateHandles = handles;
  }, contents);
}

async function blobBytes(page, href) {
  const base64 = await page.evaluate(async (url) => {
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, href);
  return Buffer.from(base64, "base64");
}

function otherRates(facts) {
  const others = facts.rate_statements.slice(1)
    .map((s) => (s.where === "iXML FILE_SAMPLE_RATE" ? "iXML" : s.where) + " " + s.rate).join(", ");
  return others && !facts.rates_agree ? others + " (disagree)" : others;
}

// The rows against vandrusk-batch: its --info --json for every file it
// reads, its reason for every file it refuses.
function checkFacts(rows) {
  const info = runBatch(["--info", "--json"].concat(names.map((name) => path.join(inputs, name))));
  const refused = reasons(info.stderr);
  const facts = {};
  for (const line of info.stdout.trim().split("\n")) {
    const row = JSON.parse(line);
    facts[path.basename(row.file)] = row;
  }
  assert.deepEqual(rows.map((row) => row.name), names);
  for (const row of rows) {
    const expected = facts[row.name];
    if (!expected.ok) {
      assert.equal(row.cells[1], "refused: " + expected.error, row.name);
      assert.equal(refused[row.name], undefined);
      continue;
    }
    assert.deepEqual(
      [row.cells[1], row.cells[3], row.cells[4], row.cells[5], row.cells[6], row.cells[7]],
      [expected.container, String(expected.channels), expected.sample_rate + " Hz",
        expected.frames === null ? "unknown" : String(expected.frames),
        expected.duration_seconds === null ? "unknown" : expected.duration_seconds.toFixed(3), otherRates(expected)],
      row.name);
  }
}

// A FLAC or Ogg result as readers of its format see it: flac -t and
// metaflac, or ogginfo (every link), and ffprobe read `rate`; it decodes to
// the original's samples.
function judge(name, bytes, rate) {
  const result = path.join(fs.mkdtempSync(path.join(work, "judged-")), name);
  fs.writeFileSync(result, bytes);
  const run = (command, args) => spawnSync(command, args, { maxBuffer: 1 << 28 });
  const probed = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0",
    "-show_entries", "stream=sample_rate", "-of", "json", result], { encoding: "utf8" })).streams[0];
  assert.equal(probed.sample_rate, String(rate), name + ": ffprobe");
  let decode;
  if (name.endsWith(".flac")) {
    const tested = run("flac", ["-t", "-s", result]);
    assert.equal(tested.status, 0, name + ": flac -t: " + tested.stderr);
    assert.equal(execFileSync("metaflac", ["--show-sample-rate", result], { encoding: "utf8" }).trim(), String(rate),
      name + ": metaflac");
    decode = (file) => run("flac", ["-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", file]);
  } else {
    const info = run("ogginfo", [result]);
    const text = info.stdout.toString();
    assert.equal(info.status, 0, name + ": ogginfo: " + text);
    assert.doesNotMatch(text, /WARNING|ERROR/, name + ": ogginfo");
    const links = /^chain/.test(name) ? 2 : 1;
    assert.deepEqual([...text.matchAll(/^Rate: (\d+)$/gm)].map((m) => m[1]), Array(links).fill(String(rate)), name);
    // oggdec reads no Vorbis stream behind a Skeleton: ffmpeg decodes that one.
    decode = name.startsWith("skeleton")
      ? (file) => run("ffmpeg", ["-v", "error", "-i", file, "-f", "s16le", "-"])
      : (file) => run("oggdec", ["-Q", "-R", "-o", "-", file]);
    // Neither decodes a chain whose links differ in channels as it is:
    // oggdec refuses it, ffmpeg resamples each link to the first's rate.
    // Its rates are ogginfo's, link by link, above.
    if (name === "chain-44100-48000.ogg") return;
  }
  const samples = decode(result).stdout;
  assert.ok(samples.length > 0 && samples.equals(decode(path.join(inputs, name)).stdout), name + ": the decoded samples");
  fs.rmSync(path.dirname(result), { recursive: true });
}

// Each row's outcome, its old and new rate, and its bytes against
// vandrusk-batch's run of the job; FLAC and Ogg results judged by their
// formats' readers too.
async function checkJob(page, rows, job) {
  const expected = batchJob(job);
  for (const row of rows) {
    const outcome = expected.outcome[row.name];
    assert.equal(row.outcome === "refused" ? "failed" : row.outcome, outcome, row.name);
    if (outcome === "changed") {
      assert.equal(row.cells[8], expected.line[row.name], row.name);
      assert.ok(row.href, row.name + " has a download");
      const bytes = await blobBytes(page, row.href);
      assert.ok(bytes.equals(fs.readFileSync(path.join(expected.folder, row.name))),
        row.name + ": the page's result differs from vandrusk-batch's");
      if (/\.(flac|og[ga])$/.test(row.name)) judge(row.name, bytes, Number(/→ (\d+) Hz/.exec(row.cells[8])[1]));
    } else {
      assert.equal(row.href, null, row.name);
      if (outcome === "failed" && row.outcome !== "refused")
        assert.equal(row.cells[8], "failed: " + expected.reason[row.name], row.name);
    }
  }
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vandrusk-web-"));
  execFileSync(python, [path.join(here, "make_corpus.py"), work], { stdio: "inherit" });
  inputs = path.join(work, "in");
  names = fs.readdirSync(inputs).sort();
  assert.ok(fs.existsSync(path.join(pageDir, "index.html")), "no page built in " + pageDir);

  // The page's own folder, served as any static server serves it.
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  server = http.createServer((request, response) => {
    const name = new URL(request.url, "http://x").pathname.replace(/^\/$/, "/index.html");
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  pageUrl = `http://127.0.0.1:${server.address().port}/`;

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(work, "profile"),
    timeout: kWait,
    protocolTimeout: 60000,
    args: [
      // Chromium's sandbox needs a user other than root.
      ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : []),
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-sync",
      "--no-first-run",
      "--no-default-browser-check",
    ],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("the page", () => {
  test("files through the file input: the facts and refusals vandrusk-batch gives, then each job's results byte for byte",
    { timeout: 120000 }, async () => {
      const page = await newPage();
      await load(page);
      // Every text the status line shows, and whether the progress bar was.
      await page.evaluate(() => {
        window.seen = { status: [], progress: false };
        new MutationObserver(() => window.seen.status.push(document.querySelector("#status").textContent))
          .observe(document.querySelector("#status"), { childList: true, characterData: true, subtree: true });
        new MutationObserver(() => { if (!document.querySelector("#progress").hidden) window.seen.progress = true; })
          .observe(document.querySelector("#progress"), { attributes: true });
      });
      const input = await page.$("#file-input");
      await input.uploadFile(...names.map((name) => path.join(inputs, name)));
      await settled(page, names.length);
      checkFacts(await table(page));
      const seen = await page.evaluate(() => window.seen);
      assert.deepEqual(seen.status, names.map((_, i) => `Reading ${i + 1} of ${names.length}…`)
        .concat([`${names.length - 4} read, 4 refused`]));
      assert.equal(seen.progress, true);

      const jobs = [
        { rate: 192000 }, // every file changed, iXML and smpl too; one plan fails
        { rate: 192000, from: 22050 }, // the 48000 Hz files skipped
        { rate: 48000 }, // the 48000 Hz files unchanged
        // Each file its own: 22050, 44100 and 48000 Hz to 21648, 43298 and
        // 47127; a chain of links of two rates fails.
        { speed: "432/440" },
        { speed: "-31.77c", from: 44100 }, // cents, only the 44100 Hz files
        { speed: "25/24" }, // 44100 Hz to 45937.5 Hz, a half up: 45938
        { speed: "24" }, // beyond the 20 bits of FLAC's STREAMINFO: the FLAC files fail
      ];
      for (const job of jobs) {
        if (job.speed) await setSpeed(page, job.speed, job.from);
        else await setJob(page, job.rate, job.from);
        await settled(page, names.length);
        await page.waitForFunction(
          () => document.querySelector("#status").textContent.includes("to change"), { timeout: kWait });
        await checkJob(page, await table(page), job);
      }

      await setJob(page, 192000);
      await settled(page, names.length);
      const rows = await table(page);
      const ixml = rows.find((row) => row.name === "ixml-smpl.wav");
      assert.equal(ixml.cells[8], "48000 → 192000 Hz (also iXML FILE_SAMPLE_RATE, smpl)");
      fs.mkdirSync(artifacts, { recursive: true });
      await page.setViewport({ width: 1100, height: 900 });
      await page.screenshot({ path: path.join(artifacts, "page.png"), fullPage: true });
      assert.deepEqual(page.errors, []);
      await page.close();
    });

  test("a speed on a mixed set: each file's own new rate shown first, the results vandrusk-batch's and read so by flac, ffprobe and ogginfo",
    { timeout: 120000 }, async () => {
      const mixed = ["chain-44100-48000.ogg", "chained.ogg", "ffmpeg-48000.flac", "flac-44100.flac",
        "flac-48000-24bit.flac", "flac-piped-44100.flac", "oggenc-44100.oga", "oggenc.ogg", "opusenc.opus",
        "plain.wav", "skeleton.ogg", "sox.aiff"];
      const page = await newPage();
      await load(page);
      await (await page.$("#file-input")).uploadFile(...mixed.map((name) => path.join(inputs, name)));
      await settled(page, mixed.length);

      // A speed that is none: the core's reason under the field, as
      // vandrusk-batch gives it, and no row planned.
      const usage = spawnSync(batch, ["--speed", "432:440", "--in-place", path.join(inputs, "plain.wav")], { encoding: "utf8" });
      assert.equal(usage.status, 2);
      const why = /^vandrusk-batch: --speed: (.*)$/m.exec(usage.stderr)[1];
      await setSpeed(page, "432:440");
      await settled(page, mixed.length);
      assert.equal(await page.$eval("#speed-error", (p) => p.textContent), why);
      assert.equal(await page.$eval("#speed", (input) => input.getAttribute("aria-invalid")), "true");
      for (const row of await table(page)) {
        assert.ok(row.outcome === "read" || row.outcome === "refused", row.name);
        assert.equal(row.href, null, row.name);
      }

      // 432/440 (A 440 Hz tuned to 432): each file its own new rate, shown
      // before anything is written.
      await setSpeed(page, "432/440");
      await settled(page, mixed.length);
      assert.equal(await page.$eval("#speed-error", (p) => p.textContent), "");
      const rows = await table(page);
      const expectedNew = { 44100: 43298, 48000: 47127 };
      const byName = Object.fromEntries(rows.map((row) => [row.name, row]));
      for (const name of mixed) {
        const row = byName[name];
        if (name === "opusenc.opus") {
          assert.equal(row.cells[1], "refused: Ogg Opus: Opus plays at 48000 Hz whatever its header says");
        } else if (name === "chain-44100-48000.ogg") {
          assert.equal(row.outcome, "failed");
          assert.match(row.cells[8], /^failed: the links of this chain state different rates \(44100 and 48000 Hz\)/);
        } else {
          const old = Number(row.cells[4].replace(" Hz", ""));
          assert.equal(row.outcome, "changed", name);
          assert.ok(row.cells[8].startsWith(`${old} → ${expectedNew[old]} Hz`), `${name}: ${row.cells[8]}`);
        }
      }
      // The whole set against vandrusk-batch: the same outcomes, lines,
      // reasons and bytes, and as flac, ogginfo and ffprobe read them.
      await checkJob(page, rows, { speed: "432/440" });

      // A speed beyond what a container states: that file's failure, with
      // the core's reason (FLAC's 20 bits of STREAMINFO); the others change.
      await setSpeed(page, "24");
      await settled(page, mixed.length);
      const fast = await table(page);
      for (const row of fast.filter((r) => r.name.endsWith(".flac")))
        assert.equal(row.cells[8], "failed: FLAC states at most 1048575 Hz (20 bits of STREAMINFO)", row.name);
      assert.equal(fast.find((r) => r.name === "plain.wav").cells[8], "48000 → 1152000 Hz");
      await checkJob(page, fast, { speed: "24" });
      assert.deepEqual(page.errors, []);
      await page.close();
    });

  test("files and a folder through a drop", { timeout: 60000 }, async () => {
    const page = await newPage();
    await load(page);
    const folder = path.join(work, "dropped");
    fs.mkdirSync(path.join(folder, "takes"), { recursive: true });
    const taken = ["flac-44100.flac", "oggenc-44100.oga", "plain.wav", "sox.aiff"];
    for (const name of taken) fs.copyFileSync(path.join(inputs, name), path.join(folder, "takes", name));
    fs.writeFileSync(path.join(folder, "takes", "readme.txt"), "not audio, and not named as audio\n");
    await setSpeed(page, "432/440");
    const box = await (await page.$("#drop")).boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [path.join(inputs, "rf64.wav"), path.join(folder, "takes")], dragOperationsMask: 1 };
    await page.mouse.dragEnter(at, data);
    await page.mouse.dragOver(at, data);
    await page.mouse.drop(at, data);
    // The folder's audio files, in name order; its other files left out.
    await settled(page, 5);
    const rows = await table(page);
    assert.deepEqual(rows.map((row) => row.name), ["rf64.wav"].concat(taken.map((name) => "takes/" + name)));
    const expected = batchJob({ speed: "432/440" });
    for (const row of rows) {
      const name = path.basename(row.name);
      assert.ok((await blobBytes(page, row.href)).equals(fs.readFileSync(path.join(expected.folder, name))), name);
    }
    fs.mkdirSync(artifacts, { recursive: true });
    await page.setViewport({ width: 1200, height: 760 });
    await page.screenshot({ path: path.join(artifacts, "page-drop.png"), fullPage: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("real downloads: under the file's name, a second one under a name of its own, and all at once", { timeout: 60000 }, async () => {
    const page = await newPage();
    await load(page);
    const downloads = fs.mkdtempSync(path.join(work, "downloads-"));
    const session = await browser.target().createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
    const done = [];
    session.on("Browser.downloadProgress", (event) => {
      if (event.state === "completed" || event.state === "canceled") done.push(event.state);
    });
    await (await page.$("#file-input")).uploadFile(path.join(inputs, "ixml-smpl.w64"), path.join(inputs, "plain.wav"));
    await setJob(page, 192000);
    await settled(page, 2);
    const downloaded = (count) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("download " + count + " did not end")), kWait);
      const check = () => {
        if (done.length < count) return;
        clearTimeout(timer);
        session.off("Browser.downloadProgress", check);
        resolve();
      };
      session.on("Browser.downloadProgress", check);
      check();
    });
    // The first file's download twice, then every changed file's.
    await page.click("#files tbody a[download]");
    await downloaded(1);
    await page.click("#files tbody a[download]");
    await downloaded(2);
    await page.click("#download-all");
    await downloaded(4);
    assert.deepEqual(done, ["completed", "completed", "completed", "completed"]);
    assert.deepEqual(fs.readdirSync(downloads).sort(),
      ["ixml-smpl (2).w64", "ixml-smpl (3).w64", "ixml-smpl.w64", "plain.wav"]);
    const folder = batchJob({ rate: 192000 }).folder;
    for (const name of fs.readdirSync(downloads)) {
      const original = name.startsWith("ixml-smpl") ? "ixml-smpl.w64" : name;
      const file = path.join(downloads, name);
      assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(folder, original))), name);
      // And as an independent reader sees it: the new rate, the same frames.
      const probe = (at) => JSON.parse(execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0",
        "-show_entries", "stream=sample_rate,duration_ts", "-of", "json", at], { encoding: "utf8" })).streams[0];
      const [before, after] = [probe(path.join(inputs, original)), probe(file)];
      assert.deepEqual([after.sample_rate, after.duration_ts], ["192000", before.duration_ts], name);
    }
    await session.detach();
    await page.close();
  });

  test("a 4 GiB file: shown and fixed in under a second, the page's memory under 64 MiB", { timeout: 60000 }, async () => {
    const big = path.join(work, "big.rf64");
    const page = await newPage();
    await load(page);
    await setJob(page, 192000);
    const started = Date.now();
    await (await page.$("#file-input")).uploadFile(big);
    await page.waitForSelector("#files tbody a[download]", { timeout: kWait });
    const seconds = (Date.now() - started) / 1000;

    // The memory of the page and of its worker (their JavaScript heaps) and
    // the core's WebAssembly memory.
    const pageSession = await page.createCDPSession();
    const pageHeap = (await pageSession.send("Runtime.getHeapUsage")).usedSize;
    const [worker] = page.workers();
    const workerHeap = (await worker.client.send("Runtime.getHeapUsage")).usedSize;
    const coreMemory = await worker.evaluate(() => self.coreMemoryBytes());
    const mib = (pageHeap + workerHeap + coreMemory) / (1 << 20);
    console.log(`# 4 GiB RF64: shown and fixed in ${seconds.toFixed(3)} s; memory ${mib.toFixed(1)} MiB ` +
      `(page heap ${(pageHeap / (1 << 20)).toFixed(1)}, worker heap ${(workerHeap / (1 << 20)).toFixed(1)}, ` +
      `core ${(coreMemory / (1 << 20)).toFixed(1)})`);
    assert.ok(seconds < 1, `${seconds} s`);
    assert.ok(mib < 64, `${mib} MiB`);

    // The result: the file's size, and the bytes vandrusk-batch changes in
    // place, at the start and the end (the middle is the original's own
    // slice).
    const [row] = await table(page);
    assert.equal(row.cells[8], "48000 → 192000 Hz (also iXML FILE_SAMPLE_RATE, smpl)");
    // Ranges of the result, not the whole: a blob: URL answers a Range
    // request as a server does.
    const ends = await page.evaluate(async (href, n) => {
      const range = async (header) => {
        const response = await fetch(href, { headers: { Range: header } });
        const bytes = new Uint8Array(await response.arrayBuffer());
        return { total: response.headers.get("Content-Range").split("/")[1],
          hex: [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("") };
      };
      const head = await range("bytes=0-" + (n - 1));
      const tail = await range("bytes=-" + n);
      return { size: Number(head.total), head: head.hex, tail: tail.hex };
    }, row.href, 4096);
    // Once the page has read it: a File changed since cannot be read.
    runBatch(["--rate", "192000", "--in-place", big]);
    const size = fs.statSync(big).size;
    const fd = fs.openSync(big, "r");
    const head = Buffer.alloc(4096);
    const tail = Buffer.alloc(4096);
    fs.readSync(fd, head, 0, 4096, 0);
    fs.readSync(fd, tail, 0, 4096, size - 4096);
    fs.closeSync(fd);
    assert.equal(ends.size, size);
    assert.equal(ends.head, head.toString("hex"));
    assert.equal(ends.tail, tail.toString("hex"));
    await page.close();
  });

  test("in place and into a folder, on Origin Private File System handles standing in for picked files",
    { timeout: 60000 }, async () => {
      const page = await newPage();
      await load(page);
      // long-ixml.wav: a change that moves 221 KB of iXML text, which
      // --in-place refuses (a crash could tear so long a write); the
      // browser writes a copy that replaces the file whole.
      const given = ["ixml-smpl.wav", "sox.aiff", "plain.wav", "long-ixml.wav"];
      // The files in the origin's private file system, and the pickers
      // answering with them (headless chromium shows no picker).
      await putInPrivateFileSystem(page, given);
      await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        const handles = window.privateHandles;
        const folder = await root.getDirectoryHandle("out", { create: true });
        // A file of one result's name is in the folder already.
        const there = await folder.getFileHandle("sox.aiff", { create: true });
        const stream = await there.createWritable();
        await stream.write("kept");
        await stream.close();
        window.showOpenFilePicker = async () => handles;
        window.showDirectoryPicker = async () => folder;
      });
      await setJob(page, 192000);
      await page.click("#open-files");
      await settled(page, 4);

      // One of them is changed after it was read: it is left alone.
      await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        const stream = await (await root.getFileHandle("plain.wav")).createWritable({ keepExistingData: true });
        await stream.write({ type: "write", position: 0, data: "RIFF" });
        await stream.close();
      });
      await page.click("#save-to-folder");
      await page.waitForFunction(() => document.querySelector("#status").textContent.includes("saved"), { timeout: kWait });
      assert.deepEqual((await table(page)).map((row) => row.cells[9]), [
        "saved into out",
        "not saved: sox.aiff is in the folder already: kept",
        "not saved: changed since it was read: drop it again",
        "saved into out",
      ]);
      await page.click("#save-in-place");
      await page.waitForFunction(
        () => [...document.querySelectorAll("#files tbody tr")].every((tr) => /saved|not saved/.test(tr.children[9].textContent)) &&
          document.querySelector("#status").textContent.includes("saved") &&
          [...document.querySelectorAll("#files tbody tr")].filter((tr) => tr.dataset.outcome === "unchanged").length === 3,
        { timeout: kWait });
      const rows = await table(page);
      assert.deepEqual(rows.map((row) => [row.name, row.cells[9]]), [
        ["ixml-smpl.wav", "saved in place"],
        ["sox.aiff", "saved in place"],
        ["plain.wav", "not saved: changed since it was read: drop it again"],
        ["long-ixml.wav", "saved in place"],
      ]);
      // Read again after the save, each saved file states the new rate.
      assert.deepEqual(rows.map((row) => row.outcome), ["unchanged", "unchanged", "changed", "unchanged"]);

      const read = await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        const out = await root.getDirectoryHandle("out");
        const text = async (handle) => {
          const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
          let s = "";
          for (const b of bytes) s += String.fromCharCode(b);
          return btoa(s);
        };
        const result = {};
        for (const name of ["ixml-smpl.wav", "sox.aiff", "plain.wav", "long-ixml.wav"]) result[name] = await text(await root.getFileHandle(name));
        for await (const [name, handle] of out.entries()) result["out/" + name] = await text(handle);
        return result;
      });
      const expected = batchJob({ rate: 192000 }).folder;
      const bytes = (name) => Buffer.from(read[name], "base64");
      for (const name of ["ixml-smpl.wav", "sox.aiff", "long-ixml.wav"]) {
        assert.ok(bytes(name).equals(fs.readFileSync(path.join(expected, name))), name + " in place");
      }
      assert.equal(bytes("plain.wav").subarray(0, 4).toString(), "RIFF");
      assert.ok(bytes("plain.wav").subarray(4).equals(fs.readFileSync(path.join(inputs, "plain.wav")).subarray(4)),
        "the file changed meanwhile is as the other writer left it");
      assert.ok(bytes("out/ixml-smpl.wav").equals(fs.readFileSync(path.join(expected, "ixml-smpl.wav"))), "into the folder");
      assert.equal(bytes("out/sox.aiff").toString(), "kept");
      assert.equal(read["out/plain.wav"], undefined, "a file changed since it was read is not copied");

      // The folder opened (the picker's stand-in answers with "out"): its
      // audio files, in name order, read as copies already at the new rate.
      await page.click("#clear");
      await page.click("#open-folder");
      await settled(page, 3);
      assert.deepEqual((await table(page)).map((row) => [row.name, row.outcome]), [
        ["out/ixml-smpl.wav", "unchanged"], ["out/long-ixml.wav", "unchanged"], ["out/sox.aiff", "refused"]]);
      assert.deepEqual(page.errors, []);
      await page.close();
    });

  test("saved in place at a speed: each file changed once, then read again at its new rate", { timeout: 60000 }, async () => {
    const page = await newPage();
    await load(page);
    const given = ["flac-44100.flac", "oggenc.ogg", "plain.wav"];
    await putInPrivateFileSystem(page, given);
    await page.evaluate(() => {
      window.showOpenFilePicker = async () => window.privateHandles;
    });
    await setSpeed(page, "432/440");
    await page.click("#open-files");
    await settled(page, given.length);
    await page.click("#save-in-place");
    // Busy until every saved file is read again.
    await page.waitForFunction(() => document.querySelector("#files").getAttribute("aria-busy") !== "true", { timeout: kWait });
    assert.equal(await page.$eval("#status", (status) => status.textContent), "3 saved, 0 not saved");
    // Read again, each states its new rate: nothing more to change at the
    // speed until the speed is given again.
    assert.deepEqual((await table(page)).map((row) => [row.name, row.outcome, row.cells[8]]), [
      ["flac-44100.flac", "unchanged", "unchanged: 43298 Hz"],
      ["oggenc.ogg", "unchanged", "unchanged: 47127 Hz"],
      ["plain.wav", "unchanged", "unchanged: 47127 Hz"],
    ]);
    assert.equal(await page.$eval("#save-in-place", (button) => button.disabled), true);
    const read = await page.evaluate(async (names) => {
      const root = await navigator.storage.getDirectory();
      const result = {};
      for (const name of names) {
        const bytes = new Uint8Array(await (await (await root.getFileHandle(name)).getFile()).arrayBuffer());
        let text = "";
        for (const b of bytes) text += String.fromCharCode(b);
        result[name] = btoa(text);
      }
      return result;
    }, given);
    const expected = batchJob({ speed: "432/440" }).folder;
    for (const name of given)
      assert.ok(Buffer.from(read[name], "base64").equals(fs.readFileSync(path.join(expected, name))), name + " in place");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a browser without the File System Access API: it says so, and downloads work", { timeout: 60000 }, async () => {
    const page = await newPage({ withoutFileAccess: true });
    await load(page);
    assert.equal(await page.$eval("#no-file-access", (note) => note.hidden), false);
    for (const id of ["#open-files", "#open-folder", "#save-in-place", "#save-to-folder"])
      assert.equal(await page.$eval(id, (button) => button.hidden), true, id);
    await (await page.$("#file-input")).uploadFile(path.join(inputs, "rf64.wav"));
    await setJob(page, 192000);
    await settled(page, 1);
    const [row] = await table(page);
    assert.ok((await blobBytes(page, row.href)).equals(fs.readFileSync(path.join(batchJob({ rate: 192000 }).folder, "rf64.wav"))));

    // A folder, dropped and picked: its audio files by the entries' walk.
    const folder = path.join(work, "entries");
    fs.mkdirSync(path.join(folder, "b"), { recursive: true });
    fs.copyFileSync(path.join(inputs, "sox.aiff"), path.join(folder, "b", "sox.aiff"));
    fs.copyFileSync(path.join(inputs, "plain.wav"), path.join(folder, "a.wav"));
    fs.writeFileSync(path.join(folder, "b", "notes.txt"), "not audio\n");
    const box = await (await page.$("#drop")).boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [folder], dragOperationsMask: 1 };
    await page.mouse.dragEnter(at, data);
    await page.mouse.dragOver(at, data);
    await page.mouse.drop(at, data);
    await settled(page, 3);
    await (await page.$("#folder-input")).uploadFile(folder);
    await settled(page, 5);
    const rows = await table(page);
    assert.deepEqual(rows.map((r) => r.name),
      ["rf64.wav", "entries/a.wav", "entries/b/sox.aiff", "entries/a.wav", "entries/b/sox.aiff"]);
    for (const r of rows.slice(1)) {
      const name = path.basename(r.name) === "a.wav" ? "plain.wav" : "sox.aiff";
      assert.ok((await blobBytes(page, r.href)).equals(fs.readFileSync(path.join(batchJob({ rate: 192000 }).folder, name))), r.name);
    }
    assert.deepEqual(page.errors, []);
    await page.close();

    const usual = await newPage();
    await load(usual);
    assert.equal(await usual.$eval("#no-file-access", (note) => note.hidden), true);
    await usual.close();
  });

  test("a file removed after it was picked: no such file, as vandrusk-batch says", { timeout: 60000 }, async () => {
    const page = await newPage();
    await load(page);
    const gone = path.join(work, "gone.wav");
    fs.copyFileSync(path.join(inputs, "plain.wav"), gone);
    await (await page.$("#file-input")).uploadFile(gone);
    await settled(page, 1);
    assert.equal((await table(page))[0].outcome, "read");
    fs.rmSync(gone);
    // The new rate reads the file again.
    await setJob(page, 192000);
    await page.waitForFunction(
      () => document.querySelector("#files tbody tr").dataset.outcome === "refused", { timeout: kWait });
    const [row] = await table(page);
    assert.equal(row.cells[1], "refused: no such file");
    assert.equal(row.href, null);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // Opened from the file system and from a server, loaded, given files and
  // a rate, results made: nothing requested after the page's own files.
  for (const where of ["file", "http"]) {
    test(`no request once the page is loaded (${where})`, { timeout: 60000 }, async () => {
      const page = await newPage();
      const requests = [];
      let loaded = false;
      page.on("request", (request) => { if (loaded) requests.push(request.url()); });
      const url = where === "file" ? pathToFileURL(path.join(pageDir, "index.html")).href : pageUrl;
      await load(page, url);
      loaded = true;
      await (await page.$("#file-input")).uploadFile(...["plain.wav", "rf64.wav", "notes.txt"].map((n) => path.join(inputs, n)));
      await setJob(page, 44100);
      await settled(page, 3);
      await page.waitForSelector("#files tbody a[download]", { timeout: kWait });
      assert.deepEqual(requests, []);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test("every control has a name, is reached by the keyboard, and a narrow screen needs no sideways scroll", { timeout: 60000 }, async () => {
    const page = await newPage();
    await page.setViewport({ width: 360, height: 740 });
    await load(page);
    await (await page.$("#file-input")).uploadFile(...["ixml-smpl.wav", "notes.txt"].map((n) => path.join(inputs, n)));
    await setJob(page, 192000);
    await settled(page, 2);
    const unnamed = await page.$$eval("button:not([hidden]), input, a[href]", (controls) =>
      controls.filter((c) => !(c.labels && c.labels.length) && !c.textContent.trim() && !c.getAttribute("aria-label")).map((c) => c.outerHTML));
    assert.deepEqual(unnamed, []);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      "the page is wider than the screen");
    // Tab reaches every file input (through its label's input), the choice
    // of a rate or a speed, the fields of each and the result's download.
    const tabbed = async () => {
      const reached = new Set();
      await page.focus("body");
      for (let i = 0; i < 20; ++i) {
        await page.keyboard.press("Tab");
        reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName));
      }
      return reached;
    };
    let reached = await tabbed();
    for (const id of ["file-input", "folder-input", "kind-rate", "new-rate", "only-from", "download-all", "A"])
      assert.ok(reached.has(id), id);
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "page-narrow.png"), fullPage: true });

    // At a speed: the field that is none says why, within the screen's width.
    await setSpeed(page, "432:440");
    await settled(page, 2);
    assert.notEqual(await page.$eval("#speed-error", (p) => p.textContent), "");
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      "the page at a speed is wider than the screen");
    await page.screenshot({ path: path.join(artifacts, "page-narrow-speed.png"), fullPage: true });
    await setSpeed(page, "432/440");
    await settled(page, 2);
    reached = await tabbed();
    for (const id of ["kind-speed", "speed", "only-from", "download-all", "A"]) assert.ok(reached.has(id), id);
    assert.ok(!reached.has("new-rate"), "the rate field, hidden at a speed, is not reached");
    await page.close();
  });
});
