// Another page in the same browser cannot use the studio: a page served from another port of
// 127.0.0.1 (the same site, another origin) shows none of the studio's pictures in an <img> and
// starts none of its work with a no-cors fetch; the studio counts no picture, sheet or dropped
// request for it. The studio's own page, opened next, still shows its picture.
//
//   node studio_other_site_test.mjs FXHOST PLUGIN SCRATCH_DIR
//
// Prints "N passed, M failed" and exits non-zero on any failure.
import http from "node:http";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import path from "node:path";
import { STEP_TIMEOUT, check, finish, launchBrowser, scriptArguments, startStudio } from "./studio_browser.mjs";

const [fxhost, plugin, scratch] =
  scriptArguments("studio_other_site_test.mjs", ["FXHOST", "PLUGIN", "SCRATCH_DIR"]);

// The studio's counters, asked as a tool asks (no browser headers).
function status(url) {
  return new Promise((resolve, reject) => {
    http.get(url + "api/status", (res) => {
      let body = "";
      res.on("data", (d) => { body += d; });
      res.on("end", () => resolve(JSON.parse(body)));
    }).on("error", reject);
  });
}

// The other page: an <img> of a studio picture and a no-cors fetch of a 16-cell sheet; it marks
// the body once both have ended one way or the other.
function otherPage(studioUrl) {
  return `<!doctype html><html><body>
<img id="stolen" src="${studioUrl}api/frame.png?t=0">
<script>
const img = document.getElementById("stolen");
const picture = new Promise((r) => { img.onload = r; img.onerror = r; if (img.complete) r(); });
const sheet = fetch("${studioUrl}api/sheet.png?param=Density&count=16", { mode: "no-cors" }).catch(() => {});
Promise.all([picture, sheet]).then(() => { document.body.dataset.done = "1"; });
</script></body></html>`;
}

mkdirSync(scratch, { recursive: true });
const outDir = mkdtempSync(path.join(scratch, "other-site-"));
const profile = mkdtempSync(path.join(scratch, "chromium-profile-"));
let studio = null, browser = null, server = null;
try {
  studio = await startStudio(fxhost, plugin, outDir, ["--size", "64x36", "--frames", "2"]);
  server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(otherPage(studio.url));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const otherUrl = "http://127.0.0.1:" + server.address().port + "/";
  browser = await launchBrowser(profile, {
    viewport: { width: 800, height: 600 },
    bypassCSP: true,  // the studio page forbids eval, which playwright's waiting uses
  });
  const before = await status(studio.url);

  const other = await browser.newPage();
  await other.goto(otherUrl);
  await other.waitForSelector("body[data-done='1']", { timeout: STEP_TIMEOUT });
  const shown = await other.evaluate(() => document.getElementById("stolen").naturalWidth);
  check(shown === 0, "another origin's <img> shows no studio picture (width " + shown + ")");
  await other.close();
  const after = await status(studio.url);
  check(after.pictures === before.pictures && after.sheets === before.sheets && after.dropped === before.dropped,
    "no picture or sheet was made or dropped for the other page: " + JSON.stringify(before) + " -> " +
    JSON.stringify(after));

  // The studio's own page is served as before.
  const page = await browser.newPage();
  await page.goto(studio.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: STEP_TIMEOUT });
  await page.waitForFunction(() => {
    const img = document.getElementById("picture");
    return img && img.complete && img.naturalWidth === 64;
  }, null, { timeout: STEP_TIMEOUT });
  check(true, "the studio's own page shows its picture");
} catch (e) {
  check(false, "the run: " + (e && e.stack ? e.stack : e));
} finally {
  if (browser) await browser.close().catch(() => {});
  if (server) server.close();
  if (studio) studio.child.kill("SIGTERM");
  rmSync(profile, { recursive: true, force: true });
  rmSync(outDir, { recursive: true, force: true });
}
finish();
