// The page's worker: the wave core (VandruskCore, from its WebAssembly in
// wasmBase64), asked about one File at a time. The core reads the file
// through readFileRange, each read a FileReaderSync read of a slice of the
// File: the file is never held whole, and a 4 GiB file costs what its
// header's chunks cost. The page sends
//   {id, op: "describe", file}                  -> {id, answer: facts}
//   {id, op: "plan", file, rate, from, speed}   -> {id, answer: facts and plan}
//   {id, op: "speed", text}                     -> {id, answer: {ok, error}}
// (from 0: any rate; speed "": the rate), and gets the binding's JSON,
// parsed. A speed is read by the core's own parser, as --speed reads it.

const reader = new FileReaderSync();
let reading = null; // the File the core reads now
let readFailure = ""; // why its last read failed

// Why a read failed, in vandrusk-batch's words where it has them: the
// browser's failures for a file removed, or changed on disk, since it was
// picked.
function readReason(error) {
  if (error.name === "NotFoundError") return "no such file";
  if (error.name === "NotReadableError") return "cannot be read: changed since it was picked";
  return "cannot be read: " + (error.message || String(error));
}

function readFileRange(offset, n) {
  try {
    return new Uint8Array(reader.readAsArrayBuffer(reading.slice(offset, offset + n)));
  } catch (error) {
    readFailure = readReason(error);
    return null;
  }
}

const core = VandruskCore({
  wasmBinary: Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0)),
  readFileRange,
});

function ask(module, request) {
  if (request.op === "speed")
    return JSON.parse(module.ccall("vandrusk_check_speed", "string", ["string"], [request.text]));
  reading = request.file;
  readFailure = "";
  const size = request.file.size;
  const answer = JSON.parse(
    request.op === "plan"
      ? module.ccall("vandrusk_plan", "string", ["number", "number", "number", "string"],
        [size, request.rate || 0, request.from || 0, request.speed || ""])
      : module.ccall("vandrusk_describe", "string", ["number"], [size]),
  );
  reading = null;
  if (readFailure) {
    // The core says only that a read failed; the browser says why.
    answer.error = readFailure;
    if (answer.outcome) answer.reason = answer.error;
  }
  return answer;
}

core.then(() => self.postMessage({ ready: true }));

// The memory the core holds, for a look from outside (the browser test
// measures the page's memory with it).
self.coreMemoryBytes = async () => (await core).HEAPU8.length;

self.onmessage = async (event) => {
  const module = await core;
  const request = event.data;
  let answer;
  try {
    answer = ask(module, request);
  } catch (error) {
    answer = { ok: false, error: readReason(error) };
    if (request.op === "plan") Object.assign(answer, { outcome: "failed", reason: answer.error });
  }
  self.postMessage({ id: request.id, answer });
};
