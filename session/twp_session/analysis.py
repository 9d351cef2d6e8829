"""The numbers beside the pictures: each lap's GPS trace, aligned by position
on a reference lap's path, and what drivers read from it.

A trace is a lap's GPS samples, once per position update (a fix logged on
several records counts once, at its first), with the time into
the lap (from the fix times, UTC, when logged, else the record times), the lap's own distance along its positions, and the speed. The
trace ends with the next lap's first fix, the lap's finish, so its last time is
the lap time.

Laps are compared by position on the track: each point of a lap is projected
onto the reference lap's path (the nearest point of its polyline, looked for
near where the lap's own distance says it is, so a track that passes close to
itself is not mistaken), which gives its reference distance. Corners are the
speed minima of the reference lap that lie at least CORNER_DROP_KMH below the
speeds on both sides; every lap's corner is its minimum within the reference
corner's stretch of track.

Nothing here is finer than the log can tell: the resolution of a time is one
GPS period (a crossing is seen at the first fix past it) plus the rounding of
the logged times, and of a position along the track the distance driven in one
GPS period.
"""

import math

import numpy

from .laps import haversine_m, position_updates
from .logfile import MPH_TO_KMH, utc_date_ms

# A corner: a speed minimum at least this far below the speeds before and after it.
CORNER_DROP_KMH = 5.0
# Speeds within this of a corner's minimum count as its slowest stretch; the
# corner's place is the middle of that stretch.
APEX_BAND_KMH = 0.5
# The braking point: the last fix before the corner within this of the
# approach's top speed.
BRAKE_BAND_KMH = 1.0
# Accelerations count only while the car moves at least this fast (standing,
# the filters settle and the car's own motion says nothing of grip).
MOVING_KMH = 5.0
# A lap lying further than this from the reference path is on another track.
OFF_TRACK_M = 25.0


