#!/usr/bin/env bash
# Runs one fuzz target for a while on a scratch copy of its seed corpus, so the run never writes
# into the repository. Usage: run-fuzz.sh TARGET CORPUS_DIR SECONDS [extra libFuzzer flags]
set -euo pipefail
target=$1 corpus=$2 seconds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
if [[ -d "$corpus" ]]; then
  cp -r "$corpus"/. "$work/corpus/"
fi
cd "$work"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$@" corpus
