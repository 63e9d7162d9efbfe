#!/usr/bin/env bash
# The application benchmark, all on 127.0.0.1 and every run bounded:
#   1. "tah": 64 bots, one connection per request ("Connection: close"), each playing its own
#      two-player game of 100 moves against the "simple" opponent to the end and then starting the
#      next; moves/s and p50/p99 latency of the "tah" requests. Side by side, in interleaved rounds,
#      the bare thread-per-connection baseline server (baselineservertool) answering the same "tah"
#      request line at the same concurrency.
#   2. the main page with 1,000 games held: 1,000 finished games, and 1,000 games just started.
#   3. RSS growth per finished two-player game of 100 moves (its log closed at its end).
# With REFERENCE (another Kelvaro binary, e.g. an older build), its "tah" run and its main page
# follow Kelvaro's in every round, with the ratios of the two.
# Each round starts fresh servers; the medians of the rounds are printed at the end.
# Settings: ROUNDS (3), DURATION seconds per load run (10), BOTS (64), PAGE_GAMES (1000),
# PAGE_FETCHES (100, the main page fetches whose median is taken), RSS_GAMES (2000), REFERENCE
# (unset).
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
BOTS=${BOTS:-64}
PAGE_GAMES=${PAGE_GAMES:-1000}
PAGE_FETCHES=${PAGE_FETCHES:-100}
RSS_GAMES=${RSS_GAMES:-2000}
BUILD=${BUILD:-build}
REFERENCE=${REFERENCE:-}

# The benchmark programs come with the tests (a `make run` build leaves them out).
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_TESTS=ON >/dev/null
cmake --build "$BUILD" --target kelvaro apploadtool >/dev/null
KELVARO=$(realpath "$BUILD/kelvaro")
[[ -z "$REFERENCE" ]] || REFERENCE=$(realpath "$REFERENCE")
LOAD=$(realpath "$BUILD/bench/apploadtool")
# The baseline server comes with the HTTP server's benchmark (bench/BaselineServerTool.cpp).
if [[ -z "${BASELINE:-}" ]]; then
  cmake --build "$BUILD" --target baselineservertool >/dev/null
  BASELINE=$(realpath "$BUILD/bench/baselineservertool")
fi

source bench/lib.sh

# The board of the bots' games: two players, walls and treasures, 100 moves.
board='100
++....10......20..--
..XX..XX..XX..XX....
..05....30......07..
......XX....XX......
99................15
....................
....................
....................
....................
....................'

# startKelvaro PORT [BINARY]: a fresh Kelvaro (or BINARY) in a directory of its own, playing the
# board with the simple opponent; sets PID.
startKelvaro() {
  local dir="$work/kelvaro-$1"
  mkdir -p "$dir/mapy"
  printf '%s\n' "$board" >"$dir/mapy/boti.txt"
  (cd "$dir" && exec "${2:-$KELVARO}" "$1" boti.txt) >"$dir/out" 2>"$dir/err" &
  PID=$!
  waitForPort "$1"
  curl -sf "http://127.0.0.1:$1/nastav?protihrac=simple" >/dev/null
}

