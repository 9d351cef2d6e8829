"""The HTML report in a real browser: a headless Chromium screenshot shows the
lap table (its header row and the highlighted best lap) and the track map."""

import os
import subprocess
import unittest

import support
from test_unit import coloured, dilate, enclosed_area

TABLE_HEADER = (0x1F, 0x4E, 0x79)
BEST_ROW = (0xFF, 0xD8, 0x4D)
NUMBERS_HEADER = (0xDD, 0xE6, 0xEF)
REFERENCE_ROW = (0xFF, 0xF1, 0xB8)


def pixels_of(image, rgb):
    import numpy

    target = numpy.array(rgb, dtype=float) / 255.0
    return int((abs(image[:, :, :3] - target) < 2.5 / 255).all(axis=2).sum())


def chromium_command(url, screenshot, profile):
    exe = support.tool("chromium") or support.tool("chromium-browser")
    if not exe:
        return None
    cmd = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, "--hide-scrollbars", "--window-size=1100,1700",
           "--screenshot=" + screenshot]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # the sandbox refuses to run as root
    return cmd + [url]


class ReportInABrowser(unittest.TestCase):
    def test_screenshot_shows_the_table_and_the_map(self):
        import matplotlib.image

        d = support.temp_dir(self)
        shot = os.path.join(d, "shot.png")
        cmd = chromium_command("about:blank", shot, os.path.join(d, "profile"))
        if cmd is None:
            self.skipTest("chromium is not installed (scripts/setup installs it)")
        log, account = support.logged_session("sim:laps=2,corner=60")
        out = os.path.join(d, "report")
        _, printed, _ = support.run("report", log, "--out", out)
        page = printed.strip()
        self.assertEqual(page, os.path.join(out, "report.html"))
        with open(page) as f:
            text = f.read()
        self.assertNotIn('src="http', text, "the page is self-contained")
        laps_table = text.split('<table class="laps">')[1].split("</table>")[0]
        self.assertEqual(laps_table.count("<tr"), len(account["laps"]) + 1)
        # The numbers beside the pictures: sector losses, corners, straights, g.
        for caption in ("Lost against the best sectors", "Corners", "Top speed on each straight",
                        "Acceleration reached"):
            self.assertIn("<caption>" + caption, text)
        cmd[-1] = "file://" + os.path.abspath(page)
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stderr)
        image = matplotlib.image.imread(shot)
        self.assertEqual(image.shape[:2], (1700, 1100))
        self.assertGreater(pixels_of(image, TABLE_HEADER), 2000, "the table's header row")
        self.assertGreater(pixels_of(image, BEST_ROW), 2000, "the best lap's row")
        # The map: a loop of coloured track enclosing a large area.
        mask = coloured(image)
        self.assertGreater(enclosed_area(dilate(mask, 8)), 50000, "the track map")

    def test_screenshot_of_the_comparison_page(self):
        import matplotlib.image

        d = support.temp_dir(self)
        shot = os.path.join(d, "shot.png")
        cmd = chromium_command("about:blank", shot, os.path.join(d, "profile"))
        if cmd is None:
            self.skipTest("chromium is not installed (scripts/setup installs it)")
        (log_a, _), (log_b, _) = [support.logged_session(s) for s in
                                  ("sim:laps=2,corner=60", "sim:laps=2,corner=70")]
        out = os.path.join(d, "compare")
        support.run("compare", log_a, log_b, "--out", out)
        page = os.path.join(out, "compare.html")
        with open(page) as f:
            self.assertNotIn('src="http', f.read(), "the page is self-contained")
        cmd[-1] = "file://" + os.path.abspath(page)
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stderr)
        image = matplotlib.image.imread(shot)
        self.assertGreater(pixels_of(image, NUMBERS_HEADER), 2000, "the tables' header rows")
        self.assertGreater(pixels_of(image, REFERENCE_ROW), 2000, "the reference lap's row")
        # The speed picture: the reference lap's bold red line and the other's.
        self.assertGreater(pixels_of(image, (0xD6, 0x27, 0x28)), 2000, "the reference lap's lines")
        self.assertGreater(pixels_of(image, (0xFF, 0x7F, 0x0E)), 300, "the other lap's lines")


if __name__ == "__main__":
    unittest.main()
