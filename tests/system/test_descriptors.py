"""End-to-end at a low open-file limit: idle connections (each with a request begun) take every
descriptor the server lets them have while games are played, and every game keeps its whole log; a limit too low to serve
is refused at start."""

import os
import re
import socket
import time
import unittest

import harness
from harness import Server, parse_state, run_program

# Four moves of one player: a game is a start and four move requests.
FOUR_MOVES = "4\n" + harness.ONE_PLAYER_BOARD.split("\n", 1)[1]
MOVE_CELL = re.compile(r"([NDLP]) po (-?\d+)ms")
LIMIT = 64
# More games than the logs have places at this limit (a quarter of it), so that logs give their
# descriptors up and reopen their files while the connections are at their cap.
GAMES = 20


class OpenFileLimit(unittest.TestCase):
    def open_fds(self, server):
        return len(os.listdir(f"/proc/{server.process.pid}/fd"))

    def fill_with_idle_connections(self, server):
        """Idle connections, one at a time, until the server accepts no more of them: two in a
        row not accepted within half a second. Each sends the first byte of a request, for the
        server takes a connection that has sent nothing only after a second. The server accepts them in the order they came,
        so the ones it has not accepted are the last. Returns (accepted ones, waiting ones)."""
        start = self.open_fds(server)
        conns, misses = [], 0
        while misses < 2 and len(conns) < 2 * LIMIT:
            before = self.open_fds(server)
            conns.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
            conns[-1].sendall(b"G")
            deadline = time.monotonic() + 0.5
            while self.open_fds(server) <= before and time.monotonic() < deadline:
                time.sleep(0.005)
            misses = 0 if self.open_fds(server) > before else misses + 1
        accepted = self.open_fds(server) - start
        return conns[:accepted], conns[accepted:]

    def test_idle_connections_at_the_limit_leave_every_game_its_whole_log(self):
        with Server(["ctyri.txt"], maps={"ctyri.txt": FOUR_MOVES}, nofile=LIMIT) as server:
            accepted, waiting = self.fill_with_idle_connections(server)
            try:
                self.assertGreater(len(waiting), 0, "the server accepted every idle connection")
                # The waiting ones are taken (and closed at once, for they are closed here) as
                # the first accepted one goes; each request then takes the place of the one before.
                for conn in waiting + [accepted.pop(0)]:
                    conn.close()
                ids = []
                for _ in range(GAMES):
                    state = parse_state(server.get("/start").text)
                    self.assertIsNotNone(state)
                    ids.append(state[0])
                for move in "DPDP":  # every game a move in turn
                    for game_id in ids:
                        server.get(f"/tah?id={game_id}&pohyb={move}")
                records = {game_id: MOVE_CELL.findall(server.get(f"/hra?id={game_id}").text)
                           for game_id in ids}
            finally:
                for conn in accepted:
                    conn.close()
            head = FOUR_MOVES + "Timeout: 0\n"
            expected = sorted(head + "".join(f"Zvoleny pohyb: {m} po {ms}ms\n" for m, ms in record)
                              for record in records.values())
            self.assertTrue(all(len(record) == 4 for record in records.values()), records)
            logs = []
            for path in server.logs():
                with open(path, encoding="utf-8") as f:
                    logs.append(f.read())
            self.assertEqual(len(logs), GAMES, "games without a log")
            self.assertEqual(sorted(logs), expected)

    def test_a_limit_too_low_for_the_budget_is_refused_at_start(self):
        status, err = run_program([str(harness.free_port())], nofile=16)
        self.assertEqual(status, 0)
        self.assertRegex(err, r"\APri behu serveru doslo k chybe: Limit otevrenych souboru 16 necha jen "
                              r"\d+ mist pro spojeni, potreba je aspon 8 \(4 pro logy her, "
                              r"\d+ pro ostatni soubory\)\.\n\Z")


if __name__ == "__main__":
    unittest.main()
