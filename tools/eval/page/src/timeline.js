// The timeline under the 3D view, drawn with uPlot: the three errors with the
// accuracy class (and another run's errors, dashed, when the page compares
// two), the motion (rotation rate and |acc|), and the disturbance indicator
// with its limits; the scored movement, the disturbed spans and the compass's
// calibration events marked; a line at the time shown. A click on a chart moves
// the time there, a drag across one zooms every chart to the span dragged, the
// wheel zooms about the pointer, and resetZoom() shows the whole recording.
import uPlot from "uplot";

const HEIGHT_PX = 170;
const ANGLE_RANGE_DEG = 90;
const MOVEMENT_FILL = "rgba(0, 0, 0, 0.06)";
const DISTURBED_FILL = "rgba(255, 127, 14, 0.35)";
const OFFSET_EVENT_COLOR = "#6a4c93";
const ACCURACY_EVENT_COLOR = "#2b9348";
const ANGLE_COLOR = "#9467bd";
const STRENGTH_COLOR = "#8c564b";
const WHEEL_ZOOM = 1.25; // per wheel step
const MIN_SPAN_S = 0.05; // the narrowest zoom: five cycles
const DRAG_MIN_PX = 4; // a shorter drag is a click
const TIME_AXIS = "time since the first sample, s";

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

