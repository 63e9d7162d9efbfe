"""End-to-end: the settings route with map files, the maps on the main page, and start-up."""

import os
import socket
import unittest
import urllib.parse

import harness
from harness import Server, parse_state, run_program

TWO_PLAYER = harness.OPPONENT_BOARD


class Settings(unittest.TestCase):
    def test_map_files(self):
        maps = {"souboj.txt": TWO_PLAYER, "mala.txt": harness.ONE_PLAYER_BOARD,
                "spatna.txt": "nic\n", "moje mapa č.1": harness.ONE_PLAYER_BOARD,
                "it's&<.txt": harness.ONE_PLAYER_BOARD, "neplatne.txt": b"\xff\xfe\n"}
        with Server(maps=maps) as server:
            os.mkdir(os.path.join(server.dir, "mapy", "podadresar"))
            with open(os.path.join(server.dir, "tajne.txt"), "w") as f:
                f.write(harness.ONE_PLAYER_BOARD.replace("10\n", "77\n", 1))

            reply = server.get("/nastav?soubor=souboj.txt")
            self.assertEqual(reply.content_type, "text/html; charset=utf-8")
            self.assertIn("content='0;url=/'", reply.text)
            self.assertEqual(len(parse_state(server.get("/start").text)[3]), 2)

            self.assertEqual(server.get("/nastav?soubor=spatna.txt").text, "Nelze načíst počet tahů\n")
            missing = server.get("/nastav?soubor=nic.txt").text
            self.assertTrue(missing.startswith("Chyba: mapy/nic.txt: "), missing)
            self.assertIn("does not exist", missing)
            self.assertTrue(server.get("/nastav?soubor=neplatne.txt").text.startswith(
                "Chyba: mapy/neplatne.txt: "))
            self.assertTrue(server.get("/nastav?soubor=podadresar").text.startswith("Chyba: "))
            for name in ["../tajne.txt", "/etc/passwd", "podadresar/x", ".", "..", ""]:
                with self.subTest(name=name):
                    reply = server.get("/nastav?" + urllib.parse.urlencode({"soubor": name}))
                    self.assertTrue(reply.text.startswith("Chyba: "), reply.text)
                    self.assertNotIn("tajne", reply.text.replace(name, ""))
            # None of the refused values changed the board.
            self.assertEqual(parse_state(server.get("/start").text)[1], 6)

            # The main page lists the files, sorted by code point, with encoded links.
            page = server.get("/").text
            self.assertIn("<a href='nastav?soubor=moje+mapa+%c4%8d.1'>moje mapa č.1</a><br>", page)
            self.assertIn("<a href='nastav?soubor=it&#39;s%26%3c.txt'>it&#39;s&amp;&lt;.txt</a><br>", page)
            self.assertNotIn("podadresar", page)
            order = [page.index(f">{name}<") for name in ["it&#39;s&amp;&lt;.txt", "mala.txt",
                                                           "moje mapa č.1", "souboj.txt"]]
            self.assertEqual(order, sorted(order))
            # Following a link from the page loads that map.
            server.get("/nastav?soubor=moje+mapa+%c4%8d.1")
            self.assertEqual(parse_state(server.get("/start").text)[1], 10)

    def test_pairs_in_order(self):
        with Server() as server:
            reply = server.get("/nastav?protihrac=simple&timeout=pet&protihrac=trivial")
            self.assertEqual(reply.text, "Chyba: Timeout je ve spatnem formatu.\n")
            page = server.get("/").text
            self.assertIn("value='simple' checked>", page)
            self.assertIn("value='trivial'>", page)
            for query, answer in [("protihrac=Simple", "Chyba: Neznamy popis protihrace Simple.\n"),
                                  ("Timeout=5", "Chyba: Neznamy parametr Timeout k nastaveni.\n"),
                                  ("timeout=5%20", "Chyba: Timeout je ve spatnem formatu.\n")]:
                with self.subTest(query=query):
                    self.assertEqual(server.get("/nastav?" + query).text, answer)
            self.assertIn("text/html", server.get("/nastav?timeout=%20-3&timeout=(0x10)").content_type)
            self.assertIn("name='timeout' value='16'", server.get("/").text)
            board = server.get("/nastav?" + urllib.parse.urlencode({"mapa": TWO_PLAYER}))
            self.assertIn("text/html", board.content_type)
            self.assertIn(">" + TWO_PLAYER + "</textarea>", server.get("/").text)


class StartUp(unittest.TestCase):
    def report(self, text):
        return f"Pri behu serveru doslo k chybe: {text}\n"

    def test_bad_arguments(self):
        cases = [
            (["8080 ", "x.txt", "1"], "Nelze nacist cislo portu."),
            (["+8080"], "Nelze nacist cislo portu."),
            (["8080x"], "Nelze nacist cislo portu."),
            (["x", "x.txt", "1 "], "Nelze nacist timeout."),
            (["x", "x.txt", "1.5"], "Nelze nacist timeout."),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(run_program(args), (0, self.report(text)))

    def test_bad_map_files(self):
        port = str(harness.free_port())
        self.assertEqual(run_program([port, "spatna.txt"], maps={"spatna.txt": "sto\n"}),
                         (0, self.report("Nelze načíst počet tahů")))
        status, err = run_program([port, "nic.txt"])
        self.assertEqual(status, 0)
        self.assertTrue(err.startswith("Pri behu serveru doslo k chybe: mapy/nic.txt: "), err)
        self.assertEqual(err.count("\n"), 1)
        # An empty name is the directory "mapy" itself.
        status, err = run_program([port, "", "0"])
        self.assertEqual(status, 0)
        self.assertTrue(err.startswith("Pri behu serveru doslo k chybe: mapy"), err)

    def test_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as busy:
            busy.bind(("0.0.0.0", 0))
            busy.listen(1)
            status, err = run_program([str(busy.getsockname()[1])])
        self.assertEqual(status, 0)
        self.assertTrue(err.startswith("Pri behu serveru doslo k chybe: "), err)
        self.assertEqual(err.count("\n"), 1)

    def test_port_forms_and_extra_arguments(self):
        for form in ["(%d)", " ( %d )", "0x%x", "0o%o"]:
            port = harness.free_port()
            server = Server(port=port)
            server.args = [form % port]
            with self.subTest(form=form), server:
                self.assertEqual(server.get("/start").status, 200)
        with Server(["mala.txt", "0", "navic", "dalsi"],
                    maps={"mala.txt": harness.ONE_PLAYER_BOARD}) as server:
            self.assertEqual(parse_state(server.get("/start").text)[1], 10)


if __name__ == "__main__":
    unittest.main()
