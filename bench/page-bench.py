#!/usr/bin/env python3
"""The cost of big pages: PROGRAM beside REFERENCE (another Kelvaro binary) in one run.

    page-bench.py --program build/kelvaro --reference OTHER/kelvaro [--quick] [--moves N]
                  [--games N] [--rounds N] [--crowd-rounds N] [--only record|main]

Each binary runs as its own server. A long game's record page (game 1 on a one-player board,
MOVES moves, so MOVES + 1 rounds) and then the main page with GAMES running games on that board
are asked for by:
  a. vanished peers, which send the request and reset the connection at once: the server's CPU
     (user + system, from /proc) over a batch of them until it has settled, per request;
  b. silent readers, which send the request and take nothing (a small receive buffer), held
     until every answer has begun and a few seconds more, and closed: the CPU per reader;
  c. (record page) a burst of vanished requests while a few clients play game 2: the latency of
     those "tah" requests from the burst until the server's CPU has settled;
  d. thousands of silent readers connected at a bounded rate and held as in b: the peak RSS
     growth meanwhile, and how far RSS is still above where it was 35 s after they were closed
     (the level before is taken once the threads of earlier work have ended);
  e. (record page) a fast reader: the time to the last byte of the whole page.
Every figure is measured for one server at a time, PROGRAM and REFERENCE one after the other, in
an order that alternates from round to round, so the machine's load meets both alike; the medians
of the rounds are printed with the ratio and whether PROGRAM meets its goal. A missed goal is
reported, not a failure: the benchmark exits 0 once it has printed its table.
Settings: PROGRAM, REFERENCE, MOVES (60030), GAMES (20000), ROUNDS (3), CROWD_ROUNDS (1: the
rounds of d, interleaved like the others), or the options above; --only measures one of the two
pages; --quick is a smoke run of a few minutes (smaller page and counts, one round, RSS 10 s after
the crowds).
All traffic goes to 127.0.0.1; every loop and wait is bounded, and the servers are ended by PID.
"""

import argparse
import collections
import os
import socket
import statistics
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system", "soak"))
from soaklib import (HOST, LONG_BOARD, Answer, Dropped, Server, Stats, answer_begun,  # noqa: E402
                     exchange, get, play_long_game, raise_own_fd_limit, rss_kib, silent_request,
                     start_games)

PROFILES = {
    "default": {"moves": 60030, "games": 20000, "rounds": 3, "vanished": 300,
                "burst_seconds": 0.5, "silent": 50, "hold_seconds": 3.0, "holders": 2000,
                "page_holders": 1000, "connect_rate": 200, "fetches": 9, "tah_clients": 4,
                "crowd_rounds": 1, "after_seconds": 35.0},
    "quick": {"moves": 4000, "games": 2000, "rounds": 1, "vanished": 300,
              "burst_seconds": 0.5, "silent": 20, "hold_seconds": 2.0, "holders": 200,
              "page_holders": 100, "connect_rate": 200, "fetches": 3, "tah_clients": 4,
              "crowd_rounds": 1, "after_seconds": 10.0},
}

TICK = os.sysconf("SC_CLK_TCK")
RECORD = "/hra?id=1"
MAIN = "/"
# The longest wait for a server to finish the work a batch left it: the reference build spends
# minutes of CPU on a few thousand readers of a long record.
SETTLE_LIMIT = 600.0
# The quiet before the level a crowd is measured from: longer than the server's idle threads
# live, so that those of earlier work have ended.
QUIET_SECONDS = 3.0


