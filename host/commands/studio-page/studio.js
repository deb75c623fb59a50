// fxhost studio: the page's script. It talks to the studio's API only (see host/commands/Studio.h)
// and fetches nothing from elsewhere. Names and texts from the plug-in are put into the page with
// textContent, never as markup; sizes are set through element.style (no markup styles, so the
// content security policy can forbid inline styles and scripts).
//
// Pictures: value changes are sent one at a time, the latest per parameter winning; a picture is
// asked for as soon as they are through and none is on its way (so a slider being dragged gets
// pictures while it moves), one at a time, each carrying the page's id so the server drops an
// older one still waiting; an answer older than the one shown is dropped. While a picture is on
// its way the header shows a busy mark (body[data-busy="1"]).
//
// Play streams frames (/api/play, multipart PNG, paced by the server to the clip's rate) into the
// same picture and shows the rate reached; a change restarts the stream at the frame shown. A
// stream started by another page ends this one, and the page says so. Before/after (the button or
// the B key, held) shows the input at the same time; the effect's values, Mix included, stay.
//
// When the studio stops answering, the page says so once, in the header, and everything waiting
// for it ends: no busy mark, no play, no render waiting for news.
//
// Controls: arrow keys move a slider by 1% of its range, Shift+arrow by 10%; a value off its
// default is marked; undo/redo (buttons, Ctrl+Z, Ctrl+Shift+Z / Ctrl+Y) step through changes, a
// drag being one step; "Reset all" is one step. A control the plug-in's rules (idle_when) say
// does nothing under the current values shows why.
"use strict";
const $ = (id) => document.getElementById(id);
const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
let params = [];
let clip = { frames: 1, fps: 30, width: 1, height: 1 };

function showStatus(el, text, isError) {
  el.textContent = text;
  el.classList.toggle("error", !!isError);
}
async function errorText(r) {
  try { const j = await r.json(); return j.error || r.statusText; } catch (e) { return r.status + " " + r.statusText; }
}
function formatValue(p, v) {
  if (p.type === "option") return "";
  return p.step === 1 ? String(Math.round(v)) : Number(v).toFixed(3).replace(/\.?0+$/, "");
}
function byName(name) { return params.find((p) => p.name === name); }
function setBusy() {
  document.body.dataset.busy = !stopped && (fetching || sending || pendingValues.size) ? "1" : "";
}

// --- the studio's answers; when it has stopped, the page says so once and stops asking
let stopped = false;
class StudioStopped extends Error {}
async function api(url, options) {
  if (stopped) throw new StudioStopped();
  try {
    return await fetch(url, { cache: "no-store", ...options });
  } catch (e) {
    if (e.name === "AbortError") throw e;
    studioStopped();
    throw new StudioStopped();
  }
}
function studioStopped() {
  if (stopped) return;
  stopped = true;
  document.body.dataset.stopped = "1";
  showStatus($("status"), "the studio has stopped", true);
  for (const id of ["play-status", "sheet-status", "preset-status"]) showStatus($(id), "");
  if (renderJob) {
    showStatus($("render-status"), "");
    renderJob = 0;
  }
  if (playing) {
    playing = false;
    if (playAbort) playAbort.abort();
    playAbort = null;
    showPlayButton();
  }
  for (const el of document.querySelectorAll("button, input, select")) el.disabled = true;
  clearInterval(heartbeat);
  setBusy();
}
// A question now and then, so that an idle page learns of a stop too.
const heartbeat = setInterval(() => { api("/api/status").catch(() => {}); }, 3000);

// --- the picture: changes are sent in order, then a picture follows them (one on its way)
const pendingValues = new Map();
let sending = false, fetching = false, wanted = 0, shown = 0, effectUrl = "";

function frameNumber() { return Number($("time").value); }
function frameTime() { return frameNumber() / clip.fps; }

function schedulePicture() {
  wanted++;
  if (playing) { restartPlay(); return; }
  fetchPicture();
}

function showPicture(url) {
  const old = effectUrl;
  effectUrl = url;
  if (!holdingBefore) $("picture").src = url;
  if (old.startsWith("blob:")) setTimeout(() => URL.revokeObjectURL(old), 1000);
}

