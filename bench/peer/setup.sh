#!/usr/bin/env bash
# Installs the peer of bench_throttled_fleet: Node.js from Debian and the `whois` package from the npm
# registry into bench/peer/node_modules (nothing global). Run as root on a fresh machine; a second run
# changes nothing.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v node >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends nodejs npm
fi
[ -f package.json ] || echo '{"private": true, "type": "module"}' > package.json
[ -d node_modules/whois ] || npm ci --no-audit --no-fund --silent
node -e 'import("whois").then(() => console.log("whois package ready"))'
