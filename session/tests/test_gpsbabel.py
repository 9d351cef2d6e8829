"""The GPX export read back by gpsbabel, as a map tool reads it."""

import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

import support

GPX = "{http://www.topografix.com/GPX/1/1}"


class GpsbabelReadsTheTrack(unittest.TestCase):
    def test_every_point_read_back(self):
        gpsbabel = support.tool("gpsbabel")
        if not gpsbabel:
            self.skipTest("gpsbabel is not installed (scripts/setup installs it)")
        log, account = support.logged_session("sim:laps=1")
        d = support.temp_dir(self)
        gpx = os.path.join(d, "s.gpx")
        support.run("export", log, "--gpx", gpx)
        written = ET.parse(gpx).getroot().findall(".//" + GPX + "trkpt")
        back = os.path.join(d, "back.csv")
        p = subprocess.run([gpsbabel, "-t", "-i", "gpx", "-f", gpx, "-o", "unicsv", "-F", back],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(back) as f:
            lines = f.read().splitlines()
        header = lines[0].split(",")
        self.assertIn("Latitude", header)
        self.assertEqual(len(lines) - 1, len(written))
        lat = header.index("Latitude")
        first = lines[1].split(",")
        self.assertAlmostEqual(float(first[lat]), float(written[0].get("lat")), places=6)
        # And its own GPX writer keeps the segments (one per lap, and before and after).
        again = os.path.join(d, "again.gpx")
        p = subprocess.run([gpsbabel, "-t", "-i", "gpx", "-f", gpx, "-o", "gpx,gpxver=1.1", "-F", again],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        root = ET.parse(again).getroot()
        self.assertEqual(len(root.findall(".//" + GPX + "trkpt")), len(written))
        self.assertEqual(len(root.findall(".//" + GPX + "trkseg")), len(account["laps"]) + 2)


if __name__ == "__main__":
    unittest.main()
