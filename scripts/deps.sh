#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, but only when one is missing,
# so a second run costs a dpkg query and nothing else. With --run, only what building and running the
# program need (./run); without it, the test toolchain as well (./test).
set -euo pipefail

packages=(cmake g++ ninja-build lld pkg-config qt6-base-dev libboost-dev libssl-dev libidn2-dev ca-certificates
          libxlsxwriter-dev libc-ares-dev libsqlite3-dev zlib1g-dev libisal-dev xdg-utils wamerican)
testing=1
if [ "${1:-}" = "--run" ]; then
  testing=0
  shift
else
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang-format unzip whois clang libclang-rt-14-dev parallel
            appstream desktop-file-utils dpkg-dev python3 nsd dbus-daemon systemd isal)
fi
packages+=("$@")
# Node and npm for the MCP tests' official client: Debian's, unless the machine has them already (a Node
# distribution of its own brings npm inside its nodejs package, and Debian's npm would conflict with it).
if [ "$testing" = 1 ] && ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: packages are missing and this is not root; install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The MCP client the tests drive the server with, at the version package-lock.json pins.
if [ "$testing" = 1 ]; then
  mcp="$(dirname "$0")/../tests/mcp"
  if [ ! -d "$mcp/node_modules/@modelcontextprotocol/sdk" ] || [ "$mcp/package-lock.json" -nt "$mcp/node_modules" ]; then
    (cd "$mcp" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
