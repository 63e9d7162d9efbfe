"""End-to-end: the browser client page in headless chromium (driven by browser.mjs) against the
real program. The screenshot of the finished game is kept under the build directory."""

import os
import shutil
import subprocess
import unittest

import harness
from harness import Server

BOARD = harness.draw_board(8, [
    "++ 20 .. .. .. .. .. .. .. --",
    ".. .. .. .. .. .. .. .. .. 30",
])


class BrowserClient(unittest.TestCase):
    def test_play_a_game_in_the_browser(self):
        node = shutil.which("node")
        self.assertIsNotNone(node, "node is needed for the browser test")
        artifacts = os.environ.get("KELVARO_ARTIFACTS") or os.path.join(os.getcwd(), "artifacts")
        screenshot = os.path.join(artifacts, "browser-client.png")
        with Server(["klient.txt"], maps={"klient.txt": BOARD}) as server:
            run = subprocess.run([node, os.path.join(os.path.dirname(__file__), "browser.mjs"),
                                  str(server.port), screenshot],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            # The page's requests reached the server: one game, played to its end.
            self.assertIn("Hra skončila zprávou:<br>Konec hry: 20 30", server.get("/").text)
        self.assertTrue(os.path.getsize(screenshot) > 0)


if __name__ == "__main__":
    unittest.main()
