// The studio's page: plain HTML, CSS and JS, served from the binary, fetching nothing from outside.
// It talks to the API in host/commands/Studio.h only. Names and texts from the plug-in are put into the page
// with textContent, never as markup.
//
// Picture requests coalesce: value changes are sent one at a time, the latest per parameter
// winning; a picture is asked for 120 ms after the last change, at most one at a time, and when a
// change arrives while one is on its way, one more is asked for when it lands (the newest wins).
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
  main { display: grid; grid-template-columns: 340px 1fr; gap: 12px; padding: 12px; }
  section { background: var(--panel); border-radius: 6px; padding: 10px; margin-bottom: 12px; }
  h2 { font-size: 13px; margin: 0 0 8px; color: var(--accent); font-weight: 600; }
  .param { display: grid; grid-template-columns: 98px 1fr 48px 22px; gap: 6px; align-items: center; margin: 3px 0; }
  .param label { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  .param output { color: var(--dim); text-align: right; font-variant-numeric: tabular-nums; }
  .param select { grid-column: 2 / 4; }
  input[type=range] { width: 100%; accent-color: var(--accent); }
  button { background: #3a3f47; color: var(--ink); border: 1px solid #4a505a; border-radius: 4px; padding: 3px 8px; cursor: pointer; }
  button:hover { background: #454b55; }
  button.reset { padding: 0; width: 22px; height: 20px; }
  select, input[type=text], input[type=number] { background: #1d1f23; color: var(--ink); border: 1px solid #4a505a; border-radius: 4px; padding: 2px 4px; }
  .checker { background-color: #666; background-image: linear-gradient(45deg, #999 25%, transparent 25%, transparent 75%, #999 75%),
             linear-gradient(45deg, #999 25%, transparent 25%, transparent 75%, #999 75%);
             background-size: 16px 16px; background-position: 0 0, 8px 8px; display: inline-block; line-height: 0; }
  #picture { max-width: 100%; image-rendering: auto; }
  #sheet { max-width: 100%; }
  .row { display: flex; gap: 8px; align-items: center; flex-wrap: wrap; margin: 6px 0; }
  .status { color: var(--dim); min-height: 1.3em; }
  .error { color: #ff7a6a; }
  progress { width: 220px; }
</style>
</head>
<body>
<header><h1 id="plugin">fxhost studio</h1><span id="clip"></span><span id="status" class="status"></span></header>
<main>
  <div>
    <section><h2>Parameters</h2><div id="controls"></div></section>
    <section><h2>Preset</h2>
      <div class="row"><button id="preset-save">Save preset</button>
        <label><button id="preset-load-button">Load preset&hellip;</button>
        <input id="preset-load" type="file" accept=".preset,.txt,text/plain" hidden></label></div>
      <div id="preset-status" class="status"></div>
    </section>
  </div>
  <div>
    <section><h2>Picture</h2>
      <div class="checker"><img id="picture" alt="the plug-in's output"></div>
      <div class="row"><input id="time" type="range" min="0" max="0" step="1" value="0" style="flex:1">
        <span id="time-label" class="status"></span></div>
    </section>
    <section><h2>Contact sheet</h2>
      <div class="row"><select id="sheet-param"></select>
        <label>steps <input id="sheet-count" type="number" min="1" max="16" value="5" style="width:52px"></label>
        <button id="sheet-make">Make sheet</button><span id="sheet-status" class="status"></span></div>
      <div class="checker"><img id="sheet" alt=""></div>
    </section>
    <section><h2>Render</h2>
      <div class="row"><label>file <input id="render-name" type="text" value="clip.mp4" size="24"></label>
        <label>codec <select id="render-codec"></select></label>
        <button id="render-start">Render</button></div>
      <div class="row"><progress id="render-progress" max="1" value="0"></progress><span id="render-status" class="status"></span></div>
    </section>
  </div>
</main>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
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

// --- the picture: changes are sent in order, the picture follows the last one
const pendingValues = new Map();
let sending = false;
let wanted = 0, shown = 0, fetching = false, timer = null;

function frameTime() { return Number($("time").value) / clip.fps; }

function schedulePicture() {
  wanted++;
  document.body.dataset.busy = "1";
  clearTimeout(timer);
  timer = setTimeout(fetchPicture, 120);
}

async function fetchPicture() {
  if (fetching || sending) return;
  fetching = true;
  const generation = wanted;
  const t = frameTime();
  try {
    const r = await fetch("/api/frame.png?t=" + t, { cache: "no-store" });
    if (!r.ok) {
      showStatus($("status"), "picture: " + await errorText(r), true);
    } else {
      const blob = await r.blob();
      if (generation >= shown) {
        const old = $("picture").src;
        $("picture").src = URL.createObjectURL(blob);
        if (old.startsWith("blob:")) URL.revokeObjectURL(old);
        shown = generation;
        $("picture").dataset.generation = String(generation);
        showStatus($("status"), "");
      }
    }
  } catch (e) {
    showStatus($("status"), "picture: " + e, true);
  } finally {
    fetching = false;
    if (wanted !== generation) fetchPicture();
    else document.body.dataset.busy = "";
  }
}

async function sendValues() {
  if (sending) return;
  sending = true;
  try {
    while (pendingValues.size > 0) {
      const [name, value] = pendingValues.entries().next().value;
      pendingValues.delete(name);
      const r = await fetch("/api/params/" + encodeURIComponent(name), { method: "PUT", body: JSON.stringify(value) });
      if (!r.ok) showStatus($("status"), name + ": " + await errorText(r), true);
    }
  } finally {
    sending = false;
    schedulePicture();
  }
}

function setValue(p, v) {
  p.value = v;
  pendingValues.set(p.name, v);
  sendValues();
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
      input.addEventListener("change", () => setValue(p, Number(input.value)));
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
      input.addEventListener("input", () => {
        out.textContent = formatValue(p, input.value);
        setValue(p, Number(input.value));
      });
      row.append(input, out);
    }
    input.id = id;
    input.setAttribute("aria-label", p.display_name);
    const reset = document.createElement("button");
    reset.className = "reset";
    reset.textContent = "\u21ba";
    reset.title = "Reset " + p.display_name + " to its default";
    reset.addEventListener("click", () => {
      input.value = p.default;
      if (out) out.textContent = formatValue(p, p.default);
      setValue(p, p.default);
    });
    row.append(reset);
    box.append(row);
    sheetParam.add(new Option(p.display_name, p.name));
  }
  if (chosen) sheetParam.value = chosen;
}

async function loadParams() {
  const r = await fetch("/api/params", { cache: "no-store" });
  params = await r.json();
  buildControls();
}

// --- time
function showTime() {
  const k = Number($("time").value);
  $("time-label").textContent = "frame " + k + " of " + clip.frames + ", " + (k / clip.fps).toFixed(3) + " s";
}
$("time").addEventListener("input", () => { showTime(); schedulePicture(); });

// --- contact sheet
$("sheet-make").addEventListener("click", () => {
  const q = new URLSearchParams({ param: $("sheet-param").value, count: $("sheet-count").value, t: String(frameTime()) });
  showStatus($("sheet-status"), "rendering\u2026");
  const img = $("sheet");
  img.onload = () => showStatus($("sheet-status"), "");
  img.onerror = () => showStatus($("sheet-status"), "the sheet could not be made (steps 1 to 16)", true);
  img.src = "/api/sheet.png?" + q.toString();
});

// --- preset
$("preset-save").addEventListener("click", async () => {
  const r = await fetch("/api/preset", { cache: "no-store" });
  const a = document.createElement("a");
  a.href = URL.createObjectURL(await r.blob());
  a.download = "studio.preset";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
});
$("preset-load-button").addEventListener("click", () => $("preset-load").click());
$("preset-load").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  if (!file) return;
  const r = await fetch("/api/preset", { method: "PUT", body: await file.text() });
  if (!r.ok) {
    showStatus($("preset-status"), await errorText(r), true);
  } else {
    showStatus($("preset-status"), "loaded " + file.name);
    await loadParams();
    schedulePicture();
  }
  e.target.value = "";
});

// --- render
function showCodecs() {
  const ext = ($("render-name").value.split(".").pop() || "").toLowerCase();
  const sel = $("render-codec");
  sel.replaceChildren();
  for (const c of (clip.codecs || {})[ext] || []) sel.add(new Option(c, c));
}
$("render-name").addEventListener("input", showCodecs);
$("render-start").addEventListener("click", async () => {
  const status = $("render-status");
  const r = await fetch("/api/render", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ output: $("render-name").value, codec: $("render-codec").value }) });
  if (r.status !== 202) { showStatus(status, await errorText(r), true); return; }
  const { job } = await r.json();
  $("render-start").disabled = true;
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
    if (s.state === "done") showStatus(status, "finished: " + s.output);
    else showStatus(status, "failed: " + s.message, true);
  };
  poll();
});

// --- start
(async () => {
  clip = await (await fetch("/api/clip", { cache: "no-store" })).json();
  $("plugin").textContent = clip.plugin;
  document.title = clip.plugin + " \u2014 fxhost studio";
  $("clip").textContent = clip.width + " \u00d7 " + clip.height + ", " + clip.frames + " frame" +
    (clip.frames === 1 ? "" : "s") + " at " + clip.fps + " fps";
  $("time").max = clip.frames - 1;
  showTime();
  showCodecs();
  await loadParams();
  document.body.dataset.ready = "1";
  schedulePicture();
})();
</script>
</body>
</html>
)STUDIO";

}  // namespace fxhost
