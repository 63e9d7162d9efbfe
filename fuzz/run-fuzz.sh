#!/usr/bin/env bash
# Runs one fuzz target for a while on a scratch copy of its seed corpus, so the run never writes
# into the repository. Usage: run-fuzz.sh TARGET CORPUS_DIR SECONDS [extra libFuzzer flags]
# What it finds (crash-*, leak-*, timeout-*, oom-*, slow-unit-*) is kept beside the target, in
# artifacts/ of the target's directory, named after the target: e.g.
# build-asan/fuzz/artifacts/fuzz_loadboard-crash-<sha1>.
set -euo pipefail
target=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$2 seconds=$3
shift 3
artifacts=$(dirname "$target")/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
if [[ -d "$corpus" ]]; then
  cp -r "$corpus"/. "$work/corpus/"
fi
cd "$work"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/$(basename "$target")-" "$@" corpus