class Trace:
    """One lap's GPS samples (see the module's account)."""

    def __init__(self, session, lap, origin):
        log = session.log
        self.session, self.lap = session, lap
        self.name = "%s:%d" % (log.path, lap.number)
        points, self.t, lead = self._points(log, lap)
        self.rows = [p[0] for p in points]
        speed = log.column("speed")
        self.kmh = numpy.array([(speed[i] or 0.0) * MPH_TO_KMH if speed is not None else 0.0 for i in self.rows])
        lat0, lon0 = origin
        k = math.cos(math.radians(lat0))
        self.xy = numpy.array([((lo - lon0) * 111319.49 * k, (la - lat0) * 110574.27) for _, la, lo in points])
        # Distances from the line: it lies somewhere between the fix before
        # the lap's first and the first; halfway is within half a GPS period
        # of travel of it.
        d = [lead]
        for a, b in zip(points, points[1:]):
            d.append(d[-1] + haversine_m(a[1], a[2], b[1], b[2]))
        self.d = numpy.array(d)
        self.ref_d = self.d.copy()  # distance along the reference's path
        self.offset_m = numpy.zeros(len(self.d))  # distance from the reference's path

    @staticmethod
    def _points(log, lap):
        """The lap's track points and their times into the lap. The lap ends at
        its finish, the first fix of the records after it; it began its lap
        time before that (the first lap can begin before the records the unit
        counts in it, on entering the start area)."""
        all_points = position_updates(log)
        last = lap.rows[-1] if lap.rows else -1
        finish = next((p for p in all_points if p[0] > last), None)
        utc = log.column("utc")
        times = log.times_s()
        if finish is None or lap.time_s is None:
            return [], numpy.zeros(0), 0.0
        if utc is not None and utc_date_ms(utc[finish[0]]):
            stamp = [utc[i] / 1000.0 if utc_date_ms(utc[i]) else None for i, _, _ in all_points]
        elif times is not None and times[finish[0]] is not None:
            stamp = [times[i] for i, _, _ in all_points]
        else:
            return [], numpy.zeros(0), 0.0
        end = all_points.index(finish)
        # The start: the unit moves on to the lap on the record with its start
        # fix, the lap's first. A first lap can be timed from before that (from
        # entering the start area): then the fix nearest the lap time before the
        # finish. The time channels are the unit's clock on each record, up to a
        # GPS period after the fix it carries, so no fix lies at exactly that time.
        began = stamp[end] - lap.time_s
        own = [k for k in range(end) if all_points[k][0] >= (lap.rows[0] if lap.rows else finish[0])]
        if not own:
            return [], numpy.zeros(0), 0.0
        first = own[0]
        if stamp[first] is None or stamp[first] - began > 0.5:
            before = [k for k in range(end) if stamp[k] is not None and began - 2.0 <= stamp[k]]
            if not before:
                return [], numpy.zeros(0), 0.0
            first = min(before, key=lambda k: abs(stamp[k] - began))
        keep = [k for k in range(first, end + 1) if stamp[k] is not None]
        lead = 0.0
        if first > 0 and stamp[first - 1] is not None and stamp[first] - stamp[first - 1] < 1.0:
            a, b = all_points[first - 1], all_points[first]
            lead = haversine_m(a[1], a[2], b[1], b[2]) / 2.0
        return ([all_points[k] for k in keep], numpy.array([stamp[k] - stamp[first] for k in keep]), lead)

    def usable(self):
        return len(self.d) >= 4 and self.d[-1] > 0

    def length_m(self):
        return float(self.d[-1]) if len(self.d) else 0.0

    def align_to(self, ref):
        """Projects every point onto ref's path: ref_d and offset_m."""
        if ref is self:
            self.ref_d, self.offset_m = self.d.copy(), numpy.zeros(len(self.d))
            return
        a, b = ref.xy[:-1], ref.xy[1:]
        ab = b - a
        l2 = (ab ** 2).sum(axis=1)
        l2[l2 == 0] = 1e-9
        p = self.xy[:, None, :]
        f = ((p - a[None]) * ab[None]).sum(axis=2) / l2[None]
        # The path goes on straight past its first and last points.
        lo = numpy.zeros(len(l2))
        hi = numpy.ones(len(l2))
        lo[0], hi[-1] = -numpy.inf, numpy.inf
        f = numpy.clip(f, lo[None], hi[None])
        near = a[None] + f[..., None] * ab[None]
        dist = numpy.sqrt(((p - near) ** 2).sum(axis=2))
        seg_len = numpy.sqrt((ab ** 2).sum(axis=1))
        along = ref.d[:-1][None] + f * seg_len[None]
        # Only where the lap's own distance puts the point.
        expected = self.d * (ref.length_m() / self.length_m())
        window = max(100.0, 0.1 * ref.length_m())
        dist = numpy.where(numpy.abs(along - expected[:, None]) <= window, dist, numpy.inf)
        k = dist.argmin(axis=1)
        rows = numpy.arange(len(k))
        self.offset_m = dist[rows, k]
        self.ref_d = numpy.maximum.accumulate(along[rows, k])

    def time_at(self, ref_distances):
        """Time into the lap at these reference distances (interpolated)."""
        d, keep = numpy.unique(self.ref_d, return_index=True)
        return numpy.interp(ref_distances, d, self.t[keep])

    def ref_distance_of_rows(self, rows):
        """Reference distances of any records of the lap, by their record times
        between the fixes'."""
        times = self.session.log.times_s()
        if times is None or not rows:
            return numpy.zeros(len(rows))
        own = numpy.array([times[i] for i in self.rows], dtype=float)
        at = numpy.array([times[i] if times[i] is not None else numpy.nan for i in rows], dtype=float)
        return numpy.interp(at, own, self.ref_d)


def traces(session, ref_lap=None, origin=None):
    """The traces of every completed lap with positions, aligned to the trace of
    ref_lap (default the session's best): (traces, reference trace or None)."""
    ref_lap = ref_lap or session.best
    out = []
    if origin is None:
        lat, lon = session.log.column("latitude"), session.log.column("longitude")
        rows = ref_lap.rows if ref_lap else []
        first = next((i for i in session.fix_rows if i in set(rows)), session.fix_rows[0] if session.fix_rows else None)
        if first is None:
            return [], None
        origin = (lat[first], lon[first])
    for lap in session.laps:
        t = Trace(session, lap, origin)
        if t.usable():
            out.append(t)
    ref = next((t for t in out if t.lap is ref_lap), None)
    if ref is not None:
        for t in out:
            t.align_to(ref)
    return out, ref


