#!/usr/bin/python3
"""Checks the committed display font: its coverage, names and metrics, and that the generator
still produces exactly the committed file."""

import sys
import tempfile
import unittest
from pathlib import Path

from fontTools.ttLib import TTFont

HERE = Path(__file__).resolve().parent
FONT = HERE.parent / "src/assets/QUELTDisplay-Regular.otf"
sys.path.insert(0, str(HERE))
import make_display_font  # noqa: E402

COVERAGE = " ',-./0123456789:" + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + "abcdefghijklmnopqrstuvwxyz"


class DisplayFont(unittest.TestCase):
    def setUp(self):
        self.font = TTFont(FONT)

    def test_maps_exactly_the_listed_characters(self):
        self.assertEqual(len(COVERAGE), 69)
        self.assertEqual(sorted(self.font.getBestCmap()), sorted(map(ord, COVERAGE)))

    def test_names_and_metrics(self):
        name = self.font["name"]
        self.assertEqual(name.getDebugName(1), "QUELT Display")
        self.assertEqual(name.getDebugName(2), "Regular")
        self.assertEqual(name.getDebugName(5), "Version 0.100")
        self.assertEqual(name.getDebugName(6), "QUELTDisplay-Regular")
        self.assertEqual(self.font["head"].unitsPerEm, 1000)
        self.assertEqual(self.font["OS/2"].usWeightClass, 400)
        self.assertEqual(self.font["OS/2"].usWidthClass, 5)
        self.assertIn("CFF ", self.font)
        self.assertEqual(len(self.font.getGlyphOrder()), 70)

    def test_has_pair_kerning(self):
        features = self.font["GPOS"].table.FeatureList.FeatureRecord
        self.assertIn("kern", [record.FeatureTag for record in features])

    def test_generator_reproduces_the_committed_file(self):
        with tempfile.TemporaryDirectory() as folder:
            fresh = Path(folder) / "font.otf"
            make_display_font.build(str(fresh))
            self.assertEqual(fresh.read_bytes(), FONT.read_bytes())


if __name__ == "__main__":
    unittest.main()
