"""End-to-end: the example bot printed in README.md plays whole games against the real program."""

import os
import re
import subprocess
import sys
import unittest
import urllib.parse

import harness
from harness import Server

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
BOT_TIME_LIMIT = 60.0


def readme_bot():
    """The code of the one ```python block of README.md."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```$", f.read(), re.DOTALL | re.MULTILINE)
    if len(blocks) != 1:
        raise AssertionError(
            f"README.md should hold exactly one ```python block, the example bot; found {len(blocks)}")
    return blocks[0]


class ReadmeBot(unittest.TestCase):
    def play(self, server):
        """Runs the bot to its end against `server`; the line it printed last."""
        try:
            run = subprocess.run(
                [sys.executable, "-c", readme_bot(), f"http://127.0.0.1:{server.port}"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=BOT_TIME_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail(f"the README bot did not finish its game within {BOT_TIME_LIMIT:.0f} s")
        self.assertEqual(run.returncode, 0, "the README bot failed:\n" + run.stderr)
        output = run.stdout.strip().splitlines()
        self.assertTrue(output, "the README bot printed nothing")
        return output[-1]

    def test_plays_the_built_in_board_to_the_end(self):
        with Server() as server:
            end = self.play(server)
        # One player: a single score, and the bot brings treasures home.
        match = re.fullmatch(r"Konec hry: (\d+)", end)
        self.assertIsNotNone(match, f"the game did not end on its moves: {end!r}")
        self.assertGreater(int(match.group(1)), 0, "the bot scored nothing")

    def test_plays_against_each_opponent_to_the_end(self):
        for opponent in ["trivial", "simple"]:
            with self.subTest(opponent=opponent), Server() as server:
                query = urllib.parse.urlencode({"mapa": harness.BOT_BOARD, "protihrac": opponent})
                reply = server.get("/nastav?" + query)
                self.assertEqual(reply.content_type, "text/html; charset=utf-8", reply.text)
                end = self.play(server)
                match = re.fullmatch(r"Konec hry: (\d+) (\d+)", end)
                self.assertIsNotNone(match, f"the game did not end on its moves: {end!r}")
                self.assertGreater(int(match.group(1)), 0, "the bot scored nothing")


if __name__ == "__main__":
    unittest.main()
