"""python3 -m unittest bench/peers/test_frames.py"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frames  # noqa: E402

MS = 1_000_000
BIG = [0, 0, 800, 600]
CURSOR = [100, 40, 102, 60]


def seq(*hashes, step=50, t0=0):
    """Frames every `step` ms from t0. Between X and X~ only the cursor changed; between
    different names most of the screen did."""
    out, prev = [], None
    for i, h in enumerate(hashes):
        box = None if h == prev or prev is None else (CURSOR if h.rstrip("~") == prev.rstrip("~") else BIG)
        out.append({"t": t0 + i * step * MS, "hash": h, "box": box})
        prev = h
    return out


BLANK = {"bg", "white"}


def is_blank(h):
    return h in BLANK


class Summarise(unittest.TestCase):
    # (name, hashes, window, content, stable, stable_blank); "bg" is the screen before the spawn,
    # "X~" is X with the text cursor blinked off.
    CASES = [
        ("paints at once", ["bg", "ui", "ui", "ui"], 50, 50, 50, False),
        ("blank window first", ["bg", "white", "white", "ui", "doc", "doc"], 50, 150, 200, False),
        ("cursor blinks after the document", ["bg", "ui", "doc", "doc~", "doc", "doc~", "doc"], 50, 50, 100, False),
        # The document showed, went away for a relayout and came back: it is
        # stable only from its last return.
        ("transient back to an earlier picture", ["bg", "doc", "ui", "doc", "doc"], 50, 50, 150, False),
        ("blink begins on a picture first seen last", ["bg", "ui", "doc~", "doc", "doc~"], 50, 50, 100, False),
        ("nothing painted", ["bg", "bg", "bg"], None, None, 0, True),
        ("only a blank window", ["bg", "white", "white"], 50, None, 50, True),
    ]

    def test_cases(self):
        for name, hashes, window, content, stable, blank in self.CASES:
            with self.subTest(name):
                got = frames.summarise(seq(*hashes), 0, "bg", is_blank)
                self.assertEqual(got["window_ms"], window)
                self.assertEqual(got["content_ms"], content)
                self.assertEqual(got["stable_ms"], stable)
                self.assertEqual(got["stable_blank"], blank)

    def test_frames_before_the_spawn_are_ignored(self):
        fs = seq("bg", "doc", "bg", "ui", "ui", t0=-100 * MS)  # "doc" at -50 ms: another window
        got = frames.summarise(fs, 0, "bg", is_blank)
        self.assertEqual((got["window_ms"], got["stable_ms"]), (50, 50))

    def test_unknown_pixels_are_not_content(self):
        got = frames.summarise(seq("bg", "lost", "doc"), 0, "bg", lambda h: None if h == "lost" else h in BLANK)
        self.assertEqual(got["content_ms"], 100)


class Moves(unittest.TestCase):
    def test_cursor_blinks_do_not_count(self):
        fs = seq("a", "a~", "a", "b", "b", "c", "c~", step=100)
        self.assertEqual(frames.move_times(fs, 50 * MS), (250, 450))

    def test_nothing_yet(self):
        self.assertEqual(frames.move_times(seq("a", "a~", "a"), 0), (None, None))


class LastBig(unittest.TestCase):
    def test_blinks_are_not_changes(self):
        self.assertEqual(frames.last_big(seq("bg", "doc", "doc~", "doc", "doc~"), 0), 50 * MS)


if __name__ == "__main__":
    unittest.main()
