// The studio's page: plain HTML, CSS and JS, served from the binary, fetching nothing from outside.
// It talks to the API in host/commands/Studio.h only. Names and texts from the plug-in are put into
// the page with textContent, never as markup.
//
// Pictures: value changes are sent one at a time, the latest per parameter winning; a picture is
// asked for as soon as they are through and none is on its way (so a slider being dragged gets
// pictures while it moves), one at a time, each carrying the page's id so the server drops an
// older one still waiting; an answer older than the one shown is dropped. While a picture is on
// its way the header shows a busy mark (body[data-busy="1"]).
//
// Play streams frames (/api/play, multipart PNG) into the same picture; a change restarts the
// stream at the frame shown. Before/after (the button or the B key, held) shows the input at the
// same time; the effect's values, Mix included, stay as they are.
//
// Controls: arrow keys move a slider by 1% of its range, Shift+arrow by 10%; a value off its
// default is marked; undo/redo (buttons, Ctrl+Z, Ctrl+Shift+Z / Ctrl+Y) step through changes, a
// drag being one step; "Reset all" is one step. A control the server's rules (idle_when) say does
// nothing under the current values shows why.
#pragma once

namespace fxhost {

inline constexpr const char kStudioPage[] = R"STUDIO(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>fxhost studio</title>
<link rel="icon" href="data:,">
<style>
  :root { --bg: #1d1f23; --panel: #272a30; --ink: #e8e8e8; --dim: #9aa0a8; --accent: #e0a040; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 13px/1.35 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
  header { padding: 8px 14px; background: var(--panel); display: flex; gap: 16px; align-items: baseline; }
  header h1 { font-size: 15px; margin: 0; }
  header span { color: var(--dim); }
  #busy { visibility: hidden; color: var(--accent); }
  body[data-busy="1"] #busy { visibility: visible; animation: pulse 0.8s infinite alternate; }
  @keyframes pulse { from { opacity: 0.3; } to { opacity: 1; } }
  main { display: grid; grid-template-columns: 360px minmax(0, 1fr); gap: 12px; padding: 12px; }
  section { background: var(--panel); border-radius: 6px; padding: 10px; margin-bottom: 12px; }
  h2 { font-size: 13px; margin: 0 0 8px; color: var(--accent); font-weight: 600; }
  .param { display: grid; grid-template-columns: 104px 1fr 48px 22px; gap: 6px; align-items: center; margin: 3px 0; }
  .param label { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  .param.changed label::before { content: "\25cf "; color: var(--accent); }
  .param.changed label { color: #fff; }
  .param output { color: var(--dim); text-align: right; font-variant-numeric: tabular-nums; }
  .param select { grid-column: 2 / 4; }
  .param .note { grid-column: 2 / 5; color: var(--dim); font-size: 11px; margin-top: -3px; }
  .param.idle label, .param.idle output { color: #6c727b; }
  .param.idle input, .param.idle select { opacity: 0.5; }
  input[type=range] { width: 100%; accent-color: var(--accent); }
  button { background: #3a3f47; color: var(--ink); border: 1px solid #4a505a; border-radius: 4px; padding: 3px 8px; cursor: pointer; }
  button:hover:not(:disabled) { background: #454b55; }
  button:disabled, select:disabled, input:disabled { opacity: 0.4; cursor: not-allowed; }
  button.on { background: var(--accent); color: #111; }
  button.reset { padding: 0; width: 22px; height: 20px; }
  select, input[type=text], input[type=number] { background: #1d1f23; color: var(--ink); border: 1px solid #4a505a; border-radius: 4px; padding: 2px 4px; }
  .checker { background-color: #666; background-image: linear-gradient(45deg, #999 25%, transparent 25%, transparent 75%, #999 75%),
             linear-gradient(45deg, #999 25%, transparent 25%, transparent 75%, #999 75%);
             background-size: 16px 16px; background-position: 0 0, 8px 8px; line-height: 0; }
  #view { overflow: auto; max-height: 75vh; text-align: center; }
  #view.fit #picture { width: 100%; height: auto; }
  #view.actual #picture { width: auto; max-width: none; }
  #view.full { position: fixed; inset: 0; z-index: 10; max-height: none; background: #000; display: flex;
               align-items: center; justify-content: center; }
  #view.full #picture { max-width: 100vw; max-height: 100vh; width: auto; height: auto; object-fit: contain; }
  #view.before { outline: 2px solid #5aa0e0; outline-offset: -2px; }
  #sheet { max-width: 100%; cursor: pointer; }
  .row { display: flex; gap: 8px; align-items: center; flex-wrap: wrap; margin: 6px 0; }
  .status { color: var(--dim); min-height: 1.3em; }
  .error { color: #ff7a6a; }
  progress { width: 220px; }
  #render-still { max-width: 240px; display: block; margin-top: 6px; }
  a { color: var(--accent); }
</style>
</head>
<body>
<header><h1 id="plugin">fxhost studio</h1><span id="clip"></span><span id="busy" title="a picture is on its way">&#9679; rendering</span>
  <span id="status" class="status"></span></header>
<main>
  <div>
    <section><h2>Parameters</h2>
      <div class="row"><button id="undo" disabled title="Undo (Ctrl+Z)">Undo</button>
        <button id="redo" disabled title="Redo (Ctrl+Shift+Z)">Redo</button>
        <button id="reset-all" title="Every parameter to its default">Reset all</button></div>
      <div id="controls"></div></section>
    <section><h2>Preset</h2>
      <div class="row"><button id="preset-save">Save preset</button>
        <label><button id="preset-load-button">Load preset&hellip;</button>
        <input id="preset-load" type="file" accept=".preset,.txt,text/plain" hidden></label></div>
      <div id="preset-status" class="status"></div>
    </section>
  </div>
  <div>
    <section><h2>Picture</h2>
      <div class="row"><button id="play" title="Play the clip with the current values, looping">&#9654; Play</button>
        <button id="before" title="Hold (or hold B) to see the input">Before</button>
        <label>size <select id="size"><option value="fit">Fit</option><option value="actual">100%</option>
          <option value="full">Full screen</option></select></label>
        <span id="play-status" class="status"></span></div>
      <div id="view" class="checker fit"><img id="picture" alt="the plug-in's output"></div>
      <div class="row"><input id="time" type="range" min="0" max="0" step="1" value="0" style="flex:1" aria-label="time">
        <span id="time-label" class="status"></span></div>
    </section>
    <section><h2>Contact sheet</h2>
      <div class="row"><select id="sheet-param" aria-label="parameter"></select>
        <label>steps <input id="sheet-count" type="number" min="1" max="16" value="5" style="width:52px"></label>
        <button id="sheet-make">Make sheet</button><span id="sheet-status" class="status"></span></div>
      <div class="checker" style="display:inline-block"><img id="sheet" alt="" title="Click a cell to use its value"></div>
    </section>
    <section><h2>Render</h2>
      <div class="row"><label>file <input id="render-name" type="text" value="" size="30"></label>
        <label>codec <select id="render-codec"></select></label>
        <button id="render-start">Render</button></div>
      <div class="row"><progress id="render-progress" max="1" value="0"></progress><span id="render-status" class="status"></span></div>
      <div id="render-result"></div>
    </section>
  </div>
</main>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
let params = [];
let clip = { frames: 1, fps: 30 };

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
function setBusy() { document.body.dataset.busy = fetching || sending || pendingValues.size ? "1" : ""; }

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
  if (fetching || sending || pendingValues.size) return;
  fetching = true;
  setBusy();
  const generation = wanted;
  try {
    const r = await fetch("/api/frame.png?t=" + frameTime() + "&page=" + page, { cache: "no-store" });
    if (r.ok) {
      const blob = await r.blob();
      if (generation > shown && !playing) {  // an older answer than the one shown is dropped
        shown = generation;
        showPicture(URL.createObjectURL(blob));
        $("picture").dataset.generation = String(generation);
        showStatus($("status"), "");
      }
    } else if (r.status !== 409 && r.status !== 503) {
      showStatus($("status"), "picture: " + await errorText(r), true);
    }
  } catch (e) {
    showStatus($("status"), "picture: " + e, true);
  } finally {
    fetching = false;
    if (wanted !== shown && !playing) setTimeout(fetchPicture, 0);
    setBusy();
  }
}

async function sendValues() {
  if (sending) return;
  sending = true;
  setBusy();
  try {
    while (pendingValues.size > 0) {
      const [name, value] = pendingValues.entries().next().value;
      pendingValues.delete(name);
      const r = await fetch("/api/params/" + encodeURIComponent(name), { method: "PUT", body: JSON.stringify(value) });
      if (!r.ok) showStatus($("status"), byName(name).display_name + ": " + await errorText(r), true);
    }
  } finally {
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
  $("undo").disabled = undoSteps.length === 0;
  $("redo").disabled = redoSteps.length === 0;
}
$("undo").addEventListener("click", undo);
$("redo").addEventListener("click", redo);
$("reset-all").addEventListener("click", () => change(params.map((p) => ({ name: p.name, from: p.value, to: p.default }))));
document.addEventListener("keydown", (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.target.matches("input[type=text], input[type=number]")) return;
  const key = e.key.toLowerCase();
  if (key === "z" && !e.shiftKey) { e.preventDefault(); undo(); }
  else if ((key === "z" && e.shiftKey) || key === "y") { e.preventDefault(); redo(); }
});

// Marks: off the default, and idle under the current values (the server's rules).
function idleNote(p) {
  for (const rule of p.idle_when || []) {
    const by = byName(rule.control);
    if (!by) continue;
    if ("position" in rule ? by.value === rule.position : by.value <= rule.at_most) return rule.note;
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
  const r = await fetch("/api/params", { cache: "no-store" });
  params = await r.json();
  buildControls();
}

// --- time
function showTime() {
  const k = frameNumber();
  $("time-label").textContent = "frame " + k + " of " + clip.frames + ", " + (k / clip.fps).toFixed(3) + " s";
}
$("time").addEventListener("input", () => { showTime(); schedulePicture(); });

// --- preview size
$("size").addEventListener("change", () => {
  const view = $("view"), size = $("size").value;
  view.classList.remove("fit", "actual", "full");
  view.classList.add(size);
  if (size === "full" && view.requestFullscreen) view.requestFullscreen().catch(() => {});
  else if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
});
document.addEventListener("fullscreenchange", () => {
  if (!document.fullscreenElement && $("size").value === "full") { $("size").value = "fit"; $("size").dispatchEvent(new Event("change")); }
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && $("view").classList.contains("full")) { $("size").value = "fit"; $("size").dispatchEvent(new Event("change")); }
});

// --- before/after: the input at the same time while held
let holdingBefore = false;
async function holdBefore(on) {
  if (on === holdingBefore) return;
  holdingBefore = on;
  $("before").classList.toggle("on", on);
  $("view").classList.toggle("before", on);
  document.body.dataset.before = on ? "1" : "";
  if (!on) { if (effectUrl) $("picture").src = effectUrl; return; }
  const r = await fetch("/api/input.png?t=" + frameTime() + "&page=" + page, { cache: "no-store" });
  if (r.ok && holdingBefore) {
    const old = $("picture").src;
    $("picture").src = URL.createObjectURL(await r.blob());
    if (old.startsWith("blob:") && old !== effectUrl) URL.revokeObjectURL(old);
  }
}
$("before").addEventListener("pointerdown", () => holdBefore(true));
for (const ev of ["pointerup", "pointerleave", "pointercancel"]) $("before").addEventListener(ev, () => holdBefore(false));
document.addEventListener("keydown", (e) => {
  if ((e.key === "b" || e.key === "B") && !e.repeat && !e.target.matches("input[type=text], input[type=number]")) holdBefore(true);
});
document.addEventListener("keyup", (e) => { if (e.key === "b" || e.key === "B") holdBefore(false); });

// --- play: frames streamed as the server makes them
let playing = false, playAbort = null, playFrames = 0;
function startPlay() {
  playing = true;
  $("play").classList.add("on");
  $("play").textContent = "\u25a0 Stop";
  restartPlay();
}
function stopPlay() {
  playing = false;
  if (playAbort) playAbort.abort();
  playAbort = null;
  $("play").classList.remove("on");
  $("play").textContent = "\u25b6 Play";
  showStatus($("play-status"), "");
  wanted++;
  fetchPicture();
}
$("play").addEventListener("click", () => (playing ? stopPlay() : startPlay()));

function indexOf(bytes, text, from) {
  const t = new TextEncoder().encode(text);
  outer: for (let i = from; i + t.length <= bytes.length; i++) {
    for (let j = 0; j < t.length; j++) if (bytes[i + j] !== t[j]) continue outer;
    return i;
  }
  return -1;
}
async function restartPlay() {
  if (pendingValues.size || sending) return;  // sendValues restarts it once the values are through
  if (playAbort) playAbort.abort();
  const abort = new AbortController();
  playAbort = abort;
  try {
    const r = await fetch("/api/play?t=" + frameTime() + "&page=" + page, { cache: "no-store", signal: abort.signal });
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
        const frame = Number((/X-Frame: (\d+)/i.exec(head) || [])[1]);
        if (!(length >= 0) || buf.length < headEnd + 4 + length) break;
        const png = buf.slice(headEnd + 4, headEnd + 4 + length);
        buf = buf.slice(headEnd + 4 + length);
        if (abort.signal.aborted) break;
        playFrames++;
        $("time").value = String(frame);
        showTime();
        showPicture(URL.createObjectURL(new Blob([png], { type: "image/png" })));
        $("picture").dataset.frame = String(frame);
        showStatus($("play-status"), "playing, frame " + frame);
      }
    }
  } catch (e) {
    if (!abort.signal.aborted) showStatus($("play-status"), "play: " + e, true);
  }
}

// --- contact sheet
let sheetCells = null, sheetUrl = "";
function showSheetSteps() {
  const p = byName($("sheet-param").value);
  const option = !!p && p.type === "option";
  $("sheet-count").disabled = option;
  $("sheet-count").title = option ? "An option parameter's sheet shows each of its options" : "";
}
$("sheet-param").addEventListener("change", showSheetSteps);
$("sheet-make").addEventListener("click", async () => {
  const name = $("sheet-param").value;
  const q = new URLSearchParams({ param: name, count: $("sheet-count").value, t: String(frameTime()), page });
  showStatus($("sheet-status"), "rendering\u2026");
  $("sheet-make").disabled = true;
  try {
    const r = await fetch("/api/sheet.png?" + q.toString(), { cache: "no-store" });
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
    showStatus($("sheet-status"), "click a cell to use its value");
  } catch (e) {
    showStatus($("sheet-status"), "The sheet could not be made: the studio did not answer", true);
  } finally {
    $("sheet-make").disabled = false;
  }
});
$("sheet").addEventListener("click", (e) => {
  if (!sheetCells) return;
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
  const r = await fetch("/api/preset", { cache: "no-store" });
  const a = document.createElement("a");
  a.href = URL.createObjectURL(await r.blob());
  a.download = presetName || (clip.input || "studio") + ".preset";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
});
$("preset-load-button").addEventListener("click", () => $("preset-load").click());
$("preset-load").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  if (!file) return;
  const before = params.map((p) => ({ name: p.name, from: p.value }));
  const r = await fetch("/api/preset", { method: "PUT", body: await file.text() });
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
  e.target.value = "";
});

// --- render
function extension() { return ($("render-name").value.split(".").pop() || "").toLowerCase(); }
function showCodecs() {
  const sel = $("render-codec");
  sel.replaceChildren();
  for (const c of (clip.codecs || {})[extension()] || []) sel.add(new Option(c, c));
}
async function suggestName(ext) {
  const r = await fetch("/api/output-name?ext=" + encodeURIComponent(ext || "mp4"), { cache: "no-store" });
  if (r.ok) $("render-name").value = (await r.json()).output;
  showCodecs();
}
$("render-name").addEventListener("input", showCodecs);
function filesText(files) {
  if (files.length <= 1) return files[0] || "";
  return files[0] + " \u2026 " + files[files.length - 1] + " (" + files.length + " files)";
}
async function startRender(replace) {
  const status = $("render-status");
  const name = $("render-name").value;
  showStatus(status, "starting\u2026");
  const r = await fetch("/api/render", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ output: name, codec: $("render-codec").value, replace }) });
  if (r.status === 409 && !replace) {
    const why = await errorText(r);
    if (why.includes("exists")) {
      if (confirm(name + " is already in the out-dir. Replace it?")) return startRender(true);
      showStatus(status, "not replaced; choose another name");
      return;
    }
    showStatus(status, why, true);
    return;
  }
  if (r.status !== 202) { showStatus(status, await errorText(r), true); return; }
  const { job } = await r.json();
  $("render-start").disabled = true;
  $("render-result").replaceChildren();
  const poll = async () => {
    const s = await (await fetch("/api/render/" + job, { cache: "no-store" })).json();
    $("render-progress").max = Math.max(1, s.total);
    $("render-progress").value = s.done;
    if (s.state === "running") {
      showStatus(status, "frame " + s.done + " of " + s.total);
      setTimeout(poll, 400);
      return;
    }
    $("render-start").disabled = false;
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
    suggestName(extension());
  };
  poll();
}
$("render-start").addEventListener("click", () => startRender(false));

// --- start
(async () => {
  clip = await (await fetch("/api/clip", { cache: "no-store" })).json();
  $("plugin").textContent = clip.plugin;
  document.title = clip.plugin + " \u2014 fxhost studio";
  $("clip").textContent = clip.width + " \u00d7 " + clip.height + ", " + clip.frames + " frame" +
    (clip.frames === 1 ? "" : "s") + " at " + clip.fps + " fps";
  $("time").max = clip.frames - 1;
  showTime();
  await suggestName("mp4");
  await loadParams();
  document.body.dataset.ready = "1";
  schedulePicture();
})();
</script>
</body>
</html>
)STUDIO";

}  // namespace fxhost
