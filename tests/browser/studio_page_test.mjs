// The studio page in Debian's headless Chromium: it loads, shows a control per parameter and the
// picture, and moving the Density slider (with the keyboard, as a user would) changes the picture
// and the server's value. Then what an artist does: play (several frames with no click each), a
// drag that gets pictures before the mouse is let go, before/after, arrow-key steps, marks and
// notes, undo, a sheet cell click, a sheet of an idle control, and a render under a taken name,
// which asks first. A screenshot of the page is written for the README. Then a second studio on a
// portrait clip at 5 fps, in a browser that keeps the page's content security policy: the picture
// fits its box and the screen, play keeps to the clip's rate and shows it, a second tab's play
// ends the first's, a render is cancelled, and the studio stopping is said once.
//
//   node studio_page_test.mjs FXHOST PLUGIN SCRATCH_DIR SCREENSHOT.png
//
// Prints "N passed, M failed" and exits non-zero on any failure.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { STEP_TIMEOUT, check, finish, launchBrowser, scriptArguments, startStudio as startFxhostStudio }
  from "./studio_browser.mjs";

const [fxhost, plugin, scratch, screenshot] =
  scriptArguments("studio_page_test.mjs", ["FXHOST", "PLUGIN", "SCRATCH_DIR", "SCREENSHOT.png"]);

// Starts the studio (320x180, 12 frames unless `options` say otherwise).
function startStudio(outDir, options) {
  return startFxhostStudio(fxhost, plugin, outDir, options || ["--size", "320x180", "--frames", "12"]);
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

// Polls `fn(arg)` in the page until it returns something truthy (or `timeout` ms pass: null).
// Unlike playwright's waitForFunction it needs no eval, which the page's policy forbids.
async function poll(page, fn, arg, timeout) {
  const end = Date.now() + (timeout || STEP_TIMEOUT);
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) return null;
    await page.waitForTimeout(100);
  }
}

// A 240x320 clip at 5 fps, 3000 frames (a render of it takes a while), in a browser that keeps
// the page's content security policy: a script or style the policy refuses is reported.
async function portraitStudio() {
  const s = await startStudio(outDir2, ["--size", "240x320", "--frames", "3000", "--fps", "5"]);
  second = s.child;
  const ended = new Promise((resolve) => second.on("exit", (c) => resolve(c)));
  browser = await launchBrowser(profile2, { viewport: { width: 1100, height: 860 } });
  let stopping = false;
  const problems = [];
  const watch = (p) => {
    p.on("pageerror", (e) => problems.push(String(e)));
    p.on("console", (m) => {
      if (m.type() !== "error" || /status of (409|503)\b/.test(m.text())) return;
      if (stopping && /ERR_CONNECTION_REFUSED|ERR_CONNECTION_RESET|ERR_EMPTY_RESPONSE/.test(m.text())) return;
      problems.push(m.text());
    });
  };
  const page = await browser.newPage();
  watch(page);
  // Every frame play shows, counted as the page marks it on the picture.
  await page.addInitScript(() => {
    window.framesShown = 0;
    new MutationObserver((list) => { window.framesShown += list.length; })
      .observe(document, { attributes: true, subtree: true, attributeFilter: ["data-frame"] });
  });
  await page.goto(s.url);
  check(await poll(page, () => document.body.dataset.ready === "1") !== null, "the page starts under its own policy");
  await poll(page, () => document.getElementById("picture").naturalWidth === 240 && document.body.dataset.busy === "");

  // Fit: the whole picture inside its box, its shape kept, as large as the box allows.
  const fit = await page.evaluate(() => {
    const view = document.getElementById("view"), v = view.getBoundingClientRect();
    const p = document.getElementById("picture").getBoundingClientRect();
    return { v: [v.left, v.top, v.right, v.bottom], p: [p.left, p.top, p.right, p.bottom, p.width, p.height],
      scroll: view.scrollHeight > view.clientHeight + 1 || view.scrollWidth > view.clientWidth + 1,
      innerHeight: window.innerHeight };
  });
  const [pl, pt, pr, pb, pw, ph] = fit.p;
  check(pl >= fit.v[0] - 0.5 && pt >= fit.v[1] - 0.5 && pr <= fit.v[2] + 0.5 && pb <= fit.v[3] + 0.5 && !fit.scroll,
    "at Fit a portrait picture is whole inside its box (" + Math.round(pw) + "x" + Math.round(ph) + ")");
  check(Math.abs(pw / ph - 0.75) < 0.01 && ph <= 0.75 * fit.innerHeight + 1 && ph > 320,
    "at Fit it keeps its shape and is enlarged to the box's height (" + Math.round(ph) + " of " + fit.innerHeight + ")");
  await page.locator("#size").selectOption("full");
  const full = await page.evaluate(() => {
    const p = document.getElementById("picture").getBoundingClientRect();
    return [p.width, p.height, window.innerWidth, window.innerHeight];
  });
  check(Math.abs(full[1] - full[3]) <= 1 && Math.abs(full[0] / full[1] - 0.75) < 0.01,
    "full screen enlarges it to the screen's height (" + full.map(Math.round).join(", ") + ")");
  await page.locator("#size").selectOption("fit");

  // Play at the clip's rate: frames counted over three seconds come no faster than 5 fps (and a
  // little for the edges); the page shows the rate it reaches.
  await page.locator("#play").click();
  const rate = await poll(page, () => document.getElementById("play-status").dataset.rate);
  const a = await page.evaluate(() => [performance.now(), window.framesShown]);
  await page.waitForTimeout(3000);
  const b = await page.evaluate(() => [performance.now(), window.framesShown]);
  const measured = (b[1] - a[1]) * 1000 / (b[0] - a[0]);
  const shown = Number(await page.locator("#play-status").getAttribute("data-rate"));
  const text = await page.locator("#play-status").textContent();
  check(rate !== null && measured > 0 && measured <= 5 * 1.5,
    "play keeps to the clip's 5 fps (" + measured.toFixed(2) + " fps measured)");
  check(shown > 0 && shown <= 5 * 1.6 && text.includes("fps") && text.includes("5 fps"),
    "the page shows the rate it plays at (" + text + ")");

  // Another tab plays: this one stops and says why.
  const other = await browser.newPage();
  watch(other);
  await other.goto(s.url);
  await poll(other, () => document.body.dataset.ready === "1");
  await other.locator("#play").click();
  const taken = await poll(page, () => {
    const t = document.getElementById("play-status").textContent;
    return t.includes("another page") ? t : false;
  });
  check(taken !== null && await page.locator("#play").textContent() === "\u25b6 Play",
    "play started in another tab ends this tab's and says so (" + taken + ")");
  await other.locator("#play").click();
  await other.close();

  // A render cancelled: the page says so, and nothing of it is in the out-dir.
  await page.locator("#render-start").click();
  const running = await poll(page, () => /^frame [1-9]\d* of 3000$/.test(document.getElementById("render-status").textContent));
  check(running !== null && !(await page.locator("#render-cancel").isDisabled()), "a running render can be cancelled");
  await page.locator("#render-cancel").click();
  const cancelled = await poll(page, () => {
    const t = document.getElementById("render-status").textContent;
    return t.startsWith("cancelled") || t.startsWith("finished") || t.startsWith("The render") ? t : false;
  });
  const left = readdirSync(outDir2);
  check(cancelled !== null && cancelled.startsWith("cancelled") && left.length === 0,
    "cancel stops the render and removes its files (" + cancelled + "; left: " + left.join(", ") + ")");
  check(await page.locator("#render-cancel").isDisabled() && !(await page.locator("#render-start").isDisabled()),
    "after a cancel Render is offered again");

  // The studio stops while the page is open and asked for a render: said once, nothing waits on.
  stopping = true;
  await page.locator("#param-Density").focus();
  second.kill("SIGTERM");
  check(await ended === 0, "the studio stops with exit code 0");
  await page.keyboard.press("ArrowRight");
  await page.evaluate(() => document.getElementById("render-start").click());
  const said = await poll(page, () => document.body.dataset.stopped === "1" && document.body.dataset.busy === "" &&
    document.body.innerText);
  const times = said ? said.split("the studio has stopped").length - 1 : 0;
  check(times === 1 && !/TypeError|Failed to fetch/.test(said),
    "the page says once that the studio has stopped, and shows no fetch errors (" + times + " times)");
  const renderStatus = await page.locator("#render-status").textContent();
  check(!renderStatus.startsWith("starting") && await page.locator("#play").isDisabled(),
    "no render is left starting and the controls are off ('" + renderStatus + "')");
  check(problems.length === 0, "no script errors or refusals by the policy (" + problems.join("; ") + ")");
}

