#!/usr/bin/env bash
# Throwaway database servers for the tests: PostgreSQL 15 and MariaDB on private Unix sockets,
# Firebird 3 embedded (no server process; the client library opens database files itself).
# Everything lives in one temporary folder, so several runs on one machine never meet.
#
#   eval "$(bash scripts/test-servers.sh start)"   starts them, prints the variables tests read
#   bash scripts/test-servers.sh env [DIR]          prints the variables again
#   bash scripts/test-servers.sh stop [DIR]         stops them and removes the folder
#   bash scripts/test-servers.sh check              asks each one for its version
#
# DIR defaults to $VX_TEST_SERVERS_DIR. Variables (key=value words, as libpq takes them):
#   VX_TEST_PG       host=SOCKETDIR port=5432 user=vx dbname=postgres
#   VX_TEST_MARIADB  socket=SOCKET user=root dbname=vx
#   VX_TEST_FB_DIR   folder in which tests create Firebird database files
#   FIREBIRD_LOCK    Firebird's lock folder, private to this run
# Runs as root (PostgreSQL itself runs as the `postgres` user, as it insists).
set -euo pipefail

pg_bin=/usr/lib/postgresql/15/bin

print_env() {
  local dir=$1
  echo "export VX_TEST_SERVERS_DIR='$dir'"
  echo "export VX_TEST_PG='host=$dir/pg port=5432 user=vx dbname=postgres'"
  echo "export VX_TEST_MARIADB='socket=$dir/my/mysqld.sock user=root dbname=vx'"
  echo "export VX_TEST_FB_DIR='$dir/fb'"
  echo "export FIREBIRD_LOCK='$dir/fb-lock'"
}

# Waits up to 60 seconds for a readiness command; shows the server's log when it never answers.
wait_for() {
  local what=$1 log=$2; shift 2
  for _ in $(seq 1 600); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "test-servers: $what did not start; its log:" >&2
  cat "$log" >&2 || true
  return 1
}

start() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "test-servers: run as root (PostgreSQL is started as the postgres user)" >&2
    exit 1
  fi
  local dir
  dir=$(mktemp -d /tmp/vx-servers.XXXXXX)
  chmod 755 "$dir"
  # A failed start leaves nothing running behind.
  trap 'stop "$dir" >/dev/null 2>&1 || true' ERR

  # MariaDB's bootstrap is the slow part: it runs while PostgreSQL starts.
  # MariaDB: socket only; root logs in through the socket as the Unix user root.
  mkdir -p "$dir/my" "$dir/mydata"
  (
    mariadb-install-db --no-defaults --datadir="$dir/mydata" --user=root \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/my-init.log" 2>&1 &&
    exec mariadbd --no-defaults --datadir="$dir/mydata" --socket="$dir/my/mysqld.sock" \
      --skip-networking --user=root --pid-file="$dir/my/mysqld.pid" --log-error="$dir/my.log" \
      --innodb-buffer-pool-size=32M --innodb-log-file-size=8M --skip-log-bin \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci
  ) >/dev/null 2>&1 &
  # PostgreSQL: no network, no fsync (the data dies with the run anyway).
  mkdir -p "$dir/pg" "$dir/pgdata"
  chown postgres:postgres "$dir/pg" "$dir/pgdata"
  runuser -u postgres -- "$pg_bin/initdb" -D "$dir/pgdata" -U vx --auth=trust -N \
    -E UTF8 --locale=C.UTF-8 >"$dir/pg-init.log" 2>&1
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$dir/pgdata" -l "$dir/pg/server.log" -s \
    -o "-k $dir/pg -p 5432 -c listen_addresses='' -F" start >/dev/null
  # Firebird embedded: a folder for database files and a lock folder of this run.
  mkdir -p "$dir/fb" "$dir/fb-lock"

  wait_for PostgreSQL "$dir/pg/server.log" "$pg_bin/pg_isready" -q -h "$dir/pg" -p 5432
  wait_for MariaDB "$dir/my-init.log" mariadb-admin --no-defaults -S "$dir/my/mysqld.sock" -u root ping
  mariadb --no-defaults -S "$dir/my/mysqld.sock" -u root -e "create database vx"
  trap - ERR
  print_env "$dir"
}

stop() {
  local dir=${1:-${VX_TEST_SERVERS_DIR:-}}
  case "$dir" in
    /tmp/vx-servers.*) ;;
    *) echo "test-servers: no server folder given (start prints VX_TEST_SERVERS_DIR)" >&2; exit 1 ;;
  esac
  [ -d "$dir" ] || return 0
  if [ -f "$dir/pgdata/postmaster.pid" ]; then
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$dir/pgdata" -s -m immediate stop >/dev/null 2>&1 || true
  fi
  if [ -f "$dir/my/mysqld.pid" ]; then
    local pid
    pid=$(cat "$dir/my/mysqld.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

# Asks each server for its version through the variables of `start`: the first thing to run
# when a database test fails.
check() {
  local v
  for v in VX_TEST_PG VX_TEST_MARIADB VX_TEST_FB_DIR; do
    if [ -z "${!v:-}" ]; then
      echo "test-servers: $v is not set; start the servers with" \
        "eval \"\$(bash scripts/test-servers.sh start)\"" >&2
      exit 1
    fi
  done
  psql "$VX_TEST_PG" -tAc "select version()"
  local sock=${VX_TEST_MARIADB#*socket=}; sock=${sock%% *}
  mariadb --no-defaults -S "$sock" -u root -NBe "select concat('MariaDB ', version())"
  local fdb="$VX_TEST_FB_DIR/check-$$.fdb"
  printf "create database '%s';\nselect rdb\$get_context('SYSTEM', 'ENGINE_VERSION') from rdb\$database;\ndrop database;\n" \
    "$fdb" | isql-fb -q -user SYSDBA | grep -E '^3\.' | sed 's/^/Firebird /'
}

case "${1:-}" in
  check) check ;;
  start) start ;;
  stop) stop "${2:-}" ;;
  env)
    d=${2:-${VX_TEST_SERVERS_DIR:-}}
    [ -n "$d" ] || { echo "test-servers: no server folder given" >&2; exit 1; }
    print_env "$d" ;;
  *) echo "usage: $0 start | env [DIR] | stop [DIR] | check" >&2; exit 2 ;;
esac
