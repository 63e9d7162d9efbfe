"""Building blocks of the soak suite: the server process and its monitor, a raw HTTP client,
bots that play games, and a model of the game rules that checks every answer a bot received
against the game's record page and its log file.

Only the Python standard library is used. All traffic goes to 127.0.0.1, and every process
started here is ended by its own PID.
"""

import fcntl
import multiprocessing
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import listens_on  # noqa: E402  (tests/system/harness.py)

HOST = "127.0.0.1"


class SoakFailure(AssertionError):
    """A scenario's expectation that did not hold; `figures`, when set, are what the scenario
    measured before it found that out."""

    figures = None


def check(condition, message):
    if not condition:
        raise SoakFailure(message)


def raise_own_fd_limit():
    """The bots and idle peers need many sockets of their own."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


# ----------------------------------------------------------------------------------------------
# Figures shared by the threads of one scenario.


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.answered = 0
        self.errors = 0
        self.error_samples = []
        self.latencies = []
        self.answer_times = []

    def answer(self, seconds):
        with self.lock:
            self.answered += 1
            self.latencies.append(seconds)
            self.answer_times.append(time.monotonic())

    def longest_silence(self, start, end):
        """The longest time without any answer between `start` and `end` (monotonic)."""
        with self.lock:
            times = sorted([start] + self.answer_times + [end])
        return max(b - a for a, b in zip(times, times[1:]))

    def error(self, message):
        with self.lock:
            self.errors += 1
            if len(self.error_samples) < 20:
                self.error_samples.append(message)

    def percentile(self, fraction):
        with self.lock:
            values = sorted(self.latencies)
        if not values:
            return 0.0
        return values[min(len(values) - 1, int(fraction * len(values)))]


# ----------------------------------------------------------------------------------------------
# HTTP over raw sockets: one request per connection, the whole answer read until the server
# closes, and the answer checked against its own Content-Length.


class Dropped(Exception):
    """The connection failed or ended before a whole answer arrived."""


class Answer:
    def __init__(self, raw):
        head, sep, body = raw.partition(b"\r\n\r\n")
        if not sep:
            raise Dropped(f"no header block in {raw[:80]!r}")
        lines = head.decode("utf-8").split("\r\n")
        parts = lines[0].split(" ", 2)
        if len(parts) < 3 or not parts[0].startswith("HTTP/1."):
            raise Dropped(f"bad status line {lines[0]!r}")
        self.status = int(parts[1])
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            self.headers[name.lower()] = value
        length = self.headers.get("content-length")
        if length is None or int(length) != len(body):
            raise Dropped(f"answer cut short: Content-Length {length}, {len(body)} bytes came")
        self.text = body.decode("utf-8").replace("\r\n", "\n")


def exchange(port, data, timeout=60.0, shut_write=False):
    """Sends `data` on a fresh connection and reads until the peer closes."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(data)
        if shut_write:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(262144)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def get(port, target, stats=None, timeout=60.0):
    """GET over HTTP/1.1; the Answer, or Dropped. Counts the answer or the error in `stats`."""
    started = time.monotonic()
    request = f"GET {target} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n"
    try:
        answer = Answer(exchange(port, request.encode("utf-8"), timeout))
    except (OSError, UnicodeDecodeError, ValueError) as e:
        if stats:
            stats.error(f"{target}: {type(e).__name__}: {e}")
        raise Dropped(f"{target}: {e}") from e
    except Dropped as e:
        if stats:
            stats.error(f"{target}: {e}")
        raise
    if stats:
        stats.answer(time.monotonic() - started)
    return answer


# ----------------------------------------------------------------------------------------------
# The game rules, enough to replay a game from its moves and render the answers the server
# must have sent.

MOVES = {"N": (0, -1), "D": (0, 1), "L": (-1, 0), "P": (1, 0)}
WALL, BASE, OTHER_BASE, EMPTY = "XX", "++", "--", ".."


