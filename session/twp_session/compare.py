"""Lap against lap, from one or several log files of the same track.

    twp-session compare LOG[:LAP] LOG[:LAP] ... --out DIR [--channel NAME ...]

LAP is a lap number or `best` (the default). The first lap named is the
reference: every other lap is matched to it by position, each of its points
projected onto the reference lap's path, so the pictures and the numbers are
against the distance along the reference lap whatever each lap's own line and
distance. A lap that lies off the reference's path is on another track, and
the comparison is refused.

What a comparison can resolve is the largest resolution of its logs (one GPS
period, and the rounding of the logged times): a delta within it is drawn
grey, and a difference within it reads "=".
"""

import html
import os
import re

import numpy

from . import analysis, plots
from .laps import Session, _columns, format_time
from .logfile import LogError, STATUS_CANNOT, read_log

# A lap counts as on the reference's track when this share of its points lie
# within analysis.OFF_TRACK_M of the reference lap's path.
ON_TRACK_SHARE = 0.95


def parse_choice(text):
    """LOG[:LAP] -> (path, lap number or None for the best). A path that itself
    ends in ':' and digits can be given with ':best' or ':N' after it."""
    m = re.match(r"^(.*):(best|\d+)$", text)
    if m and m.group(1):
        return m.group(1), None if m.group(2) == "best" else int(m.group(2))
    return text, None


class Entry:
    """One lap of the comparison: its log's session, the lap, its trace and its
    short name (A, B, ...)."""

    def __init__(self, name, choice, session, lap):
        self.name, self.choice, self.session, self.lap = name, choice, session, lap
        self.trace = None
        self.corners = []
        self.straights = []
        self.g = None  # the extremes the lap reached (analysis.g_peaks)

    def label(self):
        return "%s: %s lap %d %s" % (self.name, self.session.log.path, self.lap.number, format_time(self.lap.time_s))


def _lap_of(session, number, choice):
    if not session.log.has("lapcount") or not session.log.has("laptime"):
        raise LogError("%s: no lap channels (LapCount, LapTime) in this log: no comparison" % choice, STATUS_CANNOT)
    if not session.laps:
        raise LogError("%s: no lap was completed" % choice, STATUS_CANNOT)
    if number is None:
        if session.best is None:
            raise LogError("%s: no lap has a time" % choice, STATUS_CANNOT)
        return session.best
    lap = next((l for l in session.laps if l.number == number), None)
    if lap is None:
        raise LogError("%s: no lap %d in this log (its laps: %s)"
                       % (choice, number, ", ".join(str(l.number) for l in session.laps)), STATUS_CANNOT)
    if lap.time_s is None:
        raise LogError("%s: lap %d has no time" % (choice, number), STATUS_CANNOT)
    return lap


def load(choices, warn=None):
    """The entries of the comparison, each lap's trace aligned to the first's.
    Raises LogError when a lap is missing, has no positions or lies on another
    track than the reference."""
    sessions = {}
    entries = []
    for k, choice in enumerate(choices):
        path, number = parse_choice(choice)
        if path not in sessions:
            log = read_log(path)
            if warn:
                warn(log)
            sessions[path] = Session(log)
        session = sessions[path]
        entries.append(Entry(chr(ord("A") + k) if k < 26 else "L%d" % (k + 1), choice, session,
                             _lap_of(session, number, choice)))
    origin = None
    for e in entries:
        log = e.session.log
        lat, lon = log.column("latitude"), log.column("longitude")
        if lat is None or lon is None or not e.session.fix_rows:
            raise LogError("%s: no GPS fix in this log: no comparison" % e.choice, STATUS_CANNOT)
        if origin is None:
            rows = set(e.lap.rows)
            first = next((i for i in e.session.fix_rows if i in rows), e.session.fix_rows[0])
            origin = (lat[first], lon[first])
        e.trace = analysis.Trace(e.session, e.lap, origin)
        if not e.trace.usable():
            raise LogError("%s: lap %d has no positions: no comparison" % (e.choice, e.lap.number), STATUS_CANNOT)
    ref = entries[0].trace
    for e in entries:
        e.trace.align_to(ref)
        near = float(numpy.mean(e.trace.offset_m <= analysis.OFF_TRACK_M))
        if near < ON_TRACK_SHARE:
            far = e.trace.offset_m[numpy.isfinite(e.trace.offset_m)]
            how = ("%.0f m from its path at the most" % far.max()) if len(far) else "nowhere near its path"
            raise LogError(
                "%s: lap %d is not on the track of %s lap %d (%.0f%% of its positions further than %.0f m "
                "from the reference lap's path, %s): compare laps of one track"
                % (e.choice, e.lap.number, entries[0].choice, entries[0].lap.number, 100 * (1 - near),
                   analysis.OFF_TRACK_M, how), STATUS_CANNOT)
    stretches = analysis.corner_stretches(ref)
    for e in entries:
        e.corners = analysis.corner_numbers(e.trace, stretches)
        e.straights = analysis.straight_numbers(e.trace, stretches)
        e.g = analysis.g_peaks(analysis.g_points(e.session.log, e.lap.rows))
    return entries


