"""index.html: the way into an evaluation's output folder, with the summary
and a row per recording and start condition linking its replay page, plots and
per-cycle files; the means below; the recordings' attributions at its foot."""

import os
import urllib.parse

from figures import CONDITIONS, fmt
from page import html_text
from scoring import CONVERGENCE_KEY

STYLE = ("body{font:14px/1.4 system-ui,sans-serif;margin:12px 18px;color:#222}"
         "table{border-collapse:collapse;font-size:13px}"
         "th,td{padding:2px 8px;border-bottom:1px solid #ddd;text-align:left}"
         "td.n{text-align:right;font-variant-numeric:tabular-nums}"
         "img{max-width:100%}.attribution{font-size:11px;color:#555}")
FIGURE_COLUMNS = (("total", "total RMSE, deg", 2), ("heading", "heading", 2),
                  ("inclination", "inclination", 2), ("total max", "total max", 1),
                  ("total p95", "total p95", 1), (CONVERGENCE_KEY, "converged, s", 2))


def _link(path, text):
    href = urllib.parse.quote(os.path.basename(path))
    return '<a href="%s">%s</a>' % (html_text(href), html_text(text))


def write_index(path, results, means, attributions):
    rows = []
    for r in results:
        links = []
        if r["outputs"].get("page"):
            links.append(_link(r["outputs"]["page"], "replay page"))
        links += [_link(p, os.path.basename(p).rsplit("-", 1)[-1][:-4]) for p in r["plots"]]
        links += [_link(p, "cycles (%s)" % c)
                  for p, c in zip(r["outputs"].get("cycles", []), CONDITIONS)]
        for i, (c, what) in enumerate(CONDITIONS.items()):
            cells = [html_text(r["name"]) if i == 0 else "", html_text(what)]
            cells += ['<td class="n">%s' % fmt(r["figures"][c][k], d) for k, _, d in FIGURE_COLUMNS]
            cells.append(" ".join(links) if i == 0 else "")
            if i == 0 and r["missing"]:
                cells[-1] += " (no error figures: %s)" % html_text(r["missing"])
            rows.append("<tr class=\"recording\"><td>%s</td><td>%s</td>%s<td>%s</td></tr>" % (
                cells[0], cells[1], "".join(c + "</td>" for c in cells[2:-1]), cells[-1]))
    for _, label, f, count in means:
        for c, what in CONDITIONS.items():
            rows.append("<tr class=\"mean\"><td>mean of %d, %s</td><td>%s</td>%s<td></td></tr>" % (
                count, html_text(label), html_text(what),
                "".join('<td class="n">%s</td>' % fmt(f[c][k], d) for k, _, d in FIGURE_COLUMNS)))
    head = "".join("<th>%s</th>" % html_text(h) for h in
                   ["recording", "start"] + [h for _, h, _ in FIGURE_COLUMNS] + ["pages, plots"])
    foot = "".join('<p class="attribution">%s; this page and its figures are derived from it.'
                   "</p>\n" % html_text(a) for a in attributions)
    with open(path, "w", encoding="utf-8") as f:
        f.write("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<title>fusiond on %d recordings</title>\n<style>%s</style>\n</head>\n<body>\n"
                "<h1>fusiond's attitude against the reference: %d recordings</h1>\n"
                "<p>Figures over the scored movement; the table.md and figures.txt of this "
                "folder hold them all.</p>\n"
                "<p><img id=\"summary\" src=\"summary.png\" alt=\"summary of the figures\"></p>\n"
                "<table id=\"recordings\">\n<tr>%s</tr>\n%s\n</table>\n%s</body>\n</html>\n" % (
                    len(results), STYLE, len(results), head, "\n".join(rows), foot))
