#!/usr/bin/env bash
# The desktop entry as a desktop sees it, in a private XDG tree: it is valid,
# it is nobody's default program for any type (the registered entries of
# mimeinfo.cache are where xdg-mime and GIO take defaults from), and launching
# it on a file, as "Open With" does, runs `lumvane FILE` with the path as one
# argument. Usage: check_open_with.sh DESKTOP_FILE
set -euo pipefail
entry=$1
name=$(basename "$entry")

desktop-file-validate "$entry"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/data/applications" "$root/config" "$root/bin"
cp "$entry" "$root/data/applications/"
update-desktop-database "$root/data/applications"
export XDG_DATA_HOME="$root/data" XDG_DATA_DIRS="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CONFIG_DIRS="$root/config" XDG_CURRENT_DESKTOP=X-Generic

if [ -s "$root/data/applications/mimeinfo.cache" ] && grep -q "$name" "$root/data/applications/mimeinfo.cache"; then
  echo "the entry registers types:" >&2
  cat "$root/data/applications/mimeinfo.cache" >&2
  exit 1
fi
for type in application/octet-stream application/pdf text/plain image/png application/x-unknown; do
  default=$(xdg-mime query default "$type")
  if [ "$default" = "$name" ]; then
    echo "$name became the default for $type" >&2
    exit 1
  fi
  if gio mime "$type" | grep -q "$name"; then
    echo "$name is registered for $type:" >&2
    gio mime "$type" >&2
    exit 1
  fi
done

# "Open With" launches the entry with the chosen file: a stand-in `lumvane`
# on PATH records the arguments it receives.
cat >"$root/bin/lumvane" <<EOS
#!/bin/sh
for arg in "\$@"; do printf '%s\n' "\$arg"; done > '$root/args'
EOS
chmod +x "$root/bin/lumvane"
file="$root/a file ü.pdf"
: >"$file"
PATH="$root/bin:$PATH" gio launch "$root/data/applications/$name" "$file"
for _ in $(seq 100); do [ -s "$root/args" ] && break; sleep 0.05; done
if [ "$(cat "$root/args" 2>/dev/null)" != "$file" ]; then
  echo "launched with: $(cat "$root/args" 2>/dev/null || echo nothing), expected: $file" >&2
  exit 1
fi
echo "open-with: valid, no default for any type, launches lumvane with the file"