def resolution(entries):
    """(resolution, GPS period) of the comparison: the largest of its logs'."""
    res = max(e.session.resolution_s for e in entries)
    period = max((e.session.gps_period_s or 0.0) for e in entries)
    return res, period


def _diff(seconds, res):
    return "=" if abs(seconds) <= res + 1e-9 else "%+.3f" % seconds


def tables(entries):
    """(title, rows) tables of texts: the laps, their corners and straights."""
    res, _ = resolution(entries)
    ref = entries[0]
    nsec = max(len(e.lap.sectors_s) for e in entries)
    rows = [["", "Log", "Lap", "Time"] + ["S%d" % (k + 1) for k in range(nsec)] + ["Delta"]]
    for e in entries:
        secs = []
        for k in range(nsec):
            if k >= len(e.lap.sectors_s):
                secs.append("")
            elif e is ref or k >= len(ref.lap.sectors_s):
                secs.append("%.3f" % e.lap.sectors_s[k])
            else:
                d = e.lap.sectors_s[k] - ref.lap.sectors_s[k]
                secs.append("%.3f (%s)" % (e.lap.sectors_s[k], _diff(d, res)))
        delta = "" if e is ref else _diff(e.lap.time_s - ref.lap.time_s, res)
        rows.append([e.name, e.session.log.path, str(e.lap.number), format_time(e.lap.time_s)] + secs + [delta])
    out = [("Laps (sector and lap differences to %s in brackets and Delta; = within the resolution)" % ref.name,
            rows)]
    ncorners = max(len(e.corners) for e in entries)
    if ncorners:
        rows = [["Corner", "Lap", "Min km/h", "At m", "Braking m", "Top km/h"]]
        for c in range(ncorners):
            for n, e in enumerate(entries):
                item = e.corners[c] if c < len(e.corners) else {}
                if "min_kmh" not in item:
                    continue
                rows.append([str(c + 1) if n == 0 else "", e.name, "%.1f" % item["min_kmh"], "%.0f" % item["at_m"],
                             "%.0f" % item["braking_m"], "%.1f" % item["approach_top_kmh"]])
        out.append(("Corners: the slowest point, the braking point and the top speed before it "
                    "(m from the line along %s's path)" % ref.name, rows))
    nstraights = max(len(e.straights) for e in entries)
    if nstraights:
        names = next(e.straights for e in entries if len(e.straights) == nstraights)
        rows = [["Lap"] + [st["straight"] for st in names]]
        for e in entries:
            rows.append([e.name] + ["%.1f" % st["top_kmh"] for st in e.straights]
                        + [""] * (nstraights - len(e.straights)))
        out.append(("Top speed on each straight (km/h)", rows))
    if any(e.g for e in entries):
        keys = ("braking_g", "accelerating_g", "left_g", "right_g", "combined_g")
        rows = [["Lap", "Braking", "Accelerating", "Left", "Right", "Combined"]]
        for e in entries:
            rows.append([e.name] + ["%.2f" % e.g[k] if e.g else "" for k in keys])
        out.append(("Acceleration reached (g)", rows))
    return out


def resolution_line(entries):
    res, period = resolution(entries)
    return ("Resolution: %.3f s (the largest of the logs': one GPS period, %.3f s, and the logged times' rounding)"
            % (res, period))