// Dotted horizontal lines at the given values of a scale.
function limits(u, scale, values, color) {
  const { ctx, bbox } = u;
  ctx.save();
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.2 * (window.devicePixelRatio || 1);
  ctx.setLineDash([2, 3]);
  for (const v of values) {
    const y = Math.round(u.valToPos(v, scale, true));
    ctx.beginPath();
    ctx.moveTo(bbox.left, y);
    ctx.lineTo(bbox.left + bbox.width, y);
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
    this.full = [data.t[0], data.t[data.t.length - 1] || data.t[0] + data.cycleSeconds];
    this.range = this.full.slice();
  }

  // Draws the charts of one start condition.
  show(condition) {
    for (const c of this.charts) c.destroy();
    this.container.textContent = "";
    this.charts = [];
    this.cursorLines = [];
    const t = this.data.t;
    const d = this.data.disturbance;
    const m = this.data.motion;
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
    const timeAxis = { label: TIME_AXIS };
    const other = this.data.other;
    const otherErrors = other ? other.errors[condition.key] : null;
    const errorSeries = [
      { label: "t, s" },
      { label: "total", stroke: "#d62728", width: 1 },
      { label: "heading", stroke: "#1f77b4", width: 1 },
      { label: "inclination", stroke: "#2ca02c", width: 1 },
      { label: "accuracy", stroke: "#333333", width: 1, scale: "acc", paths: uPlot.paths.stepped({ align: 1 }) },
    ];
    const errorColumns = [t, condition.errors.total, condition.errors.heading, condition.errors.inclination,
      condition.accuracy];
    if (otherErrors) {
      errorSeries.push(
        { label: `total, ${other.label}`, stroke: "#d62728", width: 1, dash: [5, 4], alpha: 0.8 },
        { label: `heading, ${other.label}`, stroke: "#1f77b4", width: 1, dash: [5, 4], alpha: 0.8 },
      );
      errorColumns.push(otherErrors.total, otherErrors.heading);
    }
    this.add({
      title: "Errors against the reference, deg (shaded: scored movement, orange: disturbed field; dashed: offsets " +
        "changed (purple), accuracy changed (green)" + (otherErrors ? `; dashed curves: the run ${other.label}` : "") + ")",
      width,
      height: HEIGHT_PX,
      scales: { x: { time: false }, acc: { range: [-0.2, 3.2] } },
      axes: [timeAxis, { label: "error, deg" },
        { side: 1, scale: "acc", label: "accuracy, 0-3", grid: { show: false }, incrs: [1] }],
      series: errorSeries,
      hooks: { drawClear: [background(true)], draw: [foreground] },
    }, errorColumns);
    this.add({
      title: "Motion fusiond got: rotation rate |gyro| (0.07 deg/s per count) and |acc| (1024 counts per g)",
      width,
      height: HEIGHT_PX,
      scales: { x: { time: false }, y: { range: (u, lo, hi) => [0, Math.max(100, hi)] }, g: { range: (u, lo, hi) => [0, Math.max(2, hi)] } },
      axes: [timeAxis, { label: "rotation rate, deg/s" },
        { side: 1, scale: "g", label: "|acc|, g", grid: { show: false } }],
      series: [
        { label: "t, s" },
        { label: "rotation rate, deg/s", stroke: "#17becf", width: 1 },
        { label: "|acc|, g", stroke: "#555555", width: 1, scale: "g" },
      ],
      hooks: { drawClear: [background(false)], draw: [foreground] },
    }, [t, m.rotation, m.acc]);
    this.add({
      title: "Disturbance indicator: " + d.description + " (dotted: the limits)",
      width,
      height: HEIGHT_PX,
      scales: {
        x: { time: false },
        y: { range: [0, ANGLE_RANGE_DEG] },
        pct: { range: [-3 * d.strengthLimit, 3 * d.strengthLimit] },
      },
      axes: [timeAxis, { label: "field angle, deg" },
        { side: 1, scale: "pct", label: "field strength, %", grid: { show: false }, space: 20 }],
      series: [
        { label: "t, s" },
        { label: "field direction from its median, deg", stroke: ANGLE_COLOR, width: 1 },
        { label: "field strength from its median, %", stroke: STRENGTH_COLOR, width: 1, scale: "pct" },
      ],
      hooks: {
        drawClear: [background(true)],
        draw: [foreground, (u) => {
          limits(u, "y", [d.angleLimit], ANGLE_COLOR);
          limits(u, "pct", [-d.strengthLimit, d.strengthLimit], STRENGTH_COLOR);
        }],
      },
    }, [t, d.angle, d.strength]);
    this.applyZoom();
  }

  add(options, columns) {
    const chart = new uPlot({
      ...options,
      legend: { live: false },
      cursor: { drag: { x: true, y: false, setScale: false } },
      hooks: {
        ...options.hooks,
        setSelect: [(u) => {
          const { left, width } = u.select;
          if (width >= DRAG_MIN_PX) this.zoom(u.posToVal(left, "x"), u.posToVal(left + width, "x"));
          u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        }],
      },
    }, columns, this.container);
    const line = document.createElement("div");
    line.className = "cursor-line";
    chart.over.appendChild(line);
    chart.over.addEventListener("mousedown", (event) => {
      const rect = chart.over.getBoundingClientRect();
      const x = event.clientX - rect.left;
      const up = (e) => {
        window.removeEventListener("mouseup", up);
        if (Math.abs(e.clientX - rect.left - x) < DRAG_MIN_PX) this.onSeek(chart.posToVal(x, "x"));
      };
      window.addEventListener("mouseup", up);
    });
    chart.over.addEventListener("wheel", (event) => {
      event.preventDefault();
      const rect = chart.over.getBoundingClientRect();
      const at = chart.posToVal(event.clientX - rect.left, "x");
      const factor = event.deltaY > 0 ? WHEEL_ZOOM : 1 / WHEEL_ZOOM;
      const [a, b] = this.range;
      this.zoom(at - (at - a) * factor, at + (b - at) * factor);
    }, { passive: false });
    this.charts.push(chart);
    this.cursorLines.push(line);
  }

  // Shows [a, b] (s) on every chart, within the recording and no narrower than MIN_SPAN_S.
  zoom(a, b) {
    const [lo, hi] = this.full;
    let span = Math.min(Math.max(b - a, MIN_SPAN_S), hi - lo);
    let start = Math.min(Math.max(a, lo), hi - span);
    if (!(span > 0)) {
      span = hi - lo;
      start = lo;
    }
    this.range = [start, start + span];
    this.applyZoom();
  }

  resetZoom() {
    this.range = this.full.slice();
    this.applyZoom();
  }

  applyZoom() {
    for (const chart of this.charts) chart.setScale("x", { min: this.range[0], max: this.range[1] });
    if (this.time !== undefined) this.mark(this.time);
  }

  // The line at time t on every chart (hidden outside the span shown).
  mark(t) {
    this.time = t;
    const inside = t >= this.range[0] && t <= this.range[1];
    this.charts.forEach((chart, i) => {
      this.cursorLines[i].style.display = inside ? "" : "none";
      this.cursorLines[i].style.left = `${chart.valToPos(t, "x")}px`;
    });
  }

  // What each chart shows, for a reader of the page: its title, its series'
  // and its axes' labels, and the span of time.
  describe() {
    return this.charts.map((c) => ({
      title: c.root.querySelector(".u-title")?.textContent || "",
      series: c.series.slice(1).map((s) => s.label),
      axes: c.axes.map((a) => a.label),
      range: [c.scales.x.min, c.scales.x.max],
    }));
  }

  // The values a chart's series holds at the given cycles.
  values(chartIndex, label, cycles) {
    const chart = this.charts[chartIndex];
    const i = chart.series.findIndex((s) => s.label === label);
    return i < 0 ? null : cycles.map((k) => chart.data[i][k]);
  }

  resize() {
    const width = this.container.clientWidth || 800;
    for (const chart of this.charts) chart.setSize({ width, height: HEIGHT_PX });
  }
}
