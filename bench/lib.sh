# Shell helpers of the benchmark scripts, sourced by them: a scratch directory $work, the servers
# they start in the background (those still running are ended on exit), free loopback ports.

work=$(mktemp -d)
# Only the jobs not waited for yet are ended: the number of a server that was stopped and waited
# for may belong to another process by now, for the threads of a load use up process numbers fast.
cleanup() {
  local pid
  for pid in $(jobs -p); do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

# A TCP port on 127.0.0.1 that is free at the moment.
freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 s until something accepts connections on 127.0.0.1:PORT.
waitForPort() {
  for _ in $(seq 200); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" \
      2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "no server on port $1" >&2
  return 1
}
