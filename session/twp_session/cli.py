"""twp-session: look at a logged session.

    twp-session laps LOG [--json] [--csv FILE]
    twp-session export LOG [--csv FILE] [--gpx FILE]
    twp-session plot LOG --out DIR [--channel NAME ...]
    twp-session report LOG --out DIR
    twp-session compare LOG[:LAP] LOG[:LAP] ... --out DIR [--channel NAME ...] [--json]

Exit status: 0 done, 1 an output cannot be written, 2 bad usage, 3 the file is not a readable unit log (or is
empty), 4 the log lacks what was asked for (no lap completed, no GPS channels,
no GPS fix, an unknown channel).
"""

import argparse
import json
import os
import sys

from . import export
from .laps import Session, require_laps, text_table
from .logfile import LogError, read_log


def _warn_skipped(log):
    if log.skipped:
        lines = ", ".join(str(n) for n in log.skipped[:5]) + (" ..." if len(log.skipped) > 5 else "")
        sys.stderr.write(
            "twp-session: %s: left out %d incomplete or malformed line(s): %s\n" % (log.path, len(log.skipped), lines)
        )


def _load(path):
    log = read_log(path)
    _warn_skipped(log)
    return Session(log)


def _write_to(path, write):
    """Calls write(stream) on the file at path ('-': standard output)."""
    if path == "-":
        write(sys.stdout)
        return
    with open(path, "w", encoding="utf-8", newline="") as out:
        write(out)


def _notes(notes):
    for n in notes:
        sys.stderr.write("twp-session: %s\n" % n)


def cmd_laps(args):
    from . import analysis
    from .laps import write_csv

    session = _load(args.log)
    require_laps(session)
    analysis.annotate(session)
    if args.csv:
        _write_to(args.csv, lambda out: write_csv(session, out))
        if args.csv == "-":
            return 0
    if args.json:
        json.dump(session.as_dict(), sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        sys.stdout.write(text_table(session))
    return 0


def cmd_export(args):
    if not args.csv and not args.gpx:
        raise LogError("export needs --csv FILE, --gpx FILE or both", 2)
    session = _load(args.log)
    log = session.log
    if args.gpx:
        # Checked before anything is written, so a failure leaves no half export.
        export.require_track(log, "track")
    if args.csv:
        _write_to(args.csv, lambda out: export.write_csv(log, out))
    if args.gpx:
        _write_to(args.gpx, lambda out: export.write_gpx(log, session, out))
    return 0


def cmd_pictures(args):
    """plot: the PNG pictures; report: the HTML page with them. Prints the paths."""
    from . import plots, report

    from . import analysis

    session = _load(args.log)
    analysis.annotate(session)
    os.makedirs(args.out, exist_ok=True)
    if args.command == "report":
        page, notes = report.write_report(session, args.out, args.channel or [])
        written = [page]
    else:
        written, notes = plots.plot_all(session, args.out, args.channel or [])
    _notes(notes)
    for path in written:
        print(path)
    return 0


def cmd_compare(args):
    """compare: the laps' table on standard output (or JSON), the pictures and
    DIR/compare.html; the page's path on standard error."""
    from . import compare

    if len(args.laps) < 2:
        raise LogError("compare needs two laps or more (LOG[:LAP] LOG[:LAP] ...)", 2)
    entries = compare.load(args.laps, _warn_skipped)
    os.makedirs(args.out, exist_ok=True)
    written, notes = compare.pictures(entries, args.out, args.channel or [])
    page = compare.write_page(entries, args.out, written, notes)
    _notes(notes)
    if args.json:
        json.dump(compare.as_dict(entries), sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        sys.stdout.write(compare.text(entries))
    sys.stderr.write("twp-session: wrote %s and its pictures\n" % page)
    return 0


def build_parser():
    p = argparse.ArgumentParser(prog="twp-session", description="Look at a session logged by the unit (tw_N.log).")
    sub = p.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    s = sub.add_parser("laps", help="the lap table")
    s.add_argument("log", metavar="LOG")
    s.add_argument("--json", action="store_true", help="the same as JSON")
    s.add_argument("--csv", metavar="FILE", help="the table with its numbers as CSV, one row per lap ('-' for standard output)")
    s.set_defaults(func=cmd_laps)

    s = sub.add_parser("export", help="CSV in SI units and/or a GPX 1.1 track")
    s.add_argument("log", metavar="LOG")
    s.add_argument("--csv", metavar="FILE", help="CSV file ('-' for standard output)")
    s.add_argument("--gpx", metavar="FILE", help="GPX file ('-' for standard output)")
    s.set_defaults(func=cmd_export)

    s = sub.add_parser("plot", help="PNG pictures")
    s.add_argument("log", metavar="LOG")
    s.add_argument("--out", metavar="DIR", required=True)
    s.add_argument("--channel", metavar="NAME", action="append", help="also plot this channel (repeatable)")
    s.set_defaults(func=cmd_pictures)

    s = sub.add_parser("report", help="one self-contained HTML page")
    s.add_argument("log", metavar="LOG")
    s.add_argument("--out", metavar="DIR", required=True)
    s.add_argument("--channel", metavar="NAME", action="append", help="also plot this channel (repeatable)")
    s.set_defaults(func=cmd_pictures)

    s = sub.add_parser("compare", help="laps of one or several logs of the same track, against the first",
                       description="Compares laps of one or several logs of the same track, each matched by "
                       "position to the first lap named (the reference). LAP: a lap number or best (default).")
    s.add_argument("laps", metavar="LOG[:LAP]", nargs="+")
    s.add_argument("--out", metavar="DIR", required=True)
    s.add_argument("--channel", metavar="NAME", action="append", help="also compare this channel (repeatable)")
    s.add_argument("--json", action="store_true", help="the numbers as JSON instead of the table")
    s.set_defaults(func=cmd_compare)
    return p


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        return args.func(args)
    except LogError as e:
        sys.stderr.write("twp-session: %s\n" % e)
        return e.status
    except BrokenPipeError:
        return 0
    except OSError as e:
        sys.stderr.write("twp-session: %s: %s\n" % (e.filename or "", e.strerror or e))
        return 1
