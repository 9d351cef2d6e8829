"""One self-contained HTML page of a session: the lap table and the pictures,
embedded as data URLs, so the page can be mailed or opened anywhere."""

import base64
import datetime
import html
import os

from . import plots
from .laps import best_text, detail_tables, format_time, resolution_text, table_rows
from .logfile import utc_date_ms

STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.5em; }
table.laps { border-collapse: collapse; margin: 1em 0; }
table.laps th { background: #1f4e79; color: #fff; padding: 0.4em 0.9em; }
table.laps td { padding: 0.3em 0.9em; text-align: right; border-bottom: 1px solid #ccc; }
table.laps tr.best td { background: #ffd84d; font-weight: bold; }
table.numbers { border-collapse: collapse; margin: 1.2em 0; }
table.numbers caption { text-align: left; font-weight: bold; padding: 0.3em 0; white-space: nowrap; }
table.numbers th { background: #dde6ef; padding: 0.3em 0.8em; }
table.numbers td { padding: 0.2em 0.8em; text-align: right; border-bottom: 1px solid #eee; }
table.numbers tr.best td { background: #fff1b8; }
dl.summary { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }
dl.summary dt { font-weight: bold; }
p.note { color: #8a4b00; }
figure { margin: 1.5em 0; }
figure img { max-width: 100%; border: 1px solid #ddd; }
"""


def _img(path):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    return '<img src="data:image/png;base64,%s" alt="%s">' % (data, html.escape(os.path.basename(path)))


def _session_date(log):
    utc = log.column("utc")
    if utc is None:
        return None
    first = next((v for v in utc if utc_date_ms(v)), None)
    if not first:
        return None
    return datetime.datetime.fromtimestamp(first / 1000.0, tz=datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def html_table(title, rows, classes=None):
    """A table of texts with a caption; classes: a CSS class per body row."""
    parts = ['<table class="numbers"><caption>%s</caption><thead><tr>' % html.escape(title)]
    parts.extend("<th>%s</th>" % html.escape(c) for c in rows[0])
    parts.append("</tr></thead><tbody>")
    for k, row in enumerate(rows[1:]):
        cls = classes[k] if classes else ""
        parts.append('<tr class="%s">' % cls if cls else "<tr>")
        parts.extend("<td>%s</td>" % html.escape(c) for c in row)
        parts.append("</tr>")
    parts.append("</tbody></table>")
    return "".join(parts)


def write_report(session, out_dir, channels):
    """Writes DIR/report.html (and the pictures beside it); returns (path, notes)."""
    log = session.log
    name = os.path.basename(log.path)
    pictures, notes = plots.plot_all(session, out_dir, channels)
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        "<title>Session %s</title>" % html.escape(name),
        "<style>%s</style></head><body>" % STYLE,
        "<h1>Session %s</h1>" % html.escape(name),
        '<dl class="summary">',
    ]
    date = _session_date(log)
    if date:
        parts.append("<dt>Date</dt><dd>%s</dd>" % date)
    parts.append("<dt>Laps</dt><dd>%d</dd>" % len(session.laps))
    if session.best:
        parts.append("<dt>Best lap</dt><dd>%s</dd>" % html.escape(best_text(session)))
    if session.theoretical_best_s is not None:
        parts.append("<dt>Theoretical best</dt><dd>%s</dd>" % format_time(session.theoretical_best_s))
    if resolution_text(session):
        parts.append("<dt>Resolution</dt><dd>%s</dd>" % html.escape(resolution_text(session).split(": ", 1)[1]))
    if session.total_distance_m is not None:
        parts.append("<dt>Total distance</dt><dd>%.3f km</dd>" % (session.total_distance_m / 1000.0))
    parts.append("</dl>")
    if session.laps:
        rows = table_rows(session)
        parts.append('<table class="laps"><thead><tr>')
        parts.extend("<th>%s</th>" % html.escape(c) for c in rows[0][:-1])
        parts.append("</tr></thead><tbody>")
        for lap, row in zip(session.laps, rows[1:]):
            parts.append('<tr class="best">' if lap.best else "<tr>")
            parts.extend("<td>%s</td>" % html.escape(c) for c in row[:-1])
            parts.append("</tr>")
        parts.append("</tbody></table>")
        parts.append("<p>Times in seconds; the best lap is highlighted (every lap within the resolution of it).</p>")
        for title, rows in detail_tables(session):
            parts.append(html_table(title, rows))
    else:
        parts.append('<p class="note">No lap was completed in this log.</p>')
    for n in notes:
        parts.append('<p class="note">%s</p>' % html.escape(n))
    for path in pictures:
        parts.append("<figure>%s</figure>" % _img(path))
    parts.append("</body></html>")
    path = os.path.join(out_dir, "report.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")
    return path, notes