async function fetchPicture() {
  setBusy();
  if (stopped || fetching || sending || pendingValues.size) return;
  fetching = true;
  setBusy();
  const generation = wanted;
  try {
    const r = await api("/api/frame.png?t=" + frameTime() + "&page=" + page);
    if (r.ok) {
      const blob = await r.blob();
      if (generation > shown && !playing) {  // an older answer than the one shown is dropped
        shown = generation;
        showPicture(URL.createObjectURL(blob));
        $("picture").dataset.generation = String(generation);
        if (!stopped) showStatus($("status"), "");
      }
    } else if (r.status !== 409 && r.status !== 503) {
      showStatus($("status"), "picture: " + await errorText(r), true);
    }
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("status"), "picture: " + e.message, true);
  } finally {
    fetching = false;
    if (!stopped && wanted !== shown && !playing) setTimeout(fetchPicture, 0);
    setBusy();
  }
}

async function sendValues() {
  if (sending) return;
  sending = true;
  setBusy();
  try {
    while (pendingValues.size > 0 && !stopped) {
      const [name, value] = pendingValues.entries().next().value;
      pendingValues.delete(name);
      const r = await api("/api/params/" + encodeURIComponent(name), { method: "PUT", body: JSON.stringify(value) });
      if (!r.ok) showStatus($("status"), byName(name).display_name + ": " + await errorText(r), true);
    }
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("status"), e.message, true);
  } finally {
    if (stopped) pendingValues.clear();
    sending = false;
    schedulePicture();
  }
}

// --- values, undo and redo
const undoSteps = [], redoSteps = [];
function applyValue(p, v) {
  p.value = v;
  const input = $("param-" + p.name);
  if (input) input.value = String(v);
  const out = document.querySelector(".param[data-name='" + CSS.escape(p.name) + "'] output");
  if (out) out.textContent = formatValue(p, v);
  pendingValues.set(p.name, v);
  if ($("preset-status").textContent.startsWith("loaded")) showStatus($("preset-status"), "");
  showMarks();
  sendValues();
}
// A change made by the user: applied and kept for undo (`from` given when the step began earlier).
function change(list) {
  const step = list.filter((c) => c.from !== c.to);
  if (!step.length) return;
  for (const c of step) applyValue(byName(c.name), c.to);
  undoSteps.push(step);
  redoSteps.length = 0;
  showUndo();
}
function commit(p, from) {  // the end of a drag or typing: one step from `from` to the value now
  if (from === p.value) return;
  undoSteps.push([{ name: p.name, from, to: p.value }]);
  redoSteps.length = 0;
  showUndo();
}
function undo() {
  const step = undoSteps.pop();
  if (!step) return;
  for (const c of step) applyValue(byName(c.name), c.from);
  redoSteps.push(step);
  showUndo();
}
function redo() {
  const step = redoSteps.pop();
  if (!step) return;
  for (const c of step) applyValue(byName(c.name), c.to);
  undoSteps.push(step);
  showUndo();
}
function showUndo() {
  if (stopped) return;
  $("undo").disabled = undoSteps.length === 0;
  $("redo").disabled = redoSteps.length === 0;
}
$("undo").addEventListener("click", undo);
$("redo").addEventListener("click", redo);
$("reset-all").addEventListener("click", () => change(params.map((p) => ({ name: p.name, from: p.value, to: p.default }))));
document.addEventListener("keydown", (e) => {
  if (stopped || !(e.ctrlKey || e.metaKey) || e.target.matches("input[type=text], input[type=number]")) return;
  const key = e.key.toLowerCase();
  if (key === "z" && !e.shiftKey) { e.preventDefault(); undo(); }
  else if ((key === "z" && e.shiftKey) || key === "y") { e.preventDefault(); redo(); }
});

// Marks: off the default, and idle under the current values (the plug-in's rules: a rule holds
// when every one of its conditions does).
function idleNote(p) {
  for (const rule of p.idle_when || []) {
    const holds = rule.when.every((c) => {
      const by = byName(c.control);
      return !!by && ("position" in c ? by.value === c.position : by.value <= c.at_most);
    });
    if (holds) return rule.note;
  }
  return "";
}
function showMarks() {
  for (const p of params) {
    const row = document.querySelector(".param[data-name='" + CSS.escape(p.name) + "']");
    if (!row) continue;
    row.classList.toggle("changed", p.value !== p.default);
    const note = idleNote(p);
    row.classList.toggle("idle", note !== "");
    row.querySelector(".note").textContent = note;
    row.querySelector(".note").hidden = note === "";
  }
}