class Model:
    def __init__(self, text):
        lines = text.split("\n")
        self.moves_left = int(lines[0])
        self.cells = [[lines[1 + r][2 * c:2 * c + 2] for c in range(10)] for r in range(10)]
        self.players = [None, None]
        for r in range(10):
            for c in range(10):
                if self.cells[r][c] == BASE:
                    self.players[0] = [c + 1, r + 1, 0, 0]
                elif self.cells[r][c] == OTHER_BASE:
                    self.players[1] = [c + 1, r + 1, 0, 0]
        self.on_turn = 0
        self.end = None

    def play(self, move):
        side = self.on_turn if self.players[1] else 0
        mover = self.players[side]
        other = self.players[1 - side]
        own, foreign = (BASE, OTHER_BASE) if side == 0 else (OTHER_BASE, BASE)
        if move not in MOVES:
            self.end = f"Neznamy pohyb '{move}'"
            return
        dx, dy = MOVES[move]
        tx, ty = mover[0] + dx, mover[1] + dy
        blocked = (not 1 <= tx <= 10 or not 1 <= ty <= 10 or self.cells[ty - 1][tx - 1] == WALL
                   or self.cells[ty - 1][tx - 1] == foreign
                   or (other is not None and other[0] == tx and other[1] == ty))
        if not blocked:
            mover[0], mover[1] = tx, ty
        cell = self.cells[mover[1] - 1][mover[0] - 1]
        if cell.isdigit() and mover[2] == 0:
            mover[2] = int(cell)
            self.cells[mover[1] - 1][mover[0] - 1] = EMPTY
        elif cell == own:
            mover[3] += mover[2]
            mover[2] = 0
        self.moves_left -= 1
        if self.players[1]:
            self.on_turn = 1 - self.on_turn
        if self.moves_left <= 0:
            scores = [p[3] for p in self.players if p]
            self.end = "Konec hry: " + " ".join(map(str, scores))

    def answer(self, game_id):
        """The body of the "start" or "tah" answer for this state."""
        if self.end is not None:
            return self.end + "\n"
        lines = [str(game_id), str(self.moves_left)] + ["".join(row) for row in self.cells]
        lines += ["%d %d %d %d" % tuple(p) for p in self.players if p]
        return "\n".join(lines) + "\n\n"


MOVE_CELL = re.compile(r"([NDLP]) po (-?\d+)ms")
LOG_MOVE = re.compile(r"Zvoleny pohyb: ([NDLP]) po (-?\d+)ms\Z")


def record_moves(html):
    """The (move, milliseconds) pairs of a game's record page, oldest first."""
    return [(m, int(ms)) for m, ms in MOVE_CELL.findall(html)]


def parse_log(text):
    """A game log: (head text, [(move, milliseconds)], trailing unfinished text)."""
    lines = text.split("\n")
    head = "\n".join(lines[:12]) + "\n"
    moves, rest = [], lines[12:]
    while rest and LOG_MOVE.match(rest[0]):
        m = LOG_MOVE.match(rest[0])
        moves.append((m.group(1), int(m.group(2))))
        rest = rest[1:]
    return head, moves, "\n".join(rest)


class PlayedGame:
    """What one bot sent and received in one game."""

    def __init__(self, game_id, start_answer):
        self.id = game_id
        self.start_answer = start_answer
        self.sent = []  # the move characters, in the order the answers came
        self.answers = []
        self.record = None  # (move, ms) pairs from "hra?id="
        self.log = None


def verify_play(board_text, game):
    """Replays a finished two-player game from its record page and checks every answer the bot
    got against the replay. Returns a list of faults."""
    faults = []
    model = Model(board_text)
    if game.start_answer != model.answer(game.id):
        faults.append(f"game {game.id}: start answer differs")
    moves = game.record or []
    if len(moves) != 2 * len(game.answers):
        faults.append(f"game {game.id}: record has {len(moves)} moves for "
                      f"{len(game.answers)} answered requests")
    for i, (sent, answer) in enumerate(zip(game.sent, game.answers)):
        pair = moves[2 * i:2 * i + 2]
        if len(pair) < 2:
            break
        if pair[0][0] != sent.upper():
            faults.append(f"game {game.id}: request {i + 1} sent {sent!r}, record shows "
                          f"{pair[0][0]!r}")
            break
        model.play(pair[0][0])
        model.play(pair[1][0])
        if answer != model.answer(game.id):
            faults.append(f"game {game.id}: answer {i + 1} differs from the replay: "
                          f"{answer!r} vs {model.answer(game.id)!r}")
            break
    if model.end is None and not faults:
        faults.append(f"game {game.id}: did not end")
    return faults


def verify_log(board_text, game, timeout_line="Timeout: 0"):
    """The game's log (when it has one) holds its start board and exactly its record's moves."""
    if game.log is None:
        return []
    faults = []
    head, logged, rest = parse_log(game.log)
    if head != board_text + timeout_line + "\n":
        faults.append(f"game {game.id}: log head differs: {head!r}")
    if logged != game.record:
        faults.append(f"game {game.id}: log moves differ from the record")
    if rest:
        faults.append(f"game {game.id}: log has trailing text {rest[:60]!r}")
    return faults


