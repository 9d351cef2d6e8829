"""PNG pictures of a session (matplotlib, drawn off screen).

Every picture is WIDTH x HEIGHT pixels:
  track.png   the track map coloured by speed, with the start/finish line and
              the sector points where the unit's lap timer saw them
  speed.png   speed against lap distance, every completed lap overlaid
  delta.png   time delta of every completed lap against the best lap, at each
              point of the best lap's path (both counted from the first point
              both laps' fixes reach); differences within the log's
              resolution (one GPS period) shaded and drawn grey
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
from .laps import format_time  # noqa: E402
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


def session_lines(session, values=None):
    """One line per lap with positions: (label, lap number, reference?, trace).
    The laps are the session's aligned traces (analysis.annotate)."""
    out = []
    for t in session.traces:
        out.append((_lap_label(session, t.lap), t.lap.number, t is session.reference, t))
    return out


def _lap_label(session, lap):
    mark = ""
    if lap.best:
        mark = " (best)" if len(session.tied) == 1 else " (= best)"
    return "Lap %d %s%s" % (lap.number, format_time(lap.time_s), mark)


# Up to this many laps each gets its own legend entry; more are coloured by lap
# number with a colour bar, the reference lap drawn bold.
LEGEND_LAPS = 10


def draw_lines(fig, ax, lines, legend_loc, band=None):
    """Draws one line per lap: lines holds (label, number, reference?, xs, ys).
    With band, the parts of a line within +-band of 0 are drawn thin and grey
    only: differences the log cannot resolve get no colour."""
    import numpy

    many = len(lines) > LEGEND_LAPS
    if many:
        import matplotlib.cm
        import matplotlib.colors

        numbers = [n for _, n, _, _, _ in lines]
        norm = matplotlib.colors.Normalize(min(numbers), max(numbers))
        cmap = matplotlib.colormaps["viridis"]
    for k, (label, number, reference, xs, ys) in enumerate(lines):
        ys = numpy.asarray(ys, dtype=float)
        if band is not None:
            ax.plot(xs, ys, color="#aaaaaa", linewidth=0.8, zorder=1)
            ys = numpy.where(numpy.abs(ys) > band, ys, numpy.nan)
        if reference:
            # Beneath the others: a lap that runs with it shows on top of it.
            style = dict(color="#d62728", linewidth=2.5, zorder=2, label=label)
        elif many:
            style = dict(color=cmap(norm(number)), linewidth=1.0, zorder=3)
        else:
            style = dict(color="C%d" % (k % 10 if k % 10 != 3 else 9), linewidth=1.2, zorder=3, label=label)
        ax.plot(xs, ys, **style)
    if many:
        cb = fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=ax)
        cb.set_label("Lap")
    ax.legend(loc=legend_loc)


def _no_laps(session, what):
    if not session.laps:
        raise LogError("%s: no lap was completed: no %s" % (session.log.path, what), STATUS_CANNOT)
    if session.reference is None:
        raise LogError("%s: the best lap has no positions: no %s" % (session.log.path, what), STATUS_CANNOT)


def draw_speed(lines, ref_label, title, path):
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    draw_lines(fig, ax, [(l, n, r, t.ref_d, t.kmh) for l, n, r, t in lines], "best")
    ax.set_xlabel("Distance along %s (m)" % ref_label)
    ax.set_ylabel("Speed (km/h)")
    ax.set_title(title)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    return _save(fig, path)


def speed_plot(session, path):
    if session.log.column("speed") is None:
        raise LogError("%s: no Speed channel in this log: no speed picture" % session.log.path, STATUS_CANNOT)
    _no_laps(session, "speed picture")
    return draw_speed(session_lines(session), "lap %d" % session.reference.lap.number,
                      "Speed by lap distance", path)


def resolution_label(resolution, period):
    return "within %.3f s: not resolved (one GPS period, %.3f s, and the times' rounding)" % (resolution, period)


def delta_along(trace, ref, grid):
    """A lap's time less the reference's at the grid's reference distances,
    both counted from the first point of the track that both laps' fixes
    reach (each lap's first fix lies up to one GPS period of travel past the
    line, at its own point), and only as far as the lap's fixes reach: holding
    a time past them, or counting from each lap's own first fix, would draw a
    gain or a loss of up to a GPS period that is not there."""
    import numpy

    start = max(float(trace.ref_d[0]), float(ref.ref_d[0]))
    base = ref.time_at(grid) - ref.time_at(start)
    delta = trace.time_at(grid) - trace.time_at(start) - base
    delta[(grid < start) | (grid > trace.ref_d[-1])] = numpy.nan
    return delta


