#!/usr/bin/env bash
# Makes the pictures of the main window in docs/: builds the window into build/ as ./run does, then shows it on
# a virtual X display (Xvfb) of each screen size and saves the window's pixels. docs/screenshot.png is the
# README's picture; docs/window-WxH-light.png and -dark.png show the window at today's screen sizes (maximised
# on the larger) under a light and a dark palette; docs/servers-1280x800.png the Servers tab during a run that a
# slow server (one of the tool's own on the loopback address) holds. Run as root on a fresh machine; it installs Xvfb when it is
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run xvfb xauth
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALISCOPE_TESTS=OFF -DTALISCOPE_BENCH=OFF >/dev/null
fi
cmake --build build --target taliscope-screenshot
shot() { # screen, output, options...
  local screen=$1 out=$2
  shift 2
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24" build/bin/taliscope-screenshot data "$out" "$@"
  echo "wrote $out"
}
shot 1280x800 docs/screenshot.png
shot 1280x800 docs/window-1280x800-light.png
shot 1280x800 docs/window-1280x800-dark.png --dark
shot 1920x1080 docs/window-1920x1080-light.png --maximized
shot 1920x1080 docs/window-1920x1080-dark.png --maximized --dark
shot 1280x800 docs/servers-1280x800.png --servers --maximized
