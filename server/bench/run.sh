#!/usr/bin/env bash
# Benchmarks of lumvane-server on loopback beside nginx in the same run, as
# the ceiling (not part of the test run):
#  1. wrk: receive of a small share and nearby search among 10,000 live
#     shares, each beside nginx serving a static file of the same answer;
#  2. curl: send and receive of a 100 MiB file beside nginx storing it (PUT,
#     WebDAV) and serving it, with the server's peak memory.
# Needs wrk, nginx-light, curl, node and time (scripts/install-deps.sh).
# Usage: server/bench/run.sh [DURATION_SECONDS]
#   LUMVANE_SERVER=path/to/lumvane-server to measure another build.
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
server=${LUMVANE_SERVER:-build/server/lumvane-server}
bench=server/bench
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as www-data
free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }
port=$(free_port)
nginx_port=$(free_port)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done; return 1; }
ratio() { node -e 'console.log((Number(process.argv[1]) / Number(process.argv[2])).toFixed(2))' "$1" "$2"; }

echo "== $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $server"
# The load generator is one client: lift the nearby limit and the cap on its positioned shares.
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

mkdir -p "$work/www" "$work/nginx" "$work/dav"
cp "$work/receive.json" "$work/www/receive.json"
cp "$work/nearby.json" "$work/www/nearby.json"
chmod 777 "$work/dav"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/dav;
  types { application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    add_header Access-Control-Allow-Origin *;
    location /dav/ {
      root $work;
      dav_methods PUT;
      client_max_body_size 101m;
    }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/receive.json"

run_wrk() {
  wrk -t2 -c32 -d"${duration}s" --latency "$@" >"$work/wrk.txt"
  grep -E '^ +(50|99)%|Non-2xx|Socket errors' "$work/wrk.txt" | sed 's/^/    /' >&2 || true
  awk '/Requests\/sec/ {print $2}' "$work/wrk.txt"
}
echo "== wrk -t2 -c32 -d${duration}s"
small=$(run_wrk "http://127.0.0.1:$port/Lumvane?mode=get&code=bench-small")
small_nginx=$(run_wrk "http://127.0.0.1:$nginx_port/receive.json")
echo "small receive: $small req/s; nginx $small_nginx req/s; ratio $(ratio "$small" "$small_nginx") (target >= 0.6)"
near=$(run_wrk -s "$bench/nearby.lua" "http://127.0.0.1:$port/code/quick")
near_nginx=$(run_wrk "http://127.0.0.1:$nginx_port/nearby.json")
echo "nearby search: $near req/s; nginx $near_nginx req/s; ratio $(ratio "$near" "$near_nginx") (target >= 0.5)"

echo "== 100 MiB file"
kill "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true
pids=("${pids[@]:1}")
head -c $((100 << 20)) /dev/urandom >"$work/big.bin"
/usr/bin/time -v "$server" --listen 127.0.0.1:$port --data "$work/big-data" --max-upload 101MiB \
  >/dev/null 2>"$work/time.txt" &
pids+=($!)
wait_for "http://127.0.0.1:$port/lumvane.json"
timed() { curl -s -w '%{time_total}' "$@"; }
# Reads are timed into /dev/null on both sides, the best of three; the bytes
# are checked by separate reads.
best_read() {
  for _ in 1 2 3; do timed -o /dev/null "$1"; echo; done | sort -n | head -1
}
# Sends too, under three codes and three names. After each, the service
# copies its log into the database and the disk writes back: a pause lets
# that end, so that no measurement pays for another's work.
best_send() {
  for i in 1 2 3; do "$@" "$i"; echo; sleep 2; done | sort -n | head -1
}
send_to_service() {
  timed -o /dev/null -F text=big -F "files=@$work/big.bin;filename=big.bin" \
    "http://127.0.0.1:$port/Lumvane?mode=send&code=big$1"
}
send_to_nginx() { timed -o /dev/null -T "$work/big.bin" "http://127.0.0.1:$nginx_port/dav/big$1.bin"; }
send=$(best_send send_to_service)
send_nginx=$(best_send send_to_nginx)
receive=$(best_read "http://127.0.0.1:$port/Lumvane?mode=get&code=big1")
download=$(best_read "http://127.0.0.1:$port/big1/files/0")
serve_nginx=$(best_read "http://127.0.0.1:$nginx_port/dav/big1.bin")
curl -s -o "$work/got.json" "http://127.0.0.1:$port/Lumvane?mode=get&code=big1"
curl -s -o "$work/got.bin" "http://127.0.0.1:$port/big1/files/0"
echo "send:     $send s; nginx storing it $send_nginx s; speed ratio $(ratio "$send_nginx" "$send") (target >= 0.5)"
echo "receive:  $receive s (JSON with Base64); nginx serving it $serve_nginx s; ratio $(ratio "$serve_nginx" "$receive")"
echo "download: $download s (raw, share page link); ratio $(ratio "$serve_nginx" "$download") (target >= 0.5)"
node -e '
  const fs = require("fs");
  const got = Buffer.from(JSON.parse(fs.readFileSync(process.argv[1])).files[0].content, "base64");
  const sent = fs.readFileSync(process.argv[2]);
  console.log("round trip intact:", got.equals(sent) && fs.readFileSync(process.argv[3]).equals(sent));
' "$work/got.json" "$work/big.bin" "$work/got.bin"
kill -TERM "$(pgrep -P "${pids[-1]}")" 2>/dev/null || true
wait "${pids[-1]}" || true
unset 'pids[-1]'
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
echo "peak memory: $((peak / 1024)) MiB for a 100 MiB file (target <= 200 MiB)"
