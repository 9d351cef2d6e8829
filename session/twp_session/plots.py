"""PNG pictures of a session (matplotlib, drawn off screen).

Every picture is WIDTH x HEIGHT pixels:
  track.png   the track map coloured by speed, with the start/finish line and
              the sector points where the unit's lap timer saw them
  speed.png   speed against lap distance, every completed lap overlaid
  delta.png   time delta of every completed lap against the best lap, by lap
              distance
  gg.png      the friction circle: longitudinal against lateral g (AccelX,
              AccelY) of every record while the car moves, with the envelope
              the car reached and its extremes
  channel-NAME.png  any logged channel, by lap distance for every completed lap
              (or against time when no lap was completed)
"""

import math
import os
import re

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402

from .export import require_track, track_points  # noqa: E402
from .laps import format_time, haversine_m  # noqa: E402
from .logfile import LogError, MPH_TO_KMH, STATUS_CANNOT  # noqa: E402

WIDTH, HEIGHT, DPI = 1000, 750, 100


def _figure():
    return plt.figure(figsize=(WIDTH / DPI, HEIGHT / DPI), dpi=DPI)


def _save(fig, path):
    fig.savefig(path, dpi=DPI)
    plt.close(fig)
    return path


def _local_xy(lat0, lon0, lat, lon):
    """Metres east and north of (lat0, lon0), on a local flat projection."""
    k = math.cos(math.radians(lat0))
    return (lon - lon0) * 111319.49 * k, (lat - lat0) * 110574.27


def _events(session):
    """Positions where sectors and laps ended: (kind, record index)."""
    log = session.log
    sector = log.column("sector")
    count = log.column("lapcount")
    out = []
    last_sector = last_count = None
    for i in range(len(log.rows)):
        if count is not None and count[i] is not None:
            c = int(count[i])
            if last_count is not None and c > last_count:
                out.append(("line", i))
            last_count = c
        if sector is not None and sector[i] is not None:
            s = int(sector[i])
            if last_sector is not None and s == last_sector + 1 and s > 0:
                out.append(("sector %d" % s, i))
            last_sector = s
    return out


def _position_at(log, i):
    """The position of record i, or of the next record that has one."""
    import bisect

    fix = log.fix_rows()
    k = bisect.bisect_left(fix, i)
    if k == len(fix):
        return None
    j = fix[k]
    return log.column("latitude")[j], log.column("longitude")[j], j


def track_map(session, path):
    log = session.log
    require_track(log, "track map")
    points = track_points(log)
    if len(points) < 2:
        raise LogError("%s: one GPS fix only in this log: no track map" % log.path, STATUS_CANNOT)
    speed = log.column("speed")
    lat0 = sum(p[1] for p in points) / len(points)
    lon0 = sum(p[2] for p in points) / len(points)
    xy = [_local_xy(lat0, lon0, la, lo) for _, la, lo in points]
    kmh = [(speed[i] or 0.0) * MPH_TO_KMH if speed is not None else 0.0 for i, _, _ in points]
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    segs = [[xy[k], xy[k + 1]] for k in range(len(xy) - 1)]
    lc = LineCollection(segs, cmap="turbo", linewidths=3)
    lc.set_array([(kmh[k] + kmh[k + 1]) / 2 for k in range(len(segs))])
    ax.add_collection(lc)
    cb = fig.colorbar(lc, ax=ax, shrink=0.8)
    cb.set_label("Speed (km/h)")
    xs = [p[0] for p in xy]
    ys = [p[1] for p in xy]
    span = max(max(xs) - min(xs), max(ys) - min(ys), 10.0)
    pad = span * 0.08
    ax.set_xlim(min(xs) - pad, max(xs) + pad)
    ax.set_ylim(min(ys) - pad, max(ys) + pad)
    ax.set_aspect("equal")
    ax.set_xlabel("East (m)")
    ax.set_ylabel("North (m)")
    ax.set_title("Track map, coloured by speed: %s" % os.path.basename(log.path))
    lat, lon = log.column("latitude"), log.column("longitude")
    fix = log.fix_rows()
    fix_pos = {j: k for k, j in enumerate(fix)}
    line_drawn = False
    boundaries = {}  # sector point -> positions where the unit passed it
    for kind, i in _events(session):
        at = _position_at(log, i)
        if at is None:
            continue
        x, y = _local_xy(lat0, lon0, at[0], at[1])
        if kind == "line" and not line_drawn:
            # A bar across the direction of travel.
            k = fix_pos[at[2]]
            prev = fix[max(0, k - 3)]
            dx, dy = _local_xy(lat0, lon0, lat[prev], lon[prev])
            hx, hy = x - dx, y - dy
            norm = math.hypot(hx, hy) or 1.0
            nx, ny = -hy / norm * span * 0.04, hx / norm * span * 0.04
            ax.plot([x - nx, x + nx], [y - ny, y + ny], color="black", linewidth=4, zorder=5, label="start/finish")
            line_drawn = True
        elif kind.startswith("sector"):
            boundaries.setdefault(kind, []).append((x, y))
    sectors_drawn = bool(boundaries)
    for n, (kind, pts) in enumerate(sorted(boundaries.items())):
        x = sum(p[0] for p in pts) / len(pts)
        y = sum(p[1] for p in pts) / len(pts)
        ax.plot([x], [y], marker="o", markersize=8, markerfacecolor="white", markeredgecolor="black", zorder=6,
                linestyle="none", label="sector points" if n == 0 else None)
        ax.annotate("S%d" % (n + 1), (x, y), textcoords="offset points", xytext=(8, 8), zorder=7)
    if line_drawn or sectors_drawn:
        ax.legend(loc="center")
    fig.tight_layout()
    return _save(fig, path)


