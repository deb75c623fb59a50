// The studio page in Debian's headless Chromium: it loads, shows a control per parameter and the
// picture, and moving the Density slider (with the keyboard, as a user would) changes the picture
// and the server's value. Then what an artist does: play (several frames with no click each), a
// drag that gets pictures before the mouse is let go, before/after, arrow-key steps, marks and
// notes, undo, a sheet cell click, and a render under a taken name, which asks first. A
// screenshot of the page is written for the README.
//
//   node studio_page_test.mjs FXHOST PLUGIN SCRATCH_DIR SCREENSHOT.png
//
// Prints "N passed, M failed" and exits non-zero on any failure.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const [fxhost, plugin, scratch, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error("usage: node studio_page_test.mjs FXHOST PLUGIN SCRATCH_DIR SCREENSHOT.png");
  process.exit(2);
}
const CHROMIUM = process.env.QFX_CHROMIUM || "/usr/bin/chromium";
const STEP_TIMEOUT = 300000;  // llvmpipe renders each picture in software

let passed = 0, failed = 0;
function check(ok, what) {
  if (ok) { passed++; console.log("ok: " + what); } else { failed++; console.log("FAILED: " + what); }
}

// Starts the studio and resolves with its address, read from its first line.
function startStudio(outDir) {
  const child = spawn(fxhost, ["studio", plugin, "--input", "synth:dancer", "--size", "320x180", "--frames", "12",
    "--port", "0", "--out-dir", outDir], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("no address from the studio")), 120000);
    child.stdout.on("data", (d) => {
      text += d;
      const m = /^studio: (http:\/\/127\.0\.0\.1:\d+\/)\n/.exec(text);
      if (m) { clearTimeout(timer); resolve({ child, url: m[1] }); }
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error("studio exited with " + code)); });
  });
}

// A digest of the picture's pixels, read through a canvas (installed in the page).
function installDigest() {
  window.pictureDigest = (id) => {
    const img = document.getElementById(id || "picture");
  if (!img.complete || img.naturalWidth === 0) return null;
  const c = document.createElement("canvas");
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext("2d");
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let h = 2166136261;
  for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619) >>> 0;
  return c.width + "x" + c.height + ":" + h.toString(16);
  };
}

