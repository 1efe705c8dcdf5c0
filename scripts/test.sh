#!/usr/bin/env bash
# Builds everything and runs every test suite: the C++ suites through ctest,
# then the page, window, service and end-to-end suites through Node's test
# runner under a virtual display and a private session bus.
# Set LUMVANE_SKIP_INSTALL=1 to skip the package installation step.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${LUMVANE_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
npm ci --no-audit --no-fund

jobs=$(nproc)
cmake -S . -B build
cmake --build build -j "$jobs"

# The service's tests run on SQLite and on PostgreSQL: a private cluster as
# the postgres user on a free loopback port, removed at the end.
pg_dir=$(mktemp -d)
chmod 755 "$pg_dir"
trap 'bash scripts/pg-test-cluster.sh destroy "$pg_dir"' EXIT
LUMVANE_TEST_POSTGRES=$(bash scripts/pg-test-cluster.sh init "$pg_dir")
export LUMVANE_TEST_POSTGRES LUMVANE_TEST_POSTGRES_CLUSTER="$pg_dir"
ctest --test-dir build --output-on-failure -j "$jobs"

# The end-to-end suite drives a client built against the service it starts on
# this loopback port, QR script included, so nothing leaves the machine.
e2e_service=http://127.0.0.1:18787
cmake -S . -B build-e2e -DLUMVANE_BUILD_TESTS=OFF \
  -DLUMVANE_SERVICE_URL="$e2e_service" \
  -DLUMVANE_QR_SCRIPT_URL="$e2e_service/ajax/libs/qrcodejs/1.0.0/qrcode.min.js"
cmake --build build-e2e -j "$jobs" --target lumvane

mapfile -t suites < <(find page host server tests -name '*.test.mjs' -not -path '*/node_modules/*' | sort)
if [ "${#suites[@]}" -gt 0 ]; then
  # One suite at a time: the window suites share the display, and two cores
  # are all a CI machine has.
  NO_AT_BRIDGE=1 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    node --test --test-concurrency=1 "${suites[@]}"
fi

# The Debian packages, built, installed, run and purged (scripts/test-deb.sh).
LUMVANE_SKIP_INSTALL=1 bash scripts/test-deb.sh

# The Windows host, cross-built and run under Wine (scripts/test-win.sh).
bash scripts/test-win.sh
