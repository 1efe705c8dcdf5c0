#!/usr/bin/env bash
# Receive and nearby search on each store, in one run (not part of the tests):
# one instance on SQLite, one on PostgreSQL, two on PostgreSQL behind nginx
# (upstream, round robin). Each is seeded with 10,000 live shares with
# positions (seed.mjs); wrk then asks for a small share and runs the nearby
# search. Starts its own PostgreSQL cluster (scripts/pg-test-cluster.sh, as
# root) and removes it at the end.
# Needs a build (build/server/lumvane-server), wrk, nginx-light, node, curl.
# Usage: server/bench/stores.sh [DURATION_SECONDS] [CONNECTIONS]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
connections=${2:-32}
server=build/server/lumvane-server
bench=server/bench
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash scripts/pg-test-cluster.sh destroy "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done; return 1; }
free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }
# Limits out of the way: one client address sends and asks everything here.
flags=(--ttl 1h --max-failed-lookups 1000000000 --max-nearby-searches 1000000000 --max-positioned-shares 1000000)

start_instance() {  # DATA_DIR [--database URL]; sets port
  port=$(free_port)
  "$server" --listen "127.0.0.1:$port" --data "$1" "${flags[@]}" "${@:2}" >/dev/null &
  pids+=($!)
  wait_for "http://127.0.0.1:$port/lumvane.json"
}

results=()
measure() {  # LABEL BASE_URL
  local label=$1 base=$2 receive nearby
  receive=$(wrk -t2 -c"$connections" -d"${duration}s" --latency "$base/Lumvane?mode=get&code=bench-small" |
    awk '/Requests\/sec/ {r=$2} / 50%/ {p50=$2} / 99%/ {p99=$2} /Non-2xx/ {e=$NF} END {printf "%s | %s | %s%s", r, p50, p99, (e ? " (" e " non-2xx)" : "")}')
  nearby=$(wrk -t2 -c"$connections" -d"${duration}s" --latency -s "$bench/nearby.lua" "$base/code/quick" |
    awk '/Requests\/sec/ {r=$2} / 50%/ {p50=$2} / 99%/ {p99=$2} /Non-2xx/ {e=$NF} END {printf "%s | %s | %s%s", r, p50, p99, (e ? " (" e " non-2xx)" : "")}')
  results+=("| $label | $receive | $nearby |")
  echo "   $label done"
}

echo "== one instance on SQLite"
start_instance "$work/sqlite"
node "$bench/seed.mjs" "http://127.0.0.1:$port" 10000
measure "1 instance, SQLite" "http://127.0.0.1:$port"
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()

echo "== one instance on PostgreSQL"
url=$(bash scripts/pg-test-cluster.sh init "$work/pg")
start_instance "$work/pg-a" --database "$url"
port_a=$port
node "$bench/seed.mjs" "http://127.0.0.1:$port" 10000
measure "1 instance, PostgreSQL" "http://127.0.0.1:$port_a"

echo "== two instances on PostgreSQL behind nginx"
start_instance "$work/pg-b" --database "$url"
port_b=$port
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  upstream lumvane { server 127.0.0.1:$port_a; server 127.0.0.1:$port_b; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://lumvane;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$remote_addr;
    }
  }
}
CONF
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/lumvane.json"
measure "2 instances, PostgreSQL, nginx" "http://127.0.0.1:$nginx_port"

echo
echo "wrk -t2 -c$connections -d${duration}s on $(nproc) cores; requests/s, then 50% and 99% latency"
echo
echo "| setup | receive req/s | p50 | p99 | nearby req/s | p50 | p99 |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
