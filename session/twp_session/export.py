"""Exports of a log: CSV in SI units and a GPX 1.1 track."""

import csv
import os
import datetime
from xml.sax.saxutils import escape

from .logfile import FOOT_TO_M, LogError, STATUS_CANNOT, si_text, utc_date_ms


def write_csv(log, out):
    """One row per record, one column per channel, named "Name (unit)".

    Values are converted to SI units and seconds by exact decimal arithmetic, so
    every digit the unit wrote is kept; channels without a known conversion are
    copied as written. Fields the unit left empty stay empty; so do the position
    fields of records without a fix, and a UTC time of 0 (no GPS time yet).
    """
    fix = set(log.fix_rows())
    position = {c.index for c in log.channels if c.role in ("latitude", "longitude")}
    utc = {c.index for c in log.channels if c.role == "utc"}
    w = csv.writer(out, lineterminator="\n")
    head = [c.column_name() for c in log.channels]
    if any("\r" in h for h in head):
        # The writer leaves a carriage return unquoted when lines end in a line
        # feed alone, and a reader would end the row there.
        csv.writer(out, lineterminator="\n", quoting=csv.QUOTE_ALL).writerow(head)
    else:
        w.writerow(head)
    for i, row in enumerate(log.rows):
        cells = []
        for c in log.channels:
            text = row[c.index]
            if c.index in position and i not in fix:
                text = ""
            elif c.index in utc and text != "" and float(text) == 0:
                text = ""
            cells.append(si_text(c, text))
        w.writerow(cells)


def _iso(ms):
    t = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (int(round(ms)) % 1000)


def track_points(log):
    """The records with a position from a fix, once per position update: (index,
    lat, lon), skipping records that repeat the previous record's position and
    time (a channel logged faster than the GPS repeats its last values)."""
    lat = log.column("latitude")
    lon = log.column("longitude")
    utc = log.column("utc")
    points = []
    last = None
    for i in log.fix_rows():
        key = (lat[i], lon[i], utc[i] if utc is not None else None)
        if key == last:
            continue
        last = key
        points.append((i, lat[i], lon[i]))
    return points


def require_track(log, what):
    """Refuses a log without positions, naming what cannot be made."""
    if not log.has_gps():
        raise LogError("%s: no GPS channels (Latitude, Longitude) in this log: no %s" % (log.path, what), STATUS_CANNOT)
    if not log.fix_rows():
        raise LogError("%s: no GPS fix in this log: no %s" % (log.path, what), STATUS_CANNOT)


def write_gpx(log, session, out):
    """A GPX 1.1 track, one segment per lap (lap 0: before the first lap starts)."""
    require_track(log, "track")
    points = track_points(log)
    lap_of = {}
    for lap, rows in session.lap_rows.items():
        for i in rows:
            lap_of[i] = lap
    utc = log.column("utc")
    if utc is not None:
        utc = [utc_date_ms(v) for v in utc]
    alt = log.column("altitude")
    lat_c = log.by_role["latitude"].index
    lon_c = log.by_role["longitude"].index
    name = escape(os.path.basename(log.path))
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write(
        '<gpx version="1.1" creator="twp-session" xmlns="http://www.topografix.com/GPX/1/1"'
        ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
        ' xsi:schemaLocation="http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd">\n'
    )
    first_utc = next((utc[i] for i, _, _ in points if utc is not None and utc[i]), None)
    out.write("  <metadata>\n    <name>%s</name>\n" % name)
    if first_utc:
        out.write("    <time>%s</time>\n" % _iso(first_utc))
    out.write("  </metadata>\n  <trk>\n    <name>%s</name>\n" % name)
    segment = None  # lap of the open segment
    for i, la, lo in points:
        lap = lap_of.get(i, 0)
        if segment is None or lap != segment:
            if segment is not None:
                out.write("    </trkseg>\n")
            out.write("    <trkseg>\n")
            segment = lap
        out.write('      <trkpt lat="%s" lon="%s">' % (log.rows[i][lat_c], log.rows[i][lon_c]))
        if alt is not None and alt[i] is not None:
            out.write("<ele>%.2f</ele>" % (alt[i] * FOOT_TO_M))
        if utc is not None and utc[i]:
            out.write("<time>%s</time>" % _iso(utc[i]))
        out.write("</trkpt>\n")
    out.write("    </trkseg>\n  </trk>\n</gpx>\n")
    return len(points)
