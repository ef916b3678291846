#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture of the main window: builds the window into build/ as ./run
# does, then shows it on a virtual X display (Xvfb) and saves the window's pixels. Run as root on a fresh
# machine; it installs Xvfb when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run xvfb xauth
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALISCOPE_TESTS=OFF -DTALISCOPE_BENCH=OFF >/dev/null
fi
cmake --build build --target taliscope-screenshot
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" build/bin/taliscope-screenshot data docs/screenshot.png
echo "wrote docs/screenshot.png"