def draw_delta(lines, ref, ref_label, resolution, period, path):
    """The time of each line's lap against the reference's at each point of the
    reference's path; differences within the resolution shaded and grey."""
    import numpy

    grid = numpy.linspace(0.0, ref.length_m(), 401)
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    ax.axhspan(-resolution, resolution, color="#bbbbbb", alpha=0.35, zorder=0,
               label=resolution_label(resolution, period))
    draw_lines(fig, ax, [(l, n, r, grid, delta_along(t, ref, grid)) for l, n, r, t in lines], "best",
               band=resolution)
    ax.axhline(0.0, color="black", linewidth=0.8)
    # The band always in sight, with room around it.
    lo, hi = ax.get_ylim()
    ax.set_ylim(min(lo, -3 * resolution), max(hi, 3 * resolution))
    ax.set_xlabel("Distance along %s (m)" % ref_label)
    ax.set_ylabel("Delta to %s (s)" % ref_label)
    ax.set_title("Time delta against %s (above 0: slower), resolution ±%.3f s" % (ref_label, resolution))
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    return _save(fig, path)


def delta_plot(session, path):
    _no_laps(session, "delta picture")
    ref = session.reference
    return draw_delta(session_lines(session), ref, "lap %d" % ref.lap.number, session.resolution_s,
                      session.gps_period_s or 0.0, path)


def _channel(log, name):
    ch = log.find_channel(name)
    if ch is None:
        raise LogError(
            "%s: no channel %r in this log (it has: %s)" % (log.path, name, ", ".join(c.label for c in log.channels)),
            STATUS_CANNOT,
        )
    return ch


def channel_values(log, ch):
    values = log.values[ch.index]
    factor = float(ch.factor) if ch.factor is not None else 1.0
    return [v * factor if v is not None else None for v in values]


def channel_line(trace, ch):
    """(reference distances, values) of a channel over a lap's records."""
    log = trace.session.log
    values = channel_values(log, ch)
    rows = [i for i in range(trace.rows[0], trace.rows[-1] + 1) if values[i] is not None]
    return trace.ref_distance_of_rows(rows), [values[i] for i in rows]


def channel_label(ch):
    return ch.label + (" (%s)" % ch.si_units if ch.si_units else "")


def draw_channel(lines, ch, ref_label, path):
    """lines: (label, number, reference?, distances, values)."""
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    draw_lines(fig, ax, lines, "best")
    ax.set_xlabel("Distance along %s (m)" % ref_label)
    ax.set_ylabel(channel_label(ch))
    ax.set_title(channel_label(ch))
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", ch.label) or "channel"
    return _save(fig, os.path.join(path, "channel-%s.png" % safe))


def channel_plot(session, name, out_dir):
    log = session.log
    ch = _channel(log, name)
    lines = []
    for label, number, reference, t in session_lines(session) if session.reference is not None else []:
        xs, ys = channel_line(t, ch)
        if len(ys):
            lines.append((label, number, reference, xs, ys))
    if lines:
        return draw_channel(lines, ch, "lap %d" % session.reference.lap.number, out_dir)
    values = channel_values(log, ch)
    times = log.times_s() or list(range(len(values)))
    pts = [(t, v) for t, v in zip(times, values) if t is not None and v is not None]
    if not pts:
        raise LogError("%s: channel %s has no values in this log" % (log.path, ch.label), STATUS_CANNOT)
    fig = _figure()
    ax = fig.add_subplot(1, 1, 1)
    ax.plot([p[0] for p in pts], [p[1] for p in pts], linewidth=1.2)
    ax.set_xlabel("Time (s)")
    ax.set_ylabel(channel_label(ch))
    ax.set_title(channel_label(ch))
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


def draw_gg(points, envelope, title, path, extra=(), whose="", envelope_label="envelope reached"):
    """The friction circle: (longitudinal, lateral) points, the envelope, and
    extra (label, envelope, points) triples drawn as further outlines (the axes
    reach every point); whose names the points' owner in the extremes' text."""
    from . import analysis

    fig = _figure()
    # A fixed square frame (GG_FRAME), so 1 g is as long across as up.
    ax = fig.add_axes(GG_FRAME)
    ax.scatter(points[:, 1], points[:, 0], s=10, color="#1f77b4", alpha=0.5, linewidths=0,
               label="samples" + (" of " + whose if whose else ""))
    if envelope is not None:
        ax.plot(envelope[:, 0], envelope[:, 1], color="#d62728", linewidth=2.2, label=envelope_label)
    reach = [points]
    for n, (label, env, pts) in enumerate(extra):
        reach.append(pts)
        if env is not None:
            ax.plot(env[:, 0], env[:, 1], color="C%d" % (n + 1), linewidth=1.6,
                    linestyle=["--", ":", "-."][n % 3], label=label)
    import numpy

    top = gg_limit(numpy.concatenate(reach))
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
    ax.text(1.02, 0.98, ("Reached (%s):" % whose if whose else "Reached:") + "\nbraking %.2f g\naccelerating %.2f g\nleft %.2f g\nright %.2f g\ncombined %.2f g"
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
    from . import analysis

    for name in channels:
        _channel(session.log, name)
    if not hasattr(session, "traces"):
        analysis.annotate(session)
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
