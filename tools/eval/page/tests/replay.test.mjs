// The replay page in Debian's Chromium, headless: it loads from the file system
// without a console error or a request to the network, the body it draws is in
// the attitude fusiond reported (read from the rig's report file, not from the
// page), its screenshot is not blank, and scrubbing moves the body.
//
//   REPLAY_PAGE=build/eval/NAME.html REPLAY_REPORTS=build/eval/NAME.stored.reports \
//     [REPLAY_SCREENSHOT=out.png [REPLAY_SCREENSHOT_AT=seconds]] [CHROMIUM=/path/to/chromium] \
//     node --test tests/
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const TIMES_S = [40.0, 95.5, 131.27]; // within the movement of every shared trial
const CYCLE_S = 0.01;
const QUAT_WORDS = [12, 13, 14]; // x, y, z; w >= 0 is not sent
const QUAT_SCALE = 1e-8;
const TOLERANCE_DEG = 0.1;
const SCRUB_MOVE_DEG = 1.0; // far apart on the timeline, the body turns by more than this
const BLANK_STD = 4; // grey levels: a flat picture is below
const LOAD_TIMEOUT_MS = 20000;
// This machine's network is closed: no background services, a fresh profile.
const CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must name the file (see the head of this test)`);
  return value;
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not this name
    }
  }
  throw new Error("no chromium on PATH (set CHROMIUM to its path)");
}

// The attitude of report line k, [w, x, y, z].
function reportedAt(lines, k) {
  const words = lines[k].trim().split(/\s+/).map(Number);
  assert.ok(words.length >= 17 && QUAT_WORDS.every((i) => Number.isInteger(words[i])),
    `report line ${k} is not a report`);
  const [x, y, z] = QUAT_WORDS.map((i) => words[i] * QUAT_SCALE);
  return [Math.sqrt(Math.max(0, 1 - x * x - y * y - z * z)), x, y, z];
}

function angleDeg(a, b) {
  const dot = Math.abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
  return (2 * Math.acos(Math.min(1, dot)) * 180) / Math.PI;
}

// The standard deviation of the grey levels of a PNG, worked out in the page.
async function pictureSpread(page, png) {
  return page.evaluate(async (b64) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const image = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(image.width, image.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    const px = ctx.getImageData(0, 0, image.width, image.height).data;
    let sum = 0;
    let sq = 0;
    const n = px.length / 4;
    for (let i = 0; i < px.length; i += 4) {
      const g = (px[i] + px[i + 1] + px[i + 2]) / 3;
      sum += g;
      sq += g * g;
    }
    return Math.sqrt(Math.max(0, sq / n - (sum / n) ** 2));
  }, png.toString("base64"));
}

describe("replay page", () => {
  const pagePath = path.resolve(required("REPLAY_PAGE"));
  const reports = fs.readFileSync(required("REPLAY_REPORTS"), "utf8").split("\n").filter((l) => l.trim());
  const problems = [];
  let context;
  let page;
  let profile;

  before(async () => {
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "replay-profile-"));
    // Chromium will not start as root inside its sandbox; everyone else keeps it.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath(),
      headless: true,
      args: CHROMIUM_FLAGS,
      chromiumSandbox: process.getuid?.() !== 0,
      viewport: { width: 1280, height: 900 },
    });
    page = context.pages()[0] || (await context.newPage());
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(`console: ${m.text()}`);
    });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("request", (r) => {
      if (!/^(file|data|blob):/.test(r.url())) problems.push(`request to the network: ${r.url()}`);
    });
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForFunction(() => window.replay?.ready === true, null, { timeout: LOAD_TIMEOUT_MS })
      .catch((e) => problems.push(`the page never became ready: ${e.message.split("\n")[0]}`));
  });

  after(async () => {
    await context?.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  test("loads without a console error or a network request", () => {
    assert.deepEqual(problems, []);
  });

  test("the body shows the reported attitude at the given times", async () => {
    for (const t of TIMES_S) {
      const k = Math.round(t / CYCLE_S);
      const shown = await page.evaluate((s) => {
        window.replay.setTime(s);
        return window.replay.shown();
      }, t);
      assert.equal(shown.cycle, k, `at ${t} s the page shows cycle ${shown.cycle}`);
      assert.ok(shown.reported, `at ${t} s no reported body is drawn`);
      const off = angleDeg(shown.reported, reportedAt(reports, k));
      assert.ok(off <= TOLERANCE_DEG, `at ${t} s the body is ${off.toFixed(3)} deg from the report`);
    }
  });

  test("the screenshot is not blank, the 3D view included", async () => {
    const at = Number(process.env.REPLAY_SCREENSHOT_AT || TIMES_S[1]);
    await page.evaluate((s) => window.replay.setTime(s), at);
    const whole = await page.screenshot({ fullPage: true });
    const out = process.env.REPLAY_SCREENSHOT;
    if (out) fs.writeFileSync(out, whole);
    const view = await page.locator("#view").screenshot();
    for (const [what, png] of [["page", whole], ["3D view", view]]) {
      const spread = await pictureSpread(page, png);
      assert.ok(spread > BLANK_STD, `the ${what} is blank (grey-level spread ${spread.toFixed(2)})`);
    }
  });

  test("scrubbing the timeline moves the body", async () => {
    const scrub = page.locator("#scrub");
    const box = await scrub.boundingBox();
    const at = async (fraction) => {
      await page.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
      return page.evaluate(() => window.replay.shown());
    };
    const first = await at(0.3);
    const second = await at(0.7);
    assert.ok(second.time > first.time, `the time went from ${first.time} to ${second.time}`);
    const turned = angleDeg(first.reported, second.reported);
    assert.ok(turned > SCRUB_MOVE_DEG, `the body turned by ${turned.toFixed(3)} deg only`);
    const off = angleDeg(second.reported, reportedAt(reports, second.cycle));
    assert.ok(off <= TOLERANCE_DEG, `after scrubbing the body is ${off.toFixed(3)} deg from the report`);
  });

  test("play at 16x advances the time and pause stops it", async () => {
    await page.evaluate((s) => window.replay.setTime(s), TIMES_S[0]);
    await page.locator("button[data-speed='16']").click();
    await page.waitForFunction((s) => window.replay.time > s + 0.5, TIMES_S[0], { timeout: LOAD_TIMEOUT_MS });
    await page.locator("#play").click();
    const stopped = await page.evaluate(() => [window.replay.playing, window.replay.time]);
    assert.equal(stopped[0], false);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.evaluate(() => window.replay.time), stopped[1]);
  });
});
