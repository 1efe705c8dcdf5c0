#!/usr/bin/env bash
# Installs what the Windows build and its Wine tests need: the MinGW-w64
# cross compiler, Wine, NSIS for the installer, jq for the installer test's
# records, and the source of Debian's brotli package (Brotli has no Windows
# build in Debian, so the Windows build compiles it from that source). Safe
# to run again.
# Usage: install-win-deps.sh [DIR]  (DIR receives the brotli source tree;
# default build-win/deps)
set -euo pipefail
cd "$(dirname "$0")/.."
deps_dir=${1:-build-win/deps}

if [ "$(id -u)" -ne 0 ]; then
  echo "install-win-deps: run as root (apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# Source packages come from the archives the machine already uses: each
# configured binary entry is copied as a source entry. `skip` drops entries
# whose address matches it (used when an archive serves no sources).
src_list=/etc/apt/sources.list.d/lumvane-deb-src.sources
write_source_entries() {
  local skip=$1
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk -v RS= -v ORS='\n\n' -v skip="$skip" '
      /(^|\n)Types:[ \t]*deb[ \t]*(\n|$)/ && (skip == "" || $0 !~ skip) {
        sub(/Types:[ \t]*deb/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources >"$src_list"
  elif [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list | grep -v "${skip:-^$}" \
      >"${src_list%.sources}.list" || true
  fi
}
if ! grep -rqsE '^(Types:.*deb-src|deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  write_source_entries ""
fi

updated=0
update_once() { [ "$updated" = 1 ] || apt-get update; updated=1; }

# LUMVANE_SKIP_INSTALL=1 skips the packages; the source is fetched when missing.
if [ "${LUMVANE_SKIP_INSTALL:-0}" != 1 ]; then
  update_once
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine wine64 dpkg-dev xvfb xauth imagemagick x11-utils googletest nsis jq
fi

mkdir -p "$deps_dir"
if ! compgen -G "$deps_dir/brotli-*/c/enc/encode.c" >/dev/null; then
  update_once
  if ! (cd "$deps_dir" && apt-get source brotli); then
    # Some mirrors of the security archive carry no sources: take the
    # release's source package from the main archive.
    echo "install-win-deps: retrying without the security archive's sources" >&2
    write_source_entries security
    apt-get update
    (cd "$deps_dir" && rm -rf brotli[-_]* && apt-get source brotli)
  fi
fi
