#!/usr/bin/env bash
# Load tests of the HTTP server, all on 127.0.0.1 and each of bounded length:
#   1. at each load of LOADS (wrk threads x connections): Kelvaro's one-line answer of the move
#      route (GET /tah) against nginx's `return 200` with a one-line body, and Kelvaro's
#      GET /jquery.min.js against nginx serving the same file with sendfile; requests/s and p99
#      latency, each with its ratio to nginx's (and to the reference's), and the listen queue
#      drops of each run (TcpExtListenDrops and
#      TcpExtListenOverflows; as root the script runs in a network namespace of its own, so that
#      they count its runs alone, otherwise they count the whole machine); with REFERENCE (another
#      Kelvaro binary, e.g. an older build) the same two Kelvaro runs of that binary beside them;
#   2. at the first load, a bare thread-per-connection server (baselineservertool) against
#      Kelvaro answering a 404 path;
#   3. after the move route runs at the heaviest load, how long Kelvaro takes to get back to a
#      handful of threads (and the reference, with REFERENCE);
#   4. the resident memory of Kelvaro holding 2,000 idle connections (and of the reference);
#   5. at each load, Kelvaro's main page with PAGE_GAMES games started (GET /), and the reference's
#      beside it with REFERENCE.
# Every request carries "Connection: close"; nginx has keep-alive off. The servers run in
# interleaved rounds, each once per round, and the medians of the rounds are printed, with the
# ratios of the medians. Kelvaro is build/kelvaro when it exists, otherwise
# build/bench/httpstubtool (the server with an application that has no pages).
# Installs Debian's wrk and nginx first when they are missing (needs root for apt-get).
# Settings: ROUNDS (3), DURATION seconds per run (4), LOADS ("4x64 8x256 8x512"), IDLE (2000),
# PAGE_GAMES (1000; 0 leaves the main page out), REFERENCE (unset).
set -euo pipefail

# Installed before the script moves into its network namespace, which has no way out.
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
if ((${#missing[@]})); then
  if [[ "$(id -u)" != 0 ]]; then
    echo "Missing: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -z "${BENCH_NETNS:-}" && "$(id -u)" == 0 ]] && command -v unshare >/dev/null; then
  export BENCH_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$(realpath "$0")" "$@"
fi
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-4}
LOADS=${LOADS:-"4x64 8x256 8x512"}
IDLE=${IDLE:-2000}
PAGE_GAMES=${PAGE_GAMES:-1000}
BUILD=${BUILD:-build}
REFERENCE=${REFERENCE:-}

NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# The benchmark programs come with the tests (a `make run` build leaves them out).
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_TESTS=ON >/dev/null
cmake --build "$BUILD" --target baselineservertool httpstubtool >/dev/null
if [[ -x "$BUILD/kelvaro" ]]; then
  KELVARO=$(realpath "$BUILD/kelvaro")
else
  KELVARO=$(realpath "$BUILD/bench/httpstubtool")
fi
BASELINE=$(realpath "$BUILD/bench/baselineservertool")
[[ -z "$REFERENCE" ]] || REFERENCE=$(realpath "$REFERENCE")

source bench/lib.sh
chmod 755 "$work"

# start NAME PORT: starts a server in its own directory under $work; sets PID.
start() {
  local name=$1 port=$2 dir="$work/$1"
  mkdir -p "$dir"
  case $name in
    baseline) (cd "$dir" && exec "$BASELINE" "$port") >"$dir/out" 2>&1 & ;;
    kelvaro) (cd "$dir" && exec "$KELVARO" "$port") >"$dir/out" 2>&1 & ;;
    reference) (cd "$dir" && exec "$REFERENCE" "$port") >"$dir/out" 2>&1 & ;;
    nginx) "$NGINX" -p "$dir" -c "$work/nginx.conf" -g "daemon off; pid $dir/nginx.pid; error_log $dir/error.log;" \
      -e "$dir/error.log" >"$dir/out" 2>&1 & ;;
  esac
  PID=$!
  waitForPort "$port"
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The file nginx serves: Kelvaro's own answer body, byte for byte.
port=$(freePort)
start kelvaro "$port"
curl -s "http://127.0.0.1:$port/jquery.min.js" -o "$work/jquery.min.js"
stop "$PID"
chmod 644 "$work/jquery.min.js"
nginxPort=$(freePort)
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  default_type text/javascript;
  server {
    listen 127.0.0.1:$nginxPort;
    root $work;
    location = /tah {
      default_type text/plain;
      return 200 "Chyba: Chybi HTTP argument id.\n";
    }
  }
}
CONF

