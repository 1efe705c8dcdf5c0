#!/usr/bin/env bash
# Benchmarks real transfers through the window against curl (host/bench/transfer.mjs):
# builds the client pointed at a service on 127.0.0.1:18787 (build-e2e, as the
# end-to-end tests do) and the service, then runs under a virtual display and
# a private session bus. Set LUMVANE_BENCH_CASES to a subset, e.g.
# "send-100MiB,receive-100MiB".
set -euo pipefail
cd "$(dirname "$0")/../.."
service=http://127.0.0.1:18787
[ -f build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j 2 --target lumvane-server
cmake -S . -B build-e2e -DLUMVANE_BUILD_TESTS=OFF -DLUMVANE_SERVICE_URL="$service" \
  -DLUMVANE_QR_SCRIPT_URL="$service/ajax/libs/qrcodejs/1.0.0/qrcode.min.js" >/dev/null
cmake --build build-e2e -j 2 --target lumvane
# The service port is the end-to-end suite's: one user at a time.
exec flock /tmp/lumvane-e2e.lock env NO_AT_BRIDGE=1 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node host/bench/transfer.mjs
