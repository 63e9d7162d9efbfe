"""End-to-end: the routes of the running program, their answers and their error lines."""

import os
import time
import unittest
import urllib.parse

import harness
from harness import Server, parse_state

TEXT = "text/plain; charset=utf-8"
HTML = "text/html; charset=utf-8"


class RouteTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_unknown_paths_are_404(self):
        for target in ["/Tah", "/index", "/tah/", "/START", "/hra/", "/nic?id=1"]:
            with self.subTest(target=target):
                self.assertEqual(self.server.get(target).status, 404)

    def test_missing_arguments(self):
        cases = [
            ("/tah", "id"),
            ("/tah?pohyb=P", "id"),
            ("/tah?id=1", "pohyb"),
            ("/hra", "id"),
            ("/hra?ID=1", "id"),
        ]
        for target, name in cases:
            with self.subTest(target=target):
                reply = self.server.get(target)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.content_type, TEXT)
                self.assertEqual(reply.text, f"Chyba: Chybi HTTP argument {name}.\n")

    def test_unknown_game_ids(self):
        for id_text in ["1%20", "%2B1", "1.0", "", "0", "-1", "999", "abc"]:
            for route in ["tah", "hra"]:
                with self.subTest(route=route, id=id_text):
                    reply = self.server.get(f"/{route}?id={id_text}&pohyb=P")
                    self.assertEqual(reply.content_type, TEXT)
                    self.assertEqual(reply.text, "Chyba: Nezname identifikacni cislo hry.\n")

    def test_fixed_pages(self):
        client = self.server.get("/jsklient")
        self.assertEqual(client.content_type, HTML)
        self.assertIn('<script src="jquery.min.js"', client.text)
        self.assertIn("Klient hry Kelvaro", client.text)
        self.assertTrue(client.text.endswith("</html>\n\n"))
        self.assertEqual(self.server.get("/jsklient?x=1").raw_body, client.raw_body)

        main = self.server.get("/?id=5")
        self.assertEqual(main.status, 200)
        self.assertEqual(main.content_type, HTML)
        for text in ["Kelvaro", "Reset serveru", "Zastavit server", "Nová hra", "Existující mapy",
                     "Probíhající hry", "name='mapa'", "name='timeout' value='0'",
                     "value='trivial' checked>Triviální", "value='simple'>Jednoduchý"]:
            self.assertIn(text, main.text)

    def test_front_end_files(self):
        reply = self.server.get("/jquery.min.js")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.content_type, "text/javascript")
        self.assertIn("jQuery v2.1.4", reply.text)


