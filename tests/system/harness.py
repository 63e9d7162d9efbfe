"""Runs the real kelvaro program for the end-to-end tests.

Each server runs in a temporary working directory of its own (with its own "mapy" and "logy") on
a free loopback port, and is talked to over real sockets. A server counts as started only when its
own process holds the listening socket of its port, so that a test never talks to another test's
server that took the same port. Every process started here is ended by its own PID when the test
is done.
"""

import os
import resource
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


def listening_inodes(port):
    """The inodes of the TCP sockets (IPv4 and IPv6) that listen on `port`."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as f:
                next(f)  # the column names
                for line in f:
                    fields = line.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                        inodes.add(inode)
        except FileNotFoundError:
            pass
    return inodes


def socket_inodes(pid):
    """The inodes of the sockets that process `pid` has open."""
    inodes = set()
    directory = f"/proc/{pid}/fd"
    try:
        names = os.listdir(directory)
    except OSError:
        return inodes
    for name in names:
        try:
            target = os.readlink(os.path.join(directory, name))
        except OSError:
            continue  # closed meanwhile
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def listens_on(pid, port):
    """Whether process `pid` itself holds a socket listening on `port`."""
    return bool(listening_inodes(port) & socket_inodes(pid))


class PortTaken(AssertionError):
    """The server's port is held by another process, so the server could not have it."""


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


def open_file_limit(nofile):
    """What a child process runs before the program: an open-file limit of `nofile`, soft and
    hard, or nothing when it is None."""
    if nofile is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))


class Server:
    """The program running in a temporary directory. `maps` are written into its "mapy"; `nofile`
    is its open-file limit (soft and hard) when given."""

    def __init__(self, args=None, maps=None, port=None, nofile=None):
        if not PROGRAM:
            raise unittest.SkipTest("KELVARO_PROGRAM is not set")
        self.tmp = tempfile.TemporaryDirectory(prefix="kelvaro-system-")
        self.dir = self.tmp.name
        os.mkdir(os.path.join(self.dir, "mapy"))
        for name, text in (maps or {}).items():
            with open(os.path.join(self.dir, "mapy", name), "wb") as f:
                f.write(text.encode("utf-8") if isinstance(text, str) else text)
        # A port of our own choice is chosen again when another process takes it first.
        self.own_port = port is None
        self.port = port if port is not None else free_port()
        self.args = [str(self.port)] + list(args or [])
        self.nofile = nofile
        self.process = None

    def start(self, wait=True):
        attempts = 3 if self.own_port and wait else 1
        for attempt in range(attempts):
            self.process = subprocess.Popen(
                [PROGRAM] + self.args, cwd=self.dir, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                preexec_fn=open_file_limit(self.nofile))
            if not wait:
                return self
            try:
                self.wait_until_listening()
                return self
            except PortTaken:
                if attempt + 1 == attempts:
                    raise
                self._discard_process()
                self.port = free_port()
                self.args[0] = str(self.port)
        return self

    def wait_until_listening(self, limit=15.0):
        """Waits until this server's own process listens on its port. Raises PortTaken when the
        process ended while another one listens there, AssertionError for any other early end or
        when `limit` seconds pass."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                err = self.process.stderr.read().decode()
                if listening_inodes(self.port):
                    raise PortTaken(f"port {self.port} is held by another process: {err}")
                raise AssertionError("the server ended early: " + err)
            if listens_on(self.process.pid, self.port):
                return
            time.sleep(0.02)
        if listening_inodes(self.port):
            raise PortTaken(f"port {self.port} is held by another process, not by the server")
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

    def _discard_process(self):
        self.kill()
        if self.process is not None:
            for stream in (self.process.stdout, self.process.stderr):
                stream.close()
            self.process = None

    def __exit__(self, *exc):
        self._discard_process()
        self.tmp.cleanup()


def run_program(args, maps=None, cwd_maps=True, limit=10.0, nofile=None):
    """Runs the program to its end (for start-up failures), with an open-file limit of `nofile`
    when given: exit status and standard error."""
    if not PROGRAM:
        raise unittest.SkipTest("KELVARO_PROGRAM is not set")
    with tempfile.TemporaryDirectory(prefix="kelvaro-system-") as directory:
        if cwd_maps:
            os.mkdir(os.path.join(directory, "mapy"))
            for name, text in (maps or {}).items():
                with open(os.path.join(directory, "mapy", name), "w", encoding="utf-8") as f:
                    f.write(text)
        process = subprocess.Popen([PROGRAM] + args, cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=open_file_limit(nofile))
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
