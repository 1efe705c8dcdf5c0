#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests and benchmarks, run as the
# postgres user on a free loopback port, with PostGIS in database lumvane_test.
#   pg-test-cluster.sh init DIR     create and start; prints the database address
#   pg-test-cluster.sh stop DIR     stop (fast: sessions are cut)
#   pg-test-cluster.sh crash DIR    stop as a crash would (immediate: no checkpoint)
#   pg-test-cluster.sh start DIR    start again on the same port
#   pg-test-cluster.sh destroy DIR  stop and remove DIR
set -euo pipefail
command=${1:?usage: pg-test-cluster.sh init|stop|start|destroy DIR}
dir=${2:?usage: pg-test-cluster.sh init|stop|start|destroy DIR}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

as_postgres() {
  if [ "$(id -un)" = postgres ]; then "$@"; else runuser -u postgres -- "$@"; fi
}

free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  echo "pg-test-cluster: no free port" >&2
  return 1
}

start() {
  as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 start \
    -o "-p $(cat "$dir/port") -k $dir/run -c listen_addresses=127.0.0.1 -c max_connections=300" >/dev/null
}

case "$command" in
  init)
    mkdir -p "$dir/run"
    chown -R postgres: "$dir" 2>/dev/null || true
    as_postgres "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-sync >/dev/null
    free_port >"$dir/port"
    start
    port=$(cat "$dir/port")
    as_postgres "$bin/psql" -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c "CREATE DATABASE lumvane_test"
    as_postgres "$bin/psql" -q -h 127.0.0.1 -p "$port" -U postgres -d lumvane_test -c "CREATE EXTENSION postgis"
    echo "postgresql://postgres@127.0.0.1:$port/lumvane_test"
    ;;
  stop) as_postgres "$bin/pg_ctl" -D "$dir/data" -w -m fast stop >/dev/null ;;
  crash) as_postgres "$bin/pg_ctl" -D "$dir/data" -w -m immediate stop >/dev/null ;;
  start) start ;;
  destroy)
    as_postgres "$bin/pg_ctl" -D "$dir/data" -w -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "pg-test-cluster: unknown command $command" >&2; exit 2 ;;
esac