def attach_logs(workdir, games):
    """Matches the log files in logy/ to games by their moves. Games started at the same instant
    share a log name, and the later one then has none. Returns (logs matched, faults)."""
    by_moves = {}
    for g in games:
        by_moves.setdefault(tuple(g.record or []), []).append(g)
    faults, matched = [], 0
    directory = os.path.join(workdir, "logy")
    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    for name in names:
        with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        _, logged, _ = parse_log(text)
        candidates = [g for g in by_moves.get(tuple(logged), []) if g.log is None]
        if not candidates:
            faults.append(f"log {name} matches no game ({len(logged)} moves)")
            continue
        candidates[0].log = text
        matched += 1
    return matched, faults


# ----------------------------------------------------------------------------------------------
# The server process.


def read_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
    except OSError:
        return None
    return fields


def rss_kib(pid):
    status = read_status(pid)
    return int(status.get("VmRSS", "0 kB").split()[0]) if status else 0


def tcp_buffers_kib():
    """The memory the system holds in TCP socket buffers, all sockets together: the bytes that
    servers have handed over and their peers have not taken yet live there, outside any RSS."""
    with open("/proc/net/sockstat") as f:
        for line in f:
            if line.startswith("TCP:"):
                fields = line.split()
                return int(fields[fields.index("mem") + 1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    return 0


class MemoryPeaks:
    """The peaks of a process's RSS and of the system's TCP buffers (KiB) over the samples taken."""

    def __init__(self, pid):
        self.pid = pid
        self.rss = rss_kib(pid)
        self.tcp = tcp_buffers_kib()

    def sample(self):
        self.rss = max(self.rss, rss_kib(self.pid))
        self.tcp = max(self.tcp, tcp_buffers_kib())


class Server:
    """build/kelvaro in a temporary working directory with its own mapy/, on a free port.

    Standard error goes to a file, so that a flood of report lines can never block the server
    on a full pipe. A monitor thread samples Threads and VmHWM from /proc while it runs."""

    def __init__(self, program, board_text, nofile=None, tag="soak"):
        self.program = program
        self.tmp = tempfile.TemporaryDirectory(prefix=f"kelvaro-{tag}-")
        self.dir = self.tmp.name
        os.mkdir(os.path.join(self.dir, "mapy"))
        with open(os.path.join(self.dir, "mapy", "soak.txt"), "w") as f:
            f.write(board_text)
        self.nofile = nofile
        self.process = None
        self.peak_threads = 0
        self.peak_rss_kb = 0
        self.threads_now = 0
        self._stop_monitor = threading.Event()

    def _limits(self):
        if self.nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, self.nofile))

    def start(self):
        for _ in range(5):
            self.port = free_port()
            self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
            self.process = subprocess.Popen(
                [self.program, str(self.port), "soak.txt"], cwd=self.dir,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr,
                preexec_fn=self._limits)
            if self._wait_listening():
                time.sleep(0.2)  # start-up is over: the descriptors counted are the idle server's
                self.base_fds = self.open_fds()
                threading.Thread(target=self._monitor, daemon=True).start()
                return self
            self.kill()
        raise SoakFailure("the server did not start: " + self.stderr_text())

    def _wait_listening(self):
        """Whether this server came to listen on its port: another process that took the same
        free port does not count, and this one then fails to bind and is started again."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if listens_on(self.process.pid, self.port):
                return True
            time.sleep(0.02)
        return False

    def _monitor(self):
        while not self._stop_monitor.is_set():
            self.sample()
            self._stop_monitor.wait(0.05)

    def sample(self):
        status = read_status(self.process.pid)
        if status is None or self.process.poll() is not None:
            return
        self.threads_now = int(status.get("Threads", "0"))
        self.peak_threads = max(self.peak_threads, self.threads_now)
        hwm = int(status.get("VmHWM", "0 kB").split()[0])
        self.peak_rss_kb = max(self.peak_rss_kb, hwm)

    def threads(self):
        status = read_status(self.process.pid)
        return int(status.get("Threads", "0")) if status else 0

    def open_fds(self):
        try:
            return len(os.listdir(f"/proc/{self.process.pid}/fd"))
        except OSError:
            return 0

    def settled_fds(self, limit=10.0):
        """The server's open descriptors once it has closed what it no longer needs."""
        deadline = time.monotonic() + limit
        while self.open_fds() > self.base_fds + 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.open_fds()

    def alive(self):
        return self.process.poll() is None

    def stderr_text(self):
        self.stderr.flush()
        with open(os.path.join(self.dir, "stderr.txt"), "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stderr_lines(self):
        return [line for line in self.stderr_text().split("\n") if line]

    def interrupt(self):
        os.kill(self.process.pid, signal.SIGINT)

    def wait(self, limit):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends the server: its "konec" route, else SIGKILL by its PID."""
        self.sample()
        self._stop_monitor.set()
        if self.alive():
            try:
                get(self.port, "/konec", timeout=10)
            except Dropped:
                pass
            if self.wait(10) is None:
                self.kill()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def close(self):
        self._stop_monitor.set()
        self.kill()
        self.stderr.close()
        self.tmp.cleanup()

    def figures(self):
        return {"peak_rss_kib": self.peak_rss_kb, "peak_threads": self.peak_threads}


# ----------------------------------------------------------------------------------------------
# Bots.


def parse_running(text):
    """(game id, moves left) of a running game's answer, or None for a one-line end answer."""
    lines = text.split("\n")
    if len(lines) == 2 and lines[1] == "":
        return None
    return int(lines[0]), int(lines[1])


def play_one_game(port, stats, rng, fetch_record=True):
    """Plays one game from "start" to its end with random moves. Returns the PlayedGame, or
    None when a request failed (the failure is counted in `stats`)."""
    try:
        answer = get(port, "/start", stats)
        check_answer(answer, stats, "start")
        running = parse_running(answer.text)
        if running is None:
            stats.error(f"start answered an ended game: {answer.text!r}")
            return None
        game = PlayedGame(running[0], answer.text)
        moves_left = running[1]
        for _ in range(10000):
            move = rng.choice("NDLPndlp")
            answer = get(port, f"/tah?id={game.id}&pohyb={move}", stats)
            check_answer(answer, stats, "tah")
            game.sent.append(move)
            game.answers.append(answer.text)
            running = parse_running(answer.text)
            if running is None:
                if not answer.text.startswith("Konec hry: "):
                    stats.error(f"game {game.id} ended with {answer.text!r}")
                break
            if running != (game.id, moves_left - 2):
                stats.error(f"game {game.id}: moves left {running[1]} after {moves_left}")
            moves_left = running[1]
        if fetch_record:
            page = get(port, f"/hra?id={game.id}", stats)
            check_answer(page, stats, "hra", "text/html; charset=utf-8")
            game.record = record_moves(page.text)
        return game
    except Dropped:
        return None


def check_answer(answer, stats, route, content_type="text/plain; charset=utf-8"):
    if answer.status != 200 or answer.headers.get("content-type") != content_type:
        stats.error(f"{route}: status {answer.status}, {answer.headers.get('content-type')}")
        raise Dropped("unexpected answer")
    if answer.text.startswith("Chyba"):
        stats.error(f"{route}: error answer {answer.text!r}")
        raise Dropped("error answer")


def in_threads(job, count, limit):
    """Runs job() in `count` threads at once; waits up to `limit` seconds for each."""
    threads = [threading.Thread(target=job) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(limit)


def start_games(port, count, stats, workers=16):
    """Starts `count` games from `workers` threads."""
    left = iter(range(count))
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if next(left, None) is None:
                    return
            try:
                get(port, "/start", stats, timeout=30)
            except Dropped:
                pass

    in_threads(worker, workers, 600)


# A one-player board with as many moves as a number holds: a game on it goes on for as long as it
# is played, and its record page grows by a round a move.
LONG_BOARD = "9223372036854775807\n++" + ".." * 9 + "\n" + ("." * 20 + "\n") * 9


def play_long_game(port, moves, stats, clients=32):
    """Starts game 1 and plays `moves` moves in it from `clients` connections at once."""
    check(get(port, "/start", stats).text.startswith("1\n"), "the long game is not game 1")
    left = [moves]
    lock = threading.Lock()

    def client():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
                move = "PL"[left[0] % 2]
            try:
                get(port, f"/tah?id=1&pohyb={move}", stats, timeout=30)
            except Dropped:
                pass

    in_threads(client, clients, 900)


class BotFleet:
    """`count` bots, each playing games one after another until `deadline` (monotonic) or until
    `game_budget` games have been started in all."""

    def __init__(self, port, count, deadline, stats, board_text, game_budget=None, seed=1):
        self.port, self.count, self.deadline, self.stats = port, count, deadline, stats
        self.board_text = board_text
        self.budget = game_budget
        self.started = 0
        self.games = []
        self.lock = threading.Lock()
        self.stop_event = threading.Event()
        self.threads = [threading.Thread(target=self._bot, args=(seed * 1000 + i,), daemon=True)
                        for i in range(count)]

    def _claim(self):
        with self.lock:
            if self.budget is not None and self.started >= self.budget:
                return False
            self.started += 1
            return True

    def _bot(self, seed):
        rng = random.Random(seed)
        while (not self.stop_event.is_set() and time.monotonic() < self.deadline
               and self._claim()):
            game = play_one_game(self.port, self.stats, rng)
            if game is not None:
                # Checked at once, so that only the record is kept for matching the logs.
                for fault in verify_play(self.board_text, game):
                    self.stats.error(fault)
                game.sent, game.answers = None, None
                with self.lock:
                    self.games.append(game)

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def join(self, limit):
        end = time.monotonic() + limit
        for t in self.threads:
            t.join(max(0.0, end - time.monotonic()))
        check(not any(t.is_alive() for t in self.threads), "bots still running at the time limit")

    def stop(self):
        self.stop_event.set()


def _fleet_child(pipe, args):
    port, count, deadline, board_text, budget, seed = args
    stats = Stats()
    fleet = BotFleet(port, count, deadline, stats, board_text, budget, seed).start()
    fleet.join(deadline - time.monotonic() + 300)
    pipe.send((stats.answered, stats.errors, stats.error_samples, stats.latencies,
               [(g.id, g.record) for g in fleet.games]))
    pipe.close()


class ProcessFleet:
    """A BotFleet split over `processes` child processes, so that the bots are not held back by
    one interpreter lock. The children report their figures and records when they are done."""

    def __init__(self, port, count, deadline, stats, board_text, processes, seed=1):
        self.stats, self.games, self.children = stats, [], []
        # Spawned, not forked: this process already runs threads (the server monitor).
        ctx = multiprocessing.get_context("spawn")
        for i in range(processes):
            share = count // processes + (1 if i < count % processes else 0)
            receiver, sender = ctx.Pipe(duplex=False)
            child = ctx.Process(target=_fleet_child, daemon=True,
                                args=(sender, (port, share, deadline, board_text, None,
                                               seed * 100 + i)))
            self.children.append((child, receiver, sender))

    def start(self):
        for child, _, _ in self.children:
            child.start()
        return self

    def join(self, limit):
        end = time.monotonic() + limit
        for child, receiver, sender in self.children:
            sender.close()
            check(receiver.poll(max(0.0, end - time.monotonic())),
                  "bots still running at the time limit")
            answered, errors, samples, latencies, records = receiver.recv()
            child.join(10)
            with self.stats.lock:
                self.stats.answered += answered
                self.stats.errors += errors
                self.stats.error_samples += samples[:max(0, 20 - len(self.stats.error_samples))]
                self.stats.latencies += latencies
            for game_id, record in records:
                game = PlayedGame(game_id, None)
                game.record = record
                self.games.append(game)


def verify_games(server, board_text, games, stats):
    """Matches the logs to the finished games and checks them, and that the server holds no
    descriptor for them any longer (every game has ended); returns figures."""
    fds = server.settled_fds()
    if fds > server.base_fds + 2:
        stats.error(f"{fds} descriptors open after the games, {server.base_fds} at the start")
    matched, faults = attach_logs(server.dir, games)
    cut = len(faults)  # logs that match no game's moves
    complete = 0
    for g in games:
        wrong = verify_log(board_text, g)
        complete += g.log is not None and not wrong
        cut += bool(wrong)
        faults += wrong
        g.log = None
    for f in faults:
        stats.error(f)
    return {"games": len(games), "games_with_log": matched,
            "games_without_log": len(games) - matched, "games_with_complete_log": complete,
            "cut_logs": cut, "open_fds_before": server.base_fds, "open_fds_after": fds}


# ----------------------------------------------------------------------------------------------
# Silent readers: peers that ask for a page and take nothing of it.


def silent_request(port, target="/", version="HTTP/1.1", timeout=10.0):
    """A connection with a small receive buffer that has sent its request for `target`."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(timeout)
    s.connect((HOST, port))
    s.sendall(f"GET {target} {version}\r\nHost: {HOST}\r\n\r\n".encode())
    return s


def answer_begun(s):
    """Whether bytes of the answer wait on the socket `s`."""
    pending = fcntl.ioctl(s, termios.FIONREAD, struct.pack("i", 0))
    return struct.unpack("i", pending)[0] > 0


def slow_reader(port, target="/", version="HTTP/1.1"):
    """A silent request for `target`, once its answer has begun to arrive; it reads nothing
    itself."""
    s = silent_request(port, target, version)
    # Its answer has begun to arrive, so the page is built: the readers' pages are built one
    # after the other and what is measured is the cost of the answers in flight.
    end = time.monotonic() + 20
    while time.monotonic() < end and not answer_begun(s):
        time.sleep(0.01)
    s.setblocking(False)
    return s
