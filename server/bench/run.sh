#!/usr/bin/env bash
# Benchmarks of lumvane-server on loopback (not part of the test run):
#  1. wrk: receive of a small share, and nearby search among 10,000 live
#     shares, each beside nginx serving a static file of the same size;
#  2. curl: send and receive of a 100 MiB file, with the server's peak memory.
# Needs a build (build/server/lumvane-server), wrk, nginx-light, curl, node, time.
# Usage: server/bench/run.sh [DURATION_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
server=build/server/lumvane-server
bench=server/bench
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as www-data
port=18987
nginx_port=18988
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done; return 1; }

echo "== setup"
"$server" --listen 127.0.0.1:$port --data "$work/data" --ttl 1h --max-positioned-shares 100000 \
  --max-nearby-searches 1000000000 >/dev/null &
pids+=($!)
wait_for "http://127.0.0.1:$port/lumvane.json"
node "$bench/seed.mjs" "http://127.0.0.1:$port" 10000
curl -s "http://127.0.0.1:$port/Lumvane?mode=get&code=bench-small" >"$work/receive.json"
curl -s -X POST -H 'Content-Type: application/json' -d '{"latitude":35.681236,"longitude":139.767125}' \
  "http://127.0.0.1:$port/code/quick" >"$work/nearby.json"
echo "receive answer: $(wc -c <"$work/receive.json") bytes; nearby answer: $(wc -c <"$work/nearby.json") bytes," \
  "$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).count)' "$work/nearby.json") devices"

mkdir -p "$work/www" "$work/nginx"
cp "$work/receive.json" "$work/www/receive.json"
cp "$work/nearby.json" "$work/www/nearby.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  types { application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    add_header Access-Control-Allow-Origin *;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/receive.json"

run_wrk() {
  echo "-- $1"
  shift
  wrk -t2 -c32 -d"${duration}s" --latency "$@" | grep -E '^ +(50|99)%|Requests/sec|Non-2xx|Socket errors'
}
echo "== wrk -t2 -c32 -d${duration}s --latency"
run_wrk "lumvane-server: receive of a small share" "http://127.0.0.1:$port/Lumvane?mode=get&code=bench-small"
run_wrk "nginx: static file of the same size" "http://127.0.0.1:$nginx_port/receive.json"
run_wrk "lumvane-server: nearby search among 10,000 live shares" -s "$bench/nearby.lua" "http://127.0.0.1:$port/code/quick"
run_wrk "nginx: static file of the same size" "http://127.0.0.1:$nginx_port/nearby.json"

echo "== 100 MiB file"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
head -c $((100 << 20)) /dev/urandom >"$work/big.bin"
/usr/bin/time -v "$server" --listen 127.0.0.1:$port --data "$work/big-data" --max-upload 101MiB \
  >/dev/null 2>"$work/time.txt" &
pids+=($!)
wait_for "http://127.0.0.1:$port/lumvane.json"
curl -s -o "$work/sent.json" -w 'send:    %{time_total} s, %{speed_upload} B/s\n' \
  -F text=big -F "files=@$work/big.bin;filename=big.bin" "http://127.0.0.1:$port/Lumvane?mode=send&code=big"
curl -s -o "$work/got.json" -w 'receive: %{time_total} s, %{speed_download} B/s (JSON with Base64)\n' \
  "http://127.0.0.1:$port/Lumvane?mode=get&code=big"
curl -s -o "$work/got.bin" -w 'download: %{time_total} s, %{speed_download} B/s (raw, share page link)\n' \
  "http://127.0.0.1:$port/big/files/0"
node -e '
  const fs = require("fs");
  const got = Buffer.from(JSON.parse(fs.readFileSync(process.argv[1])).files[0].content, "base64");
  const sent = fs.readFileSync(process.argv[2]);
  console.log("round trip intact:", got.equals(sent) && fs.readFileSync(process.argv[3]).equals(sent));
' "$work/got.json" "$work/big.bin" "$work/got.bin"
kill -TERM "$(pgrep -P "${pids[0]}")" 2>/dev/null || true
wait "${pids[0]}" || true
pids=()
grep -E 'Maximum resident set size' "$work/time.txt"
