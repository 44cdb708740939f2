// The replay page's entry: reads the recording's data embedded in the page,
// wires the 3D view, the timeline and the controls (play at 1x, 4x, 16x, scrub,
// start condition, zoom and view reset), and keeps the state the page shows in
// window.replay. Without WebGL the readout and the timeline work alone and the
// 3D panel says why it is empty.
import uplotCss from "uplot/dist/uPlot.min.css";
import { BodyView, webglMissing } from "./body.js";
import pageCss from "./replay.css";
import { spans, Timeline } from "./timeline.js";

const SPEEDS = [1, 4, 16];
const DATA_ELEMENT = "replay-data";
const ACCURACY_WORDS = ["unreliable", "low", "medium", "high"];
const MAX_FRAME_S = 0.25; // a stalled tab does not jump the replay ahead

function element(tag, attributes = {}, text = "") {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text) e.textContent = text;
  return e;
}

function fmt(v, digits) {
  return v === null || v === undefined ? "–" : v.toFixed(digits);
}

function quatAt(rows, k) {
  const q = rows.slice(4 * k, 4 * k + 4);
  return q.some((v) => v === null) ? null : q;
}

class Replay {
  constructor(root, data) {
    this.data = data;
    this.t = data.t;
    this.time = this.t[0];
    this.cycle = 0;
    this.speed = SPEEDS[0];
    this.playing = false;
    this.condition = data.conditions[0];
    this.build(root);
    this.timeline.show(this.condition);
    this.setTime(this.time);
    this.ready = true;
  }

  build(root) {
    const style = element("style");
    style.textContent = uplotCss + "\n" + pageCss;
    document.head.appendChild(style);
    const d = this.data;
    root.appendChild(element("h1", {}, `${d.name}: fusiond's attitude against the optical reference`));
    const top = element("div", { class: "top" });
    const view = element("div", { class: "view", id: "view" });
    const side = element("div", { class: "side" });
    top.append(view, side);
    root.appendChild(top);
    side.appendChild(element("p", { class: "legend" },
      "Solid body: the attitude fusiond reported. Teal ghost: the optical reference. Red end: the device's top (+y); " +
      "dark face: its screen (+z). The body's own axes: red x across the screen to the right, green y along it to " +
      "the top, blue z out of the screen. Earth axes (arrows): red east, teal north, blue up. Drag the view to turn " +
      "the camera about the body."));

    const controls = element("div", { class: "controls" });
    this.playButton = element("button", { id: "play", type: "button" }, "Play");
    this.playButton.addEventListener("click", () => (this.playing ? this.pause() : this.play(this.speed)));
    controls.appendChild(this.playButton);
    this.speedButtons = SPEEDS.map((s) => {
      const b = element("button", { type: "button", "data-speed": String(s) }, `${s}×`);
      b.addEventListener("click", () => this.play(s));
      controls.appendChild(b);
      return b;
    });
    const select = element("select", { id: "condition" });
    for (const c of d.conditions) select.appendChild(element("option", { value: c.key }, c.label));
    select.addEventListener("change", () => this.setCondition(select.value));
    controls.appendChild(select);
    const resetView = element("button", { id: "reset-view", type: "button" }, "Reset view");
    resetView.addEventListener("click", () => this.resetView());
    const resetZoom = element("button", { id: "reset-zoom", type: "button" }, "Reset zoom");
    resetZoom.addEventListener("click", () => this.resetZoom());
    controls.append(resetView, resetZoom);
    side.appendChild(controls);

    this.scrub = element("input", {
      id: "scrub", type: "range", min: String(this.t[0]), max: String(this.t[this.t.length - 1]),
      step: String(d.cycleSeconds), value: String(this.t[0]),
    });
    this.scrub.addEventListener("input", () => {
      this.pause();
      this.setTime(Number(this.scrub.value));
    });
    side.appendChild(this.scrub);
    this.readout = element("table", { class: "readout", id: "readout" });
    side.appendChild(this.readout);
    this.figures = element("p", { class: "figures" });
    side.appendChild(this.figures);

    root.appendChild(element("p", { class: "legend" },
      "Timeline: click to move the time, drag across a chart or turn the wheel over it to zoom, Reset zoom for the " +
      "whole recording." + (d.other ? ` Dashed error curves: the run ${d.other.label}, compared with this one.` : "")));
    this.timelineBox = element("div", { class: "timeline", id: "timeline" });
    root.appendChild(this.timelineBox);
    root.appendChild(element("p", { class: "attribution", id: "attribution" },
      d.attribution ? `${d.attribution}; this page and its figures are derived from it.` : ""));

    this.noView = webglMissing();
    if (this.noView) {
      view.classList.add("empty");
      view.appendChild(element("p", { id: "no-view" },
        `No 3D view: ${this.noView}. The readout and the timeline below need no WebGL.`));
      this.body = null;
    } else {
      this.body = new BodyView(view);
    }
    const marks = {
      movement: spans(this.t, d.movement),
      disturbed: spans(this.t, d.disturbance.disturbed),
    };
    this.timeline = new Timeline(this.timelineBox, d, marks, (t) => {
      this.pause();
      this.setTime(t);
    });
    window.addEventListener("resize", () => {
      this.timeline.resize();
      this.timeline.mark(this.time);
    });
  }

