#!/usr/bin/env bash
# Builds Lumvane, starts the bundled share service on 127.0.0.1:8787 and opens
# the client pointed at it. The service stops when the client closes.
# Without a display the client runs under Xvfb and a screenshot is saved.
# Arguments are passed to the client (a file path starts file-send mode).
# Set LUMVANE_SKIP_INSTALL=1 to skip the package installation step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${LUMVANE_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
npm ci --no-audit --no-fund

service=http://127.0.0.1:8787
# The service serves the published QR script, so QR codes work without internet.
cmake -S . -B build \
  -DLUMVANE_SERVICE_URL="$service" \
  -DLUMVANE_QR_SCRIPT_URL="$service/ajax/libs/qrcodejs/1.0.0/qrcode.min.js"
cmake --build build -j "$(nproc)" --target lumvane lumvane-server

data=${LUMVANE_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/lumvane-server}
mkdir -p "$data"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

build/server/lumvane-server --listen 127.0.0.1:8787 --data "$data" &
pids+=($!)
for _ in $(seq 50); do
  curl -fsS "$service/lumvane.json" >/dev/null 2>&1 && break
  sleep 0.1
done
echo "share service: $service (data in $data)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/host/lumvane "$@"
  exit
fi

# No display: run the client on a virtual one and show what it looks like.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
pids+=($!)
sleep 1
export DISPLAY=$display NO_AT_BRIDGE=1
echo "no display found: running the client under Xvfb on $DISPLAY"
dbus-run-session -- build/host/lumvane "$@" &
client=$!
pids+=($client)
sleep 6
shot=$root/build/lumvane-screenshot.png
import -window root -crop 800x600+0+0 +repage "$shot" && echo "screenshot of the window: $shot"
echo "the client runs until it closes or you press Ctrl-C"
wait "$client"
