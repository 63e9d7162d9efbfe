#!/usr/bin/env python3
"""The soak suite: the real kelvaro program under load, faults and hostile input.

    soak.py --program build/kelvaro --profile short|long [--figures DIR] SCENARIO...

Scenarios: load, idle, descriptors, startlog, hostile, contention, signals, slowreaders,
longgame, tricklers, mapfiles, overlimit, runninglogs (or "all", run in parallel).
Every loop is bounded in count and time; all traffic goes to 127.0.0.1. Each scenario prints its
figures as one JSON line and exits non-zero when an expectation failed.
"""

import argparse
import collections
import json
import os
import random
import selectors
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from soaklib import (HOST, LONG_BOARD, Answer, BotFleet, Dropped, MemoryPeaks,  # noqa: E402
                     PlayedGame, ProcessFleet, Server, SoakFailure, Stats, attach_logs, check, get,
                     parse_running, free_port, play_long_game, raise_own_fd_limit, read_status,
                     record_moves, rss_kib, slow_reader, start_games, verify_games, verify_log,
                     verify_play)

# Two players, a few walls and treasures, 30 moves: a game is 15 move requests.
BOARD = """30
++....XX..........--
..12......XX....07..
....XX......33......
..........XX........
..45..............XX
......XX....21......
....................
..XX....09......XX..
..........XX........
05..............99..
"""

# The same board with 10 moves, for the scenario that starts many short games.
SHORT_BOARD = "10\n" + BOARD.split("\n", 1)[1]

# 80 moves: 20 clients at once for two rounds end the game exactly.
CONTENTION_BOARD = "80\n" + BOARD.split("\n", 1)[1]

PROFILES = {
    "short": {"load_seconds": 40, "load_bots": 200,
              "idle_connections": 1000, "idle_bots": 50, "idle_seconds": 38,
              "fd_games": 1000, "fd_bots": 200,
              "startlog_rounds": 3,
              "hostile_seconds": 30, "hostile_bots": 50, "hostile_senders": 8,
              "contention_games": 5,
              "signal_rounds": 2, "signal_bots": 100,
              "slow_games": 20000, "slow_readers": 20, "slow_wait_cutoff": False,
              "slow_hold_seconds": 5, "overlimit_rounds": 5,
              "long_moves": 15000,
              "trickle_games": [3000, 10000], "trickle_readers": 100, "trickle_seconds": 20,
              "running_games": 200},
    "long": {"load_seconds": 600, "load_bots": 200,
             "idle_connections": 1000, "idle_bots": 50, "idle_seconds": 38, "idle_waves": 4,
             "fd_games": 5000, "fd_bots": 200,
             "startlog_rounds": 100,
             "hostile_seconds": 300, "hostile_bots": 50, "hostile_senders": 8,
             "contention_games": 50,
             "signal_rounds": 10, "signal_bots": 100,
             "slow_games": 20000, "slow_readers": 20, "slow_wait_cutoff": True,
             "slow_hold_seconds": 5, "overlimit_rounds": 50,
             "long_moves": 60031,
             "trickle_games": [3000, 10000], "trickle_readers": 100, "trickle_seconds": 120,
             "running_games": 2000},
}

USER_INTERRUPT = "Pri behu serveru doslo k chybe: user interrupt"
REQUEST_FAILURE = "Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet): "


def check_no_errors(stats, what):
    check(stats.errors == 0, f"{what}: {stats.errors}, first: {stats.error_samples[:5]}")


def check_reports(lines, what):
    """Every line on standard error is one short per-request report."""
    odd = [line for line in lines if not line.startswith(REQUEST_FAILURE) or len(line) > 1000]
    check(not odd, f"{what}: unexpected standard error line {odd[:1]!r:.300}")


def figures_of(stats, server, **extra):
    out = {"requests_answered": stats.answered, "errors": stats.errors,
           "p50_ms": round(stats.percentile(0.50) * 1000, 2),
           "p99_ms": round(stats.percentile(0.99) * 1000, 2)}
    out.update(server.figures())
    out.update(extra)
    if stats.error_samples:
        out["error_samples"] = stats.error_samples
    return out


# ----------------------------------------------------------------------------------------------
# 1. Load: 200 bots play games to their end; every answer, record page and log agree.


def scenario_load(program, p):
    server = Server(program, BOARD, tag="load").start()
    stats = Stats()
    try:
        fleet = ProcessFleet(server.port, p["load_bots"], time.monotonic() + p["load_seconds"],
                             stats, BOARD, processes=4).start()
        fleet.join(p["load_seconds"] + 120)
        check(server.alive(), "the server ended during the load")
        server.sample()
        extra = verify_games(server, BOARD, fleet.games, stats)
        server.stop()
        extra["stderr_lines"] = len(server.stderr_lines())
        if extra["stderr_lines"]:
            stats.error("standard error: " + server.stderr_lines()[0])
        figures = figures_of(stats, server, **extra)
        check(extra["games"] > 0, "no game was played")
        check_no_errors(stats, "errors under load")
        return figures
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 2. Idle flood: silent connections while bots play; the server closes them after its
# request-head time-out and their threads go.

HEAD_TIMEOUT = 30.0


def open_idle(port, count):
    conns = []
    for _ in range(count):
        s = socket.create_connection((HOST, port), timeout=10)
        s.setblocking(False)
        conns.append((s, time.monotonic()))
    return conns


def watch_closing(conns, limit):
    """Waits until every idle connection is closed by the server; their lifetimes in seconds."""
    sel = selectors.DefaultSelector()
    for s, opened in conns:
        sel.register(s, selectors.EVENT_READ, opened)
    lifetimes = []
    end = time.monotonic() + limit
    while len(lifetimes) < len(conns) and time.monotonic() < end:
        for key, _ in sel.select(timeout=0.5):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                data = b""
            if data:
                continue  # an answer before the close is allowed; wait for the end
            lifetimes.append(time.monotonic() - key.data)
            sel.unregister(key.fileobj)
            key.fileobj.close()
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return lifetimes


