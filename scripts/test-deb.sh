#!/usr/bin/env bash
# Builds the Debian packages (scripts/package-deb.sh, lintian included) and
# tests them on this machine, as root: install, the client under a virtual
# display, the service as its unit runs it, remove and purge
# (packaging/debian/tests/packages.test.mjs).
# Set LUMVANE_SKIP_INSTALL=1 to skip the package installation step.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/package-deb.sh
NO_AT_BRIDGE=1 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node --test --test-concurrency=1 packaging/debian/tests/packages.test.mjs
