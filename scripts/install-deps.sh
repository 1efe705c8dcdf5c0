#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config
  # host
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev
  # share service (cpp-httplib: the HTTP client of its tests)
  libboost-dev libsqlite3-dev libcpp-httplib-dev
  # the service's shared store (and its tests' private cluster)
  libpq-dev postgresql-15 postgresql-15-postgis-3
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # window tests: a display, a session bus, the WebDriver for WebKitGTK
  xvfb xauth dbus dbus-x11 webkit2gtk-driver x11-utils xdotool imagemagick
  # page tests and the end-to-end tools
  chromium curl desktop-file-utils time ca-certificates
  # the page is Japanese and marks files with an emoji
  fonts-ipafont-gothic fonts-noto-color-emoji
  # benchmarks and fuzzing of the service
  wrk nginx-light clang
  # Debian packages: manual page, checks, the desktop's view of the entry
  help2man lintian xdg-utils libglib2.0-bin
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# The machine image may bring its own Node.js, which conflicts with Debian's
# npm package: take Debian's only where there is none.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

apt-get update
# Other installs may hold the package lock for a while.
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 "${packages[@]}"