  setCondition(key) {
    this.condition = this.data.conditions.find((c) => c.key === key) || this.data.conditions[0];
    this.timeline.show(this.condition);
    this.setTime(this.time);
  }

  // Shows the cycle at or just before t (s since the first sample).
  setTime(t) {
    const last = this.t.length - 1;
    const clamped = Math.min(Math.max(t, this.t[0]), this.t[last]);
    this.cycle = Math.min(last, Math.max(0, Math.floor((clamped - this.t[0]) / this.data.cycleSeconds + 1e-6)));
    this.time = clamped;
    this.scrub.value = String(clamped);
    this.body?.show(quatAt(this.condition.quat, this.cycle), quatAt(this.data.reference, this.cycle));
    this.timeline.mark(clamped);
    this.showReadout();
  }

  showReadout() {
    const k = this.cycle;
    const c = this.condition;
    const d = this.data.disturbance;
    const accuracy = c.accuracy[k];
    let offsets = c.offsets;
    for (const e of c.offsetEvents) if (e.t <= this.t[k]) offsets = e.value;
    const rows = [
      ["time", `${fmt(this.t[k], 2)} s (cycle ${k})`],
      ["total error", `${fmt(c.errors.total[k], 2)} deg`],
      ["heading error", `${fmt(c.errors.heading[k], 2)} deg`],
      ["inclination error", `${fmt(c.errors.inclination[k], 2)} deg`],
      ["accuracy class", `${accuracy} (${ACCURACY_WORDS[accuracy] || "?"})`],
      ["field direction", `${fmt(d.angle[k], 1)} deg from its median`],
      ["field strength", `${fmt(d.strength[k], 1)} % from its median`],
      ["field", d.disturbed[k] ? "disturbed" : "undisturbed"],
      ["compass offsets", offsets.join(" ")],
      ["scored", this.data.movement[k] ? "yes (movement)" : "no"],
    ];
    this.readout.textContent = "";
    for (const [name, value] of rows) {
      const tr = element("tr");
      tr.append(element("th", {}, name), element("td", {}, value));
      this.readout.appendChild(tr);
    }
    const f = c.figures;
    this.figures.textContent = `RMSE over the movement (${c.label}): total ${fmt(f.total, 2)}, heading ` +
      `${fmt(f.heading, 2)}, inclination ${fmt(f.inclination, 2)} deg`;
  }

  play(speed) {
    this.speed = speed;
    for (const b of this.speedButtons) b.classList.toggle("active", Number(b.dataset.speed) === speed);
    if (this.time >= this.t[this.t.length - 1]) this.setTime(this.t[0]);
    if (this.playing) return;
    this.playing = true;
    this.playButton.textContent = "Pause";
    let before = performance.now();
    const step = (now) => {
      if (!this.playing) return;
      const dt = Math.min((now - before) / 1000, MAX_FRAME_S);
      before = now;
      this.setTime(this.time + dt * this.speed);
      if (this.time >= this.t[this.t.length - 1]) this.pause();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  pause() {
    this.playing = false;
    this.playButton.textContent = "Play";
  }

  // The attitudes as drawn, [w, x, y, z] (null where hidden or without a 3D view), for a reader of the page.
  shown() {
    const q = (body) => (body?.visible ? [body.quaternion.w, body.quaternion.x, body.quaternion.y, body.quaternion.z] : null);
    return { time: this.time, cycle: this.cycle, reported: q(this.body?.reported), reference: q(this.body?.reference) };
  }

  // The span of time the timeline shows, [a, b] in s.
  zoom() {
    return this.timeline.range.slice();
  }

  setZoom(a, b) {
    this.timeline.zoom(a, b);
  }

  resetZoom() {
    this.timeline.resetZoom();
  }

  // The timeline's charts: title, series labels, span shown.
  charts() {
    return this.timeline.describe();
  }

  // The values of a series of a chart at the given cycles.
  chartValues(chartIndex, label, cycles) {
    return this.timeline.values(chartIndex, label, cycles);
  }

  resetView() {
    this.body?.resetView();
  }

  // The camera's place in the earth frame, or null without a 3D view.
  cameraPosition() {
    return this.body ? this.body.cameraPosition() : null;
  }
}

const data = JSON.parse(document.getElementById(DATA_ELEMENT).textContent);
window.replay = new Replay(document.getElementById("replay"), data);
