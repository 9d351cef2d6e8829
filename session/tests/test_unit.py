"""twp-session on sessions logged by the whole unit with the drive simulator:
the lap table against the simulator's own account of each lap, the CSV in
pandas, the GPX's structure, and the pictures."""

import json
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

import support

# Three laps with slow corners (so the sectors differ), and a slower drive at 5 Hz.
SETTINGS = ["sim:laps=3,corner=60", "sim:laps=2,corner=60,speed=100,rate=5"]
# Half the last of the 4 decimals of a minute the unit's lap time columns hold.
MINUTE_ROUND_S = 0.00005 * 60
GPX = "{http://www.topografix.com/GPX/1/1}"


class LapTable(unittest.TestCase):
    def test_laps_match_the_simulator_within_one_gps_period(self):
        for setting in SETTINGS:
            with self.subTest(setting=setting):
                log, account = support.logged_session(setting)
                period = account["period_s"] + MINUTE_ROUND_S
                _, out, _ = support.run("laps", log, "--json")
                table = json.loads(out)
                expected = account["laps"]
                self.assertEqual(table["lap_count"], len(expected))
                self.assertEqual([l["lap"] for l in table["laps"]], list(range(1, len(expected) + 1)))
                for got, want in zip(table["laps"], expected):
                    self.assertAlmostEqual(got["time_s"], want["time_s"], delta=period, msg=got)
                    self.assertEqual(len(got["sectors_s"]), len(want["sectors_s"]), msg=got)
                    for s, w in zip(got["sectors_s"], want["sectors_s"]):
                        self.assertAlmostEqual(s, w, delta=period, msg=got)
                    self.assertAlmostEqual(sum(got["sectors_s"]), got["time_s"], delta=0.02)
                # The best lap is the fastest of the table. Every lap within the
                # resolution of it is marked best too: the simulator's flying laps
                # are identical, their times apart by one GPS period at most.
                times = [l["time_s"] for l in table["laps"]]
                self.assertEqual(table["best_time_s"], min(times))
                self.assertAlmostEqual(table["resolution_s"], account["period_s"] + 0.006, places=6)
                self.assertEqual(table["best_laps"], list(range(2, len(expected) + 1)))
                self.assertEqual([l["lap"] for l in table["laps"] if l["best"]], table["best_laps"])
                self.assertIn(table["best_lap"], table["best_laps"])
                self.assertAlmostEqual(min(times), min(l["time_s"] for l in expected), delta=period)
                # Theoretical best: the best of each sector over the laps.
                nsec = len(expected[0]["sectors_s"])
                best_sectors = [min(l["sectors_s"][k] for l in expected) for k in range(nsec)]
                self.assertAlmostEqual(table["theoretical_best_s"], sum(best_sectors), delta=nsec * period)
                # Never above the best lap, but for the rounding of the sector
                # times and the lap time the log holds.
                self.assertLessEqual(table["theoretical_best_s"], table["best_time_s"] + (nsec + 1) * MINUTE_ROUND_S)
                # Lap distance: one lap of the 2014 m circuit, give or take the
                # timing circle; the session drove all laps and its out and in laps.
                for l in table["laps"]:
                    self.assertAlmostEqual(l["distance_m"], 2014.159, delta=30)
                self.assertGreater(table["total_distance_m"], len(expected) * 2014.159)
                options = dict(kv.split("=") for kv in setting.split(":")[1].split(","))
                for l in table["laps"]:
                    self.assertAlmostEqual(l["top_speed_kmh"], float(options.get("speed", 120)), delta=0.5)

    def test_text_table_shows_laps_best_and_theoretical_best(self):
        log, _ = support.logged_session(SETTINGS[0])
        _, out, _ = support.run("laps", log)
        table = json.loads(support.run("laps", log, "--json")[1])
        self.assertIn("Laps: %d" % table["lap_count"], out)
        self.assertIn("Best lap: %d, %s (laps 2 and 3 are equal within the resolution)"
                      % (table["best_lap"], table["best_time"]), out)
        self.assertIn("Theoretical best: " + table["theoretical_best"], out)
        self.assertIn("Resolution: 0.106 s (one GPS period, 0.100 s at 10 Hz, and the logged times' rounding, "
                      "0.006 s)", out)
        best_rows = [line.split()[0] for line in out.splitlines() if line.endswith("= best")]
        self.assertEqual(best_rows, ["2", "3"])