// --- parameters
function buildControls() {
  const box = $("controls");
  box.replaceChildren();
  const sheetParam = $("sheet-param");
  const chosen = sheetParam.value;
  sheetParam.replaceChildren();
  for (const p of params) {
    const row = document.createElement("div");
    row.className = "param";
    row.dataset.name = p.name;
    const label = document.createElement("label");
    label.textContent = p.display_name;
    label.title = p.name;
    const id = "param-" + p.name;
    label.htmlFor = id;
    row.append(label);
    let input, out = null;
    if (p.type === "option") {
      input = document.createElement("select");
      p.options.forEach((text, i) => input.add(new Option(text, String(i))));
      input.value = String(p.value);
      input.addEventListener("change", () => change([{ name: p.name, from: p.value, to: Number(input.value) }]));
      row.append(input);
    } else {
      input = document.createElement("input");
      input.type = "range";
      input.min = p.min;
      input.max = p.max;
      input.step = p.step || (p.max - p.min) / 1000 || 0.001;
      input.value = p.value;
      out = document.createElement("output");
      out.textContent = formatValue(p, p.value);
      let from = p.value;
      input.addEventListener("pointerdown", () => { from = p.value; });
      input.addEventListener("focus", () => { from = p.value; });
      input.addEventListener("input", () => applyValue(p, Number(input.value)));
      input.addEventListener("change", () => { commit(p, from); from = p.value; });
      // Arrow keys: 1% of the range, with Shift 10%.
      input.addEventListener("keydown", (e) => {
        const dir = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 }[e.key];
        if (!dir) return;
        e.preventDefault();
        let v = p.value + dir * (p.max - p.min) * (e.shiftKey ? 0.1 : 0.01);
        if (p.step === 1) v = Math.round(v);
        v = Math.min(p.max, Math.max(p.min, Number(v.toPrecision(6))));
        change([{ name: p.name, from: p.value, to: v }]);
        from = p.value;
      });
      row.append(input, out);
    }
    input.id = id;
    input.setAttribute("aria-label", p.display_name);
    const reset = document.createElement("button");
    reset.className = "reset";
    reset.textContent = "\u21ba";
    reset.title = "Reset " + p.display_name + " to its default";
    reset.addEventListener("click", () => change([{ name: p.name, from: p.value, to: p.default }]));
    const note = document.createElement("div");
    note.className = "note";
    note.hidden = true;
    row.append(reset, note);
    box.append(row);
    sheetParam.add(new Option(p.display_name, p.name));
  }
  if (chosen) sheetParam.value = chosen;
  showMarks();
  showSheetSteps();
}

async function loadParams() {
  const r = await api("/api/params");
  params = await r.json();
  buildControls();
}

// --- time
function showTime() {
  const k = frameNumber();
  $("time-label").textContent = "frame " + k + " of " + clip.frames + ", " + (k / clip.fps).toFixed(3) + " s";
}
$("time").addEventListener("input", () => { showTime(); schedulePicture(); });

// --- preview size. Fit: the whole picture inside the box (at most 75% of the window's height),
// enlarged or reduced, its shape kept; full screen: the same inside the screen; 100%: its pixels.
function fitPicture() {
  const img = $("picture"), view = $("view"), size = $("size").value;
  const w = img.naturalWidth || clip.width, h = img.naturalHeight || clip.height;
  if (!(w > 0 && h > 0)) return;
  let scale = 1;
  if (size === "fit") scale = Math.min(view.clientWidth / w, (window.innerHeight * 0.75) / h);
  else if (size === "full") scale = Math.min(view.clientWidth / w, view.clientHeight / h);
  img.style.width = Math.max(1, Math.floor(w * scale)) + "px";
  img.style.height = Math.max(1, Math.floor(h * scale)) + "px";
}
$("picture").addEventListener("load", fitPicture);
window.addEventListener("resize", fitPicture);
$("size").addEventListener("change", () => {
  const view = $("view"), size = $("size").value;
  view.classList.remove("fit", "actual", "full");
  view.classList.add(size);
  if (size === "full" && view.requestFullscreen) view.requestFullscreen().catch(() => {});
  else if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  fitPicture();
});
function leaveFullScreen() { $("size").value = "fit"; $("size").dispatchEvent(new Event("change")); }
document.addEventListener("fullscreenchange", () => {
  if (!document.fullscreenElement && $("size").value === "full") leaveFullScreen();
  else fitPicture();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && $("view").classList.contains("full")) leaveFullScreen();
});

