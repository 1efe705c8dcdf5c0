#!/usr/bin/env bash
# The Windows host: cross-builds build-win/ with MinGW-w64 and runs its test
# suites under Wine on a virtual display: the core's unit tests, the
# command-line splitter against the C runtime, the executable's resources,
# lumvane.exe's missing-runtime dialog, lumvane.exe's whole web view path
# against a recording stand-in for the WebView2 Runtime (the browser engine
# itself runs only on real Windows), and the installer
# (packaging/windows/test-installer.sh, in a Wine prefix of its own).
# Set LUMVANE_SKIP_INSTALL=1 to skip the package installation step.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-win
# Always: besides packages it fetches the brotli source the build compiles.
bash scripts/install-win-deps.sh "$build/deps"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DLUMVANE_WIN_DEPS_DIR="$PWD/$build/deps"
cmake --build "$build" -j 2 --target lumvane lumvane_core_tests lumvane_win32_tests lumvane_web_view_tests \
  installer lumvane_installer_probe

# A Wine prefix of this run only; no Mono or Gecko prompt while it is made.
WINEPREFIX=$(mktemp -d /tmp/lumvane-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" bash -c '
  set -e
  wineserver -p  # one server for every test process of the run
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  # The desktop process, started here away from any test output: Wine hands
  # the Unix standard streams of the program whose first window starts it to
  # the desktop process, which would then hold the pipe of that test open.
  wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  ctest --test-dir "$1" --output-on-failure -j 2
' _ "$build"
