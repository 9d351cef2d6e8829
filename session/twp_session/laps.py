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


class Lap:
    def __init__(self, number):
        self.number = number
        self.time_s = None
        self.sectors_s = []
        self.top_speed_kmh = None
        self.distance_m = None
        self.rows = []  # record indices while this lap was in progress
        self.best = False

    def as_dict(self):
        return {
            "lap": self.number,
            "time_s": _r(self.time_s),
            "time": format_time(self.time_s),
            "sectors_s": [_r(s) for s in self.sectors_s],
            "top_speed_kmh": _r(self.top_speed_kmh, 2),
            "distance_m": _r(self.distance_m, 1),
            "best": self.best,
        }


def _r(v, digits=3):
    return None if v is None else round(v, digits)


class Session:
    def __init__(self, log):
        self.log = log
        self.laps = []  # completed laps, in order
        self.lap_rows = {}  # lap number (0 before the first) -> record indices
        self.best = None
        self.theoretical_best_s = None
        self.best_sectors_s = []
        self.total_distance_m = None
        self.fix_rows = log.fix_rows()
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
            self.best.best = True
        # Theoretical best: the best time of each sector over the laps that have
        # every sector.
        full = max((len(l.sectors_s) for l in self.laps), default=0)
        with_all = [l for l in self.laps if len(l.sectors_s) == full and full > 0]
        if with_all:
            self.best_sectors_s = [min(l.sectors_s[k] for l in with_all) for k in range(full)]
            self.theoretical_best_s = sum(self.best_sectors_s)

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


def table_rows(session):
    """The lap table as rows of texts: a header and one row per lap."""
    nsec = max((len(l.sectors_s) for l in session.laps), default=0)
    head = ["Lap", "Time"] + ["S%d" % (k + 1) for k in range(nsec)] + ["Top km/h", ""]
    rows = [head]
    for l in session.laps:
        secs = ["%.3f" % s for s in l.sectors_s] + [""] * (nsec - len(l.sectors_s))
        top = "%.1f" % l.top_speed_kmh if l.top_speed_kmh is not None else ""
        rows.append([str(l.number), format_time(l.time_s)] + secs + [top, "best" if l.best else ""])
    return rows


def text_table(session):
    rows = table_rows(session)
    widths = [max(len(r[k]) for r in rows) for k in range(len(rows[0]))]
    lines = ["  ".join(c.rjust(w) for c, w in zip(r, widths)).rstrip() for r in rows]
    lines.append("")
    lines.append("Laps: %d" % len(session.laps))
    if session.best:
        lines.append("Best lap: %d, %s" % (session.best.number, format_time(session.best.time_s)))
    if session.theoretical_best_s is not None:
        lines.append(
            "Theoretical best: %s (best sectors %s)"
            % (format_time(session.theoretical_best_s), ", ".join("%.3f" % s for s in session.best_sectors_s))
        )
    if session.total_distance_m is not None:
        lines.append("Total distance: %.3f km" % (session.total_distance_m / 1000.0))
    return "\n".join(lines) + "\n"