startBaseline() {
  (cd "$work" && exec "$BASELINE" "$1") >"$work/baseline.out" 2>&1 &
  PID=$!
  waitForPort "$1"
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# field NAME LINE: the value of NAME=... in a line of the load tool.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

rssKib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

declare -A results
for round in $(seq "$ROUNDS"); do
  # 1. The move route against the baseline, one after the other.
  port=$(freePort)
  startBaseline "$port"
  line=$("$LOAD" plain "$port" "$DURATION" "$BOTS")
  stop "$PID"
  echo "round $round baseline: $line"
  baselineRps=$(field requests_per_s "$line") baselineP99=$(field p99_ms "$line")
  results[baseline]+="$(field requests_per_s "$line") $(field p50_ms "$line") $(field p99_ms "$line")"$'\n'

  port=$(freePort)
  startKelvaro "$port"
  line=$("$LOAD" bots "$port" "$DURATION" "$BOTS")
  stop "$PID"
  echo "round $round tah:      $line"
  results[tah]+="$(field requests_per_s "$line") $(field p50_ms "$line") $(field p99_ms "$line")"$'\n'
  # The ratios of this round's pair, which ran back to back on the same machine load.
  results[ratio]+="$(awk -v t="$(field requests_per_s "$line")" -v b="$baselineRps" \
    -v tp="$(field p99_ms "$line")" -v bp="$baselineP99" 'BEGIN { printf "%.1f %.2f", 100 * t / b, tp / bp }')"$'\n'
  if [[ -n "$REFERENCE" ]]; then
    port=$(freePort)
    startKelvaro "$port" "$REFERENCE"
    refLine=$("$LOAD" bots "$port" "$DURATION" "$BOTS")
    stop "$PID"
    echo "round $round reference tah: $refLine"
    results[reference]+="$(field requests_per_s "$refLine") $(field p50_ms "$refLine") $(field p99_ms "$refLine")"$'\n'
  fi

  # 2. The main page with finished games, then with games just started (and the same of the
  # reference right after).
  for who in page ${REFERENCE:+refpage}; do
    binary=$KELVARO
    [[ $who == page ]] || binary=$REFERENCE
    port=$(freePort)
    startKelvaro "$port" "$binary"
    "$LOAD" games "$port" "$PAGE_GAMES" 16 >/dev/null
    finished=$("$LOAD" page "$port" "$PAGE_FETCHES")
    stop "$PID"
    port=$(freePort)
    startKelvaro "$port" "$binary"
    "$LOAD" starts "$port" "$PAGE_GAMES" >/dev/null
    running=$("$LOAD" page "$port" "$PAGE_FETCHES")
    stop "$PID"
    echo "round $round $who, $PAGE_GAMES finished games: $finished"
    echo "round $round $who, $PAGE_GAMES running games:  $running"
    results[$who]+="$(field page_p50_ms "$finished") $(field page_bytes "$finished") $(field page_p50_ms "$running") $(field page_bytes "$running")"$'\n'
  done

  # 3. Memory per finished game, after a warm-up that lets the allocator reach its steady state.
  port=$(freePort)
  startKelvaro "$port"
  "$LOAD" games "$port" 500 8 >/dev/null
  before=$(rssKib "$PID")
  "$LOAD" games "$port" "$RSS_GAMES" 8 >/dev/null
  after=$(rssKib "$PID")
  fds=$(ls "/proc/$PID/fd" | wc -l)
  stop "$PID"
  perGame=$(awk -v a="$after" -v b="$before" -v n="$RSS_GAMES" 'BEGIN { printf "%.1f", (a - b) / n }')
  echo "round $round rss: $before KiB -> $after KiB over $RSS_GAMES games: $perGame KiB per game ($fds open descriptors)"
  results[rss]+="$perGame $fds"$'\n'
done

# median COLUMN: the median of one column of the lines on standard input.
median() { sort -g -k"$1","$1" | awk -v c="$1" 'NF { v[++n] = $c } END { print v[int((n + 1) / 2)] }'; }
m() { printf '%s' "${results[$1]}" | median "$2"; }

echo
echo "Medians of $ROUNDS rounds ($DURATION s per load run, $BOTS bots, Connection: close)"
awk -v br="$(m baseline 1)" -v b50="$(m baseline 2)" -v b99="$(m baseline 3)" \
  -v tr="$(m tah 1)" -v t50="$(m tah 2)" -v t99="$(m tah 3)" \
  -v pf="$(m page 1)" -v pfb="$(m page 2)" -v pr="$(m page 3)" -v prb="$(m page 4)" -v games="$PAGE_GAMES" \
  -v rss="$(m rss 1)" -v fds="$(m rss 2)" -v ratio="$(m ratio 1)" -v p99ratio="$(m ratio 2)" 'BEGIN {
  printf "baseline:          %8.0f req/s    p50 %6.2f ms  p99 %6.2f ms\n", br, b50, b99
  printf "Kelvaro \"tah\":     %8.0f moves/s  p50 %6.2f ms  p99 %6.2f ms   %5.1f %% of baseline (goal >= 75), p99 %.2fx (goal <= 2)\n", tr, t50, t99, 100 * tr / br, t99 / b99
  printf "  per round pair, median: %.1f %% of the baseline'"'"'s requests/s, p99 %.2fx\n", ratio, p99ratio
  printf "main page, %d finished games: %6.2f ms (%d bytes); %d running games: %6.2f ms (%d bytes) (goal <= 50 ms)\n", games, pf, pfb, games, pr, prb
  printf "RSS growth per finished 100-move game: %.1f KiB (goal <= 32), %d descriptors open after the games\n", rss, fds
}'
if [[ -n "$REFERENCE" ]]; then
  awk -v rr="$(m reference 1)" -v r50="$(m reference 2)" -v r99="$(m reference 3)" -v tr="$(m tah 1)" 'BEGIN {
    printf "reference \"tah\":   %8.0f moves/s  p50 %6.2f ms  p99 %6.2f ms   Kelvaro %.2fx the reference'"'"'s moves/s\n", rr, r50, r99, tr / rr
  }'
  awk -v pf="$(m page 1)" -v pr="$(m page 3)" -v rf="$(m refpage 1)" -v rr="$(m refpage 3)" 'BEGIN {
    printf "reference main page: %6.2f ms finished, %6.2f ms running; Kelvaro %.2fx and %.2fx the reference'"'"'s pages/s\n", rf, rr, rf / pf, rr / pr
  }'
fi
