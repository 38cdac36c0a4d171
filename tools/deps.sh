#!/usr/bin/env bash
# Installs what building and testing Orvex needs on Debian 12 (as root, or through sudo), then runs each
# tools/setup-*.sh (servers that are unpacked rather than installed).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then
  # Installing packages needs root: ask sudo where there is one.
  if command -v sudo >/dev/null 2>&1; then
    exec sudo DEBIAN_FRONTEND=noninteractive bash "$0" "$@"
  fi
  echo "tools/deps.sh installs Debian packages: run it as root." >&2
  exit 1
fi
apt-get update -qq
mapfile -t packages < <(grep -v '^\s*#' "$here/.ci/packages.txt" | sed 's/\s*#.*//' | grep -v '^\s*$')
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
for setup in "$here"/tools/setup-*.sh "$here"/.ci/setup-*.sh; do
  [ -f "$setup" ] && bash "$setup"
done
exit 0