# listenDrops: the machine's listen drops and overflows so far, summed.
listenDrops() { nstat -az TcpExtListenDrops TcpExtListenOverflows | awk '/^TcpExt/ { n += $2 } END { print n + 0 }'; }

# wrkRun LOAD URL: prints "requests/s p99-ms listen-drops".
wrkRun() {
  local threads=${1%x*} connections=${1#*x} before after result
  before=$(listenDrops)
  result=$(wrk -t"$threads" -c"$connections" -d"${DURATION}s" --latency -H "Connection: close" "$2" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    $0 ~ /Socket errors/ { errors = $0 }
    END { printf "%s %s\n", rps, p99; if (errors != "") print errors > "/dev/stderr" }')
  after=$(listenDrops)
  echo "$result $((after - before))"
}

# settleTime PID: seconds until the server has at most 4 threads, polled for up to 10 s.
settleTime() {
  python3 - "$1" <<'PY'
import os, sys, time
pid, start = sys.argv[1], time.monotonic()
while len(os.listdir(f"/proc/{pid}/task")) > 4 and time.monotonic() - start < 10:
    time.sleep(0.05)
print(f"{time.monotonic() - start:.2f} {len(os.listdir(f'/proc/{pid}/task'))}")
PY
}

# idleRss NAME: Kelvaro (or the reference) holding $IDLE idle connections; prints its VmRSS in
# MiB and its threads.
idleRss() {
  local port
  port=$(freePort)
  start "$1" "$port"
  python3 - "$port" "$IDLE" "$PID" <<'PY'
import socket, sys, time
port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(count)]
time.sleep(2)  # every connection accepted (a silent one after about a second), its thread waiting
threads = len(__import__("os").listdir(f"/proc/{pid}/task"))
with open(f"/proc/{pid}/status") as status:
    rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
print(f"{rss / 1024:.1f} {threads}")
for s in held:
    s.close()
PY
  stop "$PID"
}

# startGames PORT COUNT: starts COUNT games, one request after the other.
startGames() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
for _ in range(count):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /start HTTP/1.0\r\n\r\n")
        while s.recv(65536):
            pass
PY
}

runs=(kelvaro-tah nginx-tah kelvaro-jquery nginx-jquery)
[[ -z "$REFERENCE" ]] || runs+=(reference-tah reference-jquery)
if ((PAGE_GAMES > 0)); then
  runs+=(kelvaro-main)
  [[ -z "$REFERENCE" ]] || runs+=(reference-main)
fi
read -ra loads <<<"$LOADS"
heaviest=${loads[-1]}

