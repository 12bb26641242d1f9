#!/bin/sh
# A throwaway PostgreSQL cluster for one ctest run (a CTest fixture):
#   pg_cluster.sh start STATE   initdb in a new temporary folder, start on
#                               127.0.0.1 and a free port, write the base
#                               URL to STATE and the folder to STATE.dir
#   pg_cluster.sh stop STATE    stop it and remove the folder
# PostgreSQL refuses to run as root: as root, the cluster runs as nobody.
# Users: zqtest (superuser, no password) and zqpw (password "pw-secret",
# scram) for the tests of authentication.
set -eu
bin=/usr/lib/postgresql/15/bin
action=$1
state=$2

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

case $action in
start)
  [ -f "$state.dir" ] && "$0" stop "$state" || true
  dir=$(mktemp -d /tmp/zq-pg.XXXXXX)
  echo "$dir" > "$state.dir"
  chmod 755 "$dir"
  [ "$(id -u)" = 0 ] && chown nobody "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -U zqtest --auth=trust -E UTF8 --no-locale \
    --no-sync > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; exit 1; }
  # Password auth for zqpw first, then trust for the rest.
  printf 'host all zqpw 127.0.0.1/32 scram-sha-256\nhost all all 127.0.0.1/32 trust\nlocal all all trust\n' \
    > "$dir/hba"
  as_owner cp "$dir/hba" "$dir/data/pg_hba.conf"
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000 ))
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200 -c shared_buffers=64MB" \
      > /dev/null 2>&1; then
      as_owner "$bin/psql" -h 127.0.0.1 -p "$port" -U zqtest -d postgres -q \
        -c "CREATE ROLE zqpw LOGIN PASSWORD 'pw-secret'" > /dev/null
      echo "postgresql://zqtest@127.0.0.1:$port" > "$state"
      exit 0
    fi
  done
  cat "$dir/server.log" 2>/dev/null
  echo "pg_cluster: PostgreSQL did not start" >&2
  exit 1
  ;;
stop)
  [ -f "$state.dir" ] || exit 0
  dir=$(cat "$state.dir")
  case $dir in /tmp/zq-pg.*) ;; *) echo "pg_cluster: '$dir' is not ours" >&2; exit 1 ;; esac
  if [ -d "$dir/data" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop > /dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  rm -f "$state" "$state.dir"
  ;;
*)
  echo "usage: pg_cluster.sh start|stop STATE" >&2
  exit 2
  ;;
esac