// --- before/after: the input at the same time while held
let holdingBefore = false;
async function holdBefore(on) {
  if (on === holdingBefore || (on && stopped)) return;
  holdingBefore = on;
  $("before").classList.toggle("on", on);
  $("view").classList.toggle("before", on);
  document.body.dataset.before = on ? "1" : "";
  if (!on) { if (effectUrl) $("picture").src = effectUrl; return; }
  try {
    const r = await api("/api/input.png?t=" + frameTime() + "&page=" + page);
    if (r.ok && holdingBefore) {
      const old = $("picture").src;
      $("picture").src = URL.createObjectURL(await r.blob());
      if (old.startsWith("blob:") && old !== effectUrl) URL.revokeObjectURL(old);
    }
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("status"), "input: " + e.message, true);
  }
}
$("before").addEventListener("pointerdown", () => holdBefore(true));
for (const ev of ["pointerup", "pointerleave", "pointercancel"]) $("before").addEventListener(ev, () => holdBefore(false));
document.addEventListener("keydown", (e) => {
  if ((e.key === "b" || e.key === "B") && !e.repeat && !e.target.matches("input[type=text], input[type=number]")) holdBefore(true);
});
document.addEventListener("keyup", (e) => { if (e.key === "b" || e.key === "B") holdBefore(false); });

// --- play: frames streamed at the clip's rate as the server makes them
let playing = false, playAbort = null, playFrames = 0, arrivals = [];
function showPlayButton() {
  $("play").classList.toggle("on", playing);
  $("play").textContent = playing ? "\u25a0 Stop" : "\u25b6 Play";
}
function startPlay() {
  playing = true;
  showPlayButton();
  restartPlay();
}
function stopPlay(message) {
  playing = false;
  if (playAbort) playAbort.abort();
  playAbort = null;
  showPlayButton();
  delete $("play-status").dataset.rate;
  showStatus($("play-status"), message || "");
  wanted++;
  fetchPicture();
}
$("play").addEventListener("click", () => (playing ? stopPlay() : startPlay()));

// The rate reached over the last two seconds of frames (of this stream), once they span one.
function showRate(now) {
  arrivals.push(now);
  while (arrivals.length > 2 && now - arrivals[1] >= 2000) arrivals.shift();
  const el = $("play-status");
  if (arrivals.length < 3 || now - arrivals[0] < 1000) {
    if (!el.dataset.rate) showStatus(el, "playing");
    return;
  }
  const rate = (arrivals.length - 1) * 1000 / (now - arrivals[0]);
  el.dataset.rate = rate.toFixed(2);
  const slow = rate < clip.fps * 0.9;
  el.textContent = "playing at " + rate.toFixed(1) + " fps" + (slow ? ", slower than real time" : "") +
    " (the clip: " + clip.fps + " fps)";
  el.classList.remove("error");
  el.classList.toggle("slow", slow);
}

function indexOf(bytes, text, from) {
  const t = new TextEncoder().encode(text);
  outer: for (let i = from; i + t.length <= bytes.length; i++) {
    for (let j = 0; j < t.length; j++) if (bytes[i + j] !== t[j]) continue outer;
    return i;
  }
  return -1;
}
async function restartPlay() {
  if (stopped || pendingValues.size || sending) return;  // sendValues restarts it once the values are through
  if (playAbort) playAbort.abort();
  const abort = new AbortController();
  playAbort = abort;
  arrivals = [];
  let ending = "";
  try {
    const r = await api("/api/play?t=" + frameTime() + "&page=" + page, { signal: abort.signal });
    if (!r.ok) { showStatus($("play-status"), "play: " + await errorText(r), true); return; }
    const reader = r.body.getReader();
    let buf = new Uint8Array(0);
    for (;;) {
      const { value, done } = await reader.read();
      if (done || abort.signal.aborted) break;
      const joined = new Uint8Array(buf.length + value.length);
      joined.set(buf);
      joined.set(value, buf.length);
      buf = joined;
      for (;;) {  // every whole part: headers, a blank line, Content-Length bytes
        const headEnd = indexOf(buf, "\r\n\r\n", 0);
        if (headEnd < 0) break;
        const head = new TextDecoder().decode(buf.subarray(0, headEnd));
        const length = Number((/Content-Length: (\d+)/i.exec(head) || [])[1]);
        if (!(length >= 0) || buf.length < headEnd + 4 + length) break;
        const body = buf.slice(headEnd + 4, headEnd + 4 + length);
        buf = buf.slice(headEnd + 4 + length);
        if (abort.signal.aborted) break;
        const end = /X-End: (\w+)/i.exec(head);
        if (end) { ending = end[1]; continue; }
        const frame = Number((/X-Frame: (\d+)/i.exec(head) || [])[1]);
        playFrames++;
        $("time").value = String(frame);
        showTime();
        showPicture(URL.createObjectURL(new Blob([body], { type: "image/png" })));
        $("picture").dataset.frame = String(frame);
        showRate(performance.now());
      }
    }
  } catch (e) {
    if (abort.signal.aborted || e instanceof StudioStopped) return;
    // A stream cut off: the studio may have stopped.
    try { await api("/api/status"); } catch (ignored) { return; }
    showStatus($("play-status"), "play: " + e.message, true);
    return;
  }
  if (abort.signal.aborted || !playing || playAbort !== abort) return;
  if (ending === "taken") stopPlay("play stopped: another page started playing");
  else if (ending === "stopping") studioStopped();
  else api("/api/status").then(() => stopPlay("play ended"), () => {});
}