declare -A results
for round in $(seq "$ROUNDS"); do
  for load in "${loads[@]}"; do
    for run in "${runs[@]}"; do
      server=${run%-*} path=${run#*-}
      [[ $path == jquery ]] && path=jquery.min.js
      if [[ $server == nginx ]]; then port=$nginxPort; else port=$(freePort); fi
      start "$server" "$port"
      if [[ $path == main ]]; then
        startGames "$port" "$PAGE_GAMES"
        path=
      fi
      result=$(wrkRun "$load" "http://127.0.0.1:$port/$path")
      extra=
      if [[ ($run == kelvaro-tah || $run == reference-tah) && $load == "$heaviest" ]]; then
        settle=$(settleTime "$PID")
        results[${server}-settle]+="$settle"$'\n'
        extra=", back to ${settle#* } threads in ${settle% *} s"
      fi
      stop "$PID"
      echo "round $round $load $run: $result (req/s, p99 ms, listen drops)$extra"
      results[$load $run]+="$result"$'\n'
    done
  done
  for run in baseline kelvaro; do
    port=$(freePort)
    start "$run" "$port"
    result=$(wrkRun "${loads[0]}" "http://127.0.0.1:$port/nic")
    stop "$PID"
    echo "round $round ${loads[0]} $run-404: $result (req/s, p99 ms, listen drops)"
    results[$run-404]+="$result"$'\n'
  done
  for server in kelvaro ${REFERENCE:+reference}; do
    if rss=$(idleRss "$server"); then
      echo "round $round $server idle: $rss (MiB, threads)"
      results[${server}-idle]+="$rss"$'\n'
    else
      echo "round $round $server idle: failed (status $?)" >&2
    fi
  done
done

# median COLUMN: the median of one column of the lines on standard input.
median() { sort -g -k"$1","$1" | awk -v c="$1" 'NF { v[++n] = $c } END { print v[int((n + 1) / 2)] }'; }
m() { printf '%s' "${results[$1]:-0 0 0}" | median "$2"; }
# maxOf KEY COLUMN: the largest value of a column over the rounds.
maxOf() { printf '%s' "${results[$1]:-0 0 0}" | sort -g -k"$2","$2" | awk -v c="$2" 'NF { v = $c } END { print v + 0 }'; }

echo
echo "Medians of $ROUNDS rounds ($DURATION s each, Connection: close); Kelvaro = $(basename "$KELVARO")${REFERENCE:+, reference = $REFERENCE}"
printf '%-8s %-16s %10s %9s %12s %10s %10s %10s %10s\n' load run "req/s" "p99 ms" "drops (max)" "vs nginx*" "p99 ratio*" \
  "vs ref" "p99 vs ref"
for load in "${loads[@]}"; do
  for run in "${runs[@]}"; do
    # The main page has no nginx counterpart: its ratios are to the reference's, when there is one.
    other=nginx-${run#*-}
    [[ $run != *-main ]] || other=reference-main
    # Kelvaro's runs beside the reference's same run, when there is one.
    ref=
    [[ -z "$REFERENCE" || $run != kelvaro-* || $run == *-main ]] || ref=reference-${run#*-}
    awk -v load="$load" -v run="$run" -v r="$(m "$load $run" 1)" -v p="$(m "$load $run" 2)" \
      -v d="$(maxOf "$load $run" 3)" -v nr="$(m "$load $other" 1)" -v np="$(m "$load $other" 2)" \
      -v rr="$([[ -z $ref ]] && echo 0 || m "$load $ref" 1)" -v rp="$([[ -z $ref ]] && echo 0 || m "$load $ref" 2)" 'BEGIN {
      printf "%-8s %-16s %10.0f %9.2f %12d", load, run, r, p, d
      if (nr > 0) printf " %9.2fx %9.2fx", r / nr, p / np; else printf " %10s %10s", "-", "-"
      if (rr > 0) printf " %9.2fx %9.2fx", r / rr, p / rp
      printf "\n"
    }'
  done
done
echo "* the main page's ratios are to the reference's main page"
awk -v br="$(m baseline-404 1)" -v bp="$(m baseline-404 2)" -v kr="$(m kelvaro-404 1)" -v kp="$(m kelvaro-404 2)" \
  -v load="${loads[0]}" -v rss="$(m kelvaro-idle 1)" -v idle="$IDLE" -v st="$(m kelvaro-settle 1)" \
  -v sth="$(m kelvaro-settle 2)" -v heaviest="$heaviest" 'BEGIN {
  printf "%s baseline 404: %.0f req/s p99 %.2f ms; Kelvaro 404: %.0f req/s p99 %.2f ms (%.2fx the baseline)\n", load, br, bp, kr, kp, kr / br
  printf "After the move route at %s: back to %d threads in %.2f s (goal: a handful within 5 s)\n", heaviest, sth, st
  printf "Kelvaro RSS with %d idle connections: %.1f MiB (goal <= 200)\n", idle, rss
}'
if [[ -n "$REFERENCE" ]]; then
  awk -v rss="$(m reference-idle 1)" -v idle="$IDLE" -v st="$(m reference-settle 1)" -v sth="$(m reference-settle 2)" \
    -v heaviest="$heaviest" 'BEGIN {
    printf "Reference: after the move route at %s back to %d threads in %.2f s; RSS with %d idle connections: %.1f MiB\n", heaviest, sth, st, idle, rss
  }'
fi
