"""bench/ratio_speed_plot.py: its reading of the three benchmark modes'
output, and a drawing of a small input when gnuplot is there.

KORV names the korv binary to draw with (CTest sets it)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "bench", "ratio_speed_plot.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import ratio_speed_plot  # noqa: E402


class ParseTest(unittest.TestCase):
    def test_zstd_redraws_and_ends_each_level_with_its_number(self):
        text = ("Loading book1...       \r\r" + " " * 70 + "\r |-book1             :    768771 "
                "-> \r |-book1             :    768771 ->    305543 (x2.516),  100.7 MB/s \r "
                "|-book1             :    768771 ->    305543 (x2.516),  100.7 MB/s,  794.0 "
                "MB/s\r /-book1             :    768771 ->    305543 (x2.516),  100.7 MB/s,  "
                "996.5 MB/s\r 3#\n")
        self.assertEqual(ratio_speed_plot.parse_benchmark(text), [(3, 2.516, 100.7, 996.5)])

    def test_lz4_without_the_x(self):
        text = (" |-bib               :    111261 ->\r /-bib               :    111261 ->     "
                "56688 (1.963),1004.3 MB/s ,4605.4 MB/s\r 1#\n\r-1#\n")
        self.assertEqual(ratio_speed_plot.parse_benchmark(text), [(1, 1.963, 1004.3, 4605.4)])

    def test_korv_lines_and_totals(self):
        text = (" 3#book1             :    768771 ->    379947 (x2.023),   63.8 MB/s, 3186.7 MB/s\n"
                "-2#2 files           :    880032 ->    433830 (x2.029),   59.8 MB/s, 3253.3 MB/s\n")
        self.assertEqual(ratio_speed_plot.parse_benchmark(text),
                         [(3, 2.023, 63.8, 3186.7), (-2, 2.029, 59.8, 3253.3)])

    def test_level_ranges(self):
        self.assertEqual(ratio_speed_plot.level_args(-3, 19), ["--fast=3", "-b", "-e19"])
        self.assertEqual(ratio_speed_plot.level_args(1, 12), ["-b1", "-e12"])
        self.assertEqual(ratio_speed_plot.level_range("-5..19"), (-5, 19))
        self.assertEqual(ratio_speed_plot.level_range("4"), (4, 4))


class DrawingTest(unittest.TestCase):
    def test_a_small_input_gives_an_svg_with_every_series(self):
        korv = os.environ.get("KORV")
        if not korv or shutil.which("gnuplot") is None:
            self.skipTest("gnuplot or KORV missing: the drawing is not checked")
        with tempfile.TemporaryDirectory() as folder:
            sample = os.path.join(folder, "sample")
            with open(sample, "wb") as out:
                out.write(b"".join(b"line %d of a sample with words that repeat\n" % (i % 97)
                                   for i in range(20000)))
            svg = os.path.join(folder, "plot.svg")
            done = subprocess.run(
                [sys.executable, SCRIPT, "--korv", korv, "--out", svg, "--seconds", "0",
                 "--korv-levels=1..2", "--lz4-levels=1..2", "--zstd-levels=1..2", sample],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            self.assertEqual(done.returncode, 0, done.stdout.decode())
            with open(svg) as drawn:
                picture = drawn.read()
            self.assertIn("<svg", picture)
            for name in ("korv -T0", "korv -T1", "korv --exact"):
                self.assertIn(name, picture)
            with open(os.path.splitext(svg)[0] + ".tsv") as table:
                rows = [line for line in table if line[:1].isdigit()]
            drawn_series = 2 + (shutil.which("lz4") is not None) + (shutil.which("zstd") is not None)
            # Two levels a series, and the exact ladder's one point.
            self.assertEqual(len(rows), 2 * drawn_series + 1)


if __name__ == "__main__":
    unittest.main()