def cpu_seconds(pid):
    """User plus system CPU seconds of the process so far, all its threads together."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def settled_cpu(pid, floor=0.0, limit=SETTLE_LIMIT):
    """The process's CPU seconds once they rise by no more than `floor` seconds a second (plus
    a tick and a half of the clock), and whether they did so within `limit` seconds."""
    samples = [(time.monotonic(), cpu_seconds(pid))]
    end = samples[0][0] + limit
    while True:
        time.sleep(0.25)
        now, cpu = time.monotonic(), cpu_seconds(pid)
        samples.append((now, cpu))
        earlier = [c for t, c in samples if t <= now - 1.0]
        if earlier and cpu - earlier[-1] <= floor + 1.5 / TICK:
            return cpu, True
        if now >= end:
            return cpu, False


class Side:
    """One binary under test, its server and the figures measured of it."""

    def __init__(self, name, program):
        self.name, self.program = name, program
        self.server = None
        self.figures = collections.defaultdict(list)
        self.notes = []

    def start(self, board):
        self.server = Server(self.program, board, tag="pagebench").start()
        return self.server

    def stop(self):
        if self.server is not None:
            self.server.stop()
            self.server.close()
            self.server = None

    def reports(self):
        """How many report lines the server has written so far."""
        return len(self.server.stderr_lines())

    def new_reports(self, since):
        """The report lines written after the first `since`, counted by their text."""
        return collections.Counter(self.server.stderr_lines()[since:])


def sides_in_turn(sides, rnd):
    """The sides in the order of round `rnd`: PROGRAM first in even rounds, REFERENCE in odd."""
    return sides if rnd % 2 == 0 else sides[::-1]


def log(text):
    print(text, flush=True)


# ----------------------------------------------------------------------------------------------
# Peers.


def request(target):
    return f"GET {target} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode()


def vanish(port, target):
    """Sends a request and resets the connection at once, before any answer can arrive."""
    s = socket.create_connection((HOST, port), timeout=10)
    try:
        s.sendall(request(target))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    finally:
        s.close()


def vanished_burst(port, target, count, seconds):
    """`count` vanished requests spread evenly over `seconds`; how many could not be sent."""
    failed = 0
    began = time.monotonic()
    for i in range(count):
        wait = began + seconds * i / count - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        try:
            vanish(port, target)
        except OSError:
            failed += 1
    return failed


def report_summary(counter):
    """The commonest report lines of a batch, shortened: what the server made of its peers."""
    if not counter:
        return "no report lines"
    shown = [f"{n} x {line[-70:]!r}" for line, n in counter.most_common(2)]
    return "; ".join(shown) + (f"; {len(counter) - 2} other kinds" if len(counter) > 2 else "")


# ----------------------------------------------------------------------------------------------
# The figures, each of one side's server.


def cpu_per_vanished(side, target, p):
    """a. Milliseconds of server CPU per vanished request for `target`."""
    pid = side.server.process.pid
    before, _ = settled_cpu(pid)
    reports = side.reports()
    began = time.monotonic()
    failed = vanished_burst(side.server.port, target, p["vanished"], p["burst_seconds"])
    after, settled = settled_cpu(pid)
    busy = time.monotonic() - began
    per = (after - before) / p["vanished"] * 1000
    log(f"  {side.name:9} {target}: {per:8.2f} ms CPU per vanished request, busy {busy:.1f} s"
        f"{'' if settled else ' (not settled)'}, {failed} not sent; "
        f"{report_summary(side.new_reports(reports))}")
    return per


def begun_answers(readers):
    """How many of the silent readers have bytes of their answers waiting."""
    count = 0
    for s in readers:
        try:
            count += answer_begun(s)
        except OSError:
            pass
    return count


def hold_and_close(side, readers, hold, connecting=None):
    """Holds the silent readers while `connecting` runs, until every answer has begun (at most
    60 s more), so that all of them are in flight at once, and `hold` seconds more; samples the
    server's RSS meanwhile and closes them. Returns (peak RSS KiB, answers begun by then)."""
    pid = side.server.process.pid
    peak = rss_kib(pid)

    def wait(going, limit):
        nonlocal peak
        end = time.monotonic() + limit
        while going() and time.monotonic() < end:
            peak = max(peak, rss_kib(pid))
            time.sleep(0.05)

    if connecting is not None:
        wait(connecting.is_alive, SETTLE_LIMIT)
    wait(lambda: begun_answers(readers) < len(readers), 60)
    wait(lambda: True, hold)
    begun = begun_answers(readers)
    for s in readers:
        s.close()
    return peak, begun


def cpu_per_silent(side, target, p):
    """b. Milliseconds of server CPU per silent reader of `target`: connected one after the
    other, held until every answer has begun (at most 60 s) and `hold_seconds` more, closed."""
    pid = side.server.process.pid
    before, _ = settled_cpu(pid)
    readers = [silent_request(side.server.port, target) for _ in range(p["silent"])]
    _, begun = hold_and_close(side, readers, p["hold_seconds"])
    after, settled = settled_cpu(pid)
    per = (after - before) / p["silent"] * 1000
    log(f"  {side.name:9} {target}: {per:8.2f} ms CPU per silent reader, {begun} of "
        f"{p['silent']} answers begun{'' if settled else ' (not settled)'}")
    return per


