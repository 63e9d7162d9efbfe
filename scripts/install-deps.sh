#!/usr/bin/env bash
# Installs what building (and, with "test", testing) Kelvaro needs and is not there yet:
# Debian packages through apt-get when run as root, and the pinned npm packages through npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
                libbenchmark-dev libicu-dev pkg-config nodejs npm python3)
test_packages=(chromium)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "test" ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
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
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