// --- contact sheet
let sheetCells = null, sheetUrl = "";
function showSheetSteps() {
  const p = byName($("sheet-param").value);
  const option = !!p && p.type === "option";
  $("sheet-count").disabled = option || stopped;
  $("sheet-count").title = option ? "An option parameter's sheet shows each of its options" : "";
}
$("sheet-param").addEventListener("change", showSheetSteps);
$("sheet-make").addEventListener("click", async () => {
  const name = $("sheet-param").value;
  const p = byName(name);
  const idle = p ? idleNote(p) : "";
  const q = new URLSearchParams({ param: name, count: $("sheet-count").value, t: String(frameTime()), page });
  showStatus($("sheet-status"), "rendering\u2026");
  $("sheet-make").disabled = true;
  try {
    const r = await api("/api/sheet.png?" + q.toString());
    if (!r.ok) {
      const why = r.status === 503 ? "the studio is busy; try again in a moment" : await errorText(r);
      showStatus($("sheet-status"), "The sheet could not be made: " + why + (sheetUrl ? " (the last sheet is kept)" : ""), true);
      return;
    }
    sheetCells = JSON.parse(r.headers.get("X-Sheet-Cells") || "null");
    const url = URL.createObjectURL(await r.blob());
    if (sheetUrl) URL.revokeObjectURL(sheetUrl);
    sheetUrl = url;
    $("sheet").src = url;
    $("sheet").dataset.param = name;
    // Under the current values this parameter changes nothing: every cell is the same picture.
    if (idle) showStatus($("sheet-status"), p.display_name + " has " + idle + "; every cell is the same");
    else showStatus($("sheet-status"), "click a cell to use its value");
    $("sheet-status").dataset.idle = idle ? "1" : "";
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("sheet-status"), "The sheet could not be made: " + e.message, true);
  } finally {
    if (!stopped) $("sheet-make").disabled = false;
  }
});
$("sheet").addEventListener("click", (e) => {
  if (!sheetCells || stopped) return;
  const img = $("sheet"), box = img.getBoundingClientRect();
  const x = (e.clientX - box.left) * img.naturalWidth / box.width, y = (e.clientY - box.top) * img.naturalHeight / box.height;
  const cell = sheetCells.cells.find((c) => x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h);
  const p = byName(sheetCells.param);
  if (!cell || !p) return;
  change([{ name: p.name, from: p.value, to: cell.value }]);
  showStatus($("sheet-status"), p.display_name + " set to " + cell.label);
});

// --- preset
let presetName = "";
$("preset-save").addEventListener("click", async () => {
  try {
    const r = await api("/api/preset");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(await r.blob());
    a.download = presetName || (clip.input || "studio") + ".preset";
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("preset-status"), e.message, true);
  }
});
$("preset-load-button").addEventListener("click", () => $("preset-load").click());
$("preset-load").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  if (!file) return;
  const before = params.map((p) => ({ name: p.name, from: p.value }));
  try {
    const r = await api("/api/preset", { method: "PUT", body: await file.text() });
    if (!r.ok) {
      showStatus($("preset-status"), await errorText(r), true);
    } else {
      await loadParams();
      const step = before.map((c) => ({ ...c, to: byName(c.name).value })).filter((c) => c.from !== c.to);
      if (step.length) { undoSteps.push(step); redoSteps.length = 0; showUndo(); }
      presetName = file.name;
      showStatus($("preset-status"), "loaded " + file.name);
      schedulePicture();
    }
  } catch (err) {
    if (!(err instanceof StudioStopped)) showStatus($("preset-status"), err.message, true);
  }
  e.target.value = "";
});

