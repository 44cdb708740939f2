// The timeline under the 3D view: the three errors with the accuracy class, and
// the disturbance indicator, drawn with uPlot; the scored movement, the
// disturbed spans and the compass's calibration events marked; a line at the
// time shown. A click or a drag on a chart moves the time there.
import uPlot from "uplot";

const HEIGHT_PX = 170;
const ANGLE_RANGE_DEG = 90;
const MOVEMENT_FILL = "rgba(0, 0, 0, 0.06)";
const DISTURBED_FILL = "rgba(255, 127, 14, 0.35)";
const OFFSET_EVENT_COLOR = "#6a4c93";
const ACCURACY_EVENT_COLOR = "#2b9348";

// [start, end] times of the runs of set flags.
export function spans(t, flags) {
  const out = [];
  let start = -1;
  for (let i = 0; i <= flags.length; i++) {
    const on = i < flags.length && flags[i];
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      out.push([t[start], t[i - 1] + (t[1] - t[0] || 0.01)]);
      start = -1;
    }
  }
  return out;
}

function shade(u, ranges, fill) {
  const { ctx, bbox } = u;
  ctx.save();
  ctx.fillStyle = fill;
  for (const [a, b] of ranges) {
    const x0 = u.valToPos(a, "x", true);
    const x1 = Math.max(u.valToPos(b, "x", true), x0 + 1);
    ctx.fillRect(x0, bbox.top, x1 - x0, bbox.height);
  }
  ctx.restore();
}

function ticks(u, times, color) {
  const { ctx, bbox } = u;
  ctx.save();
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.5 * (window.devicePixelRatio || 1);
  ctx.setLineDash([4, 3]);
  for (const t of times) {
    const x = Math.round(u.valToPos(t, "x", true));
    ctx.beginPath();
    ctx.moveTo(x, bbox.top);
    ctx.lineTo(x, bbox.top + bbox.height);
    ctx.stroke();
  }
  ctx.restore();
}

export class Timeline {
  // marks: {movement: [[a, b]], disturbed: [[a, b]]}; onSeek(t) when clicked.
  constructor(container, data, marks, onSeek) {
    this.container = container;
    this.data = data;
    this.marks = marks;
    this.onSeek = onSeek;
    this.charts = [];
    this.cursorLines = [];
  }

  // Draws the charts of one start condition.
  show(condition) {
    for (const c of this.charts) c.destroy();
    this.container.textContent = "";
    this.charts = [];
    this.cursorLines = [];
    const t = this.data.t;
    const d = this.data.disturbance;
    const events = {
      offsets: condition.offsetEvents.map((e) => e.t),
      accuracy: condition.accuracyEvents.map((e) => e.t),
    };
    const background = (withDisturbed) => (u) => {
      shade(u, this.marks.movement, MOVEMENT_FILL);
      if (withDisturbed) shade(u, this.marks.disturbed, DISTURBED_FILL);
    };
    const foreground = (u) => {
      ticks(u, events.offsets, OFFSET_EVENT_COLOR);
      ticks(u, events.accuracy, ACCURACY_EVENT_COLOR);
    };
    const width = this.container.clientWidth || 800;
    this.add({
      title: "Errors against the reference, deg (shaded: scored movement, orange: disturbed field; dashed: offsets " +
        "changed (purple), accuracy changed (green))",
      width,
      height: HEIGHT_PX,
      scales: { x: { time: false }, acc: { range: [-0.2, 3.2] } },
      axes: [{}, { label: "deg" }, { side: 1, scale: "acc", label: "accuracy", grid: { show: false }, incrs: [1] }],
      series: [
        { label: "t, s" },
        { label: "total", stroke: "#d62728", width: 1 },
        { label: "heading", stroke: "#1f77b4", width: 1 },
        { label: "inclination", stroke: "#2ca02c", width: 1 },
        { label: "accuracy", stroke: "#333333", width: 1, scale: "acc", paths: uPlot.paths.stepped({ align: 1 }) },
      ],
      hooks: { drawClear: [background(true)], draw: [foreground] },
    }, [t, condition.errors.total, condition.errors.heading, condition.errors.inclination, condition.accuracy]);
    this.add({
      title: "Disturbance indicator: " + d.description,
      width,
      height: HEIGHT_PX,
      scales: {
        x: { time: false },
        y: { range: [0, ANGLE_RANGE_DEG] },
        pct: { range: [-3 * d.strengthLimit, 3 * d.strengthLimit] },
      },
      axes: [{}, { label: "angle, deg" }, { side: 1, scale: "pct", label: "strength, %", grid: { show: false }, space: 20 }],
      series: [
        { label: "t, s" },
        { label: "field direction from its median, deg", stroke: "#9467bd", width: 1 },
        { label: "field strength from its median, %", stroke: "#8c564b", width: 1, scale: "pct" },
      ],
      hooks: { drawClear: [background(true)], draw: [foreground] },
    }, [t, d.angle, d.strength]);
  }

  add(options, columns) {
    const chart = new uPlot({ ...options, legend: { live: false }, cursor: { drag: { x: false, y: false } } },
      columns, this.container);
    const line = document.createElement("div");
    line.className = "cursor-line";
    chart.over.appendChild(line);
    const seek = (event) => {
      const rect = chart.over.getBoundingClientRect();
      this.onSeek(chart.posToVal(event.clientX - rect.left, "x"));
    };
    chart.over.addEventListener("mousedown", (event) => {
      seek(event);
      const move = (e) => seek(e);
      const up = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    });
    this.charts.push(chart);
    this.cursorLines.push(line);
  }

  // The line at time t on every chart.
  mark(t) {
    this.charts.forEach((chart, i) => {
      this.cursorLines[i].style.left = `${chart.valToPos(t, "x")}px`;
    });
  }

  resize() {
    const width = this.container.clientWidth || 800;
    for (const chart of this.charts) chart.setSize({ width, height: HEIGHT_PX });
  }
}