def tah_latency(side, game, p):
    """c. Latencies (s) of the "tah" requests of `game`, played by a few clients, from a burst of
    vanished record requests until the server's CPU is back at the clients' own rate."""
    server = side.server
    stats = Stats()
    stop = threading.Event()
    lock = threading.Lock()
    played = [0]

    def client():
        while not stop.is_set():
            with lock:
                played[0] += 1
                move = "PL"[played[0] % 2]
            try:
                get(server.port, f"/tah?id={game}&pohyb={move}", stats, timeout=30)
            except Dropped:
                pass

    clients = [threading.Thread(target=client, daemon=True) for _ in range(p["tah_clients"])]
    for t in clients:
        t.start()
    try:
        time.sleep(0.5)
        rate_from = cpu_seconds(server.process.pid)
        time.sleep(1.0)
        own_rate = cpu_seconds(server.process.pid) - rate_from
        began = time.monotonic()
        vanished_burst(server.port, RECORD, p["vanished"], p["burst_seconds"])
        _, settled = settled_cpu(server.process.pid, floor=1.5 * own_rate)
        ended = time.monotonic()
    finally:
        stop.set()
        for t in clients:
            t.join(40)
    with stats.lock:
        window = [lat for lat, at in zip(stats.latencies, stats.answer_times)
                  if at - lat >= began and at <= ended]
    window.sort()
    figures = {q: window[min(len(window) - 1, int(f * len(window)))] * 1000 if window else 0.0
               for q, f in (("p50", 0.50), ("p95", 0.95), ("p99", 0.99))}
    figures["max"] = window[-1] * 1000 if window else 0.0
    log(f"  {side.name:9} tah under the burst: {len(window)} moves in {ended - began:.1f} s, "
        f"p50 {figures['p50']:.1f} ms, p95 {figures['p95']:.1f}, p99 {figures['p99']:.1f}, "
        f"max {figures['max']:.1f}; {stats.errors} errors{'' if settled else ' (not settled)'}")
    return figures


def rss_of_holders(side, target, count, p):
    """d. The peak RSS growth (MiB) while `count` silent readers of `target`, connected at the
    profile's rate, are held as hold_and_close does, and the RSS above the level before (MiB)
    the profile's after_seconds after they were closed."""
    pid = side.server.process.pid
    settled_cpu(pid)
    time.sleep(QUIET_SECONDS)
    before = rss_kib(pid)
    readers, failed = [], [0]

    def connect():
        began = time.monotonic()
        for i in range(count):
            wait = began + i / p["connect_rate"] - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                readers.append(silent_request(side.server.port, target, timeout=30))
            except OSError:
                failed[0] += 1

    connecting = threading.Thread(target=connect)
    began = time.monotonic()
    connecting.start()
    peak, begun = hold_and_close(side, readers, p["hold_seconds"], connecting)
    closed = time.monotonic()
    held = closed - began
    _, settled = settled_cpu(pid)
    settling = time.monotonic() - closed
    time.sleep(max(0.0, closed + p["after_seconds"] - time.monotonic()))
    after = (rss_kib(pid) - before) / 1024
    growth = (peak - before) / 1024
    log(f"  {side.name:9} {target}: {count} silent readers, RSS {before / 1024:.0f} MiB -> peak "
        f"{peak / 1024:.0f} MiB: +{growth:.0f} MiB; held {held:.1f} s, {begun} answers begun, "
        f"{failed[0]} not connected; settled after {settling:.1f} s"
        f"{'' if settled else ' (not settled)'}; {p['after_seconds']:.0f} s after: {after:+.1f} MiB")
    return growth, after


def fast_fetch(side, target):
    """e. Seconds to the last byte of `target`, read as fast as it comes, and the raw answer."""
    began = time.monotonic()
    raw = exchange(side.server.port, request(target), timeout=120)
    return time.monotonic() - began, raw


# ----------------------------------------------------------------------------------------------
# The two pages.


def set_up(sides, job):
    """Starts each side's server on the long board and runs job(port, stats) on each, both at
    once: this is set-up, not measured. Ends the run when a job fails. Returns the seconds."""
    failures = []

    def run(side):
        try:
            stats = Stats()
            job(side.start(LONG_BOARD).port, stats)
            if stats.errors:
                side.notes.append(f"{stats.errors} failed requests in the set-up: "
                                  f"{stats.error_samples[:2]}")
        except Exception as e:  # reported below, on the main thread
            failures.append(f"{side.name}: {type(e).__name__}: {e}")

    began = time.monotonic()
    threads = [threading.Thread(target=run, args=(side,)) for side in sides]
    for t in threads:
        t.start()
    for t in threads:
        t.join(1800)
    if failures or any(t.is_alive() for t in threads):
        raise SystemExit(f"the set-up failed: {failures}")
    return time.monotonic() - began


