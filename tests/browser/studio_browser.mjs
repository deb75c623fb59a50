// What the studio's browser tests share: their arguments, the pass/fail count, a studio started
// as a user starts it, and Debian's headless Chromium with a fresh profile.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.QFX_CHROMIUM || "/usr/bin/chromium";
export const STEP_TIMEOUT = 300000;  // llvmpipe renders each picture in software

// The command line's arguments after the script, `names` of them; with fewer, the usage line and
// exit code 2.
export function scriptArguments(script, names) {
  const args = process.argv.slice(2);
  if (args.length < names.length || !args[names.length - 1]) {
    console.error("usage: node " + script + " " + names.join(" "));
    process.exit(2);
  }
  return args;
}

let passed = 0, failed = 0;
export function check(ok, what) {
  if (ok) { passed++; console.log("ok: " + what); } else { failed++; console.log("FAILED: " + what); }
}

// Prints "N passed, M failed" and exits, non-zero on any failure.
export function finish() {
  console.log(passed + " passed, " + failed + " failed");
  process.exit(failed === 0 ? 0 : 1);
}

// Starts `fxhost studio PLUGIN --input synth:dancer OPTIONS` on a free port writing to `outDir`,
// and resolves with the child and its address, read from its first line.
export function startStudio(fxhost, plugin, outDir, options) {
  const child = spawn(fxhost, ["studio", plugin, "--input", "synth:dancer", ...options, "--port", "0",
    "--out-dir", outDir], { stdio: ["ignore", "pipe", "inherit"] });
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

// Headless Chromium on the fresh profile folder `profile` (playwright passes it as
// --user-data-dir), with `options` for the context (viewport, bypassCSP).
export function launchBrowser(profile, options) {
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    ...options,
  });
}