class Numbers(unittest.TestCase):
    """The corners, braking points, straights, sector losses and g of every lap
    against what the simulator's car did."""

    def test_corners_braking_points_and_straights_match_the_simulator(self):
        for setting in SETTINGS:
            with self.subTest(setting=setting):
                log, account = support.logged_session(setting)
                options = dict(kv.split("=") for kv in setting.split(":")[1].split(","))
                top = float(options.get("speed", 120))
                # Distances from the line along the reference lap: the line is
                # taken halfway between the fixes either side of it, and the
                # braking point and the slowest stretch are each seen within
                # half a GPS period of travel too.
                along = top / 3.6 * account["period_s"]
                table = json.loads(support.run("laps", log, "--json")[1])
                for got, want in zip(table["laps"], account["laps"]):
                    self.assertEqual(len(got["corners"]), len(want["corners"]), got["lap"])
                    for c, w in zip(got["corners"], want["corners"]):
                        msg = "lap %d corner %d" % (got["lap"], c["corner"])
                        self.assertAlmostEqual(c["min_kmh"], w["min_kmh"], delta=0.1, msg=msg)
                        self.assertAlmostEqual(c["at_m"], (w["entry_m"] + w["exit_m"]) / 2, delta=along, msg=msg)
                        self.assertAlmostEqual(c["braking_m"], w["braking_m"], delta=along, msg=msg)
                        self.assertAlmostEqual(c["approach_top_kmh"], w["approach_top_kmh"], delta=0.1, msg=msg)
                    self.assertEqual([s["straight"] for s in got["straights"]],
                                     ["to corner %d" % (k + 1) for k in range(4)] + ["to the line"])
                    for st, w in zip(got["straights"], want["straights"]):
                        self.assertAlmostEqual(st["top_kmh"], w["top_kmh"], delta=0.1, msg=got["lap"])

    def test_sector_losses_and_the_g_reached(self):
        log, account = support.logged_session(SETTINGS[0])
        period = account["period_s"]
        table = json.loads(support.run("laps", log, "--json")[1])
        best = [min(l["sectors_s"][k] for l in account["laps"]) for k in range(3)]
        for got, want in zip(table["laps"], account["laps"]):
            for loss, s, b in zip(got["sector_losses_s"], want["sectors_s"], best):
                self.assertAlmostEqual(loss, s - b, delta=2 * period, msg=got["lap"])
            g = got["g"]
            # Every lap brakes into the corners, turns left in them and
            # accelerates out of them; within the unit's two decimals and its
            # uncalibrated zero.
            self.assertAlmostEqual(g["left_g"], account["g"]["lateral_g"], delta=0.02)
            self.assertAlmostEqual(g["braking_g"], account["g"]["braking_g"], delta=0.02)
            self.assertAlmostEqual(g["accelerating_g"], account["g"]["accelerating_g"], delta=0.02)
            self.assertLess(g["right_g"], 0.02)
        # The standing start loses the first sector; the identical flying laps
        # lose nothing the log can resolve, and the text says so with "=".
        self.assertGreater(table["laps"][0]["sector_losses_s"][0], 0.5)
        _, text, _ = support.run("laps", log)
        losses = text.split("Lost against the best sectors")[1].split("\n\n")[0].splitlines()[2:]
        self.assertEqual([line.split()[1:] for line in losses[1:]], [["="] * 4] * (len(account["laps"]) - 1))

    def test_csv_of_the_laps_in_pandas(self):
        try:
            import pandas
        except ImportError:
            self.skipTest("pandas is not installed (scripts/setup installs python3-pandas)")
        log, account = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        path = os.path.join(d, "laps.csv")
        support.run("laps", log, "--csv", path)
        frame = pandas.read_csv(path)
        table = json.loads(support.run("laps", log, "--json")[1])
        self.assertEqual(list(frame["Lap"]), [l["lap"] for l in table["laps"]])
        for name in frame.columns:
            self.assertTrue(pandas.api.types.is_numeric_dtype(frame[name]), name)
        self.assertEqual(list(frame["Best"]), [int(l["best"]) for l in table["laps"]])
        for k, lap in enumerate(table["laps"]):
            self.assertAlmostEqual(frame["Time (s)"][k], lap["time_s"], places=3)
            self.assertAlmostEqual(frame["S1 lost (s)"][k], lap["sector_losses_s"][0], places=3)
            self.assertAlmostEqual(frame["C2 braking (m)"][k], lap["corners"][1]["braking_m"], places=1)
            self.assertAlmostEqual(frame["Top to the line (km/h)"][k], lap["straights"][-1]["top_kmh"], places=2)
            self.assertAlmostEqual(frame["Left (g)"][k], lap["g"]["left_g"], places=2)


