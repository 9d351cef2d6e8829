"""twp-session on small hand-made logs: what it refuses and why, the log
shapes the unit can write (channels missing, lower rates, a cut last line, no
fix), and the exact SI conversion of the export."""

import csv
import io
import json
import os
import sys
import unittest

import support

sys.path.insert(0, os.path.dirname(support.PROGRAM))
from twp_session.laps import format_time  # noqa: E402

LAP_HEADER = (
    '"Interval"|"ms"|0|0|1,"Utc"|"ms"|0|0|1,"Latitude"|"Degrees"|-180.0|180.0|10,'
    '"Longitude"|"Degrees"|-180.0|180.0|10,"Speed"|"MPH"|0.0|150.0|10,"Distance"|"Miles"|0.0|0.0|10,'
    '"GPSQual"|""|0|5|10,"LapCount"|""|0|0|10,"LapTime"|"Min"|0.0|0.0|10,"Sector"|""|0.0|0.0|10,'
    '"SectorTime"|"Min"|0.0|0.0|1,"CurrentLap"|""|0|0|10'
)


def lap_log():
    """Two laps of a small square: 60.0 s and 57.0 s. SectorTime is logged at a
    lower rate than Sector, so its new value comes a record after the change."""
    rows = []
    t = 0
    # (interval ms, lat, lon, mph, miles, lapcount, laptime, sector, sectortime, currentlap)
    def add(lat, lon, mph, miles, count, laptime, sector, sectortime, lap, qual=1):
        nonlocal t
        rows.append("%d,%d,%s,%s,%s,%s,%d,%d,%s,%d,%s,%d" % (
            t, 1780308000000 + t if qual else 0, lat, lon, mph, miles, qual, count, laptime, sector, sectortime, lap))
        t += 100

    add("0.0", "0.0", "0.0", "0.0", 0, "0.0", -1, "0.0", 0, qual=0)  # before the first fix
    add("46.5", "-0.5", "30.0", "0.0", 0, "0.0", 0, "0.0", 1)
    add("46.501", "-0.5", "40.0", "0.07", 0, "0.0", 1, "", 1)  # sector 1 ended ...
    add("46.501", "-0.499", "45.5", "0.12", 0, "0.0", 1, "0.4", 1)  # ... its time a record later
    add("46.5", "-0.499", "50.0", "0.2", 0, "0.0", 2, "0.3", 1)
    add("46.5", "-0.5", "41.0", "0.0", 1, "1.0", 0, "0.3", 2)  # lap 1: 60 s; sector 3 0.3 min
    add("46.501", "-0.5", "60.25", "0.07", 1, "1.0", 1, "0.35", 2)
    add("46.501", "-0.499", "40.0", "0.12", 1, "1.0", 2, "0.3", 2)
    add("46.5", "-0.499", "40.0", "0.2", 1, "1.0", 2, "", 2)
    add("46.5", "-0.5", "40.0", "0.0", 2, "0.95", 0, "0.3", 3)  # lap 2: 57 s
    add("46.5005", "-0.5", "40.0", "0.03", 2, "0.95", 0, "", 3)
    return LAP_HEADER + "\n" + "\n".join(rows) + "\n"


def without(text, labels):
    """The log text with the columns of these labels taken out."""
    lines = text.splitlines()
    keep = [k for k, cell in enumerate(lines[0].split(",")) if cell.split("|")[0].strip('"') not in labels]
    return "\n".join(",".join(line.split(",")[k] for k in keep) for line in lines) + "\n"