mkdirSync(scratch, { recursive: true });
const outDir = mkdtempSync(path.join(scratch, "studio-"));
const profile = mkdtempSync(path.join(scratch, "chromium-profile-"));
const outDir2 = mkdtempSync(path.join(scratch, "studio-portrait-"));
const profile2 = mkdtempSync(path.join(scratch, "chromium-profile-"));
let studio = null, browser = null, second = null;
try {
  studio = await startStudio(outDir);
  browser = await launchBrowser(profile, {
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

  // Motion Sens does nothing at the defaults: its row says so, and so does a sheet of it.
  check((await page.locator(".param[data-name='Motion_Sens'] .note").textContent()).includes("No Motion"),
    "Motion Sens says it has no effect at the defaults");
  await page.locator("#sheet-param").selectOption("Motion_Sens");
  await page.locator("#sheet-count").fill("2");
  await page.locator("#sheet-make").click();
  const idleSheet = await page.waitForFunction(() => {
    const t = document.getElementById("sheet-status").textContent;
    return t.includes("every cell") || t.startsWith("The sheet could not") ? t : false;
  }, null, { timeout: STEP_TIMEOUT }).then((h) => h.jsonValue()).catch((e) => String(e));
  check(idleSheet.startsWith("Motion Sens has no effect") && idleSheet.includes("every cell is the same"),
    "a sheet of an idle control says so (" + idleSheet + ")");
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
  await browser.close();
  browser = null;

  await portraitStudio();
} catch (e) {
  check(false, "the page test ran: " + e);
} finally {
  if (browser) await browser.close();
  if (second && second.exitCode === null && second.signalCode === null) second.kill("SIGKILL");
  if (studio) {
    const code = await new Promise((resolve) => { studio.child.on("exit", (c) => resolve(c)); studio.child.kill("SIGTERM"); });
    check(code === 0, "the studio stops with exit code 0 on SIGTERM (" + code + ")");
  }
  for (const dir of [profile, outDir, profile2, outDir2]) rmSync(dir, { recursive: true, force: true });
}
finish();
