// The replay page in Debian's Chromium, headless: it loads from the file system
// without a console error or a request to the network, the body it draws is in
// the attitude fusiond reported (read from the rig's report file, not from the
// page), its screenshot is not blank, scrubbing moves the body, the timeline
// zooms and resets, the view turns and resets; without WebGL the readout and
// the timeline still work and the 3D panel says why it is empty. With
// REPLAY_COMPARE_PAGE, a page of evaluate --compare overlays the other run's
// errors as its per-cycle file holds them (REPLAY_COMPARE_CYCLES); with
// REPLAY_INDEX, the index links every file it names and shows the summary.
//
//   REPLAY_PAGE=build/eval/NAME.html REPLAY_REPORTS=build/eval/NAME.stored.reports \
//     [REPLAY_SCREENSHOT=out.png [REPLAY_SCREENSHOT_AT=seconds]] [REPLAY_ZOOM_SCREENSHOT=zoomed.png] \
//     [REPLAY_COMPARE_PAGE=build/compare/NAME.html REPLAY_COMPARE_CYCLES=build/a/NAME-stored-cycles.csv] \
//     [REPLAY_INDEX=build/eval/index.html] [CHROMIUM=/path/to/chromium] node --test tests/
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
const ZOOM_DRAG = [0.4, 0.6]; // of the chart's width
const ZOOM_TOLERANCE_S = 0.5; // a drag ends within a few pixels of where it was aimed
const COMPARE_CYCLES = [4000, 9550, 13127];
const CSV_DIGITS_DEG = 0.0011; // both sides rounded to 0.001 deg
// This machine's network is closed: no background services, a fresh profile.
// Without a GPU WebGL runs on SwiftShader, which Chromium stops falling back to
// by itself; the page is our own file, so it is asked for by name.
const CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--enable-unsafe-swiftshader", "--disable-quic",
  "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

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