def scenario_idle(program, p):
    server = Server(program, BOARD, tag="idle").start()
    stats = Stats()
    extra = {"waves": p.get("idle_waves", 1), "idle_closed": 0, "idle_lifetime_min_s": None,
             "idle_lifetime_max_s": None}
    try:
        base_threads = server.threads()
        all_games = []
        for wave in range(extra["waves"]):
            conns = open_idle(server.port, p["idle_connections"])
            fleet = BotFleet(server.port, p["idle_bots"], time.monotonic() + p["idle_seconds"],
                             stats, BOARD, seed=wave + 1).start()
            lifetimes = watch_closing(conns, HEAD_TIMEOUT + 20)
            fleet.join(p["idle_seconds"] + 60)
            all_games += fleet.games
            check(len(lifetimes) == len(conns),
                  f"wave {wave}: only {len(lifetimes)} of {len(conns)} idle connections closed")
            extra["idle_closed"] += len(lifetimes)
            lo, hi = min(lifetimes), max(lifetimes)
            extra["idle_lifetime_min_s"] = round(min(lo, extra["idle_lifetime_min_s"] or lo), 2)
            extra["idle_lifetime_max_s"] = round(max(hi, extra["idle_lifetime_max_s"] or hi), 2)
            check(lo >= HEAD_TIMEOUT - 1, f"an idle connection was closed after {lo:.1f} s")
            check(hi <= HEAD_TIMEOUT + 10, f"an idle connection lived {hi:.1f} s")
            # The threads of the idle connections are gone once they are closed.
            deadline = time.monotonic() + 10
            while server.threads() > base_threads + 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            extra["threads_after"] = server.threads()
            check(extra["threads_after"] <= base_threads + 2,
                  f"{extra['threads_after']} threads after the idle connections closed, "
                  f"{base_threads} before")
        check(server.peak_threads >= base_threads + p["idle_connections"] * 0.9,
              f"the idle connections never had their threads ({server.peak_threads} at most)")
        extra.update(verify_games(server, BOARD, all_games, stats))
        extra["bot_p99_ms"] = round(stats.percentile(0.99) * 1000, 2)
        # An idle peer that held anyone up would show as waits near the 30 s time-out.
        check(stats.percentile(0.99) < 5.0, "play was held up by the idle connections")
        server.stop()
        lines = server.stderr_lines()
        extra["stderr_lines"] = len(lines)
        check_reports(lines, "idle flood")
        # A connection that sent nothing is closed in silence, like one the peer closes.
        check(not lines, f"{len(lines)} report lines for {extra['idle_closed']} idle connections")
        check_no_errors(stats, "errors while the idle connections were open")
        return figures_of(stats, server, threads_before=base_threads, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 3. Descriptor exhaustion: a low open-file limit, many games at once, and silent connections
# that take every descriptor the server lets them have. Every game keeps its whole log, the main
# page lists the map file and "nastav?soubor=" loads it, and the server keeps accepting and
# answering.


# Silent connections held against the server with its limit of 256 open files: more than the
# limit, for the game logs hold few descriptors (a quarter of the limit at most) and the listen
# queue takes the connections that find none.
PRESSURE_CONNECTIONS = 300


# The server's map file (Server puts the board in mapy/soak.txt) as the main page links it, and
# the clients that ask for the main page and that link, in turn, while the games are played.
MAP_LINK = "nastav?soubor=soak.txt"
MAPPERS = 4


def scenario_descriptors(program, p):
    server = Server(program, SHORT_BOARD, nofile=256, tag="fd").start()
    stats = Stats()
    pings = Stats()
    maps = Stats()
    done = threading.Event()
    gaps = []
    filled = threading.Event()  # the pressure has reached its count once
    # Loading the server's own board again changes nothing for the games.
    loaded_answer = get(server.port, "/" + MAP_LINK, timeout=30).text
    check(MAP_LINK in get(server.port, "/", timeout=30).text, "the main page lists no map file")
    map_counts = collections.Counter()  # updated by the mappers' threads alone, under map_lock
    map_lock = threading.Lock()

    def mapper(turn):
        """The main page and the map file's settings link in turn, while the flood lasts."""
        while not done.is_set():
            page = turn % 2 == 0
            try:
                text = get(server.port, "/" if page else "/" + MAP_LINK, maps, timeout=30).text
            except Dropped:
                text = None
            if text is not None:
                good = MAP_LINK in text if page else text == loaded_answer
                with map_lock:
                    map_counts["pages" if page else "loads"] += 1
                    map_counts["listed" if page else "loaded"] += good
                if not good:
                    maps.error(f"{'main page without the map' if page else 'map not loaded'}: "
                               f"{text[:120]!r}")
            turn += 1
            done.wait(0.2)

    def pinger():
        last = time.monotonic()
        while not done.is_set():
            try:
                get(server.port, "/jsklient", pings, timeout=30)
                now = time.monotonic()
                gaps.append(now - last)
                last = now
            except Dropped:
                pass
            done.wait(0.2)

    def pressure():
        """Keeps the server's descriptors near the limit with silent connections that come and
        go, so that both log files and accepted connections run short while the games go on."""
        rng = random.Random(3)
        held = []

        def close_expired():
            now = time.monotonic()
            for conn, until in [h for h in held if h[1] <= now]:
                conn.close()
                held.remove((conn, until))

        while not done.is_set():
            close_expired()
            # A connect can wait at a full backlog; the expired ones are closed between connects,
            # long before the server's request-head time-out could report them.
            while len(held) < PRESSURE_CONNECTIONS and not done.is_set():
                try:
                    conn = socket.create_connection((HOST, server.port), timeout=1)
                except OSError:
                    break
                held.append((conn, time.monotonic() + rng.uniform(2.0, 6.0)))
                close_expired()
            if len(held) >= PRESSURE_CONNECTIONS:
                filled.set()
            done.wait(0.02)
        for conn, _ in held:
            conn.close()

    try:
        helpers = [threading.Thread(target=f, daemon=True) for f in (pinger, pressure)]
        helpers += [threading.Thread(target=mapper, args=(k,), daemon=True) for k in range(MAPPERS)]
        for t in helpers:
            t.start()
        # The bots start once the pressure stands: with the interpreter lock shared among them,
        # the pressure thread alone could otherwise lag behind a short run.
        filled.wait(20)
        began = time.monotonic()
        fleet = BotFleet(server.port, p["fd_bots"], time.monotonic() + 600, stats,
                         SHORT_BOARD, game_budget=p["fd_games"]).start()
        fleet.join(900)
        ended = time.monotonic()
        done.set()
        for t in helpers:
            t.join(35)
        check(server.alive(), "the server ended")
        extra = verify_games(server, SHORT_BOARD, fleet.games, stats)
        # Answering goes on once the load is over.
        for _ in range(20):
            get(server.port, "/start", stats)
        server.stop()
        lines = server.stderr_lines()
        extra["stderr_lines"] = len(lines)
        # Reports of failed accepts are about connections, not games; nothing else may appear.
        others = [line for line in lines if line.startswith(REQUEST_FAILURE)]
        extra["request_failure_lines"] = len(others)
        extra["ping_max_gap_s"] = round(max(gaps), 2) if gaps else None
        extra["ping_errors"] = pings.errors
        extra["maps_listed"] = f"{map_counts['listed']} of {map_counts['pages']}"
        extra["map_loaded"] = f"{map_counts['loaded']} of {map_counts['loads']}"
        extra["map_errors"] = maps.errors
        if maps.error_samples:
            extra["map_error_samples"] = maps.error_samples[:5]
        extra["accept_failure_lines"] = len(lines) - len(others)
        if lines:
            extra["stderr_sample"] = lines[0]
        for line in others[:5]:
            stats.error("standard error: " + line)
        # The server as a whole must keep answering someone. A connection that meets a full
        # backlog has its SYN retried after 1, 3 and 7 s, so a few seconds without any answer
        # happen on a busy machine; a server that stopped accepting stays silent for good.
        silence = stats.longest_silence(began, ended)
        extra["longest_silence_s"] = round(silence, 2)
        # Where it comes from: the bots' first requests wait behind the silent connections that
        # the server has no place for yet; after the first answer, the flood's steady state.
        first = min(stats.answer_times, default=ended)
        extra["first_answer_s"] = round(first - began, 2)
        extra["longest_silence_after_first_answer_s"] = round(stats.longest_silence(first, ended), 2)
        figures = figures_of(stats, server, open_file_limit=256, **extra)
        try:
            check(extra["accept_failure_lines"] > 0, "the open-file limit was never reached")
            check(silence < 15, f"no answer for {silence:.1f} s at the open-file limit")
            check(extra["games"] == p["fd_games"], f"{extra['games']} of {p['fd_games']} games played")
            check(extra["games_with_complete_log"] == p["fd_games"],
                  f"{extra['games_with_complete_log']} of {p['fd_games']} games with a complete log")
            check(map_counts["pages"] > 0 and map_counts["loads"] > 0, "no map request was answered")
            check_no_errors(maps, "map files under descriptor exhaustion")
            check_no_errors(pings, "failed pings under descriptor exhaustion")
            check_no_errors(stats, "errors under descriptor exhaustion")
        except SoakFailure as e:
            e.figures = figures  # what the loop over many runs counts
            raise
        return figures
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 4. Hostile input mixed with valid play.

# Requests that touch games or settings are left out of the corpus replay: the bots' games must
# only change by the bots' own moves.
STATEFUL_WORDS = (b"konec", b"reset", b"nastav", b"start", b"tah")


def percent_decoded(data):
    out, i = bytearray(), 0
    while i < len(data):
        if data[i:i + 1] == b"%" and i + 3 <= len(data):
            try:
                out.append(int(data[i + 1:i + 3], 16))
                i += 3
                continue
            except ValueError:
                pass
        out.append(data[i])
        i += 1
    return bytes(out)


def corpus_requests(root):
    entries = []
    for sub in sorted(os.listdir(root)) if os.path.isdir(root) else []:
        directory = os.path.join(root, sub)
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                data = f.read(1 << 20)
            lowered = percent_decoded(percent_decoded(data)).lower()
            if not any(w in lowered for w in STATEFUL_WORDS):
                entries.append(data)
    return entries


def hostile_kinds(corpus):
    """Each kind: (name, function(rng) -> (bytes, how), expected status prefix or None).
    how: "shut" sends and half-closes, "close" sends and closes, "reset" sends and resets."""
    long_line = b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n"
    long_header = b"GET / HTTP/1.1\r\nX-Long: " + b"b" * 70000 + b"\r\n\r\n"
    huge_headers = b"GET /hra?id=1 HTTP/1.1\r\n" + b"X-Pad: " + b"c" * 990 + b"\r\n"
    huge_headers = huge_headers + huge_headers.split(b"\r\n", 1)[1] * 1100 + b"\r\n"
    valid = [b"GET /hra?id=1 HTTP/1.1\r\nHost: x\r\n\r\n", b"GET /jsklient HTTP/1.0\r\n\r\n",
             b"GET /nic HTTP/1.1\r\n\r\n"]
    kinds = [
        ("long_line", lambda r: (long_line, "shut"), b"HTTP/1.1 400"),
        ("long_header", lambda r: (long_header, "shut"), b"HTTP/1.1 400"),
        ("huge_header_block", lambda r: (huge_headers, "shut"), b"HTTP/1.1 400"),
        ("no_newline", lambda r: (b"GET /" + b"d" * 70000, "shut"), b"HTTP/1.1 400"),
        ("bad_utf8_line", lambda r: (b"GET /\xc3\x28\xff HTTP/1.1\r\n\r\n", "shut"), b""),
        ("bad_utf8_header", lambda r: (b"GET /nic HTTP/1.1\r\nX: \xed\xa0\x80\r\n\r\n", "shut"),
         b""),
        ("half_sent", lambda r: (r.choice(valid)[:r.randrange(1, 20)], r.choice(("close",
                                                                               "reset"))), None),
        ("vanish_mid_answer", lambda r: (b"GET /jquery.min.js HTTP/1.1\r\n\r\n", "reset"), None),
        ("random_bytes", lambda r: (bytes(r.randrange(256) for _ in range(r.randrange(1, 300)))
                                    + b"\r\n\r\n", "shut"), None),
        ("bad_request_line", lambda r: (r.choice([b"\r\n", b"GET\r\n", b"GET / HTTP/2\r\n\r\n",
                                                  b"GET /a%zz HTTP/1.1\r\n\r\n",
                                                  b"POST / HTTP/1.1\r\n\r\n"]), "shut"),
         None),
    ]
    if corpus:
        kinds.append(("corpus", lambda r: (r.choice(corpus), "shut"), None))
    return kinds


def send_hostile(port, data, how):
    s = socket.create_connection((HOST, port), timeout=30)
    try:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            return b""
        if how == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return b""
        if how == "close":
            return b""
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)
    finally:
        s.close()