mkdirSync(scratch, { recursive: true });
const outDir = mkdtempSync(path.join(scratch, "studio-"));
const profile = mkdtempSync(path.join(scratch, "chromium-profile-"));
let studio = null, browser = null;
try {
  studio = await startStudio(outDir);
  // A fresh profile: playwright passes it to Chromium as --user-data-dir.
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1100, height: 860 },
    bypassCSP: true,  // the page forbids eval, which playwright's waiting uses
  });
  const page = await browser.newPage();
  const outside = [];
  page.on("request", (r) => { if (!r.url().startsWith(studio.url) && !r.url().startsWith("blob:")) outside.push(r.url()); });
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  // The browser logs every answer that is not a success; 409 (replaced, or a taken name) and 503
  // (busy) are answers the page expects and handles.
  page.on("console", (m) => {
    if (m.type() === "error" && !/status of (409|503)\b/.test(m.text())) problems.push(m.text());
  });

  await page.addInitScript(installDigest);
  await page.goto(studio.url);
  await page.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: STEP_TIMEOUT });
  check(await page.locator(".param").count() === 24, "a control per parameter (24)");
  check(await page.locator("label[for='param-Volume_3D']").textContent() === "Volume 3D", "display names label the controls");
  check(await page.locator("#param-Material option").count() === 12, "an option parameter is a menu of its options");
  await page.waitForFunction(() => window.pictureDigest(), null, { timeout: STEP_TIMEOUT });
  await page.waitForFunction(() => document.body.dataset.busy === "", null, { timeout: STEP_TIMEOUT });
  const before = await page.evaluate(() => window.pictureDigest());
  check(before.startsWith("320x180:"), "the picture is shown at 320x180");

  const value = async (name) => (await (await fetch(studio.url + "api/params")).json()).find((p) => p.name === name).value;
  const idle = () => page.waitForFunction(() => document.body.dataset.busy === "" && window.pictureDigest(), null,
    { timeout: STEP_TIMEOUT });

  // Arrow keys: 1% of the range, Shift 10% (Rate runs 0..8 from 1); the mark follows the default.
  await page.locator("#param-Rate").focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Shift+ArrowRight");
  await idle();
  check(Math.abs(await value("Rate") - 1.88) < 1e-4, "arrow keys step 1%, with Shift 10% (Rate " + await value("Rate") + ")");
  check(await page.locator(".param[data-name='Rate']").evaluate((r) => r.classList.contains("changed")),
    "a value off its default is marked");
  await page.locator("#undo").click();
  await page.locator("#undo").click();
  await idle();
  check(await value("Rate") === 1 && !(await page.locator(".param[data-name='Rate']").evaluate((r) => r.classList.contains("changed"))),
    "undo twice returns Rate to its default and clears the mark");
  await page.locator("#redo").click();
  await idle();
  check(Math.abs(await value("Rate") - 1.08) < 1e-4, "redo steps forward again");
  await page.locator("#reset-all").click();
  await idle();
  check(await value("Rate") === 1, "reset all returns every value to its default");

  // Notes from the effect's rules: at Scope "Full Frame" Debris does nothing; at "Person" it does.
  const debrisNote = () => page.locator(".param[data-name='Debris'] .note").evaluate((n) => (n.hidden ? "" : n.textContent));
  check((await debrisNote()).includes("Full Frame"), "Debris says it has no effect at Scope Full Frame");
  await page.locator("#param-Scope").selectOption("1");
  check(!(await debrisNote()).includes("Full Frame"), "at Scope Person the Debris note is gone");
  await page.locator("#param-Scope").selectOption("0");
  await idle();

  // A drag: pictures arrive while the mouse is still down.
  const start = await page.evaluate(() => window.pictureDigest());
  const box = await page.locator("#param-Halftone").boundingBox();
  await page.mouse.move(box.x + 4, box.y + box.height / 2);
  await page.mouse.down();
  let moved = null;
  for (let i = 1; i <= 40 && !moved; i++) {
    await page.mouse.move(box.x + 4 + (box.width - 8) * Math.min(1, i / 20), box.y + box.height / 2);
    moved = await page.waitForFunction((old) => {
      const d = window.pictureDigest();
      return d && d !== old ? d : false;
    }, start, { timeout: 400 }).then((h) => h.jsonValue()).catch(() => null);
  }
  check(moved !== null, "a drag gets a new picture before the mouse is let go");
  await page.mouse.up();
  await idle();

  // Before/after: the input while held, the effect again after; Mix untouched.
  const effect = await page.evaluate(() => window.pictureDigest());
  await page.locator("#before").hover();
  await page.mouse.down();
  const input = await page.waitForFunction((old) => {
    const d = window.pictureDigest();
    return d && d !== old ? d : false;
  }, effect, { timeout: STEP_TIMEOUT }).then((h) => h.jsonValue()).catch(() => null);
  const inputDirect = await page.evaluate(async (t) => {
    const r = await fetch("/api/input.png?t=" + t);
    const img = new Image();
    img.src = URL.createObjectURL(await r.blob());
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    c.getContext("2d").drawImage(img, 0, 0);
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619) >>> 0;
    return c.width + "x" + c.height + ":" + h.toString(16);
  }, 0);
  check(input !== null && input === inputDirect, "holding Before shows the input");
  await page.mouse.up();
  const restored = await page.waitForFunction((want) => window.pictureDigest() === want, effect, { timeout: STEP_TIMEOUT })
    .then(() => true).catch(() => false);
  check(restored && await value("Mix") === 1, "letting go shows the effect again; Mix is unchanged");

  // Play: frames follow each other with no click per frame.
  const seen = new Set();
  await page.locator("#play").click();
  for (let i = 0; i < 600 && seen.size < 3; i++) {
    const d = await page.evaluate(() => window.pictureDigest() + "@" + document.getElementById("picture").dataset.frame);
    if (!d.startsWith("null")) seen.add(d);
    await page.waitForTimeout(100);
  }
  check(seen.size >= 3, "play shows at least three different frames (" + seen.size + ")");
  await page.locator("#play").click();
  await idle();

  // Density to its minimum with the keyboard: the slider's own input events.
  await page.locator("#param-Density").focus();
  await page.keyboard.press("Home");
  check(await page.locator(".param[data-name='Density'] output").textContent() === "0", "the slider shows its new value");
  // The next picture that differs, once no request is on its way.
  const after = await page.waitForFunction((old) => {
    const digest = document.body.dataset.busy === "" && window.pictureDigest();
    return digest && digest !== old ? digest : false;
  }, before, { timeout: STEP_TIMEOUT }).then((h) => h.jsonValue()).catch(() => null);
  check(after !== null && after !== before, "moving Density changes the picture");
  const params = await (await fetch(studio.url + "api/params")).json();
  check(params.find((p) => p.name === "Density").value === 0, "the server has Density 0");

  // A contact sheet of three Density steps: three 320-pixel cells and four gaps across.
  await page.locator("#sheet-count").fill("3");
  await page.locator("#sheet-make").click();
  const sheetWidth = await page.waitForFunction(() => {
    const img = document.getElementById("sheet");
    return img.complete && img.naturalWidth > 0 ? img.naturalWidth : false;
  }, null, { timeout: STEP_TIMEOUT }).then((h) => h.jsonValue()).catch(() => 0);
  check(sheetWidth === 3 * 320 + 4 * 4, "the contact sheet shows three cells (" + sheetWidth + " pixels wide)");
  // The third cell (Density 1): a click sets the value.
  await page.locator("#sheet").scrollIntoViewIfNeeded();
  const cells = await page.locator("#sheet").evaluate((img) => {
    const b = img.getBoundingClientRect();
    return { x: b.x, y: b.y, sx: b.width / img.naturalWidth, sy: b.height / img.naturalHeight };
  });
  await page.mouse.click(cells.x + (2 * 324 + 4 + 160) * cells.sx, cells.y + 120 * cells.sy);
  await page.waitForFunction(() => document.getElementById("param-Density").value === "1", null, { timeout: STEP_TIMEOUT });
  await idle();
  check(await value("Density") === 1, "clicking a sheet cell sets its value");
  await page.locator("#sheet-param").selectOption("Material");
  check(await page.locator("#sheet-count").isDisabled(), "the steps field is disabled for an option parameter");
  await page.locator("#sheet-param").selectOption("Density");

  // The clip rendered from the page under the name it offers, with its progress, the file's name,
  // a link and a still.
  const offered = await page.locator("#render-name").inputValue();
  check(offered === "dancer_tileshear_001.mp4", "the offered name is free and made from the input (" + offered + ")");
  const renderDone = () => page.waitForFunction(() => {
    const t = document.getElementById("render-status").textContent;
    return t.startsWith("finished") || t.startsWith("The render failed") || t.startsWith("not replaced") ? t : false;
  }, null, { timeout: STEP_TIMEOUT }).then((h) => h.jsonValue()).catch((e) => String(e));
  await page.locator("#render-start").click();
  const finished = await renderDone();
  check(finished === "finished: " + offered, "the render finishes with the file's name (" + finished + ")");
  check(await page.locator("#render-progress").evaluate((p) => p.value === p.max && p.max === 12), "the progress bar is full");
  check(existsSync(path.join(outDir, offered)), offered + " is in the out-dir");
  check(await page.locator("#render-result a").getAttribute("href") !== null, "a link to the result is offered");
  await page.waitForFunction(() => document.getElementById("render-still").naturalWidth === 320, null, { timeout: STEP_TIMEOUT });
  check(true, "a still of the result's first frame is shown");

  // The same name again: the page asks before replacing.
  await page.locator("#render-name").fill(offered);
  const asked = [];
  page.once("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
  await page.locator("#render-start").click();
  check(await renderDone() === "not replaced; choose another name" && asked.length === 1 && asked[0].includes(offered),
    "rendering over an existing file asks first (" + asked.join("") + ")");
  page.once("dialog", (d) => d.accept());
  await page.locator("#render-start").click();
  check((await renderDone()).startsWith("finished"), "accepted, the file is replaced");
  await page.waitForFunction(() => document.getElementById("render-still")?.naturalWidth === 320, null,
    { timeout: STEP_TIMEOUT }).catch(() => {});

  await page.screenshot({ path: screenshot, fullPage: true });
  check(true, "screenshot written to " + screenshot);

  // Reset returns the default.
  await page.locator(".param[data-name='Density'] button.reset").click();
  await page.waitForFunction(() => document.body.dataset.busy === "", null, { timeout: STEP_TIMEOUT });
  const reset = await (await fetch(studio.url + "api/params")).json();
  check(reset.find((p) => p.name === "Density").value === 0.5, "reset sends the default");

  check(outside.length === 0, "nothing fetched from outside (" + outside.join(", ") + ")");
  check(problems.length === 0, "no script errors (" + problems.join("; ") + ")");
} catch (e) {
  check(false, "the page test ran: " + e);
} finally {
  if (browser) await browser.close();
  if (studio) {
    const code = await new Promise((resolve) => { studio.child.on("exit", (c) => resolve(c)); studio.child.kill("SIGTERM"); });
    check(code === 0, "the studio stops with exit code 0 on SIGTERM (" + code + ")");
  }
  rmSync(profile, { recursive: true, force: true });
  rmSync(outDir, { recursive: true, force: true });
}
console.log(passed + " passed, " + failed + " failed");
process.exit(failed === 0 ? 0 : 1);
