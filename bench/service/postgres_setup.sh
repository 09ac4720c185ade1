# Sourced by service_setup.sh when STORE=pg: a PostgreSQL 15 server of the script's own in
# $work/pg, as a user would run it for the tracer, on a free port of 127.0.0.1 (no Unix socket),
# with a login `tracer` owning the database `tracer`. Run as root, every server program runs as
# `nobody` (the server refuses root). Gives pg_start, pg_stop, pg_sql (psql as the tracer's
# login, unaligned, no headers) and $pg_uri / $pg_password for DBFile / DBPass.
# Server settings, for a machine that does this job: durable commits as in production
# (fsync, synchronous_commit and full_page_writes on, the defaults), shared_buffers a quarter of
# the memory up to 4 GB, max_wal_size 4 GB (a checkpoint every few minutes under load instead
# of every few seconds), and nothing else changed.
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
pg_dir=$work/pg
pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pg_password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
pg_uri="postgresql://tracer@127.0.0.1:$pg_port/tracer?sslmode=disable"

pg_as_owner() {
  if (($(id -u) == 0)); then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi
}

pg_start() {
  [[ -x $pg_bin/initdb ]] || { echo "STORE=pg: no PostgreSQL 15 server in $pg_bin (Debian package postgresql-15)" >&2; exit 2; }
  mkdir -p "$pg_dir"
  chmod o+x "$work"
  (($(id -u) == 0)) && chown nobody:nogroup "$pg_dir"
  local pwfile=$pg_dir/pw
  printf '%s\n' "$pg_password" > "$pwfile"
  (($(id -u) == 0)) && chown nobody:nogroup "$pwfile"
  pg_as_owner "$pg_bin/initdb" -D "$pg_dir/data" -U postgres --auth=scram-sha-256 \
    --pwfile="$pwfile" -E UTF8 --locale=C.UTF-8 > "$pg_dir/initdb.log" 2>&1 ||
    { cat "$pg_dir/initdb.log" >&2; exit 2; }
  rm -f "$pwfile"
  local mem_mb shared_mb
  mem_mb=$(awk '/MemTotal/ {print int($2 / 1024)}' /proc/meminfo)
  shared_mb=$((mem_mb / 4 > 4096 ? 4096 : mem_mb / 4))
  cat >> "$pg_dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $pg_port
unix_socket_directories = ''
shared_buffers = ${shared_mb}MB
max_wal_size = 4GB
fsync = on
synchronous_commit = on
full_page_writes = on
CONF
  pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 start > /dev/null ||
    { cat "$pg_dir/server.log" >&2; exit 2; }
  PGPASSWORD=$pg_password "$pg_bin/psql" -q -X -h 127.0.0.1 -p "$pg_port" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 -c "CREATE ROLE tracer LOGIN PASSWORD '$pg_password'" \
    -c "CREATE DATABASE tracer OWNER tracer"
  echo "postgres: port $pg_port, shared_buffers=${shared_mb}MB max_wal_size=4GB fsync=on synchronous_commit=on" >&2
}

pg_stop() {
  [[ -f $pg_dir/data/postmaster.pid ]] &&
    pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w -t 60 stop > /dev/null 2>&1 || true
}

pg_sql() {
  PGPASSWORD=$pg_password "$pg_bin/psql" -X -A -t -q -h 127.0.0.1 -p "$pg_port" -U tracer -d tracer \
    -v ON_ERROR_STOP=1 "$@"
}
