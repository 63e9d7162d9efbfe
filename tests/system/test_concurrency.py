"""End-to-end under load: many bots at once, and moves for one game sent at the same time."""

import random
import threading
import unittest

import harness
from harness import Server, parse_state


class Concurrency(unittest.TestCase):
    def test_many_bots_play_separate_games(self):
        bots, failures = 24, []
        with Server(["boti.txt"], maps={"boti.txt": harness.BOT_BOARD}) as server:
            server.get("/nastav?protihrac=simple")

            def bot(seed):
                try:
                    rng = random.Random(seed)
                    state = parse_state(server.get("/start").text)
                    game_id, left = state[0], state[1]
                    while True:
                        text = server.get(f"/tah?id={game_id}&pohyb={rng.choice('NDLP')}").text
                        state = parse_state(text)
                        if state is None:
                            if not text.startswith("Konec hry: ") or left > 2:
                                failures.append((game_id, left, text))
                            return
                        if state[0] != game_id or state[1] != left - 2 or len(state[3]) != 2:
                            failures.append((game_id, left, text))
                            return
                        left = state[1]
                except Exception as error:  # reported by the main thread
                    failures.append(repr(error))

            threads = [threading.Thread(target=bot, args=(seed,)) for seed in range(bots)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            self.assertEqual(failures, [])
            page = server.get("/").text
            self.assertEqual(page.count("Hra skončila zprávou:<br>Konec hry: "), bots)
            self.assertEqual(len(server.logs()), bots)

    def test_two_moves_for_one_game_at_once(self):
        with Server(["boti.txt"], maps={"boti.txt": harness.BOT_BOARD}) as server:
            server.get("/start")
            answers = []
            lock = threading.Lock()

            def move(letter):
                text = server.get(f"/tah?id=1&pohyb={letter}").text
                with lock:
                    answers.append(text)

            for _ in range(10):
                pair = [threading.Thread(target=move, args=(m,)) for m in "DP"]
                for t in pair:
                    t.start()
                for t in pair:
                    t.join(30)
            # Served one after the other: every answer saw a different number of moves left.
            lefts = sorted((parse_state(a)[1] for a in answers), reverse=True)
            self.assertEqual(lefts, list(range(98, 58, -2)))
            record = server.get("/hra?id=1").text
            self.assertIn("Kolo 41<", record)
            self.assertNotIn("Kolo 42<", record)
            with open(server.logs()[0], encoding="utf-8") as f:
                self.assertEqual(f.read().count(" po "), 40)


if __name__ == "__main__":
    unittest.main()
