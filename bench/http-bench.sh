#!/usr/bin/env bash
# Load tests of the HTTP server, all on 127.0.0.1 and each of bounded length:
#   1. a bare thread-per-connection server (baselineservertool) against Kelvaro answering a 404
#      path, at 64 concurrent connections;
#   2. nginx serving the same jquery file against Kelvaro answering GET /jquery.min.js;
#   3. the resident memory of Kelvaro holding 2,000 idle connections.
# Every request carries "Connection: close". The servers run in interleaved rounds, each once per
# round, and the medians of the rounds are printed. Kelvaro is build/kelvaro when it exists,
# otherwise build/bench/httpstubtool (the server with an application that has no pages).
# Installs Debian's wrk and nginx first when they are missing (needs root for apt-get).
# Settings: ROUNDS (3), DURATION seconds per run (10), CONNECTIONS (64), THREADS (4), IDLE (2000).
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-4}
IDLE=${IDLE:-2000}
BUILD=${BUILD:-build}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
if ((${#missing[@]})); then
  if [[ "$(id -u)" != 0 ]]; then
    echo "Missing: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

cmake --build "$BUILD" --target baselineservertool httpstubtool >/dev/null
if [[ -x "$BUILD/kelvaro" ]]; then
  KELVARO=$(realpath "$BUILD/kelvaro")
else
  KELVARO=$(realpath "$BUILD/bench/httpstubtool")
fi
BASELINE=$(realpath "$BUILD/bench/baselineservertool")

source bench/lib.sh
chmod 755 "$work"

# start NAME PORT: starts a server in its own directory under $work; sets PID.
start() {
  local name=$1 port=$2 dir="$work/$1"
  mkdir -p "$dir"
  case $name in
    baseline) (cd "$dir" && exec "$BASELINE" "$port") >"$dir/out" 2>&1 & ;;
    kelvaro) (cd "$dir" && exec "$KELVARO" "$port") >"$dir/out" 2>&1 & ;;
    nginx) "$NGINX" -p "$dir" -c "$work/nginx.conf" -g "daemon off; pid $dir/nginx.pid; error_log $dir/error.log;" \
      -e "$dir/error.log" >"$dir/out" 2>&1 & ;;
  esac
  PID=$!
  pids+=("$PID")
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
  default_type text/javascript;
  server {
    listen 127.0.0.1:$nginxPort;
    root $work;
  }
}
CONF

# wrkRun URL: prints "requests/s p99-ms".
wrkRun() {
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency -H "Connection: close" "$1" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    $0 ~ /Non-2xx or 3xx/ { non2xx = $NF }
    $0 ~ /Socket errors/ { errors = $0 }
    END { printf "%s %s\n", rps, p99; if (errors != "") print errors > "/dev/stderr" }'
}

# idleRss: Kelvaro holding $IDLE idle connections; prints its VmRSS in MiB.
idleRss() {
  local port
  port=$(freePort)
  start kelvaro "$port"
  python3 - "$port" "$IDLE" "$PID" <<'PY'
import socket, sys, time
port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(count)]
time.sleep(2)  # every connection accepted and its thread waiting
threads = len(__import__("os").listdir(f"/proc/{pid}/task"))
with open(f"/proc/{pid}/status") as status:
    rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
print(f"{rss / 1024:.1f} {threads}")
for s in held:
    s.close()
PY
  stop "$PID"
}

declare -A results
for round in $(seq "$ROUNDS"); do
  for run in baseline kelvaro404 nginx kelvarojquery; do
    port=$(freePort)
    case $run in
      baseline) start baseline "$port"; url="http://127.0.0.1:$port/nic" ;;
      kelvaro404) start kelvaro "$port"; url="http://127.0.0.1:$port/nic" ;;
      nginx) port=$nginxPort; start nginx "$port"; url="http://127.0.0.1:$port/jquery.min.js" ;;
      kelvarojquery) start kelvaro "$port"; url="http://127.0.0.1:$port/jquery.min.js" ;;
    esac
    result=$(wrkRun "$url")
    stop "$PID"
    echo "round $round $run: $result req/s, p99 ms"
    results[$run]+="$result"$'\n'
  done
  if rss=$(idleRss); then
    echo "round $round idle: $rss (MiB, threads)"
    results[idle]+="$rss"$'\n'
  else
    echo "round $round idle: failed (status $?)" >&2
  fi
done

# median COLUMN: the median of one column of the lines on standard input.
median() { sort -g -k"$1","$1" | awk -v c="$1" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
m() { printf '%s' "${results[$1]:-0 0}" | median "$2"; }

echo
echo "Medians of $ROUNDS rounds ($DURATION s each, $CONNECTIONS connections, Connection: close); Kelvaro = $(basename "$KELVARO")"
baseRps=$(m baseline 1) baseP99=$(m baseline 2)
k404Rps=$(m kelvaro404 1) k404P99=$(m kelvaro404 2)
nginxRps=$(m nginx 1) nginxP99=$(m nginx 2)
kjqRps=$(m kelvarojquery 1) kjqP99=$(m kelvarojquery 2)
awk -v br="$baseRps" -v bp="$baseP99" -v kr="$k404Rps" -v kp="$k404P99" -v nr="$nginxRps" -v np="$nginxP99" \
  -v jr="$kjqRps" -v jp="$kjqP99" -v rss="$(m idle 1)" -v idle="$IDLE" 'BEGIN {
  printf "baseline 404:     %10.0f req/s  p99 %7.2f ms\n", br, bp
  printf "Kelvaro 404:      %10.0f req/s  p99 %7.2f ms   %5.1f %% of baseline req/s (goal >= 90), p99 %.2fx (goal <= 1.5)\n", kr, kp, 100 * kr / br, kp / bp
  printf "nginx jquery:     %10.0f req/s  p99 %7.2f ms\n", nr, np
  printf "Kelvaro jquery:   %10.0f req/s  p99 %7.2f ms   %5.1f %% of nginx req/s (goal >= 80)\n", jr, jp, 100 * jr / nr
  printf "Kelvaro RSS with %d idle connections: %.1f MiB (goal <= 200)\n", idle, rss
}'
