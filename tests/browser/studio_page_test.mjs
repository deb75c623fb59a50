// The studio page in Debian's headless Chromium: it loads, shows a control per parameter and the
// picture, and moving the Density slider (with the keyboard, as a user would) changes the picture
// and the server's value. A screenshot of the page is written for the README.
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
  window.pictureDigest = () => {
    const img = document.getElementById("picture");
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
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });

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

  // The clip rendered from the page, with its progress and the finished file's name.
  await page.locator("#render-start").click();
  const finished = await page.waitForFunction(() => {
    const t = document.getElementById("render-status").textContent;
    return t.startsWith("finished") || t.startsWith("failed") ? t : false;
  }, null, { timeout: STEP_TIMEOUT }).then((h) => h.jsonValue()).catch((e) => String(e));
  check(finished === "finished: clip.mp4", "the render finishes with the file's name (" + finished + ")");
  check(await page.locator("#render-progress").evaluate((p) => p.value === p.max && p.max === 12), "the progress bar is full");
  check(existsSync(path.join(outDir, "clip.mp4")), "clip.mp4 is in the out-dir");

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