class Export(unittest.TestCase):
    def test_csv_loads_in_pandas_with_numeric_columns_in_si_units(self):
        try:
            import pandas
        except ImportError:
            self.skipTest("pandas is not installed (scripts/setup installs python3-pandas)")
        log, _ = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        csv = os.path.join(d, "s.csv")
        support.run("export", log, "--csv", csv)
        frame = pandas.read_csv(csv)
        for name in ["Interval (s)", "Utc (s)", "Latitude (deg)", "Longitude (deg)", "Speed (km/h)",
                     "Distance (m)", "Altitude (m)", "LapCount", "LapTime (s)", "SectorTime (s)",
                     "ElapsedTime (s)", "CurrentLap"]:
            self.assertIn(name, frame.columns)
        for name in frame.columns:
            self.assertTrue(pandas.api.types.is_numeric_dtype(frame[name]), name)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(frame), len(lines) - 1)
        # Values converted exactly: km/h from mph, s from minutes and ms.
        header = [cell.split("|")[0].strip('"') for cell in lines[0].split(",")]
        raw = pandas.read_csv(log, header=None, skiprows=1, names=header)
        self.assertAlmostEqual(frame["Speed (km/h)"].max(), raw["Speed"].max() * 1.609344, places=9)
        self.assertAlmostEqual(frame["LapTime (s)"].max(), raw["LapTime"].max() * 60, places=9)
        self.assertAlmostEqual(frame["Interval (s)"].iloc[-1], raw["Interval"].iloc[-1] / 1000, places=9)
        # No position before the first fix, where the unit reports 0,0.
        self.assertFalse(((frame["Latitude (deg)"] == 0) & (frame["Longitude (deg)"] == 0)).any())
        self.assertGreater(frame["Latitude (deg)"].notna().sum(), 1000)

    def test_gpx_is_a_gpx_1_1_track_with_one_segment_per_lap(self):
        log, account = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        gpx = os.path.join(d, "s.gpx")
        support.run("export", log, "--gpx", gpx)
        root = ET.parse(gpx).getroot()
        self.assertEqual(root.tag, GPX + "gpx")
        self.assertEqual(root.get("version"), "1.1")
        segments = root.findall(GPX + "trk/" + GPX + "trkseg")
        # Before the first lap, every lap, and the lap after the last finish.
        self.assertEqual(len(segments), len(account["laps"]) + 2)
        points = root.findall(".//" + GPX + "trkpt")
        self.assertGreater(len(points), 2000)
        times = [p.find(GPX + "time").text for p in points]
        self.assertEqual(times, sorted(times))
        for p in points[:5] + points[-5:]:
            self.assertAlmostEqual(float(p.get("lat")), 46.5, delta=0.01)
            self.assertAlmostEqual(float(p.find(GPX + "ele").text), 120.0, delta=0.1)



