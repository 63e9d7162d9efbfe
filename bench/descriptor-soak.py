#!/usr/bin/env python3
"""The soak suite's descriptors scenario many times over: PROGRAM beside REFERENCE, a few at once.

    descriptor-soak.py --program build/kelvaro [--reference OTHER/kelvaro] [--runs 30]
                       [--parallel 3]

Runs the "descriptors" scenario of tests/system/soak/soak.py (short profile: 1,000 games by 200
bots at an open-file limit of 256, under a flood of silent connections, with the main page and a
map file asked for meanwhile) RUNS times for each binary, PARALLEL runs at once, so that the
machine is loaded. The batches alternate between the binaries, and each batch holds the shared
benchmark lock (/tmp/kelvaro-bench.lock) while it runs, so the load meets both alike and no other
benchmark measures meanwhile. Prints each run's figures on one line, then for each binary: the
runs that passed, the runs in which every game had a complete log, the games with a complete
log, the logs cut (matching no game's moves or differing from its record), the games without a
log, the longest silence and the largest gap between pings (median and maximum over the runs),
the main page's listings of the map file and the loads of it, and the failures seen.
Every run is bounded by the scenario's own limits and a time-out here; all traffic goes to
127.0.0.1. Exits 0 once the table is printed.
"""

import argparse
import collections
import fcntl
import json
import os
import statistics
import subprocess
import sys
import tempfile

SOAK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system", "soak",
                    "soak.py")
LOCK = "/tmp/kelvaro-bench.lock"
RUN_LIMIT_S = 1200


def run_batch(program, count):
    """`count` runs of the scenario at once; the figures of each (a dict, "failure" on failure)."""
    with tempfile.TemporaryDirectory(prefix="kelvaro-fdsoak-") as figures:
        children = [subprocess.Popen([sys.executable, SOAK, "--program", program, "--profile",
                                      "short", "descriptors"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
                    for _ in range(count)]
        results = []
        for child in children:
            try:
                out, _ = child.communicate(timeout=RUN_LIMIT_S)
            except subprocess.TimeoutExpired:
                child.kill()
                child.communicate()
                results.append({"passed": False, "failure": "the run did not end in time"})
                continue
            lines = [line for line in out.splitlines() if line.startswith("{")]
            results.append(json.loads(lines[-1]) if lines else
                           {"passed": False, "failure": "no figures"})
    return results


def fraction(text):
    """("x of y") -> (x, y); (0, 0) when absent."""
    if not text:
        return 0, 0
    done, _, total = text.partition(" of ")
    return int(done), int(total)


def summary(name, runs):
    values = lambda key: [r[key] for r in runs if r.get(key) is not None]  # noqa: E731
    spread = lambda key: (f"median {statistics.median(values(key)):.2f} s, max {max(values(key)):.2f} s"  # noqa: E731
                          if values(key) else "no figures")
    listed = [fraction(r.get("maps_listed")) for r in runs]
    loaded = [fraction(r.get("map_loaded")) for r in runs]
    complete = values("games_with_complete_log")
    whole = sum(1 for r in runs if r.get("games") and r.get("games_with_complete_log") == r["games"]
                and r.get("cut_logs") == 0)
    failures = collections.Counter(r["failure"].split(":")[0][:80] for r in runs if r.get("failure"))
    print(f"== {name}: {len(runs)} runs")
    print(f"  passed: {sum(1 for r in runs if r.get('passed'))} of {len(runs)}")
    print(f"  every game with a complete log and no cut log: {whole} of {len(runs)} runs")
    if complete:
        print(f"  games with a complete log: {sum(complete)} of {sum(values('games'))}"
              f" (fewest in a run: {min(complete)})")
    print(f"  cut logs: {sum(values('cut_logs'))} (in {sum(1 for v in values('cut_logs') if v)} runs)")
    print(f"  games without a log: {sum(values('games_without_log'))}")
    print(f"  longest silence: {spread('longest_silence_s')}")
    print(f"  largest ping gap: {spread('ping_max_gap_s')}")
    print(f"  main page listing the map: {sum(a for a, _ in listed)} of {sum(b for _, b in listed)}")
    print(f"  map file loaded: {sum(a for a, _ in loaded)} of {sum(b for _, b in loaded)}")
    for text, count in failures.most_common():
        print(f"  failed {count}x: {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--parallel", type=int, default=3)
    args = parser.parse_args()
    binaries = [("PROGRAM " + args.program, os.path.abspath(args.program))]
    if args.reference:
        binaries.append(("REFERENCE " + args.reference, os.path.abspath(args.reference)))
    runs = {name: [] for name, _ in binaries}
    batches = -(-args.runs // args.parallel)
    for batch in range(batches):
        count = min(args.parallel, args.runs - batch * args.parallel)
        order = binaries if batch % 2 == 0 else binaries[::-1]
        for name, program in order:
            with open(LOCK, "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                results = run_batch(program, count)
            for r in results:
                runs[name].append(r)
                keys = ("passed", "games", "games_with_complete_log", "cut_logs",
                        "games_without_log", "longest_silence_s", "ping_max_gap_s",
                        "maps_listed", "map_loaded", "failure")
                print(f"{name.split()[0]} run {len(runs[name])}: "
                      + json.dumps({k: r[k] for k in keys if k in r}, ensure_ascii=False), flush=True)
    for name, _ in binaries:
        summary(name, runs[name])
    return 0


if __name__ == "__main__":
    sys.exit(main())