def lap_traces(session, values):
    """For every completed lap: (lap, distances in m, times into the lap in s,
    values), by record. The time into the lap is the unit's ElapsedTime when it
    is logged (it moves with the positions, on each fix), else the time since the
    lap's first record."""
    log = session.log
    times = log.times_s()
    elapsed = log.column("elapsed")
    lat, lon = log.column("latitude"), log.column("longitude")
    dist_ch = log.column("distance")
    fix = set(log.fix_rows())
    out = []
    for lap in session.laps:
        rows = lap.rows
        if len(rows) < 2 or times is None:
            continue
        d = 0.0
        if dist_ch is not None:
            first = next((dist_ch[j] for j in rows if dist_ch[j] is not None), None)
            d = (first or 0.0) * 1609.344
        prev = None
        ds, ts, vs = [], [], []
        t0 = times[rows[0]]
        for j in rows:
            if j in fix and lat is not None:
                p = (lat[j], lon[j])
                if prev is not None and p != prev:
                    d += haversine_m(prev[0], prev[1], p[0], p[1])
                prev = p
            if values[j] is None or times[j] is None:
                continue
            ds.append(d)
            if elapsed is not None:
                e = elapsed[j] if elapsed[j] is not None else (ts[-1] if ts else 0.0) / 60.0
                ts.append(e * 60.0)
            else:
                ts.append(times[j] - t0)
            vs.append(values[j])
        if ds:
            out.append((lap, ds, ts, vs))
    return out


def speed_plot(session, path):
    speed = session.log.column("speed")
    if speed is None:
        raise LogError("%s: no Speed channel in this log: no speed picture" % session.log.path, STATUS_CANNOT)
    traces = lap_traces(session, [v * MPH_TO_KMH if v is not None else None for v in speed])
    if not traces:
        raise LogError("%s: no lap was completed: no speed picture" % session.log.path, STATUS_CANNOT)
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    _draw_laps(fig, ax, [(lap, ds, vs) for lap, ds, _, vs in traces], "lower right")
    ax.set_xlabel("Lap distance (m)")
    ax.set_ylabel("Speed (km/h)")
    ax.set_title("Speed by lap distance")
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    return _save(fig, path)


# Up to this many laps each gets its own legend entry; more are coloured by lap
# number with a colour bar, the best lap drawn bold.
LEGEND_LAPS = 10