class Refused(unittest.TestCase):
    def test_bad_input_gets_a_clear_message_and_status(self):
        no_gps = '"Interval"|"ms"|0|0|1,"Utc"|"ms"|0|0|1,"Battery"|"Volts"|0.0|20.0|1\n1000,0,12.6\n2000,0,12.5\n'
        no_fix = LAP_HEADER + "\n" + "\n".join(
            "%d,0,0.0,0.0,0.0,0.0,0,0,0.0,-1,0.0,0" % (t * 100) for t in range(20)) + "\n"
        cases = [
            # (name, file text or None for no file, arguments, status, message)
            ("missing file", None, ["laps"], 3, "cannot read"),
            ("empty file", "", ["laps"], 3, "is empty"),
            ("blank lines only", "\n\n", ["export", "--csv", "-"], 3, "is empty"),
            ("not a log", "hello, world\n1,2,3\n", ["laps"], 3, "is not a unit log"),
            ("binary", "\x00\xff\xfe", ["laps"], 3, "not a unit log"),
            ("header only", LAP_HEADER + "\n", ["laps"], 4, "holds no records"),
            ("no gps: laps", no_gps, ["laps"], 4, "no lap channels"),
            ("no gps: gpx", no_gps, ["export", "--gpx", "OUT"], 4, "no GPS channels"),
            ("no gps: plot", no_gps, ["plot", "--out", "DIR"], 4, "no GPS channels"),
            ("no fix: gpx", no_fix, ["export", "--gpx", "OUT"], 4, "no GPS fix"),
            ("no fix: plot", no_fix, ["plot", "--out", "DIR"], 4, "no GPS fix"),
            ("no fix: laps", no_fix, ["laps"], 4, "no lap was completed"),
            ("unknown channel", lap_log(), ["plot", "--out", "DIR", "--channel", "Boost"], 4, "no channel 'Boost' in this log"),
            ("export without a target", lap_log(), ["export"], 2, "needs --csv"),
            ("no gps: compare", no_gps, ["compare", "GOOD", "--out", "DIR"], 4, "no lap channels"),
            ("no fix: compare", no_fix, ["compare", "GOOD", "--out", "DIR"], 4, "no lap was completed"),
            ("one lap: compare", lap_log(), ["compare", "--out", "DIR"], 2, "needs two laps or more"),
            ("bad lap: compare", lap_log(), ["compare", "GOOD:x", "--out", "DIR"], 3, "cannot read GOOD:x"),
        ]
        d = support.temp_dir(self)
        good = support.write(d, "good.log", lap_log())
        for name, text, args, status, message in cases:
            with self.subTest(name):
                path = os.path.join(d, "missing.log")
                if text is not None:
                    path = os.path.join(d, name.replace(" ", "_").replace(":", "") + ".log")
                    with open(path, "w", encoding="latin-1") as f:
                        f.write(text)
                out = os.path.join(d, name.replace(" ", "_").replace(":", "") + ".out")
                args = [a.replace("OUT", out).replace("DIR", out + ".d").replace("GOOD", good) for a in args]
                code, _, err = support.run(args[0], path, *args[1:], check=False)
                self.assertEqual(code, status, err)
                self.assertIn(message.replace("GOOD", good), err)
                self.assertTrue(err.startswith("twp-session: "), err)
                self.assertNotIn("Traceback", err)
                if "--gpx" in args:
                    self.assertFalse(os.path.exists(out), "a refused export leaves no file")


class Odd(unittest.TestCase):
    def test_odd_fields_and_labels_keep_every_output_readable(self):
        # A field of more digits than a float holds reads as infinite: its line
        # is left out like a malformed one. A label holding a carriage return
        # is quoted in the export's header, so the CSV's rows keep their width.
        rows = lap_log().split("\n")
        huge = rows[:3] + [rows[3].replace("46.501", "9" * 400, 1)] + rows[3:]  # line 4
        cr_label = lap_log().replace('"CurrentLap"|""', '"Current\rLap"|""', 1)
        cases = [
            # (name, text, lines left out)
            ("a field past the float range", "\n".join(huge), [4]),
            ("a label with a carriage return", cr_label, []),
        ]
        d = support.temp_dir(self)
        for name, text, left_out in cases:
            with self.subTest(name):
                path = support.write(d, name.replace(" ", "_") + ".log", text)
                code, out, err = support.run("laps", path, "--json", check=False)
                self.assertEqual(code, 0, err)
                json.loads(out, parse_constant=lambda c: self.fail("%s in the JSON" % c))
                for n in left_out:
                    self.assertIn("left out 1 incomplete or malformed line(s): %d" % n, err)
                csv_path = os.path.join(d, name.replace(" ", "_") + ".csv")
                code, _, err = support.run("export", path, "--csv", csv_path, check=False)
                self.assertEqual(code, 0, err)
                with open(csv_path, encoding="utf-8", newline="") as f:
                    table = list(csv.reader(f))
                self.assertEqual(len(table), 12)  # the header and eleven records
                self.assertEqual({len(table[0])}, {len(r) for r in table})


class Mutated(unittest.TestCase):
    def test_damaged_logs_get_an_answer_never_a_crash(self):
        # Seeded damage of a good log: cut anywhere, bytes changed, lines
        # dropped or doubled. Every run ends with a status and, for a refusal, a
        # message; none ends in a traceback.
        import contextlib
        import random

        from twp_session import cli

        good = lap_log()
        rng = random.Random(7)
        d = support.temp_dir(self)
        good_path = support.write(d, "good.log", good)
        for n in range(64):
            text = list(good)
            for _ in range(rng.randint(1, 4)):
                k = rng.randrange(len(text))
                kind = rng.randrange(4)
                if kind == 0:
                    text = text[:k]
                elif kind == 1:
                    text[k] = rng.choice(',|"-.\n0123456789x\x00')
                elif kind == 2:
                    del text[k:k + rng.randint(1, 40)]
                else:
                    text[k:k] = text[k:k + rng.randint(1, 60)]
            path = support.write(d, "m%d.log" % n, "".join(text))
            runs = [["laps", path, "--json"],
                    ["export", path, "--csv", os.path.join(d, "o.csv"), "--gpx", os.path.join(d, "o.gpx")]]
            if n % 8 == 0:  # the pictures take longer: every eighth damage
                runs.append(["report", path, "--out", os.path.join(d, "r"), "--channel", "Speed"])
                runs.append(["compare", good_path, path + ":1", "--out", os.path.join(d, "c"), "--channel", "Speed"])
            for args in runs:
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                    status = cli.main(args)
                self.assertIn(status, (0, 3, 4), (args, err.getvalue()))
                if status:
                    self.assertTrue(err.getvalue().startswith("twp-session: "), err.getvalue())


