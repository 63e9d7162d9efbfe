#!/usr/bin/env bash
# The cost of big pages beside a reference build (bench/page-bench.py, which tells what it
# measures): builds build/kelvaro and runs the benchmark with it as PROGRAM.
# Settings: REFERENCE (another Kelvaro binary, required), MOVES (60030), GAMES (20000), ROUNDS (3),
# CROWD_ROUNDS (1), BUILD (build); the arguments go to page-bench.py, e.g. --quick for a smoke run
# or --only main.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
make --no-print-directory build BUILD="$BUILD"
exec python3 bench/page-bench.py --program "$BUILD/kelvaro" "$@"
