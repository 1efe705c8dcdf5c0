#!/usr/bin/env bash
# Builds the two Debian packages into build-deb/:
#   lumvane_<version>_<arch>.deb          the client
#   lumvane-server_<version>_<arch>.deb   the share service with its systemd unit
# and checks both with lintian. Extra arguments go to cmake, e.g.
#   bash scripts/package-deb.sh -DLUMVANE_SERVICE_URL=https://share.example.org
# Set LUMVANE_SKIP_INSTALL=1 to skip the package installation step.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${LUMVANE_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
npm ci --no-audit --no-fund  # qrcodejs, which the service embeds

build=build-deb
# Debian's hardening flags (fortify, stack protector, relro, bindnow, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLUMVANE_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  "$@"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
# Time stamps inside the packages come from the last commit, not the clock.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s) \
  cpack --config "$build/CPackConfig.cmake" -B "$build"

# Both packages pass without overrides; informational tags are shown, not fatal.
lintian --fail-on error,warning --display-info "$build"/*.deb
ls -1 "$build"/*.deb
