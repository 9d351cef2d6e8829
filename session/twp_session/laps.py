"""The lap table of a session, from the unit's own lap channels.

The unit's lap timer publishes: LapCount (laps completed), LapTime (the last
completed lap, minutes), CurrentLap (the lap in progress, from 1), Sector (the
sector in progress, from 0; -1 before the first lap), SectorTime (the last
completed sector, minutes), ElapsedTime (time into the lap in progress). A lap
is complete when LapCount rises; its time is the LapTime of the first record
from then on that carries one. A sector is complete when Sector moves on (or the
lap changes); its time is the SectorTime of the first record from then on that
carries one. Records are split into laps by CurrentLap.
"""

import math

from .logfile import LogError, MPH_TO_KMH, MILE_TO_M, STATUS_CANNOT


def format_time(seconds):
    """m:ss.sss"""
    if seconds is None:
        return ""
    ms = int(round(seconds * 1000))
    return "%d:%02d.%03d" % (ms // 60000, ms % 60000 // 1000, ms % 1000)


def _first_from(values, start):
    for i in range(start, len(values)):
        if values[i] is not None:
            return values[i]
    return None


def haversine_m(lat1, lon1, lat2, lon2):
    r = 6371008.8
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp = p2 - p1
    dl = math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * r * math.asin(min(1.0, math.sqrt(a)))


def position_updates(log):
    """The track points at which the position moves on: (index, lat, lon). The
    unit logs the last fix on every record its channel is due, and the time
    channels are its own clock, so a fix logged twice repeats its position with
    a later time."""
    from .export import track_points

    out = []
    for p in track_points(log):
        if not out or (p[1], p[2]) != (out[-1][1], out[-1][2]):
            out.append(p)
    return out


def gps_period_s(log):
    """The time between two position updates of the log (s): the commonest step
    (to 0.01 s) between the records where the position moves on (UTC, else the
    record times); None with fewer than two."""
    from .logfile import utc_date_ms

    utc = log.column("utc")
    times = log.times_s()
    stamps = []
    for i, _, _ in position_updates(log):
        if utc is not None and utc_date_ms(utc[i]):
            stamps.append(utc[i] / 1000.0)
        elif times is not None and times[i] is not None:
            stamps.append(times[i])
    counts = {}
    for a, b in zip(stamps, stamps[1:]):
        if b > a:
            step = round(b - a, 2)
            counts[step] = counts.get(step, 0) + 1
    if not counts:
        return None
    return max(counts.items(), key=lambda kv: (kv[1], -kv[0]))[0]


def time_rounding_s(log):
    """One unit of the last decimal of the logged lap times (minutes), in s: two
    rounded times differ from the true difference by up to that. The digits are
    those of the unit's minute channels (a value's trailing zeros are not
    written)."""
    decimals = 0
    for role in ("laptime", "sectortime", "elapsed", "predtime"):
        c = log.by_role.get(role)
        if c is None:
            continue
        for row in log.rows:
            text = row[c.index]
            if "." in text:
                decimals = max(decimals, len(text) - text.index(".") - 1)
    return 60.0 * 10.0 ** -decimals if decimals else 0.0


class Lap:
    def __init__(self, number):
        self.number = number
        self.time_s = None
        self.sectors_s = []
        self.top_speed_kmh = None
        self.distance_m = None
        self.rows = []  # record indices while this lap was in progress
        # Best, or equal to the best within the session's resolution.
        self.best = False
        self.gap_s = None  # behind the fastest lap
        self.sector_losses_s = []  # behind each sector's best
        # The numbers of analysis.annotate: corners, straights, g reached.
        self.corners = []
        self.straights = []
        self.g = None

    def as_dict(self):
        return {
            "lap": self.number,
            "time_s": _r(self.time_s),
            "time": format_time(self.time_s),
            "sectors_s": [_r(s) for s in self.sectors_s],
            "top_speed_kmh": _r(self.top_speed_kmh, 2),
            "distance_m": _r(self.distance_m, 1),
            "best": self.best,
            "gap_s": _r(self.gap_s),
            "sector_losses_s": [_r(s) for s in self.sector_losses_s],
            "corners": self.corners,
            "straights": self.straights,
            "g": self.g,
        }


def _r(v, digits=3):
    return None if v is None else round(v, digits)


class Session:
    def __init__(self, log):
        self.log = log
        self.laps = []  # completed laps, in order
        self.lap_rows = {}  # lap number (0 before the first) -> record indices
        self.best = None  # the fastest lap as timed (the reference of the pictures)
        self.tied = []  # the laps equal to it within the resolution, it included
        self.theoretical_best_s = None
        self.best_sectors_s = []
        self.total_distance_m = None
        self.fix_rows = log.fix_rows()
        self.gps_period_s = gps_period_s(log)
        self.time_rounding_s = time_rounding_s(log)
        # What a lap, sector or delta time of this log can tell apart.
        self.resolution_s = (self.gps_period_s or 0.0) + self.time_rounding_s
        self._split()
        self._time_laps()
        self._distance()

    # Records by lap in progress.
    def _split(self):
        current = self.log.column("currentlap")
        if current is None:
            return
        lap = None
        for i, v in enumerate(current):
            if v is not None:
                lap = int(v)
            if lap is not None:
                self.lap_rows.setdefault(lap, []).append(i)

    def _time_laps(self):
        log = self.log
        count = log.column("lapcount")
        laptime = log.column("laptime")
        if count is None or laptime is None:
            return
        current = log.column("currentlap")
        sector = log.column("sector")
        sectortime = log.column("sectortime")
        speed = log.column("speed")
        distance = log.column("distance")
        last_count = None
        lap_in_progress = None
        sector_state = None  # (lap, sector) of the sector in progress
        pending_sectors = {}  # lap number -> list of sector times
        for i in range(len(log.rows)):
            lap_before = lap_in_progress
            if current is not None and current[i] is not None:
                lap_in_progress = int(current[i])
            # Sector changes.
            if sector is not None and sector[i] is not None:
                state = (lap_in_progress, int(sector[i]))
                if sector_state is not None and state != sector_state and sector_state[1] >= 0:
                    prev_lap, prev_sector = sector_state
                    moved_on = (state[0] == prev_lap and state[1] == prev_sector + 1) or (
                        state[0] != prev_lap and state[1] == 0
                    )
                    t = _first_from(sectortime, i) if sectortime is not None else None
                    if moved_on and t is not None:
                        pending_sectors.setdefault(prev_lap, []).append(t * 60.0)
                sector_state = state
            # Lap completions.
            if count[i] is None:
                continue
            c = int(count[i])
            if last_count is not None and c > last_count:
                # The lap that was in progress before this record.
                number = lap_before if lap_before is not None else c
                lap = Lap(number)
                t = _first_from(laptime, i)
                lap.time_s = t * 60.0 if t is not None else None
                self.laps.append(lap)
            last_count = c
        for lap in self.laps:
            lap.sectors_s = pending_sectors.get(lap.number, [])
            lap.rows = self.lap_rows.get(lap.number, [])
            if speed is not None:
                vals = [speed[j] for j in lap.rows if speed[j] is not None]
                if vals:
                    lap.top_speed_kmh = max(vals) * MPH_TO_KMH
            if distance is not None:
                vals = [distance[j] for j in lap.rows if distance[j] is not None]
                if vals:
                    lap.distance_m = max(vals) * MILE_TO_M
        timed = [l for l in self.laps if l.time_s is not None]
        if timed:
            self.best = min(timed, key=lambda l: l.time_s)
            # Laps no further behind than the log can resolve are as good.
            self.tied = [l for l in timed if l.time_s - self.best.time_s <= self.resolution_s + 1e-9]
            for l in self.tied:
                l.best = True
            for l in timed:
                l.gap_s = l.time_s - self.best.time_s
        # Theoretical best: the best time of each sector over the laps that have
        # every sector.
        full = max((len(l.sectors_s) for l in self.laps), default=0)
        with_all = [l for l in self.laps if len(l.sectors_s) == full and full > 0]
        if with_all:
            self.best_sectors_s = [min(l.sectors_s[k] for l in with_all) for k in range(full)]
            self.theoretical_best_s = sum(self.best_sectors_s)
            for l in with_all:
                l.sector_losses_s = [t - b for t, b in zip(l.sectors_s, self.best_sectors_s)]

    def _distance(self):
        lat = self.log.column("latitude")
        lon = self.log.column("longitude")
        if lat is not None and self.fix_rows:
            total = 0.0
            prev = None
            for i in self.fix_rows:
                p = (lat[i], lon[i])
                if prev is not None and p != prev:
                    total += haversine_m(prev[0], prev[1], p[0], p[1])
                prev = p
            self.total_distance_m = total
        elif self.laps and all(l.distance_m is not None for l in self.laps):
            self.total_distance_m = sum(l.distance_m for l in self.laps)

    def as_dict(self):
        return {
            "log": self.log.path,
            "laps": [l.as_dict() for l in self.laps],
            "lap_count": len(self.laps),
            "best_lap": self.best.number if self.best else None,
            "best_laps": [l.number for l in self.tied],
            "gps_period_s": self.gps_period_s,
            "resolution_s": _r(self.resolution_s),
            "best_time_s": _r(self.best.time_s) if self.best else None,
            "best_time": format_time(self.best.time_s) if self.best else "",
            "best_sectors_s": [_r(s) for s in self.best_sectors_s],
            "theoretical_best_s": _r(self.theoretical_best_s),
            "theoretical_best": format_time(self.theoretical_best_s),
            "total_distance_m": _r(self.total_distance_m, 1),
        }


def require_laps(session):
    if not session.log.has("lapcount") or not session.log.has("laptime"):
        raise LogError("%s: no lap channels (LapCount, LapTime) in this log: no lap table" % session.log.path, STATUS_CANNOT)
    if not session.laps:
        raise LogError("%s: no lap was completed" % session.log.path, STATUS_CANNOT)


def _best_mark(session, lap):
    if not lap.best:
        return ""
    return "best" if len(session.tied) == 1 else "= best"


def table_rows(session):
    """The lap table as rows of texts: a header and one row per lap."""
    nsec = max((len(l.sectors_s) for l in session.laps), default=0)
    head = ["Lap", "Time"] + ["S%d" % (k + 1) for k in range(nsec)] + ["Top km/h", ""]
    rows = [head]
    for l in session.laps:
        secs = ["%.3f" % s for s in l.sectors_s] + [""] * (nsec - len(l.sectors_s))
        top = "%.1f" % l.top_speed_kmh if l.top_speed_kmh is not None else ""
        rows.append([str(l.number), format_time(l.time_s)] + secs + [top, _best_mark(session, l)])
    return rows


def _within(session, seconds):
    """A time difference as text: '=' when the log cannot resolve it."""
    if seconds is None:
        return ""
    return "=" if seconds <= session.resolution_s + 1e-9 else "%.3f" % seconds


def _numbers(laps, key, field, fmt):
    return [fmt % item[field] if item and field in item else "" for item in (getattr(l, key) for l in laps)]


def detail_tables(session):
    """The numbers beside the pictures, as (title, rows) tables of texts: what
    each lap lost against the best sectors, its corners, the top speed of each
    straight and the g it reached. Distances are along the reference lap."""
    out = []
    laps = session.laps
    nsec = len(session.best_sectors_s)
    if nsec and any(l.sector_losses_s for l in laps):
        rows = [["Lap"] + ["S%d" % (k + 1) for k in range(nsec)] + ["Gap"]]
        for l in laps:
            losses = [_within(session, x) for x in l.sector_losses_s] + [""] * (nsec - len(l.sector_losses_s))
            rows.append([str(l.number)] + losses + [_within(session, l.gap_s)])
        out.append(("Lost against the best sectors and the best lap (s; = within the resolution)", rows))
    ncorners = max((len(l.corners) for l in laps), default=0)
    ref = session.best.number if session.best else None
    if ncorners:
        rows = [["Corner", "Lap", "Min km/h", "At m", "Braking m", "Top km/h"]]
        for c in range(ncorners):
            for n, l in enumerate(laps):
                item = l.corners[c] if c < len(l.corners) else {}
                if "min_kmh" not in item:
                    continue
                rows.append([str(c + 1) if n == 0 else "", str(l.number), "%.1f" % item["min_kmh"],
                             "%.0f" % item["at_m"], "%.0f" % item["braking_m"], "%.1f" % item["approach_top_kmh"]])
        out.append(("Corners: the slowest point, the braking point and the top speed before it "
                    "(m from the line along lap %s)" % ref, rows))
    nstraights = max((len(l.straights) for l in laps), default=0)
    if nstraights:
        names = next(l.straights for l in laps if len(l.straights) == nstraights)
        rows = [["Lap"] + [st["straight"] for st in names]]
        for l in laps:
            tops = ["%.1f" % st["top_kmh"] for st in l.straights] + [""] * (nstraights - len(l.straights))
            rows.append([str(l.number)] + tops)
        out.append(("Top speed on each straight (km/h)", rows))
    if any(l.g for l in laps):
        rows = [["Lap", "Braking", "Accelerating", "Left", "Right", "Combined"]]
        for l in laps:
            g = l.g or {}
            rows.append([str(l.number)] + ["%.2f" % g[k] if k in g else "" for k in
                                           ("braking_g", "accelerating_g", "left_g", "right_g", "combined_g")])
        out.append(("Acceleration reached (g)", rows))
    return out


def resolution_text(session):
    if session.gps_period_s is None:
        return None
    text = "Resolution: %.3f s (one GPS period, %.3f s at %g Hz" % (
        session.resolution_s, session.gps_period_s, round(1.0 / session.gps_period_s, 2))
    if session.time_rounding_s:
        text += ", and the logged times' rounding, %.3f s" % session.time_rounding_s
    return text + ")"


def best_text(session):
    text = "%d, %s" % (session.best.number, format_time(session.best.time_s))
    if len(session.tied) > 1:
        others = [str(l.number) for l in session.tied]
        text += " (laps %s and %s are equal within the resolution)" % (", ".join(others[:-1]), others[-1])
    return text


def _columns(rows):
    widths = [max(len(r[k]) for r in rows) for k in range(len(rows[0]))]
    return ["  ".join(c.rjust(w) for c, w in zip(r, widths)).rstrip() for r in rows]


def text_table(session):
    lines = _columns(table_rows(session))
    lines.append("")
    lines.append("Laps: %d" % len(session.laps))
    if session.best:
        lines.append("Best lap: " + best_text(session))
    if session.theoretical_best_s is not None:
        lines.append(
            "Theoretical best: %s (best sectors %s)"
            % (format_time(session.theoretical_best_s), ", ".join("%.3f" % s for s in session.best_sectors_s))
        )
    if session.total_distance_m is not None:
        lines.append("Total distance: %.3f km" % (session.total_distance_m / 1000.0))
    if resolution_text(session):
        lines.append(resolution_text(session))
    for title, rows in detail_tables(session):
        lines.append("")
        lines.append(title + ":")
        lines.extend(_columns(rows))
    return "\n".join(lines) + "\n"


def write_csv(session, out):
    """The lap table with its numbers, one row per lap, for a spreadsheet or
    pandas: times and losses in s, speeds in km/h, distances in m along the
    reference lap, accelerations in g; empty where a lap lacks a value."""
    import csv

    laps = session.laps
    nsec = max((len(l.sectors_s) for l in laps), default=0)
    ncorners = max((len(l.corners) for l in laps), default=0)
    names = next((l.straights for l in laps if l.straights and len(l.straights) == max(len(m.straights) for m in laps)), [])
    head = ["Lap", "Time (s)", "Best", "Gap (s)"]
    head += ["S%d (s)" % (k + 1) for k in range(nsec)] + ["S%d lost (s)" % (k + 1) for k in range(nsec)]
    for c in range(ncorners):
        head += ["C%d min (km/h)" % (c + 1), "C%d at (m)" % (c + 1), "C%d braking (m)" % (c + 1),
                 "C%d top before (km/h)" % (c + 1)]
    head += ["Top %s (km/h)" % st["straight"] for st in names]
    gkeys = ["braking_g", "accelerating_g", "left_g", "right_g", "combined_g"]
    head += ["%s (g)" % k[:-2].capitalize() for k in gkeys]
    w = csv.writer(out, lineterminator="\n")
    w.writerow(head)

    def num(v, digits=3):
        return "" if v is None else ("%.*f" % (digits, v))

    for l in laps:
        row = [l.number, num(l.time_s), int(l.best), num(l.gap_s)]
        row += [num(x) for x in l.sectors_s] + [""] * (nsec - len(l.sectors_s))
        row += [num(x) for x in l.sector_losses_s] + [""] * (nsec - len(l.sector_losses_s))
        for c in range(ncorners):
            item = l.corners[c] if c < len(l.corners) else {}
            row += [num(item.get(k), 2 if "kmh" in k else 1)
                    for k in ("min_kmh", "at_m", "braking_m", "approach_top_kmh")]
        row += [num(st["top_kmh"], 2) for st in l.straights] + [""] * (len(names) - len(l.straights))
        row += [num((l.g or {}).get(k), 2) for k in gkeys]
        w.writerow(row)