# Corners -------------------------------------------------------------------


def speed_turns(kmh, drop=CORNER_DROP_KMH):
    """The turning points of a speed trace with at least `drop` between them:
    [(index, 'peak' | 'valley')], alternating."""
    out = []
    if len(kmh) == 0:
        return out
    rising = True
    hi_i = lo_i = 0
    for i, v in enumerate(kmh):
        if rising:
            if v > kmh[hi_i]:
                hi_i = i
            elif v < kmh[hi_i] - drop:
                out.append((hi_i, "peak"))
                rising, lo_i = False, i
        else:
            if v < kmh[lo_i]:
                lo_i = i
            elif v > kmh[lo_i] + drop:
                out.append((lo_i, "valley"))
                rising, hi_i = True, i
    return out


def corner_stretches(ref):
    """The reference lap's corners as stretches of reference distance: [(from,
    to)], from the top speed before each corner to the top speed after it (the
    lap's end for the last)."""
    turns = speed_turns(ref.kmh)
    valleys = [i for i, kind in turns if kind == "valley"]
    peaks = [i for i, kind in turns if kind == "peak"]
    out = []
    for v in valleys:
        before = max((p for p in peaks if p < v), default=0)
        after = min((p for p in peaks if p > v), default=len(ref.kmh) - 1)
        out.append((float(ref.d[before]), float(ref.d[after])))
    return out


def _apex(trace, lo, hi):
    """(minimum speed, its place) of a trace within [lo, hi] of reference distance."""
    idx = numpy.nonzero((trace.ref_d >= lo) & (trace.ref_d <= hi))[0]
    if len(idx) == 0:
        return None
    k = idx[trace.kmh[idx].argmin()]
    vmin = float(trace.kmh[k])
    a = b = k
    while a - 1 >= idx[0] and trace.kmh[a - 1] <= vmin + APEX_BAND_KMH:
        a -= 1
    while b + 1 <= idx[-1] and trace.kmh[b + 1] <= vmin + APEX_BAND_KMH:
        b += 1
    return vmin, k, float((trace.ref_d[a] + trace.ref_d[b]) / 2.0)


def corner_numbers(trace, stretches):
    """For each corner: its minimum speed and place, the top speed of its
    approach and the braking point (reference distances, m)."""
    out = []
    for n, (lo, hi) in enumerate(stretches):
        apex = _apex(trace, lo, hi)
        if apex is None:
            out.append({"corner": n + 1})
            continue
        vmin, k, at = apex
        approach = numpy.nonzero((trace.ref_d >= lo) & (numpy.arange(len(trace.d)) <= k))[0]
        top_i = approach[trace.kmh[approach].argmax()]
        top = float(trace.kmh[top_i])
        brake_i = max(j for j in approach if trace.kmh[j] >= top - BRAKE_BAND_KMH)
        out.append({
            "corner": n + 1,
            "min_kmh": round(vmin, 2),
            "at_m": round(at, 1),
            "approach_top_kmh": round(top, 2),
            "braking_m": round(_braking_point(trace, brake_i, top), 1),
        })
    return out


def _braking_point(trace, i, top):
    """Where the car began to brake, between fix i (still at the top speed) and
    the next: back from the next fix at the deceleration of the fix after it."""
    if i + 2 >= len(trace.t):
        return float(trace.ref_d[i])
    v1, v2 = trace.kmh[i + 1] / 3.6, trace.kmh[i + 2] / 3.6
    step = trace.t[i + 2] - trace.t[i + 1]
    decel = (v1 - v2) / step if step > 0 else 0.0
    gap = trace.t[i + 1] - trace.t[i]
    if decel <= 0 or gap <= 0:
        return float(trace.ref_d[i])
    dt = min(gap, max(0.0, (top / 3.6 - v1) / decel))
    return float(trace.ref_d[i + 1] - (top / 3.6 + v1) / 2.0 * dt)