def _draw_laps(fig, ax, lines, legend_loc):
    """Draws one line per lap: lines holds (lap, xs, ys)."""
    many = len(lines) > LEGEND_LAPS
    if many:
        import matplotlib.cm
        import matplotlib.colors

        numbers = [lap.number for lap, _, _ in lines]
        norm = matplotlib.colors.Normalize(min(numbers), max(numbers))
        cmap = matplotlib.colormaps["viridis"]
    for lap, xs, ys in lines:
        if lap.best:
            ax.plot(xs, ys, color="#d62728", linewidth=2.5, zorder=3, label=_lap_label(lap))
        elif many:
            ax.plot(xs, ys, color=cmap(norm(lap.number)), linewidth=1.0, zorder=2)
        else:
            ax.plot(xs, ys, linewidth=1.2, zorder=2, label=_lap_label(lap))
    if many:
        cb = fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=ax)
        cb.set_label("Lap")
    ax.legend(loc=legend_loc)


def _lap_label(lap):
    return "Lap %d %s%s" % (lap.number, format_time(lap.time_s), " (best)" if lap.best else "")


def _interp(xs, ys, x):
    """Linear interpolation of y at x over increasing xs (clamped at the ends)."""
    import bisect

    k = bisect.bisect_left(xs, x)
    if k <= 0:
        return ys[0]
    if k >= len(xs):
        return ys[-1]
    x0, x1 = xs[k - 1], xs[k]
    if x1 == x0:
        return ys[k]
    return ys[k - 1] + (ys[k] - ys[k - 1]) * (x - x0) / (x1 - x0)


def _distance_time(trace):
    """Distances (strictly increasing) and times of a lap trace, one point per distance."""
    _, ds, ts, _ = trace
    dd, tt = [], []
    for d, t in zip(ds, ts):
        if dd and d <= dd[-1]:
            continue
        dd.append(d)
        tt.append(t)
    return dd, tt


def delta_plot(session, path):
    times = session.log.times_s()
    if times is None or session.best is None:
        raise LogError("%s: no lap was completed: no delta picture" % session.log.path, STATUS_CANNOT)
    traces = lap_traces(session, times)
    best = next((t for t in traces if t[0] is session.best), None)
    if best is None:
        raise LogError("%s: the best lap has no positions: no delta picture" % session.log.path, STATUS_CANNOT)
    bd, bt = _distance_time(best)
    if len(bd) < 2:
        raise LogError("%s: the best lap has no positions: no delta picture" % session.log.path, STATUS_CANNOT)
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    lines = []
    for trace in traces:
        dd, tt = _distance_time(trace)
        if len(dd) < 2:
            continue
        # Each lap's distance is scaled to the best lap's, so the delta at the end
        # is the difference of the lap times.
        scale = bd[-1] / dd[-1] if dd[-1] > 0 else 1.0
        dd = [d * scale for d in dd]
        grid = [k * bd[-1] / 400.0 for k in range(401)]
        delta = [_interp(dd, tt, g) - _interp(bd, bt, g) for g in grid]
        lines.append((trace[0], grid, delta))
    _draw_laps(fig, ax, lines, "upper left")
    ax.axhline(0.0, color="black", linewidth=0.8)
    ax.set_xlabel("Lap distance (m)")
    ax.set_ylabel("Delta to lap %d (s)" % session.best.number)
    ax.set_title("Time delta against the best lap (above 0: slower)")
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    return _save(fig, path)


def _channel(log, name):
    ch = log.find_channel(name)
    if ch is None:
        raise LogError(
            "%s: no channel %r in this log (it has: %s)" % (log.path, name, ", ".join(c.label for c in log.channels)),
            STATUS_CANNOT,
        )
    return ch


def channel_plot(session, name, out_dir):
    log = session.log
    ch = _channel(log, name)
    values = log.values[ch.index]
    factor = float(ch.factor) if ch.factor is not None else 1.0
    values = [v * factor if v is not None else None for v in values]
    unit = " (%s)" % ch.si_units if ch.si_units else ""
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    traces = lap_traces(session, values) if session.laps else []
    if traces:
        _draw_laps(fig, ax, [(lap, ds, vs) for lap, ds, _, vs in traces], "best")
        ax.set_xlabel("Lap distance (m)")
    else:
        times = log.times_s() or list(range(len(values)))
        pts = [(t, v) for t, v in zip(times, values) if t is not None and v is not None]
        if not pts:
            plt.close(fig)
            raise LogError("%s: channel %s has no values in this log" % (log.path, ch.label), STATUS_CANNOT)
        ax.plot([p[0] for p in pts], [p[1] for p in pts], linewidth=1.2)
        ax.set_xlabel("Time (s)")
    ax.set_ylabel(ch.label + unit)
    ax.set_title(ch.label + unit)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", ch.label) or "channel"
    return _save(fig, os.path.join(out_dir, "channel-%s.png" % safe))