class Laps(unittest.TestCase):
    def setUp(self):
        self.dir = support.temp_dir(self)
        self.log = support.write(self.dir, "tw_1.log", lap_log())

    def table(self, path):
        return json.loads(support.run("laps", path, "--json")[1])

    def test_laps_sectors_best_and_theoretical_best(self):
        t = self.table(self.log)
        self.assertEqual(t["lap_count"], 2)
        self.assertEqual([(l["lap"], l["time_s"], l["sectors_s"]) for l in t["laps"]],
                         [(1, 60.0, [24.0, 18.0, 18.0]), (2, 57.0, [21.0, 18.0, 18.0])])
        self.assertEqual((t["best_lap"], t["best_time"]), (2, "0:57.000"))
        self.assertEqual([l["best"] for l in t["laps"]], [False, True])
        self.assertEqual(t["theoretical_best_s"], 57.0)
        self.assertEqual(t["laps"][1]["top_speed_kmh"], round(60.25 * 1.609344, 2))
        self.assertAlmostEqual(t["laps"][0]["distance_m"], 0.2 * 1609.344, places=1)

    def test_a_cut_last_line_is_left_out_with_a_warning(self):
        text = lap_log() + "1200,1780308001200,46.5,-0."  # the unit was cut off mid-line
        path = support.write(self.dir, "tw_2.log", text)
        code, out, err = support.run("laps", path, "--json")
        self.assertEqual(json.loads(out)["lap_count"], 2)
        self.assertIn("left out 1 incomplete or malformed line(s): 13", err)

    def test_theoretical_best_takes_each_sectors_best(self):
        # Lap 1's third sector (18 s) beats lap 2's when lap 2's is 19.2 s.
        text = lap_log().replace("46.5,-0.5,40.0,0.0,1,2,0.95,0,0.3,3", "46.5,-0.5,40.0,0.0,1,2,0.97,0,0.32,3")
        t = self.table(support.write(self.dir, "tw_3.log", text))
        self.assertEqual(t["laps"][1]["sectors_s"], [21.0, 18.0, 19.2])
        self.assertEqual(t["theoretical_best_s"], 57.0)
        self.assertEqual(t["best_time_s"], 58.2)

    def test_time_text(self):
        for seconds, text in [(0, "0:00.000"), (77.7, "1:17.700"), (59.9996, "1:00.000"), (3725.25, "62:05.250")]:
            self.assertEqual(format_time(seconds), text)


class ChannelsMissing(unittest.TestCase):
    def test_a_log_without_lap_channels_still_gives_track_and_map(self):
        d = support.temp_dir(self)
        text = without(lap_log(), {"LapCount", "LapTime", "Sector", "SectorTime", "CurrentLap", "GPSQual", "Utc"})
        log = support.write(d, "tw_1.log", text)
        code, _, err = support.run("laps", log, check=False)
        self.assertEqual((code, "no lap channels" in err), (4, True), err)
        _, gpx, _ = support.run("export", log, "--gpx", "-")
        # Every record after the first (0,0 before the fix) is a track point, in one segment.
        self.assertEqual(gpx.count("<trkpt"), 10)
        self.assertEqual(gpx.count("<trkseg>"), 1)
        self.assertNotIn("<time>", gpx)
        _, out, err = support.run("plot", log, "--out", os.path.join(d, "p"))
        self.assertEqual([os.path.basename(p) for p in out.split()], ["track.png"])
        self.assertIn("no lap was completed", err)


    def test_a_utc_time_that_is_no_date_gives_a_point_without_a_time(self):
        d = support.temp_dir(self)
        text = lap_log().replace("600,1780308000600,", "600,178030800060000000,")
        _, gpx, _ = support.run("export", support.write(d, "tw_1.log", text), "--gpx", "-")
        self.assertEqual(gpx.count("<trkpt"), 10)
        self.assertEqual(gpx.count("<time>"), 9 + 1)  # the points' and the metadata's


class Csv(unittest.TestCase):
    def test_si_columns_exact_and_no_position_without_a_fix(self):
        d = support.temp_dir(self)
        log = support.write(d, "tw_1.log", lap_log())
        _, out, _ = support.run("export", log, "--csv", "-")
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual(rows[0], ["Interval (s)", "Utc (s)", "Latitude (deg)", "Longitude (deg)", "Speed (km/h)",
                                   "Distance (m)", "GPSQual", "LapCount", "LapTime (s)", "Sector",
                                   "SectorTime (s)", "CurrentLap"])
        self.assertEqual(len(rows), 12)
        # Before the first fix: no UTC, no position.
        self.assertEqual(rows[1][:4], ["0", "", "", ""])
        # mph x 1.609344, miles x 1609.344, minutes x 60, ms / 1000: every digit kept.
        self.assertEqual(rows[7][:6], ["0.6", "1780308000.6", "46.501", "-0.5", "96.962976", "112.65408"])
        self.assertEqual(rows[10][8], "57")
        self.assertEqual(rows[3][10], "", "a field the unit left empty stays empty")


if __name__ == "__main__":
    unittest.main()
