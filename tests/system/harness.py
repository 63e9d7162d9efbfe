"""Runs the real kelvaro program for the end-to-end tests.

Each server runs in a temporary working directory of its own (with its own "mapy" and "logy") on
a free loopback port, and is talked to over real sockets. Every process started here is ended by
its own PID when the test is done.
"""

import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ.get("KELVARO_PROGRAM", "")

# Board texts drawn for the tests: the move count, then ten rows of ten two-character cells.
ONE_PLAYER_BOARD = """10
++05................
....................
....................
....................
....................
....................
....................
....................
....................
....................
"""

# Player 2 ("--") next to a treasure of 50, player 1 boxed in by walls: whatever player 1
# plays, either opponent fetches the 50 and brings it home.
OPPONENT_BOARD = """6
++XX..............--
XX..............XX50
....................
....................
....................
....................
....................
....................
....................
....................
"""


def free_port():
    """A TCP port that was free a moment ago on 127.0.0.1."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Response:
    def __init__(self, raw):
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.decode("utf-8").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(" ")[1])
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            self.headers[name.lower()] = value
        self.raw_body = body
        # The wire form ends every line with CRLF; the tests compare the text with "\n".
        self.text = body.decode("utf-8").replace("\r\n", "\n")

    @property
    def content_type(self):
        return self.headers.get("content-type")


def request(port, target, timeout=30.0):
    """One GET request over HTTP/1.1; the whole answer, read until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode("utf-8"))
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    return Response(b"".join(chunks))


class Server:
    """The program running in a temporary directory. `maps` are written into its "mapy"."""

    def __init__(self, args=None, maps=None, port=None):
        if not PROGRAM:
            raise unittest.SkipTest("KELVARO_PROGRAM is not set")
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvaro-system-")
        self.dir = self.tmp.name
        os.mkdir(os.path.join(self.dir, "mapy"))
        for name, text in (maps or {}).items():
            with open(os.path.join(self.dir, "mapy", name), "wb") as f:
                f.write(text.encode("utf-8") if isinstance(text, str) else text)
        self.port = port if port is not None else free_port()
        self.args = [str(self.port)] + list(args or [])
        self.process = None

    def start(self, wait=True):
        self.process = subprocess.Popen(
            [PROGRAM] + self.args, cwd=self.dir, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if wait:
            self.wait_until_listening()
        return self

    def wait_until_listening(self, limit=15.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the server ended early: " + self.process.stderr.read().decode())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1.0):
                    return
            except OSError:
                time.sleep(0.02)
        raise AssertionError("the server did not start listening")

    def get(self, target):
        return request(self.port, target)

    def wait(self, limit=10.0):
        """Waits for the process to end; its exit status and standard error."""
        try:
            _, err = self.process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the server did not end")
        return self.process.returncode, err.decode("utf-8")

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def logs(self):
        directory = os.path.join(self.dir, "logy")
        if not os.path.isdir(directory):
            return []
        return sorted(os.path.join(directory, name) for name in os.listdir(directory))

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def __exit__(self, *exc):
        self.kill()
        if self.process is not None:
            for stream in (self.process.stdout, self.process.stderr):
                stream.close()
            self.process = None
        self.tmp.cleanup()


def run_program(args, maps=None, cwd_maps=True, limit=10.0):
    """Runs the program to its end (for start-up failures): exit status and standard error."""
    if not PROGRAM:
        raise unittest.SkipTest("KELVARO_PROGRAM is not set")
    with tempfile.TemporaryDirectory(prefix="kelvaro-system-") as directory:
        if cwd_maps:
            os.mkdir(os.path.join(directory, "mapy"))
            for name, text in (maps or {}).items():
                with open(os.path.join(directory, "mapy", name), "w", encoding="utf-8") as f:
                    f.write(text)
        process = subprocess.Popen([PROGRAM] + args, cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            _, err = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
            raise AssertionError("the program did not end: " + " ".join(args))
        return process.returncode, err.decode("utf-8")


def parse_state(text):
    """A running game's state text as (id, moves left, rows, player lines); None for one line."""
    lines = text.split("\n")
    if len(lines) == 2 and lines[1] == "":
        return None
    assert lines[-2:] == ["", ""], repr(text)
    lines = lines[:-2]
    game_id = int(lines[0])
    moves_left = int(lines[1])
    rows = lines[2:12]
    players = [tuple(int(v) for v in line.split(" ")) for line in lines[12:]]
    return game_id, moves_left, rows, players


def draw_board(moves, rows):
    """Board text from rows of ten blank-separated tokens; missing rows are empty."""
    lines = [str(moves)]
    for row in rows + [".. " * 9 + ".."] * (10 - len(rows)):
        tokens = row.split()
        assert len(tokens) == 10, row
        lines.append("".join(tokens))
    return "\n".join(lines) + "\n"


# A two-player board with treasures for the simple opponent to weigh.
BOT_BOARD = draw_board(100, [
    "++ .. .. 10 .. .. .. 20 .. --",
    ".. XX .. XX .. XX .. XX .. ..",
    ".. 05 .. .. 30 .. .. .. 07 ..",
    ".. .. .. XX .. .. XX .. .. ..",
    "99 .. .. .. .. .. .. .. .. 15",
])