def text(entries):
    lines = ["Reference: %s" % entries[0].label(), resolution_line(entries)]
    for title, rows in tables(entries):
        lines.append("")
        lines.append(title + ":")
        lines.extend(_columns(rows))
    return "\n".join(lines) + "\n"


def as_dict(entries):
    res, period = resolution(entries)
    ref = entries[0]
    return {
        "reference": ref.name,
        "resolution_s": round(res, 3),
        "gps_period_s": period,
        "laps": [{
            "name": e.name,
            "log": e.session.log.path,
            "lap": e.lap.number,
            "time_s": round(e.lap.time_s, 3),
            "delta_s": round(e.lap.time_s - ref.lap.time_s, 3),
            "sectors_s": [round(s, 3) for s in e.lap.sectors_s],
            "corners": e.corners,
            "straights": e.straights,
            "g": e.g,
            "median_offset_m": round(float(numpy.median(e.trace.offset_m)), 1),
        } for e in entries],
    }


def _lines(entries):
    return [(e.label(), k, k == 0, e.trace) for k, e in enumerate(entries)]


def pictures(entries, out_dir, channels):
    """speed.png, delta.png, gg.png and channel-NAME.png of the laps; returns (paths,
    notes on what was left out). A channel no log has is an error."""
    res, period = resolution(entries)
    ref = entries[0]
    ref_label = "%s (lap %d)" % (ref.name, ref.lap.number)
    written, notes = [], []
    if all(e.session.log.column("speed") is not None for e in entries):
        written.append(plots.draw_speed(_lines(entries), ref_label, "Speed along %s's path" % ref.name,
                                        os.path.join(out_dir, "speed.png")))
    else:
        notes.append("a log has no Speed channel: no speed picture")
    written.append(plots.draw_delta(_lines(entries), ref.trace, ref_label, res, period,
                                    os.path.join(out_dir, "delta.png")))
    if all(analysis.accel_channels(e.session.log) for e in entries):
        points = [analysis.g_points(e.session.log, e.lap.rows) for e in entries]
        if len(points[0]):
            extra = [("envelope of " + e.name, analysis.g_envelope(p), p) for e, p in zip(entries[1:], points[1:])
                     if len(p)]
            written.append(plots.draw_gg(points[0], analysis.g_envelope(points[0]),
                                         "Friction circle: each lap's envelope", os.path.join(out_dir, "gg.png"),
                                         extra, whose=ref.name, envelope_label="envelope of " + ref.name))
    else:
        notes.append("a log has no AccelX and AccelY channels: no friction circle")
    for name in channels:
        found = [(e, e.session.log.find_channel(name)) for e in entries]
        if not any(ch for _, ch in found):
            raise LogError("no log of the comparison has a channel %s" % name, STATUS_CANNOT)
        lines, unit = [], None
        for k, (e, ch) in enumerate(found):
            if ch is None:
                notes.append("%s: no channel %s" % (e.choice, name))
                continue
            unit = unit or ch
            xs, ys = plots.channel_line(e.trace, ch)
            if len(ys):
                lines.append((e.label(), k, k == 0, xs, ys))
        if lines:
            written.append(plots.draw_channel(lines, unit, ref_label, out_dir))
        else:
            notes.append("channel %s has no values in these laps" % name)
    return written, notes


def write_page(entries, out_dir, pictures_written, notes):
    from .report import STYLE, _img, html_table

    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        "<title>Lap comparison</title>",
        "<style>%s</style></head><body>" % STYLE,
        "<h1>Lap comparison</h1>",
        '<dl class="summary">',
        "<dt>Reference</dt><dd>%s</dd>" % html.escape(entries[0].label()),
        "<dt>Resolution</dt><dd>%s</dd>" % html.escape(resolution_line(entries).split(": ", 1)[1]),
        "</dl>",
    ]
    for title, rows in tables(entries):
        parts.append(html_table(title, rows, ["best"] + [""] * (len(rows) - 2) if title.startswith("Laps") else None))
    parts.append("<p>Distances are along the reference lap's path; every lap is matched to it by position.</p>")
    for n in notes:
        parts.append('<p class="note">%s</p>' % html.escape(n))
    for path in pictures_written:
        parts.append("<figure>%s</figure>" % _img(path))
    parts.append("</body></html>")
    path = os.path.join(out_dir, "compare.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")
    return path