def straight_numbers(trace, stretches):
    """Top speed (and its place) of each straight: up to the first corner's
    apex, between apexes, and from the last apex to the line."""
    bounds = []
    for lo, hi in stretches:
        apex = _apex(trace, lo, hi)
        if apex is not None:
            bounds.append(apex[1])
    edges = [0] + bounds + [len(trace.kmh) - 1]
    out = []
    for n, (a, b) in enumerate(zip(edges, edges[1:])):
        seg = numpy.arange(a, b + 1)
        k = seg[trace.kmh[seg].argmax()]
        name = ("to corner %d" % (n + 1)) if n < len(bounds) else ("to the line" if bounds else "the whole lap")
        out.append({"straight": name, "top_kmh": round(float(trace.kmh[k]), 2), "at_m": round(float(trace.ref_d[k]), 1)})
    return out


# Accelerations ---------------------------------------------------------------


def accel_channels(log):
    """The longitudinal and lateral accelerometer channels by their factory
    labels (AccelX forward, AccelY to the left, in g), or None."""
    x, y = log.find_channel("AccelX"), log.find_channel("AccelY")
    if x is None or y is None:
        return None
    return x, y


def g_points(log, rows=None):
    """(longitudinal, lateral) g of the records (all, or these) while the car
    moves; the speed is the last one logged at or before each record."""
    channels = accel_channels(log)
    if channels is None:
        return numpy.zeros((0, 2))
    gx, gy = log.values[channels[0].index], log.values[channels[1].index]
    speed = log.column("speed")
    fix = set(log.fix_rows())
    wanted = set(rows) if rows is not None else None
    pts = []
    kmh = None if speed is not None else float("inf")
    for i in range(len(log.rows)):
        if speed is not None and speed[i] is not None and i in fix:
            kmh = speed[i] * MPH_TO_KMH
        if wanted is not None and i not in wanted:
            continue
        if gx[i] is None or gy[i] is None or kmh is None or kmh < MOVING_KMH:
            continue
        pts.append((gx[i], gy[i]))
    return numpy.array(pts) if pts else numpy.zeros((0, 2))


def g_peaks(points):
    """The extremes a set of (longitudinal, lateral) points reached, in g."""
    if len(points) == 0:
        return None
    x, y = points[:, 0], points[:, 1]
    return {
        "braking_g": round(float(max(0.0, -x.min())), 2),
        "accelerating_g": round(float(max(0.0, x.max())), 2),
        "left_g": round(float(max(0.0, y.max())), 2),
        "right_g": round(float(max(0.0, -y.min())), 2),
        "combined_g": round(float(numpy.hypot(x, y).max()), 2),
    }


def g_envelope(points, step_deg=10):
    """The outermost point in each direction (bins of step_deg): a closed polygon
    of (lateral, longitudinal) points, or None."""
    if len(points) < 3:
        return None
    x, y = points[:, 0], points[:, 1]
    angle = numpy.degrees(numpy.arctan2(x, y)) % 360.0
    r = numpy.hypot(x, y)
    bins = (angle // step_deg).astype(int)
    poly = []
    for b in range(int(360 // step_deg)):
        sel = numpy.nonzero(bins == b)[0]
        if len(sel) == 0:
            continue
        k = sel[r[sel].argmax()]
        poly.append((y[k], x[k]))
    if len(poly) < 3:
        return None
    poly.append(poly[0])
    return numpy.array(poly)


def annotate(session, reference=None, origin=None):
    """Works out every lap's corners, straights and g reached (Lap.corners,
    .straights, .g), against the reference lap (default the session's best):
    sets session.traces, session.reference (its trace or None) and
    session.stretches (its corners' stretches)."""
    found, ref = traces(session, reference, origin)
    session.traces, session.reference = found, ref
    session.stretches = corner_stretches(ref) if ref is not None else []
    by_lap = {id(t.lap): t for t in found}
    for lap in session.laps:
        t = by_lap.get(id(lap))
        if t is not None and ref is not None:
            lap.corners = corner_numbers(t, session.stretches)
            lap.straights = straight_numbers(t, session.stretches)
        lap.g = g_peaks(g_points(session.log, lap.rows))
    return session