class Games(unittest.TestCase):
    def test_one_player_game_to_its_end(self):
        with Server(["mala.txt"], maps={"mala.txt": harness.ONE_PLAYER_BOARD}) as server:
            first = parse_state(server.get("/start").text)
            self.assertEqual(first[0], 1)
            self.assertEqual(first[1], 10)
            self.assertEqual(first[3], [(1, 1, 0, 0)])
            # Pick up the 5 on the right and bring it home, then walk into the edge.
            moves = ["p", "L"] + ["N"] * 7
            expected = [(2, 1, 5, 0), (1, 1, 0, 5)] + [(1, 1, 0, 5)] * 7
            for left, (move, player) in enumerate(zip(moves, expected), start=1):
                state = parse_state(server.get(f"/tah?id=1&pohyb={move}").text)
                self.assertEqual(state[1], 10 - left)
                self.assertEqual(state[3], [player])
            self.assertEqual(server.get("/tah?id=1&pohyb=N").text, "Konec hry: 5\n")
            self.assertEqual(server.get("/tah?id=1&pohyb=N").text,
                             "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n")
            self.assertEqual(server.get("/tah?id=1&pohyb=").text,
                             "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n")

            record = server.get("/hra?id=0x1")
            self.assertEqual(record.content_type, HTML)
            self.assertIn("Hra číslo 1", record.text)
            self.assertIn("Kolo 11", record.text)
            self.assertIn("Konec hry: 5", record.text)

            # The log: the board, the time limit, then one line per move with its duration.
            logs = server.logs()
            self.assertEqual(len(logs), 1)
            with open(logs[0], encoding="utf-8") as f:
                lines = f.read().split("\n")
            self.assertEqual("\n".join(lines[:11]) + "\n", harness.ONE_PLAYER_BOARD)
            self.assertEqual(lines[11], "Timeout: 0")
            played = lines[12:-1]
            self.assertEqual(len(played), 10)
            for line, move in zip(played, [m.upper() for m in moves] + ["N"]):
                self.assertRegex(line, "^Zvoleny pohyb: " + move + r" po \d+ms$")

    def test_both_opponents_fetch_their_treasure(self):
        for opponent in ["trivial", "simple"]:
            with self.subTest(opponent=opponent), \
                    Server(["souboj.txt"], maps={"souboj.txt": harness.OPPONENT_BOARD}) as server:
                server.get("/nastav?protihrac=" + opponent)
                state = parse_state(server.get("/start").text)
                self.assertEqual(state[3], [(1, 1, 0, 0), (10, 1, 0, 0)])
                after_one = parse_state(server.get("/tah?id=1&pohyb=D").text)
                self.assertEqual(after_one[1], 4)
                self.assertEqual(after_one[3], [(1, 1, 0, 0), (10, 2, 50, 0)])
                after_two = parse_state(server.get("/tah?id=1&pohyb=P").text)
                self.assertEqual(after_two[3], [(1, 1, 0, 0), (10, 1, 0, 50)])
                self.assertEqual(server.get("/tah?id=1&pohyb=N").text, "Konec hry: 0 50\n")

    def test_unknown_move_ends_the_game(self):
        cases = [("x", "X"), ("+", " "), ("%2B", "+"), ("%C5%BE", "Ž"), ("%3C", "<")]
        with Server() as server:
            for game_id, (sent, quoted) in enumerate(cases, start=1):
                with self.subTest(move=sent):
                    server.get("/start")
                    reply = server.get(f"/tah?id={game_id}&pohyb={sent}")
                    self.assertEqual(reply.text, f"Neznamy pohyb '{quoted}'\n")
            # The record escapes the move and the message.
            page = server.get("/hra?id=5").text
            self.assertIn("Neznamy pohyb &#39;&lt;&#39;", page)
            self.assertNotIn("'<'", page)

    def test_move_checks_keep_the_game(self):
        with Server() as server:
            server.get("/start")
            self.assertEqual(server.get("/tah?id=1&pohyb=").text, "Chyba: Nebyl zadan zadny pohyb.\n")
            self.assertEqual(server.get("/tah?id=1&pohyb").text, "Chyba: Nebyl zadan zadny pohyb.\n")
            self.assertEqual(server.get("/tah?id=1&pohyb=NN").text,
                             "Chyba: Byl zadan vic nez jeden pohyb.\n")
            # Still at 100 moves: the refused moves changed nothing.
            self.assertEqual(parse_state(server.get("/tah?id=1&pohyb=P").text)[1], 99)

    def test_time_limit(self):
        with Server(["mala.txt", "1"], maps={"mala.txt": harness.ONE_PLAYER_BOARD}) as server:
            server.get("/start")
            self.assertIsNotNone(parse_state(server.get("/tah?id=1&pohyb=P").text))
            time.sleep(1.2)
            reply = server.get("/tah?id=1&pohyb=L").text
            self.assertRegex(reply, r"^Chyba: Tah trval moc dlouho \(1\d\d\dms > 1s\)\.\n$")
            with open(server.logs()[0], encoding="utf-8") as f:
                self.assertEqual(f.read().split("\n")[-2], reply.strip("\n"))

    def test_game_over_at_start_and_reset(self):
        empty = harness.ONE_PLAYER_BOARD.replace("10\n", "0\n", 1)
        with Server(["nula.txt"], maps={"nula.txt": empty}) as server:
            self.assertEqual(server.get("/start").text, "Konec hry: 0\n")
            reset = server.get("/reset?x=y")
            self.assertEqual(reset.content_type, HTML)
            self.assertIn("content='0;url=/'", reset.text)
            self.assertEqual(server.get("/hra?id=1").text, "Chyba: Nezname identifikacni cislo hry.\n")
            server.get("/nastav?" + urllib.parse.urlencode({"mapa": harness.ONE_PLAYER_BOARD}))
            self.assertEqual(parse_state(server.get("/start").text)[0], 1)
            self.assertEqual(parse_state(server.get("/start?id=7").text)[0], 2)

    def test_main_page_lists_games_newest_first(self):
        with Server() as server:
            for _ in range(3):
                server.get("/start")
            server.get("/tah?id=2&pohyb=x")
            page = server.get("/").text
            positions = [page.index(f"Hra číslo {n}<br>") for n in (3, 2, 1)]
            self.assertEqual(positions, sorted(positions))
            self.assertIn("<a href='hra?id=2'>Průběh hry</a>", page)
            self.assertIn("Hra skončila zprávou:<br>Neznamy pohyb &#39;X&#39;", page)


class Stop(unittest.TestCase):
    def test_konec_ends_the_program_a_second_later(self):
        server = Server()
        with server:
            started = time.monotonic()
            reply = server.get("/konec?x=1")
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.content_type, HTML)
            self.assertIn("Nashledanou", reply.text)
            # Still served within that second.
            self.assertEqual(server.get("/start").status, 200)
            status, err = server.wait()
            elapsed = time.monotonic() - started
            self.assertEqual(status, 0)
            self.assertEqual(err, "")
            self.assertGreaterEqual(elapsed, 0.9)
            self.assertLess(elapsed, 5.0)
            with self.assertRaises(OSError):
                harness.request(server.port, "/", timeout=2.0)

    def test_interrupt(self):
        with Server() as server:
            server.interrupt()
            status, err = server.wait()
            self.assertEqual(status, 0)
            self.assertEqual(err, "Pri behu serveru doslo k chybe: user interrupt\n")


if __name__ == "__main__":
    unittest.main()