def set_up_record(sides, moves):
    """Each side's server with game 1 played `moves` moves and game 2 started; game 2's id."""
    took = set_up(sides, lambda port, stats: play_long_game(port, moves, stats))
    games = {int(get(side.server.port, "/start").text.split("\n", 1)[0]) for side in sides}
    if len(games) != 1:
        raise SystemExit(f"game 2 has the ids {games}")
    log(f"set-up: {moves} moves of game 1 played on each server in {took:.0f} s")
    return games.pop()


def measure_fast_reader(sides, p, moves):
    """e, interleaved fetch by fetch; also checks the page and notes its size."""
    for i in range(p["fetches"]):
        for side in sides_in_turn(sides, i):
            took, raw = fast_fetch(side, RECORD)
            side.figures["fast_s"].append(took)
            if i == 0:
                answer = Answer(raw)
                side.figures["record_bytes"].append(int(answer.headers["content-length"]))
                text = answer.text
                if (answer.status != 200 or f">Kolo {moves + 1}<" not in text
                        or f">Kolo {moves + 2}<" in text):
                    side.notes.append(f"the record page does not show {moves + 1} rounds")
    for side in sides:
        log(f"  {side.name:9} fast reader of the record: "
            + ", ".join(f"{t * 1000:.0f}" for t in side.figures["fast_s"]) + " ms")


def run_record(sides, p):
    game = set_up_record(sides, p["moves"])
    log("a fast reader of the record page")
    measure_fast_reader(sides, p, p["moves"])
    for side in sides:
        log(f"  {side.name:9} record page: {side.figures['record_bytes'][0]} bytes, "
            f"{p['moves'] + 1} rounds")
    for rnd in range(p["rounds"]):
        log(f"round {rnd + 1} of {p['rounds']}, the record page")
        for side in sides_in_turn(sides, rnd):
            side.figures["record_vanished_ms"].append(cpu_per_vanished(side, RECORD, p))
        for side in sides_in_turn(sides, rnd):
            side.figures["record_silent_ms"].append(cpu_per_silent(side, RECORD, p))
        for side in sides_in_turn(sides, rnd):
            for q, v in tah_latency(side, game, p).items():
                side.figures[f"tah_{q}_ms"].append(v)
    for rnd in range(p["crowd_rounds"]):
        log(f"{p['holders']} silent readers of the record page, round {rnd + 1} of "
            f"{p['crowd_rounds']}")
        for side in sides_in_turn(sides, rnd):
            growth, after = rss_of_holders(side, RECORD, p["holders"], p)
            side.figures["record_holders_mib"].append(growth)
            side.figures["record_after_mib"].append(after)
    for side in sides:
        side.stop()


def run_main_page(sides, p):
    took = set_up(sides, lambda port, stats: start_games(port, p["games"], stats))
    log(f"set-up: {p['games']} games started on each server in {took:.0f} s")
    for side in sides:
        page = get(side.server.port, MAIN, timeout=120)
        side.figures["main_bytes"].append(len(page.text.encode("utf-8")))
        log(f"  {side.name:9} main page: {side.figures['main_bytes'][0]} bytes")
    for rnd in range(p["rounds"]):
        log(f"round {rnd + 1} of {p['rounds']}, the main page")
        for side in sides_in_turn(sides, rnd):
            side.figures["main_vanished_ms"].append(cpu_per_vanished(side, MAIN, p))
    for rnd in range(p["crowd_rounds"]):
        log(f"{p['page_holders']} silent readers of the main page, round {rnd + 1} of "
            f"{p['crowd_rounds']}")
        for side in sides_in_turn(sides, rnd + 1):
            growth, after = rss_of_holders(side, MAIN, p["page_holders"], p)
            side.figures["main_holders_mib"].append(growth)
            side.figures["main_after_mib"].append(after)
    for side in sides:
        side.stop()


# ----------------------------------------------------------------------------------------------
# The table.