class ChannelsChangedWhileLogging(unittest.TestCase):
    """The logged channels change three times while logging (GPS channels off,
    an analog input on, an OBD-II PID added): the unit goes on in the next file
    at each change, every line of a file matches its header, and every file
    exports whole."""

    def test_every_file_matches_its_header_and_exports_every_record(self):
        twp = os.path.join(support.BIN_DIR, "app", "twp")
        if not os.access(twp, os.X_OK):
            self.skipTest("%s is not built" % twp)
        d = support.temp_dir(self)
        scenario = support.write(d, "change.scenario", "\n".join([
            '1 usb {"log":1}',
            '2 usb {"setGpsCfg":{"sr":10,"pos":1}}',
            '3 usb {"setAnalogCfg":{"2":{"nm":"Oil","sr":10,"prec":1}}}',
            '4 usb {"setObd2Cfg":{"en":1,"pids":[{"nm":"RPM","ut":"rpm","sr":10,"pid":12}]}}',
            '5 usb {"log":0}', ""]))
        data = os.path.join(d, "data")
        p = subprocess.run([twp, "--clock", "fast", "--for", "6", "--gps", "sim", "--scenario", scenario,
                            "--data", data], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        card = os.path.join(data, "sdcard")
        names = sorted(os.listdir(card), key=lambda n: int(n[3:-4]))
        self.assertEqual(names, ["tw_0.log", "tw_1.log", "tw_2.log", "tw_3.log"])
        widths = []
        for name in names:
            with open(os.path.join(card, name)) as f:
                lines = f.read().splitlines()
            width = len(lines[0].split(","))
            widths.append(width)
            # A second of records at the logging rate, each as wide as the header.
            self.assertGreater(len(lines) - 1, 20, name)
            for line in lines[1:]:
                self.assertEqual(len(line.split(",")), width, "%s: %s" % (name, line))
            status, out, err = support.run("export", os.path.join(card, name), "--csv", "-")
            self.assertEqual(err, "", name)
            self.assertEqual(len(out.splitlines()), len(lines), name)
        # The factory 22 channels; 6 GPS channels off; an analog input on; a PID on.
        self.assertEqual(widths, [22, 16, 17, 18])

def coloured(image):
    """Mask of the saturated pixels of an RGB(A) float image."""
    rgb = image[:, :, :3]
    return (rgb.max(axis=2) - rgb.min(axis=2)) > 0.25


def dilate(mask, steps):
    grown = mask.copy()
    for _ in range(steps):
        g = grown.copy()
        g[1:, :] |= grown[:-1, :]
        g[:-1, :] |= grown[1:, :]
        g[:, 1:] |= grown[:, :-1]
        g[:, :-1] |= grown[:, 1:]
        grown = g
    return grown


def enclosed_area(mask):
    """Pixels not in `mask` that cannot be reached from the image border without
    crossing `mask` (4-neighbour flood fill)."""
    import numpy

    free = ~mask
    reach = numpy.zeros_like(free)
    reach[0, :], reach[-1, :], reach[:, 0], reach[:, -1] = free[0, :], free[-1, :], free[:, 0], free[:, -1]
    while True:
        grown = reach.copy()
        grown[1:, :] |= reach[:-1, :]
        grown[:-1, :] |= reach[1:, :]
        grown[:, 1:] |= reach[:, :-1]
        grown[:, :-1] |= reach[:, 1:]
        grown &= free
        if (grown == reach).all():
            return int((free & ~reach).sum())
        reach = grown


class Pictures(unittest.TestCase):
    def test_pictures_exist_with_their_size_and_the_map_traces_a_closed_loop(self):
        import matplotlib.image

        log, _ = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        _, out, _ = support.run("plot", log, "--out", d, "--channel", "Battery")
        names = sorted(os.path.basename(p) for p in out.split())
        self.assertEqual(names, ["channel-Battery.png", "delta.png", "gg.png", "speed.png", "track.png"])
        for name in names:
            image = matplotlib.image.imread(os.path.join(d, name))
            self.assertEqual(image.shape[:2], (750, 1000), name)
            self.assertGreater(coloured(image).sum(), 2000, name)
        track = matplotlib.image.imread(os.path.join(d, "track.png"))
        # The colour bar is a filled bar: only a loop of the coloured track
        # encloses a large area. The start/finish bar and the sector markers
        # sit on the track: the mask is widened to bridge them.
        track_mask = dilate(coloured(track), 8)
        track_mask[:, 800:] = False  # the colour bar's column
        self.assertGreater(enclosed_area(track_mask), 0.1 * track_mask.size)

    def test_friction_circle_reaches_the_simulators_g(self):
        # The envelope's furthest pixels lie where the simulator's acceleration
        # off the grid, braking before the corners and v^2/r in them put them.
        import matplotlib.image
        import numpy

        sys.path.insert(0, os.path.dirname(support.PROGRAM))
        from twp_session import plots

        log, account = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        support.run("plot", log, "--out", d)
        image = matplotlib.image.imread(os.path.join(d, "gg.png"))
        left, bottom, width, height = plots.GG_FRAME
        x0, y1 = int(left * plots.WIDTH), plots.HEIGHT - int(bottom * plots.HEIGHT)
        side = int(width * plots.WIDTH)
        frame = image[y1 - side:y1, x0:x0 + side, :3]
        red = (numpy.abs(frame - numpy.array([0xD6, 0x27, 0x28]) / 255.0) < 0.12).all(axis=2)
        rows, cols = numpy.nonzero(red)
        self.assertGreater(len(rows), 500, "the envelope is drawn")
        limit = 1.0  # the furthest point is under 0.95 g
        px = side / (2 * limit)
        g = account["g"]
        # Within 0.025 g (the unit's two decimals and its uncalibrated zero) and
        # the line's half width.
        slack = 0.025 * px + 3
        self.assertAlmostEqual(cols.max(), (limit + g["lateral_g"]) * px, delta=slack, msg="left turns")
        self.assertAlmostEqual(cols.min(), limit * px, delta=slack, msg="no right turns on this circuit")
        self.assertAlmostEqual(rows.min(), (limit - g["accelerating_g"]) * px, delta=slack, msg="accelerating")
        self.assertAlmostEqual(rows.max(), (limit + g["braking_g"]) * px, delta=slack, msg="braking")

    def test_delta_draws_no_gain_the_log_cannot_resolve(self):
        # The flying laps are identical: their deltas to the best lie within
        # one GPS period and get no colour; the standing start's lap is a second
        # slower and is drawn in its colour.
        import matplotlib.image

        log, account = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        support.run("plot", log, "--out", d)
        image = matplotlib.image.imread(os.path.join(d, "delta.png"))
        from test_browser import pixels_of

        # Lap 2, the first of the fastest, is the reference (red); lap 1 gets
        # the first colour, lap 3 the third.
        table = json.loads(support.run("laps", log, "--json")[1])
        self.assertEqual(table["best_lap"], 2)
        blue, green = (0x1F, 0x77, 0xB4), (0x2C, 0xA0, 0x2C)
        self.assertGreater(pixels_of(image, blue), 1000, "lap 1, slower than the resolution")
        self.assertLess(pixels_of(image, green), 150, "lap 3: its legend's sample only")
        # And the numbers drawn: lap 3's delta stays within the resolution from
        # its first fix to its last.
        import numpy

        sys.path.insert(0, os.path.dirname(support.PROGRAM))
        from twp_session import analysis, laps, logfile, plots

        session = analysis.annotate(laps.Session(logfile.read_log(log)))
        ref = session.reference
        grid = numpy.linspace(0.0, ref.length_m(), 401)
        lap3 = next(t for t in session.traces if t.lap.number == 3)
        delta = plots.delta_along(lap3, ref, grid)
        drawn = delta[numpy.isfinite(delta)]
        self.assertGreater(len(drawn), 390)
        self.assertLess(float(abs(drawn).max()), session.resolution_s)

    def test_blank_map_encloses_nothing(self):
        import numpy

        # The loop check itself: an open arc encloses nothing, a ring does.
        arc = numpy.zeros((60, 60), dtype=bool)
        arc[10, 10:50] = arc[10:50, 10] = arc[49, 10:50] = True
        self.assertEqual(enclosed_area(arc), 0)
        arc[10:50, 49] = True
        self.assertEqual(enclosed_area(arc), 38 * 38)


def shifted_log(directory, log, north_deg):
    """A copy of a log with every latitude moved north: the same laps on a
    track elsewhere."""
    with open(log) as f:
        lines = f.read().split("\n")
    names = [h.split("|")[0].strip('"') for h in lines[0].split(",")]
    k = names.index("Latitude")
    out = [lines[0]]
    for line in lines[1:]:
        fields = line.split(",")
        if k < len(fields) and fields[k] not in ("", "0", "0.0"):
            decimals = len(fields[k].split(".")[1]) if "." in fields[k] else 0
            fields[k] = "%.*f" % (decimals, float(fields[k]) + north_deg)
        out.append(",".join(fields))
    return support.write(directory, "elsewhere.log", "\n".join(out))


class Compare(unittest.TestCase):
    """Laps of sessions logged with different simulator settings, matched by
    position against the first one named."""

    def test_best_laps_of_two_sessions_match_the_simulator(self):
        (log_a, acc_a), (log_b, acc_b) = [support.logged_session(s) for s in SETTINGS]
        d = support.temp_dir(self)
        result = json.loads(support.run("compare", log_a, log_b + ":best", log_a + ":1", "--out", d, "--json")[1])
        # The larger resolution of the two logs: 5 Hz's GPS period.
        self.assertAlmostEqual(result["resolution_s"], acc_b["period_s"] + 0.006, places=6)
        table_a = json.loads(support.run("laps", log_a, "--json")[1])
        table_b = json.loads(support.run("laps", log_b, "--json")[1])
        self.assertEqual([(l["name"], l["log"], l["lap"]) for l in result["laps"]],
                         [("A", log_a, table_a["best_lap"]), ("B", log_b, table_b["best_lap"]), ("C", log_a, 1)])
        truth = [acc_a["laps"][table_a["best_lap"] - 1], acc_b["laps"][table_b["best_lap"] - 1], acc_a["laps"][0]]
        tops = [120.0, 100.0, 120.0]
        periods = [acc_a["period_s"], acc_b["period_s"], acc_a["period_s"]]
        for got, want, top, period in zip(result["laps"], truth, tops, periods):
            msg = got["name"]
            self.assertAlmostEqual(got["time_s"], want["time_s"], delta=period + MINUTE_ROUND_S, msg=msg)
            self.assertAlmostEqual(got["delta_s"], want["time_s"] - truth[0]["time_s"],
                                   delta=result["resolution_s"], msg=msg)
            self.assertLess(got["median_offset_m"], 1.0, msg)
            # Distances from the line along A's path: within one GPS period of
            # travel (the line halfway between A's fixes either side of it;
            # the lap's points seen within half its own period each).
            along = max(top / 3.6 * period, 120.0 / 3.6 * acc_a["period_s"])
            self.assertEqual(len(got["corners"]), len(want["corners"]), msg)
            for c, w in zip(got["corners"], want["corners"]):
                self.assertAlmostEqual(c["min_kmh"], w["min_kmh"], delta=0.1, msg=msg)
                self.assertAlmostEqual(c["approach_top_kmh"], w["approach_top_kmh"], delta=0.1, msg=msg)
                self.assertAlmostEqual(c["braking_m"], w["braking_m"], delta=along, msg=msg)
                self.assertAlmostEqual(c["at_m"], (w["entry_m"] + w["exit_m"]) / 2, delta=along, msg=msg)
            self.assertEqual(len(got["straights"]), len(want["straights"]), msg)
            for st, w in zip(got["straights"], want["straights"]):
                self.assertAlmostEqual(st["top_kmh"], w["top_kmh"], delta=0.1, msg=msg)
        # The g each lap reached: the same corners, brakes and engine.
        for got in result["laps"]:
            for key, want in (("left_g", acc_a["g"]["lateral_g"]), ("braking_g", acc_a["g"]["braking_g"])):
                self.assertAlmostEqual(got["g"][key], want, delta=0.02, msg=got["name"])
        self.assertEqual(acc_a["g"]["lateral_g"], acc_b["g"]["lateral_g"])
        # The slower car brakes later for the same corner.
        for a, b in zip(result["laps"][0]["corners"], result["laps"][1]["corners"]):
            self.assertGreater(b["braking_m"], a["braking_m"] + 5)

    def test_text_page_and_pictures(self):
        import matplotlib.image
        import numpy

        (log_a, _), (log_b, _) = [support.logged_session(s) for s in SETTINGS]
        d = support.temp_dir(self)
        _, out, err = support.run("compare", log_a, log_b, "--out", d, "--channel", "AccelX")
        self.assertEqual(sorted(os.listdir(d)),
                         ["channel-AccelX.png", "compare.html", "delta.png", "gg.png", "speed.png"])
        self.assertIn("wrote %s" % os.path.join(d, "compare.html"), err)
        self.assertTrue(out.startswith("Reference: A: %s lap " % log_a), out)
        self.assertIn("Resolution: 0.206 s", out)
        rows = out.split("Laps (")[1].split("\n\n")[0].splitlines()[2:]
        self.assertEqual([r.split()[0] for r in rows], ["A", "B"])
        self.assertRegex(rows[1], r"\+\d+\.\d{3}$", "B is slower by more than the resolution")
        with open(os.path.join(d, "compare.html")) as f:
            page = f.read()
        self.assertEqual(page.count('<img src="data:image/png;base64,'), 4)
        for caption in ("Laps (", "Corners", "Top speed on each straight", "Acceleration reached"):
            self.assertIn("<caption>" + caption, page)
        orange = (0xFF, 0x7F, 0x0E)  # B's colour
        for name in ("speed.png", "delta.png", "gg.png", "channel-AccelX.png"):
            image = matplotlib.image.imread(os.path.join(d, name))
            self.assertEqual(image.shape[:2], (750, 1000), name)
            # Nearly B's colour: a thin line drawn between pixel rows has no
            # pixel of exactly its colour.
            near = (abs(image[:, :, :3] - numpy.array(orange) / 255.0) < 40 / 255.0).all(axis=2)
            self.assertGreater(int(near.sum()), 300, name)  # the legend sample: about 30

    def test_identical_laps_draw_no_gain(self):
        # Two flying laps of one session: within one GPS period of each other.
        import matplotlib.image
        from test_browser import pixels_of

        log, _ = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        _, out, _ = support.run("compare", log + ":2", log + ":3", "--out", d)
        self.assertRegex(out.split("Laps (")[1].split("\n\n")[0].splitlines()[3], r"\(=\) +=$")
        image = matplotlib.image.imread(os.path.join(d, "delta.png"))
        orange = (0xFF, 0x7F, 0x0E)  # the second lap's colour
        self.assertLess(pixels_of(image, orange), 150, "lap 3: its legend's sample only")
        # A second apart: drawn in colour.
        support.run("compare", log + ":2", log + ":1", "--out", d)
        image = matplotlib.image.imread(os.path.join(d, "delta.png"))
        self.assertGreater(pixels_of(image, orange), 1000, "lap 1, slower than the resolution")

    def test_refusals(self):
        log, _ = support.logged_session(SETTINGS[0])
        d = support.temp_dir(self)
        elsewhere = shifted_log(d, log, 0.01)
        cases = [
            ((log, elsewhere), 4, "lap 2 is not on the track of %s lap 2" % log),
            ((log, log + ":9"), 4, "%s:9: no lap 9 in this log (its laps: 1, 2, 3)" % log),
            ((log, log, "--channel", "NoSuch"), 4, "no log of the comparison has a channel NoSuch"),
            ((log,), 2, "compare needs two laps or more"),
            ((log, os.path.join(d, "missing.log")), 3, "missing.log"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                code, _, err = support.run("compare", *args, "--out", os.path.join(d, "out"), check=False)
                self.assertEqual(code, status, err)
                self.assertIn(text, err)
        # The same laps on their own track compare.
        support.run("compare", elsewhere, elsewhere + ":3", "--out", os.path.join(d, "out"))


if __name__ == "__main__":
    unittest.main()