def scenario_hostile(program, p):
    server = Server(program, BOARD, tag="hostile").start()
    stats = Stats()
    corpus = corpus_requests(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "..", "..", "..", "fuzz", "corpus"))
    kinds = hostile_kinds(corpus)
    sent = {name: 0 for name, _, _ in kinds}
    wrong = []
    lock = threading.Lock()
    deadline = time.monotonic() + p["hostile_seconds"]

    def sender(seed):
        rng = random.Random(seed)
        while time.monotonic() < deadline:
            name, make, expect = rng.choice(kinds)
            data, how = make(rng)
            try:
                answer = send_hostile(server.port, data, how)
            except OSError as e:
                with lock:
                    wrong.append(f"{name}: {e}")
                continue
            with lock:
                sent[name] += 1
                if expect is not None and not answer.startswith(expect):
                    wrong.append(f"{name}: answer {answer[:60]!r}")

    try:
        fleet = BotFleet(server.port, p["hostile_bots"], deadline, stats, BOARD).start()
        senders = [threading.Thread(target=sender, args=(i,), daemon=True)
                   for i in range(p["hostile_senders"])]
        for t in senders:
            t.start()
        for t in senders:
            t.join(p["hostile_seconds"] + 60)
        fleet.join(120)
        check(server.alive(), "the server ended under hostile input")
        page = get(server.port, "/", stats)
        check(page.status == 200, "the main page is not answered after the hostile input")
        extra = verify_games(server, BOARD, fleet.games, stats)
        server.stop()
        lines = server.stderr_lines()
        malformed = sum(sent.values())
        extra.update({"malformed_sent": malformed, "malformed_by_kind": sent,
                      "corpus_entries": len(corpus), "stderr_lines": len(lines),
                      "unexpected_hostile_answers": len(wrong)})
        for w in wrong[:5]:
            stats.error(w)
        check_reports(lines, "hostile input")
        check(len(lines) <= malformed, f"{len(lines)} report lines for {malformed} bad requests")
        check_no_errors(stats, "valid play went wrong under hostile input")
        return figures_of(stats, server, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 5. Contention: 20 clients send moves for the same game at once.


def scenario_contention(program, p):
    server = Server(program, CONTENTION_BOARD, tag="contention").start()
    stats = Stats()
    clients = 20
    games = []
    try:
        for g in range(p["contention_games"]):
            start = get(server.port, "/start", stats)
            game_id, moves_left = parse_running(start.text)
            game = PlayedGame(game_id, start.text)
            results = []
            for rnd in range(3):  # two rounds end the game; the third finds it ended
                barrier = threading.Barrier(clients)
                answers = [None] * clients
                moves = [random.Random(g * 100 + rnd * 20 + i).choice("NDLP")
                         for i in range(clients)]

                def client(i):
                    barrier.wait(10)
                    try:
                        answers[i] = get(server.port, f"/tah?id={game_id}&pohyb={moves[i]}",
                                         stats).text
                    except Dropped:
                        pass

                threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(60)
                check(all(a is not None for a in answers), "a move request got no answer")
                if rnd == 2:
                    check(all(a == "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n"
                              for a in answers), "moves after the end were not refused")
                    continue
                results += list(zip(moves, answers))

            # Served one after the other: the moves left of the answers are exactly
            # 78, 76, ..., 2 and one end answer, so each request played two moves.
            def order(item):
                running = parse_running(item[1])
                return -running[1] if running else 0

            results.sort(key=order)
            left = [parse_running(a)[1] for _, a in results[:-1]]
            check(left == list(range(moves_left - 2, 0, -2)),
                  f"game {game_id}: moves left {left}")
            check(results[-1][1].startswith("Konec hry: "), "the last answer is not the end")
            game.sent = [m for m, _ in results]
            game.answers = [a for _, a in results]
            page = get(server.port, f"/hra?id={game_id}", stats)
            game.record = record_moves(page.text)
            games.append(game)
        matched, faults = attach_logs(server.dir, games)
        for g in games:
            faults += verify_play(CONTENTION_BOARD, g) + verify_log(CONTENTION_BOARD, g)
        for f in faults:
            stats.error(f)
        server.stop()
        check_no_errors(stats, "contention went wrong")
        return figures_of(stats, server, games=len(games), clients=clients,
                          games_with_log=matched)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 5b. Many running games under a small open-file limit: their logs must not hold a descriptor
# each. All games are started first and then played one move request each in turn, so that all of
# them run until the last round.

RUNNING_LOGS_NOFILE = 128
# The logs that may hold a descriptor at once: a quarter of the open-file limit, at most 256.
RUNNING_LOGS_BOUND = min(256, RUNNING_LOGS_NOFILE // 4)
RUNNING_LOGS_SILENT = 3
RUNNING_LOGS_WORKERS = 4


def log_fds(server):
    """How many of the server's descriptors are open on files in its logy/."""
    directory = os.path.join(os.path.realpath(server.dir), "logy") + "/"
    count = 0
    try:
        names = os.listdir(f"/proc/{server.process.pid}/fd")
    except OSError:
        return 0
    for name in names:
        try:
            count += os.readlink(f"/proc/{server.process.pid}/fd/{name}").startswith(directory)
        except OSError:
            pass
    return count


def scenario_running_logs(program, p):
    server = Server(program, BOARD, nofile=RUNNING_LOGS_NOFILE, tag="runlogs").start()
    stats = Stats()
    count = p["running_games"]
    silent = [socket.create_connection((HOST, server.port), timeout=10)
              for _ in range(RUNNING_LOGS_SILENT)]
    done = threading.Event()
    # Sampled while requests go on, the count can include a log closed and another opened while
    # /proc was read, so it is only a figure; between the rounds, with no request in flight, the
    # count is exact and held to the bound.
    peak = {"log_fds": 0, "fds": 0, "quiet_log_fds": 0}

    def watch():
        renewed = time.monotonic()
        while not done.is_set():
            peak["log_fds"] = max(peak["log_fds"], log_fds(server))
            peak["fds"] = max(peak["fds"], server.open_fds())
            if time.monotonic() - renewed > 10:  # silent, but never long enough to be timed out
                renewed = time.monotonic()
                for k, conn in enumerate(silent):
                    conn.close()
                    silent[k] = socket.create_connection((HOST, server.port), timeout=10)
            done.wait(0.01)

    def quiet_sample():
        peak["quiet_log_fds"] = max(peak["quiet_log_fds"], log_fds(server))

    def in_workers(job, items):
        """Runs job(item) for every item, spread over the workers; each worker keeps its order."""
        threads = [threading.Thread(target=lambda k=k: [job(x) for x in items[k::RUNNING_LOGS_WORKERS]])
                   for k in range(RUNNING_LOGS_WORKERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        check(not any(t.is_alive() for t in threads), "requests still running at the time limit")

    games = [None] * count
    rngs = [random.Random(i) for i in range(count)]

    def start(i):
        try:
            answer = get(server.port, "/start", stats, timeout=30)
            running = parse_running(answer.text)
            if running is None:
                stats.error(f"start answered an ended game: {answer.text!r}")
                return
            games[i] = PlayedGame(running[0], answer.text)
        except Dropped:
            pass

    def move(i):
        game = games[i]
        if game is None or (game.answers and parse_running(game.answers[-1]) is None):
            return
        m = rngs[i].choice("NDLPndlp")
        try:
            answer = get(server.port, f"/tah?id={game.id}&pohyb={m}", stats, timeout=30)
        except Dropped:
            return
        game.sent.append(m)
        game.answers.append(answer.text)

    def record(i):
        if games[i] is not None:
            try:
                games[i].record = record_moves(get(server.port, f"/hra?id={games[i].id}", stats,
                                                   timeout=30).text)
            except Dropped:
                pass

    watcher = threading.Thread(target=watch, daemon=True)
    try:
        watcher.start()
        indices = list(range(count))
        in_workers(start, indices)
        quiet_sample()
        running_fds = server.open_fds()
        requests_per_game = int(BOARD.split("\n", 1)[0]) // 2
        for _ in range(requests_per_game):
            in_workers(move, indices)
            quiet_sample()
        in_workers(record, indices)
        done.set()
        watcher.join(15)
        check(server.alive(), "the server ended")
        played = [g for g in games if g is not None]
        for g in played:
            for fault in verify_play(BOARD, g):
                stats.error(fault)
        for conn in silent:  # before the descriptors are counted
            conn.close()
        extra = verify_games(server, BOARD, played, stats)
        server.stop()
        lines = server.stderr_lines()
        longest = max(stats.latencies) if stats.latencies else None
        extra.update(running_games=count, open_file_limit=RUNNING_LOGS_NOFILE,
                     log_bound=RUNNING_LOGS_BOUND, log_fds_between_rounds=peak["quiet_log_fds"],
                     peak_log_fds_sampled=peak["log_fds"],
                     peak_fds=peak["fds"], fds_with_all_running=running_fds,
                     longest_answer_s=round(longest, 3) if longest is not None else None,
                     stderr_lines=len(lines))
        check(len(played) == count, f"{len(played)} of {count} games started")
        check(extra["games_with_log"] == count, f"{extra['games_with_log']} of {count} games logged")
        check(0 < peak["quiet_log_fds"] <= RUNNING_LOGS_BOUND,
              f"{peak['quiet_log_fds']} descriptors held by logs, bound {RUNNING_LOGS_BOUND}")
        check(longest is not None and longest < 1.0, f"an answer took {longest:.2f} s")
        check(not lines, f"standard error: {lines[:1]!r:.300}")
        check_no_errors(stats, "errors with many running games")
        return figures_of(stats, server, **extra)
    finally:
        done.set()
        for conn in silent:
            conn.close()
        server.close()


# ----------------------------------------------------------------------------------------------
# 6. Signals: SIGINT and "konec" while bots play.


def scenario_signals(program, p):
    stats = Stats()
    rounds = []
    peak = {"peak_rss_kib": 0, "peak_threads": 0}
    for rnd in range(p["signal_rounds"]):
        for how in ("sigint", "konec"):
            server = Server(program, BOARD, tag="signals").start()
            try:
                load = Stats()
                fleet = BotFleet(server.port, p["signal_bots"], time.monotonic() + 30, load,
                                 BOARD, seed=rnd + 7).start()
                # Connections waiting for their request when the process ends are cut off too.
                idle = open_idle(server.port, 200)
                time.sleep(3)
                server.sample()
                check(load.answered > 0 and load.errors == 0, f"{how}: no clean play before")
                t0 = time.monotonic()
                if how == "sigint":
                    server.interrupt()
                else:
                    answer = get(server.port, "/konec", stats)
                    check(answer.status == 200, "konec was not answered")
                status = server.wait(15)
                took = time.monotonic() - t0
                fleet.stop()
                fleet.join(90)
                for conn, _ in idle:
                    conn.close()
                check(status == 0, f"{how}: exit status {status}")
                lines = server.stderr_lines()
                if how == "sigint":
                    check(lines == [USER_INTERRUPT], f"sigint: standard error {lines[:5]}")
                else:
                    check(lines == [], f"konec: standard error {lines[:5]}")
                    check(0.9 <= took <= p["konec_limit"],
                          f"konec: the process ended after {took:.2f} s")
                stats.answered += load.answered
                rounds.append({"how": how, "answered_before": load.answered,
                               "exit_after_s": round(took, 3)})
                for k in peak:
                    peak[k] = max(peak[k], server.figures()[k])
            finally:
                server.close()
    konec = [r["exit_after_s"] for r in rounds if r["how"] == "konec"]
    out = {"requests_answered": stats.answered, "errors": stats.errors, "rounds": len(rounds),
           "konec_exit_after_s": {"min": min(konec), "max": max(konec)}}
    out.update(peak)
    return out


# ----------------------------------------------------------------------------------------------
# 7. Slow readers: peers that ask for a big main page and then read nothing. A big answer is sent
# in slices, so each costs a batch rather than a copy of the page; each is cut off 30 s after it
# stopped taking bytes, and the memory goes back.

# A board with no moves: every game started on it has ended at once, and stays on the main page.
ENDED_BOARD = "0\n" + BOARD.split("\n", 1)[1]
SEND_TIMEOUT = 30.0
TCP_CLOSE, TCP_CLOSE_WAIT = 7, 8  # tcpi_state values
MIB = 1024 * 1024


def hold_silent_readers(server, readers, p, extra):
    """Keeps `readers` (socket, connect time) silent: until the server has cut every one off when
    the profile waits for that, otherwise for a few seconds. Returns the peak RSS meanwhile; the
    peak of the system's TCP buffers goes into `extra`."""
    peaks = MemoryPeaks(server.process.pid)
    if p["slow_wait_cutoff"]:
        # Every reader is cut off by the server's send bound; the lifetimes from the connect.
        # Reading would restart the bound, so the end is seen in the socket's state: closed
        # by a reset, or half closed by the server.
        waiting = list(readers)
        lifetimes = []
        end = time.monotonic() + SEND_TIMEOUT + 30
        while waiting and time.monotonic() < end:
            peaks.sample()
            for s, opened in list(waiting):
                state = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
                if state in (TCP_CLOSE, TCP_CLOSE_WAIT):
                    lifetimes.append(time.monotonic() - opened)
                    waiting.remove((s, opened))
            time.sleep(0.05)
        extra["cut_off"] = len(lifetimes)
        if lifetimes:
            extra["lifetime_min_s"] = round(min(lifetimes), 2)
            extra["lifetime_max_s"] = round(max(lifetimes), 2)
        check(len(lifetimes) == len(readers),
              f"only {len(lifetimes)} of {len(readers)} silent readers were cut off")
        check(max(lifetimes) <= SEND_TIMEOUT + 2, f"a silent reader lived {max(lifetimes):.1f} s")
        check(min(lifetimes) >= SEND_TIMEOUT - 1, f"a reader was cut off after {min(lifetimes):.1f} s")
    else:
        end = time.monotonic() + p["slow_hold_seconds"]
        while time.monotonic() < end:
            peaks.sample()
            time.sleep(0.05)
    extra["tcp_buffers_peak_mib"] = round(peaks.tcp / 1024, 1)
    return peaks.rss


def check_readers_memory(server, p, before, peak, page, readers, bound_mib, extra):
    """Checks the peak RSS growth for `readers` readers of a `page`-byte answer against
    `bound_mib`, and that the memory went back once they were gone."""
    time.sleep(5.0)
    after = rss_kib(server.process.pid)
    growth = (peak - before) * 1024
    extra.update({"rss_before_kib": before, "rss_peak_kib": peak, "rss_after_kib": after,
                  "rss_growth_mib": round(growth / MIB, 1),
                  "peak_growth_page_copies_per_reader": round(growth / page / readers, 3)})
    # A sanitizer's allocator keeps freed memory for its checks: memory is measured without.
    if not p["sanitized"]:
        check(growth <= bound_mib * MIB,
              f"peak RSS grew by {growth / MIB:.0f} MiB for {readers} readers of {page} bytes")
        # Within 50 MiB of the earlier level, and within half the pages the readers were
        # sent, so that the short profile's smaller pages show memory kept back too.
        kept_kib = min(50 * 1024, page * readers / 2 / 1024)
        check(after - before <= kept_kib, f"RSS {(after - before) / 1024:.0f} MiB above its "
              "level 5 s after the readers were gone")


def scenario_slowreaders(program, p):
    server = Server(program, ENDED_BOARD, tag="slow").start()
    stats = Stats()
    # Pages of megabytes; under a sanitizer, whose allocator keeps freed memory anyway and whose
    # memory is not checked, fewer.
    games = p["slow_games"] if not p["sanitized"] else p["slow_games"] // 10
    try:
        start_games(server.port, games, stats)
        page = len(get(server.port, "/", stats).text.encode("utf-8"))
        time.sleep(1.0)
        before = rss_kib(server.process.pid)
        readers = [(slow_reader(server.port), time.monotonic()) for _ in range(p["slow_readers"])]
        extra = {"games": games, "page_bytes": page, "readers": len(readers)}
        peak = hold_silent_readers(server, readers, p, extra)
        for s, _ in readers:
            s.close()
        check_readers_memory(server, p, before, peak, page, len(readers), 32, extra)
        check(server.alive(), "the server ended")
        get(server.port, "/hra?id=1", stats)
        server.stop()
        lines = server.stderr_lines()
        extra["stderr_lines"] = len(lines)
        check_reports(lines, "slow readers")
        check_no_errors(stats, "errors around the slow readers")
        return figures_of(stats, server, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 7b. A long game: a board with as many moves as a number holds, played by 32 clients at once,
# gives a record page of tens of megabytes. One fast reader gets it whole; silent readers of it
# cost a batch each and are cut off as the slow readers are.


def scenario_longgame(program, p):
    server = Server(program, LONG_BOARD, tag="longgame").start()
    stats = Stats()
    moves = p["long_moves"] if not p["sanitized"] else p["long_moves"] // 10
    try:
        started = time.monotonic()
        play_long_game(server.port, moves, stats)
        extra = {"moves": moves, "play_s": round(time.monotonic() - started, 1)}
        took = []
        for _ in range(3):
            started = time.monotonic()
            answer = get(server.port, "/hra?id=1", stats, timeout=120)
            took.append(time.monotonic() - started)
        page = len(answer.text.encode("utf-8"))
        check(f">Kolo {moves + 1}<" in answer.text and f">Kolo {moves + 2}<" not in answer.text,
              f"the record page does not show {moves + 1} rounds")
        extra.update({"page_bytes": page, "fast_reader_median_s": round(sorted(took)[1], 3)})
        time.sleep(1.0)
        before = rss_kib(server.process.pid)
        readers = [(slow_reader(server.port, "/hra?id=1", "HTTP/1.0"), time.monotonic())
                   for _ in range(p["slow_readers"])]
        extra["readers"] = len(readers)
        peak = hold_silent_readers(server, readers, p, extra)
        for s, _ in readers:
            s.close()
        check_readers_memory(server, p, before, peak, page, len(readers), 64, extra)
        check(server.alive(), "the server ended")
        check(get(server.port, "/hra?id=1", stats, timeout=120).text == answer.text,
              "the record page changed")
        server.stop()
        lines = server.stderr_lines()
        extra["stderr_lines"] = len(lines)
        check_reports(lines, "readers of a long game's record")
        check_no_errors(stats, "errors around the long game")
        return figures_of(stats, server, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 7c. Trickling readers: 100 peers that each take 4 KiB of a main page of megabytes every 2 s.
# They make progress, so none is cut off, and each costs a batch while it reads. The system's
# send buffer of a connection can take a page of a few megabytes whole (4 MiB at most by
# default), so the pages are both that size and bigger.

def trickle(server, p, page, extra):
    """Has the readers take 4 KiB of the main page every 2 s, each from the moment its answer has
    begun (they connect one after the other) until the profile's time after the last has; the
    peak RSS meanwhile. Under a sanitizer, whose pages take long to build, fewer readers."""
    count = p["trickle_readers"] if not p["sanitized"] else p["trickle_readers"] // 4
    readers = []
    lock = threading.Lock()

    def connect():
        for _ in range(count):
            s = slow_reader(server.port)
            with lock:
                readers.append(s)

    connector = threading.Thread(target=connect)
    connector.start()
    taken = [0] * count
    peaks = MemoryPeaks(server.process.pid)
    cut = set()
    end = None
    while end is None or time.monotonic() < end:
        if end is None and not connector.is_alive():
            end = time.monotonic() + p["trickle_seconds"]
        with lock:
            connected = list(enumerate(readers))
        for i, s in connected:
            if i in cut:
                continue
            try:
                chunk = s.recv(4096)
            except BlockingIOError:
                continue  # nothing has come since the last turn
            except OSError:
                chunk = b""
            if not chunk:
                cut.add(i)
            taken[i] += len(chunk)
        turn_end = time.monotonic() + 2.0
        while time.monotonic() < (turn_end if end is None else min(turn_end, end)):
            peaks.sample()
            time.sleep(0.05)
    connector.join()
    for s in readers:
        s.close()
    extra.update({"readers": len(readers), "min_taken_bytes": min(taken),
                  "max_taken_bytes": max(taken), "cut_off": len(cut),
                  "tcp_buffers_peak_mib": round(peaks.tcp / 1024, 1)})
    check(not cut, f"{len(cut)} of {len(readers)} trickling readers were cut off")
    check(min(taken) < page, "a trickling reader got the whole page")
    return peaks.rss


def scenario_tricklers(program, p):
    server = Server(program, BOARD, tag="trickle").start()
    stats = Stats()
    try:
        extra = {"trickle_seconds": p["trickle_seconds"]}
        started = 0
        for games in p["trickle_games"]:
            start_games(server.port, games - started, stats)
            started = games
            page = len(get(server.port, "/", stats).text.encode("utf-8"))
            time.sleep(1.0)
            before = rss_kib(server.process.pid)
            figures = extra[f"games_{games}"] = {"page_bytes": page}
            peak = trickle(server, p, page, figures)
            check_readers_memory(server, p, before, peak, page, figures["readers"], 64, figures)
        check(server.alive(), "the server ended")
        check(get(server.port, "/", stats).status == 200, "the main page is not answered")
        server.stop()
        lines = server.stderr_lines()
        extra["stderr_lines"] = len(lines)
        # Readers that hang up in the middle of their answers fail those requests.
        check_reports(lines, "trickling readers")
        check_no_errors(stats, "errors around the trickling readers")
        return figures_of(stats, server, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 8. Map files: a huge file in mapy/ is read only as far as its board goes, and one whose board
# lines do not fit the bound gets a one-line error, on "nastav" and on the command line.

MAP_FILE_BYTES = 200 * MIB
MAP_TOO_BIG = ("mapy/{}: readFile: resource exhausted "
               "(the first 11 lines take more than 1048576 bytes)")


def hwm_kib(pid):
    status = read_status(pid)
    return int(status.get("VmHWM", "0 kB").split()[0]) if status else 0


def scenario_mapfiles(program, p):
    server = Server(program, BOARD, tag="maps").start()
    stats = Stats()
    try:
        # Sparse files: what follows the text reads as NUL bytes, which are valid UTF-8.
        for name, text in (("velka.txt", BOARD), ("bezradku.txt", "x")):
            with open(os.path.join(server.dir, "mapy", name), "wb") as f:
                f.write(text.encode())
                f.truncate(MAP_FILE_BYTES)
        before = hwm_kib(server.process.pid)
        took = []
        for _ in range(5):
            started = time.monotonic()
            answer = get(server.port, "/nastav?soubor=velka.txt", stats)
            took.append(time.monotonic() - started)
            check(answer.status == 200 and answer.headers["content-type"].startswith("text/html"),
                  f"the board of a huge map file was not loaded: {answer.text[:200]!r}")
        growth = hwm_kib(server.process.pid) - before
        took.sort()
        extra = {"file_bytes": MAP_FILE_BYTES, "median_ms": round(took[len(took) // 2] * 1000, 2),
                 "max_ms": round(took[-1] * 1000, 2), "hwm_growth_kib": growth}
        check(took[len(took) // 2] < 0.05, f"a huge map file took {took[len(took) // 2]:.3f} s")
        check(growth < 2048 or p["sanitized"], f"peak RSS grew by {growth} KiB reading huge map files")
        # A file whose lines do not fit costs at most the bound read.
        for _ in range(5):
            answer = get(server.port, "/nastav?soubor=bezradku.txt", stats)
            check(answer.text == "Chyba: " + MAP_TOO_BIG.format("bezradku.txt") + "\n",
                  f"a map file without its lines: {answer.text[:200]!r}")
        extra["hwm_growth_after_unfit_kib"] = hwm_kib(server.process.pid) - before
        check(extra["hwm_growth_after_unfit_kib"] < 8192 or p["sanitized"],
              f"peak RSS grew by {extra['hwm_growth_after_unfit_kib']} KiB for unfit map files")
        # Several at once.
        results = []
        threads = [threading.Thread(target=lambda: results.append(
            get(server.port, "/nastav?soubor=velka.txt", stats).status)) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        check(results == [200] * 6, f"six huge map files at once: {results}")
        extra["hwm_growth_six_at_once_kib"] = hwm_kib(server.process.pid) - before
        # The command line: the board of the huge file is loaded, the other ends the program.
        for name, starts in (("velka.txt", True), ("bezradku.txt", False)):
            port = free_port()
            with open(os.path.join(server.dir, f"start-{name}.err"), "wb") as err:
                child = subprocess.Popen([program, str(port), name], cwd=server.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)
                try:
                    if starts:
                        end = time.monotonic() + 20
                        while time.monotonic() < end and child.poll() is None:
                            try:
                                answer = get(port, "/hra?id=1", timeout=5)
                                break
                            except Dropped:
                                time.sleep(0.05)
                        check(child.poll() is None, f"the program ended with the map {name}")
                        check(answer.text.startswith("Chyba: "), f"no answer with the map {name}")
                    else:
                        code = child.wait(20)
                        check(code is not None, f"the program did not end with the map {name}")
                finally:
                    if child.poll() is None:
                        os.kill(child.pid, signal.SIGKILL)
                    child.wait()
            with open(os.path.join(server.dir, f"start-{name}.err"), "rb") as f:
                said = f.read().decode("utf-8", errors="replace")
            expected = "" if starts else ("Pri behu serveru doslo k chybe: "
                                          + MAP_TOO_BIG.format(name) + "\n")
            check(said == expected, f"the program with the map {name} said {said[:300]!r}")
        check(server.alive(), "the server ended")
        server.stop()
        lines = server.stderr_lines()
        extra["stderr_lines"] = len(lines)
        check(not lines, f"standard error: {lines[:1]!r:.300}")
        check_no_errors(stats, "errors around huge map files")
        return figures_of(stats, server, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 9. Over-limit requests: a request line, a header line or header lines past their bounds all
# get the 400 answer showing the request line (cut when it is the long one) and one report line.

LINE_BOUND = 64 * 1024


def scenario_overlimit(program, p):
    server = Server(program, BOARD, tag="overlimit").start()
    stats = Stats()
    long_target = "/" + "a" * 70000
    cases = [
        ("request_line", f"GET {long_target} HTTP/1.1\r\n\r\n",
         f"GET {long_target} HTTP/1.1"[:LINE_BOUND], "request line longer than 65536 bytes"),
        ("header_line", "GET /hra?id=1 HTTP/1.1\r\nX-Long: " + "b" * 70000 + "\r\n\r\n",
         "GET /hra?id=1 HTTP/1.1", "header line longer than 65536 bytes"),
        ("header_lines", "GET /hra?id=1 HTTP/1.0\r\n" + ("X-Pad: " + "c" * 60000 + "\r\n") * 18
         + "\r\n", "GET /hra?id=1 HTTP/1.0", "header lines longer than 1048576 bytes"),
    ]
    wrong = []
    lock = threading.Lock()

    def sender(name, data, shown):
        for _ in range(p["overlimit_rounds"]):
            try:
                raw = send_hostile(server.port, data.encode(), "shut")
                answer = Answer(raw)
            except (OSError, Dropped) as e:
                with lock:
                    wrong.append(f"{name}: {e}")
                continue
            if answer.status != 400 or answer.text != f"Bad request {shown}.\n":
                with lock:
                    wrong.append(f"{name}: {answer.status} {answer.text[:80]!r}")

    try:
        threads = [threading.Thread(target=sender, args=(name, data, shown))
                   for name, data, shown, _ in cases for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        check(server.alive(), "the server ended")
        check(get(server.port, "/", stats).status == 200, "the main page is not answered")
        server.stop()
        lines = server.stderr_lines()
        expected = sorted(REQUEST_FAILURE + report for _, _, _, report in cases
                          for _ in range(4 * p["overlimit_rounds"]))
        extra = {"requests": len(expected), "stderr_lines": len(lines), "wrong": len(wrong)}
        check(not wrong, f"{len(wrong)} wrong answers, first: {wrong[:3]}")
        check(sorted(lines) == expected,
              f"{len(lines)} report lines for {len(expected)} requests, first {lines[:1]!r:.200}")
        check_no_errors(stats, "errors around over-limit requests")
        return figures_of(stats, server, **extra)
    finally:
        server.close()


# ----------------------------------------------------------------------------------------------
# 10. A game started at the limit: a low open-file limit, as many games as the logs have places,
# whose logs are idle but hold a descriptor each, and silent connections that take every place
# for connections but the one for the start request. The new game's log takes the place of the
# idle log written longest ago, which reopens its file when it is written next; every game's log
# holds its head and its moves.

STARTLOG_NOFILE = 64
# The places for logs' descriptors: a quarter of the limit. This many games fill them.
STARTLOG_GAMES = STARTLOG_NOFILE // 4
# Reserved besides the descriptors open at start and the listening socket: the places for map
# files, and a sanitizer runtime's own.
MAP_PLACES = 4
SANITIZER_DESCRIPTORS = 32
# At the cap on connections the accepting thread reports the connections that wait, in the words
# of an accept out of descriptors; no other line may appear.
ACCEPT_RETRY = "Nelze prijmout spojeni, server to zkusi znovu: accept: resource exhausted"
LOG_HEAD = BOARD + "Timeout: 0\n"


def running_log(record):
    """The whole log of a running game with these (move, milliseconds) pairs: the head, a line per
    move, and the start of the line for the next one."""
    moves = "".join(f"Zvoleny pohyb: {m} po {ms}ms\n" for m, ms in record)
    return LOG_HEAD + moves + "Zvoleny pohyb: "


def scenario_startlog(program, p):
    server = Server(program, BOARD, nofile=STARTLOG_NOFILE, tag="startlog").start()
    stats = Stats()
    logy = os.path.join(server.dir, "logy")
    # The budget: the descriptors open at start (the standard streams and the listening socket
    # are base_fds) and the reserve, the logs' places, and the rest for connections.
    reserved = server.base_fds + MAP_PLACES + (SANITIZER_DESCRIPTORS if p["sanitized"] else 0)
    cap = STARTLOG_NOFILE - STARTLOG_GAMES - reserved
    extra = {"rounds": p["startlog_rounds"], "open_file_limit": STARTLOG_NOFILE,
             "idle_logs": STARTLOG_GAMES, "connection_cap": cap, "silent_connections": [],
             "fds_before_start": [], "started_with_log": 0, "started_without_log": 0,
             "games_checked": 0}
    silent = []

    def logs_now():
        return set(os.listdir(logy)) if os.path.isdir(logy) else set()

    def start():
        """Starts a game; (its id, the name of the log it made, or None)."""
        before = logs_now()
        answer = get(server.port, "/start", stats, timeout=30)
        running = parse_running(answer.text)
        check(running is not None, f"start answered an ended game: {answer.text!r}")
        made = sorted(logs_now() - before)
        check(len(made) <= 1, f"one start made the logs {made}")
        return running[0], made[0] if made else None

    def check_log(rnd, game_id, name, record):
        with open(os.path.join(logy, name), encoding="utf-8") as f:
            text = f.read()
        if text != running_log(record):
            stats.error(f"round {rnd}: game {game_id}: log {name} holds {text[-80:]!r}, "
                        f"{len(record)} moves recorded")

    def settle(most, what):
        deadline = time.monotonic() + 10
        while server.open_fds() > most and time.monotonic() < deadline:
            time.sleep(0.01)
        check(server.open_fds() <= most,
              f"{server.open_fds()} descriptors open {what}, {most} expected")

    try:
        for rnd in range(p["startlog_rounds"]):
            games = [start() for _ in range(STARTLOG_GAMES)]
            check(all(name for _, name in games), f"round {rnd}: a game started in room has no log")
            # Once the start requests' connections are closed, silent connections one at a time
            # (each sends the first byte of a request and no more, for the server takes one that
            # has sent nothing only after a second), each counted once the server has accepted it, until two in a row are not accepted
            # within half a second: they wait in the backlog, for the server is at its cap. All of
            # it well within the server's request-head time-out, which would close them.
            settle(server.base_fds + len(games), f"in round {rnd} with its games started")
            settled = server.open_fds()
            misses = 0
            filled_by = time.monotonic() + 20
            while misses < 2 and time.monotonic() < filled_by:
                before = server.open_fds()
                silent.append(socket.create_connection((HOST, server.port), timeout=5))
                silent[-1].sendall(b"G")
                accepted_by = time.monotonic() + 0.5
                while server.open_fds() <= before and time.monotonic() < accepted_by:
                    time.sleep(0.002)
                misses = 0 if server.open_fds() > before else misses + 1
            # Accepted in the order they came: the ones not accepted are the last.
            accepted = server.open_fds() - settled
            waiting, silent = silent[accepted:], silent[:accepted]
            extra["silent_connections"].append(len(silent))
            check(len(silent) == cap and server.open_fds() == settled + cap,
                  f"round {rnd}: {len(silent)} silent connections accepted, {server.open_fds()} "
                  f"descriptors open, the cap is {cap}")
            # The waiting ones are accepted (and closed at once, for they are closed here) as
            # the first silent one goes; the start request then takes the last place.
            for conn in waiting + [silent.pop(0)]:
                conn.close()
            settle(settled + len(silent), f"in round {rnd} with a place left")
            extra["fds_before_start"].append(server.open_fds())
            game_id, name = start()
            games.append((game_id, name))
            extra["started_with_log" if name else "started_without_log"] += 1
            if name:
                check_log(rnd, game_id, name, [])
            for conn in silent:
                conn.close()
            silent.clear()
            settle(server.base_fds + len(games), f"in round {rnd} once the silent connections went")
            # One move in every game: the logs whose descriptors were given up reopen their files.
            for game_id, name in games:
                get(server.port, f"/tah?id={game_id}&pohyb=N", stats, timeout=30)
                if name is None:
                    continue
                page = get(server.port, f"/hra?id={game_id}", stats, timeout=30)
                record = record_moves(page.text)
                check(len(record) == 2, f"game {game_id}: {len(record)} moves recorded")
                check_log(rnd, game_id, name, record)
                extra["games_checked"] += 1
            get(server.port, "/reset", stats, timeout=30)  # the games go, and their logs with them
            settle(server.base_fds, f"after round {rnd}")
        check(server.alive(), "the server ended")
        server.stop()
        for key in ("silent_connections", "fds_before_start"):  # the values seen, once each
            extra[key] = sorted(set(extra[key]))
        lines = server.stderr_lines()
        others = [line for line in lines if not line.startswith(ACCEPT_RETRY)]
        extra["accept_failure_lines"] = len(lines) - len(others)
        extra["other_stderr_lines"] = len(others)
        check(extra["started_with_log"] == p["startlog_rounds"],
              f"{extra['started_without_log']} of {p['startlog_rounds']} games started out of "
              "descriptors have no log")
        check(not others, f"standard error: {others[:1]!r:.300}")
        check_no_errors(stats, "errors around a start out of descriptors")
        return figures_of(stats, server, **extra)
    finally:
        for conn in silent:
            conn.close()
        server.close()


SCENARIOS = {"load": scenario_load, "idle": scenario_idle, "descriptors": scenario_descriptors,
             "hostile": scenario_hostile, "contention": scenario_contention,
             "signals": scenario_signals, "slowreaders": scenario_slowreaders,
             "longgame": scenario_longgame, "tricklers": scenario_tricklers,
             "mapfiles": scenario_mapfiles, "overlimit": scenario_overlimit,
             "startlog": scenario_startlog,
             "runninglogs": scenario_running_logs}


def run_one(name, args):
    raise_own_fd_limit()
    started = time.monotonic()
    ok, figures = True, {}
    try:
        profile = dict(PROFILES[args.profile])
        # The exit of a sanitizer build runs its leak check, which takes a while under load.
        profile["konec_limit"] = 6.0 if args.sanitized else 3.0
        profile["sanitized"] = args.sanitized
        figures = SCENARIOS[name](args.program, profile)
    except SoakFailure as e:
        ok = False
        figures = {"failure": str(e), **(e.figures or {})}
    except Exception as e:  # a crash of the suite itself is a failure too
        ok = False
        figures = {"failure": f"{type(e).__name__}: {e}"}
    figures = {"scenario": name, "profile": args.profile, "passed": ok,
               "seconds": round(time.monotonic() - started, 1), **figures}
    line = json.dumps(figures, ensure_ascii=False)
    print(line, flush=True)
    if args.figures:
        os.makedirs(args.figures, exist_ok=True)
        with open(os.path.join(args.figures, f"{args.profile}-{name}.json"), "w") as f:
            f.write(line + "\n")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--profile", choices=sorted(PROFILES), default="short")
    parser.add_argument("--figures", help="directory for one JSON file of figures per scenario")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is a sanitizer build: allow it a slower exit")
    parser.add_argument("scenarios", nargs="+", choices=sorted(SCENARIOS) + ["all"])
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    names = sorted(SCENARIOS) if "all" in args.scenarios else args.scenarios
    if len(names) == 1:
        return 0 if run_one(names[0], args) else 1
    # Several scenarios: one child process each, in parallel, each with its own server.
    children = []
    for name in names:
        cmd = [sys.executable, os.path.abspath(__file__), "--program", args.program,
               "--profile", args.profile, name]
        if args.sanitized:
            cmd.append("--sanitized")
        if args.figures:
            cmd += ["--figures", args.figures]
        children.append((name, subprocess.Popen(cmd)))
    failed = [name for name, child in children if child.wait() != 0]
    if failed:
        print("failed: " + ", ".join(failed), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