def print_table(sides, p):
    program, reference = sides
    # (figure key, label, unit format, goal text, goal test of PROGRAM's median and the ratio)
    rows = [
        ("record_vanished_ms", "record: CPU per vanished request, ms", "{:.2f}", "<= 10 ms",
         lambda v, r: v <= 10),
        ("record_silent_ms", "record: CPU per silent reader, ms", "{:.2f}", "<= 20 ms",
         lambda v, r: v <= 20),
        ("tah_p50_ms", "record burst: tah p50, ms", "{:.1f}", None, None),
        ("tah_p95_ms", "record burst: tah p95, ms", "{:.1f}", None, None),
        ("tah_p99_ms", "record burst: tah p99, ms", "{:.1f}", "<= 50 ms", lambda v, r: v <= 50),
        ("tah_max_ms", "record burst: tah max, ms", "{:.1f}", None, None),
        ("record_holders_mib", f"record: RSS growth, {p['holders']} silent readers, MiB", "{:.0f}",
         "<= 160 MiB", lambda v, r: v <= 160),
        ("record_after_mib", f"record: RSS {p['after_seconds']:.0f} s after they left, MiB", "{:+.1f}",
         "<= 10 MiB", lambda v, r: v <= 10),
        ("fast_s", "record: fast reader to last byte, ms", "{:.0f}", "<= 1.0x ref",
         lambda v, r: r is not None and r <= 1.0),
        ("main_vanished_ms", "main page: CPU per vanished request, ms", "{:.2f}", "<= 10 ms",
         lambda v, r: v <= 10),
        ("main_holders_mib", f"main page: RSS growth, {p['page_holders']} silent readers, MiB",
         "{:.0f}", "<= 0.95x ref", lambda v, r: r is not None and r <= 0.95),
        ("main_after_mib", f"main page: RSS {p['after_seconds']:.0f} s after they left, MiB", "{:+.1f}",
         "<= 10 MiB", lambda v, r: v <= 10),
    ]
    # Only the figures of the pages measured.
    rows = [row for row in rows if all(s.figures[row[0]] for s in sides)]
    log("")
    sizes = {key: " / ".join(str(s.figures[key][0]) for s in sides) if program.figures[key] else "-"
             for key in ("record_bytes", "main_bytes")}
    log(f"Medians of {p['rounds']} rounds ({p['fetches']} fetches for the fast reader, "
        f"{p['crowd_rounds']} for the crowds). Bytes, PROGRAM / REFERENCE: the record page "
        f"{sizes['record_bytes']} ({p['moves'] + 1} rounds), the main page {sizes['main_bytes']} "
        f"({p['games']} running games)")
    log(f"  PROGRAM   = {program.program}")
    log(f"  REFERENCE = {reference.program}")
    log(f"{'figure':58} {'PROGRAM':>10} {'REFERENCE':>10} {'ratio':>7}  {'goal':12} PROGRAM")
    for key, label, fmt, goal, test in rows:
        scale = 1000 if key == "fast_s" else 1
        values = [statistics.median(s.figures[key]) * scale for s in sides]
        ratio = values[0] / values[1] if values[1] else None
        verdict = "" if test is None else ("goal met" if test(values[0], ratio) else "MISSED")
        log(f"{label:58} {fmt.format(values[0]):>10} {fmt.format(values[1]):>10} "
            f"{'' if ratio is None else f'{ratio:.2f}x':>7}  {goal or '':12} {verdict}")
    for side in sides:
        for note in side.notes:
            log(f"note, {side.name}: {note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.environ.get("PROGRAM", "build/kelvaro"))
    parser.add_argument("--reference", default=os.environ.get("REFERENCE"),
                        help="the binary to compare with (REFERENCE)")
    parser.add_argument("--quick", action="store_true", help="a smoke run of a few minutes")
    for name in ("moves", "games", "rounds", "crowd_rounds"):
        parser.add_argument(f"--{name.replace('_', '-')}", type=int,
                            default=os.environ.get(name.upper()))
    parser.add_argument("--only", choices=("record", "main"), help="measure this page alone")
    args = parser.parse_args()
    if not args.reference:
        parser.error("the reference binary is needed: --reference or REFERENCE")
    p = dict(PROFILES["quick" if args.quick else "default"])
    for name in ("moves", "games", "rounds", "crowd_rounds"):
        if getattr(args, name) is not None:
            p[name] = int(getattr(args, name))
    raise_own_fd_limit()
    sides = [Side("PROGRAM", os.path.abspath(args.program)),
             Side("REFERENCE", os.path.abspath(args.reference))]
    began = time.monotonic()
    try:
        if args.only != "main":
            run_record(sides, p)
        if args.only != "record":
            run_main_page(sides, p)
    finally:
        for side in sides:
            side.stop()
    print_table(sides, p)
    log(f"took {time.monotonic() - began:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