// --- render
let renderJob = 0;
function extension() { return ($("render-name").value.split(".").pop() || "").toLowerCase(); }
function showCodecs() {
  const sel = $("render-codec");
  sel.replaceChildren();
  for (const c of (clip.codecs || {})[extension()] || []) sel.add(new Option(c, c));
}
async function suggestName(ext) {
  const r = await api("/api/output-name?ext=" + encodeURIComponent(ext || "mp4"));
  if (r.ok) $("render-name").value = (await r.json()).output;
  showCodecs();
}
$("render-name").addEventListener("input", showCodecs);
function filesText(files) {
  if (files.length <= 1) return files[0] || "";
  return files[0] + " \u2026 " + files[files.length - 1] + " (" + files.length + " files)";
}
function rendering(on) {
  $("render-start").disabled = on || stopped;
  $("render-cancel").disabled = !on || stopped;
}
async function startRender(replace) {
  const status = $("render-status");
  const name = $("render-name").value;
  showStatus(status, "starting\u2026");
  rendering(true);
  $("render-cancel").disabled = true;
  let r;
  try {
    r = await api("/api/render", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ output: name, codec: $("render-codec").value, replace }) });
  } catch (e) {
    rendering(false);
    showStatus(status, stopped ? "" : "The render could not start: " + e.message, !stopped);
    return;
  }
  if (r.status !== 202) {
    rendering(false);
    const why = await errorText(r);
    if (r.status === 409 && !replace && why.includes("exists")) {
      if (confirm(name + " is already in the out-dir. Replace it?")) return startRender(true);
      showStatus(status, "not replaced; choose another name");
      return;
    }
    showStatus(status, why, true);
    return;
  }
  const { job } = await r.json();
  renderJob = job;
  rendering(true);
  $("render-result").replaceChildren();
  const poll = async () => {
    if (renderJob !== job) return;
    let s;
    try {
      s = await (await api("/api/render/" + job)).json();
    } catch (e) {
      if (!(e instanceof StudioStopped)) { showStatus(status, "no news of the render: " + e.message, true); setTimeout(poll, 1000); }
      return;
    }
    $("render-progress").max = Math.max(1, s.total);
    $("render-progress").value = s.done;
    if (s.state === "running") {
      showStatus(status, s.cancelling ? "cancelling\u2026" : "frame " + s.done + " of " + s.total);
      setTimeout(poll, 400);
      return;
    }
    renderJob = 0;
    rendering(false);
    if (s.state === "cancelled") { $("render-progress").value = 0; showStatus(status, s.message); return; }
    if (s.state !== "done") { showStatus(status, "The render failed: " + s.message, true); return; }
    showStatus(status, "finished: " + filesText(s.files));
    const link = document.createElement("a");
    link.href = s.file;
    link.target = "_blank";
    link.textContent = "open " + s.files[0];
    const still = document.createElement("img");
    still.id = "render-still";
    still.alt = "the first frame of " + s.files[0];
    still.src = s.still;
    $("render-result").append(link, still);
    suggestName(extension()).catch(() => {});
  };
  poll();
}
$("render-start").addEventListener("click", () => startRender(false));
$("render-cancel").addEventListener("click", async () => {
  if (!renderJob) return;
  $("render-cancel").disabled = true;
  try {
    const r = await api("/api/render/" + renderJob + "/cancel", { method: "POST" });
    if (r.status !== 202) showStatus($("render-status"), await errorText(r), true);
    else showStatus($("render-status"), "cancelling\u2026");
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("render-status"), e.message, true);
  }
});

// --- start
(async () => {
  try {
    clip = await (await api("/api/clip")).json();
    $("plugin").textContent = clip.plugin;
    document.title = clip.plugin + " \u2014 fxhost studio";
    $("clip").textContent = clip.width + " \u00d7 " + clip.height + ", " + clip.frames + " frame" +
      (clip.frames === 1 ? "" : "s") + " at " + clip.fps + " fps";
    $("time").max = clip.frames - 1;
    showTime();
    fitPicture();
    await suggestName("mp4");
    await loadParams();
    document.body.dataset.ready = "1";
    schedulePicture();
  } catch (e) {
    if (!(e instanceof StudioStopped)) showStatus($("status"), e.message, true);
  }
})();