def gg_plot(session, path):
    from . import analysis

    log = session.log
    if analysis.accel_channels(log) is None:
        raise LogError("%s: no AccelX and AccelY channels in this log: no friction circle" % log.path, STATUS_CANNOT)
    points = analysis.g_points(log)
    if len(points) == 0:
        raise LogError("%s: no acceleration logged while the car moved: no friction circle" % log.path, STATUS_CANNOT)
    draw_gg(points, analysis.g_envelope(points), "Friction circle: %s" % os.path.basename(log.path), path)
    return path


def draw_gg(points, envelope, title, path, extra=()):
    """The friction circle: (longitudinal, lateral) points, the envelope, and
    extra (label, envelope) pairs drawn as further outlines."""
    from . import analysis

    fig = _figure()
    # A fixed square frame (GG_FRAME), so 1 g is as long across as up.
    ax = fig.add_axes(GG_FRAME)
    ax.scatter(points[:, 1], points[:, 0], s=10, color="#1f77b4", alpha=0.5, linewidths=0, label="samples")
    if envelope is not None:
        ax.plot(envelope[:, 0], envelope[:, 1], color="#d62728", linewidth=2.2, label="envelope reached")
    for n, (label, env) in enumerate(extra):
        if env is not None:
            ax.plot(env[:, 0], env[:, 1], linewidth=1.6, linestyle=["--", ":", "-."][n % 3], label=label)
    top = gg_limit(points)
    for r in [k * 0.5 for k in range(1, int(top * 2) + 1)]:
        circle = matplotlib.patches.Circle((0, 0), r, fill=False, color="#999999", linewidth=0.8, linestyle="--")
        ax.add_patch(circle)
        ax.annotate("%.1f g" % r, (r * 0.707, r * 0.707), color="#777777", fontsize=8)
    ax.axhline(0.0, color="#666666", linewidth=0.6)
    ax.axvline(0.0, color="#666666", linewidth=0.6)
    ax.set_xlim(-top, top)
    ax.set_ylim(-top, top)
    ax.set_xlabel("Lateral g (AccelY), + to the left")
    ax.set_ylabel("Longitudinal g (AccelX), + accelerating")
    ax.set_title(title)
    peaks = analysis.g_peaks(points)
    ax.text(1.02, 0.98, "Reached:\nbraking %.2f g\naccelerating %.2f g\nleft %.2f g\nright %.2f g\ncombined %.2f g"
            % (peaks["braking_g"], peaks["accelerating_g"], peaks["left_g"], peaks["right_g"], peaks["combined_g"]),
            transform=ax.transAxes, va="top", fontsize=10, family="monospace")
    ax.legend(loc="lower left", bbox_to_anchor=(1.02, 0.0))
    return _save(fig, path)


# The friction circle's frame, as fractions of the picture (left, bottom, width,
# height): 640 x 640 pixels from (90, 60) up from the lower left corner.
GG_FRAME = (0.09, 0.08, 0.64, 0.64 * WIDTH / HEIGHT)


def gg_limit(points):
    """The friction circle's axes run from -limit to +limit g: the next half g
    past the furthest point, at least 1 g."""
    reach = float(abs(points).max()) if len(points) else 0.0
    return max(1.0, math.ceil((reach + 0.05) * 2) / 2.0)


def plot_all(session, out_dir, channels):
    """Draws every picture the log allows; returns (paths written, notes on the rest).

    A log with neither a track map nor any lap picture (no GPS fix, no lap) is an
    error, as is a channel asked for that the log does not have."""
    for name in channels:
        _channel(session.log, name)
    written, notes = [], []
    for name, fn in (("track.png", track_map), ("speed.png", speed_plot), ("delta.png", delta_plot),
                     ("gg.png", gg_plot)):
        try:
            written.append(fn(session, os.path.join(out_dir, name)))
        except LogError as e:
            notes.append(str(e))
    for name in channels:
        written.append(channel_plot(session, name, out_dir))
    if not written:
        raise LogError("; ".join(notes), STATUS_CANNOT)
    return written, notes