// A fresh Chromium with extra flags; its page, and the problems it meets.
async function browser(extraFlags = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "replay-profile-"));
  // Chromium will not start as root inside its sandbox; everyone else keeps it.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: [...CHROMIUM_FLAGS, ...extraFlags],
    chromiumSandbox: process.getuid?.() !== 0,
    viewport: { width: 1280, height: 900 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("request", (r) => {
    if (!/^(file|data|blob):/.test(r.url())) problems.push(`request to the network: ${r.url()}`);
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { page, problems, close };
}

async function open(b, file) {
  await b.page.goto(pathToFileURL(path.resolve(file)).href);
  await b.page.waitForFunction(() => window.replay?.ready === true, null, { timeout: LOAD_TIMEOUT_MS })
    .catch((e) => b.problems.push(`the page never became ready: ${e.message.split("\n")[0]}`));
}

// The plotting area of the first chart of the timeline.
async function chartBox(page) {
  return page.locator("#timeline .u-over").first().boundingBox();
}

// {column: [values]} of a per-cycle CSV file (comment lines start with #).
function readCycles(file, columns) {
  const lines = fs.readFileSync(file, "utf8").split("\n").filter((l) => l && !l.startsWith("#"));
  const header = lines[0].split(",");
  const out = {};
  for (const c of columns) {
    const i = header.indexOf(c);
    assert.ok(i >= 0, `${file} has no column ${c}`);
    out[c] = lines.slice(1).map((l) => Number(l.split(",")[i]));
  }
  return out;
}

describe("replay page", () => {
  const pagePath = required("REPLAY_PAGE");
  const reports = fs.readFileSync(required("REPLAY_REPORTS"), "utf8").split("\n").filter((l) => l.trim());
  let b;
  let page;
  let problems;

  before(async () => {
    b = await browser();
    ({ page, problems } = b);
    await open(b, pagePath);
  });

  after(async () => {
    await b?.close();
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

  test("the wheel and a drag zoom every chart, reset shows the whole recording", async () => {
    const full = await page.evaluate(() => window.replay.zoom());
    const box = await chartBox(page);
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
    await page.mouse.wheel(0, -100);
    const wheeled = await page.evaluate(() => window.replay.zoom());
    assert.ok(wheeled[1] - wheeled[0] < full[1] - full[0], `the wheel left the span at ${wheeled}`);
    const [a, b2] = wheeled;
    const [from, to] = ZOOM_DRAG;
    await page.mouse.move(box.x + box.width * from, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * (from + to) / 2, box.y + box.height / 2, { steps: 4 });
    await page.mouse.move(box.x + box.width * to, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const dragged = await page.evaluate(() => window.replay.zoom());
    const want = [a + (b2 - a) * from, a + (b2 - a) * to];
    for (let i = 0; i < 2; i++) {
      assert.ok(Math.abs(dragged[i] - want[i]) < ZOOM_TOLERANCE_S, `the drag zoomed to ${dragged}, aimed at ${want}`);
    }
    for (const chart of await page.evaluate(() => window.replay.charts())) {
      assert.deepEqual(chart.range, dragged, `${chart.title} shows ${chart.range}, not the zoom`);
    }
    const out = process.env.REPLAY_ZOOM_SCREENSHOT;
    if (out) {
      await page.evaluate((t) => window.replay.setTime(t), (dragged[0] + dragged[1]) / 2);
      fs.writeFileSync(out, await page.screenshot({ fullPage: true }));
    }
    await page.locator("#reset-zoom").click();
    assert.deepEqual(await page.evaluate(() => window.replay.zoom()), full);
  });

  test("the charts show the motion and every axis its unit", async () => {
    const charts = await page.evaluate(() => window.replay.charts());
    assert.ok(charts.some((c) => c.series.includes("rotation rate, deg/s") && c.series.includes("|acc|, g")),
      `no motion chart in ${JSON.stringify(charts.map((c) => c.series))}`);
    for (const chart of charts) {
      assert.equal(chart.axes.length, 3, `${chart.title}: axes ${chart.axes}`);
      for (const label of chart.axes) assert.match(label || "", /, (s|deg|deg\/s|g|%|0-3)$/, `the axis "${label}" names no unit`);
    }
  });

  test("a drag turns the view and reset brings it back", async () => {
    const start = await page.evaluate(() => window.replay.cameraPosition());
    const view = await page.locator("#view canvas").boundingBox();
    await page.mouse.move(view.x + view.width * 0.5, view.y + view.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(view.x + view.width * 0.8, view.y + view.height * 0.3, { steps: 6 });
    await page.mouse.up();
    const turned = await page.evaluate(() => window.replay.cameraPosition());
    const moved = Math.hypot(...turned.map((v, i) => v - start[i]));
    assert.ok(moved > 0.5, `the camera moved by ${moved.toFixed(3)} only`);
    await page.locator("#reset-view").click();
    const back = await page.evaluate(() => window.replay.cameraPosition());
    assert.ok(Math.hypot(...back.map((v, i) => v - start[i])) < 1e-6, `reset left the camera at ${back}`);
  });
});

describe("replay page without WebGL", () => {
  let b;

  before(async () => {
    b = await browser(["--disable-3d-apis"]);
    await open(b, required("REPLAY_PAGE"));
  });

  after(async () => {
    await b?.close();
  });

  test("shows the readout and the timeline and says why the 3D panel is empty", async () => {
    assert.deepEqual(b.problems, []);
    const why = await b.page.locator("#view").textContent();
    assert.match(why, /No 3D view: .*WebGL/);
    await b.page.evaluate((t) => window.replay.setTime(t), TIMES_S[1]);
    const readout = await b.page.locator("#readout").textContent();
    assert.match(readout, new RegExp(`${TIMES_S[1].toFixed(2)} s`));
    assert.equal(await b.page.locator("#timeline canvas").count(), 3);
    const spread = await pictureSpread(b.page, await b.page.locator("#timeline").screenshot());
    assert.ok(spread > BLANK_STD, "the timeline is blank");
  });
});

describe("replay page of a comparison", { skip: !process.env.REPLAY_COMPARE_PAGE && "REPLAY_COMPARE_PAGE not given" }, () => {
  let b;

  before(async () => {
    b = await browser();
    await open(b, process.env.REPLAY_COMPARE_PAGE);
  });

  after(async () => {
    await b?.close();
  });

  test("overlays the other run's errors as its per-cycle file holds them", async () => {
    assert.deepEqual(b.problems, []);
    const other = readCycles(required("REPLAY_COMPARE_CYCLES"), ["total_deg", "heading_deg"]);
    const charts = await b.page.evaluate(() => window.replay.charts());
    const label = charts[0].series.find((s) => s.startsWith("total, "));
    assert.ok(label, `the errors chart has no second run: ${charts[0].series}`);
    const shown = await b.page.evaluate(([l, k]) => window.replay.chartValues(0, l, k), [label, COMPARE_CYCLES]);
    const own = await b.page.evaluate((k) => window.replay.chartValues(0, "total", k), COMPARE_CYCLES);
    COMPARE_CYCLES.forEach((k, i) => {
      assert.ok(Math.abs(shown[i] - other.total_deg[k]) <= CSV_DIGITS_DEG,
        `cycle ${k}: overlaid ${shown[i]}, the other run's file ${other.total_deg[k]}`);
    });
    assert.ok(COMPARE_CYCLES.some((k, i) => Math.abs(own[i] - shown[i]) > CSV_DIGITS_DEG),
      "the overlaid curve is the page's own run");
  });
});

describe("index page", { skip: !process.env.REPLAY_INDEX && "REPLAY_INDEX not given" }, () => {
  let b;

  before(async () => {
    b = await browser();
    await b.page.goto(pathToFileURL(path.resolve(process.env.REPLAY_INDEX)).href);
  });

  after(async () => {
    await b?.close();
  });

  test("shows the summary and links every file it names", async () => {
    assert.deepEqual(b.problems, []);
    const width = await b.page.locator("#summary").evaluate((img) => img.complete && img.naturalWidth);
    assert.ok(width > 0, "the summary picture did not load");
    const links = await b.page.locator("#recordings a").evaluateAll((as) => as.map((a) => a.href));
    assert.ok(links.some((l) => l.endsWith(".html")), "no replay page linked");
    for (const link of links) {
      assert.ok(fs.existsSync(new URL(link)), `the index links ${link}, which does not exist`);
    }
    const pageLink = b.page.locator("#recordings a", { hasText: "replay page" }).first();
    await pageLink.click();
    await b.page.waitForFunction(() => window.replay?.ready === true, null, { timeout: LOAD_TIMEOUT_MS });
  });
});
