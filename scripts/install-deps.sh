#!/usr/bin/env bash
# Installs what building the program (and, with "test", its tests) needs and is not there yet:
# Debian packages through apt-get when run as root, and the pinned npm packages through npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each entry is a Debian package, optionally with ":command" -- a tool that is fine to have from
# elsewhere (node and npm often are), found on PATH.
# Building the program needs the first list; the tests, benchmarks and sanitizer builds the second.
build_packages=(cmake:cmake ninja-build:ninja g++:g++ libicu-dev pkg-config:pkg-config nodejs:node
                npm:npm python3:python3)
test_packages=(clang:clang++ libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
               chromium:chromium)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "test" ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for entry in "${wanted[@]}"; do
  package=${entry%%:*}
  command=${entry#*:}
  if [[ "$command" != "$entry" ]] && command -v "$command" >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  if [[ "$(id -u)" == 0 ]]; then
    echo "Installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# The front-end files and the browser driver are pinned by package-lock.json.
stamp=node_modules/.kelvaro-lock
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
  echo "Installing the pinned npm packages (npm ci)"
  npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
