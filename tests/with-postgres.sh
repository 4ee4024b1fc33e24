#!/usr/bin/env bash
# Runs a test program beside a private PostgreSQL 15: a fresh cluster in a temporary folder, owned
# by an unprivileged user (the server refuses to run as root), on its own loopback port, with TLS.
# The server is stopped and the folder removed whatever the test does; the test's output is
# checked for the till's password, which must never show.
#
# The program gets:
#   NOBREL_PG_PORT          the server's port on 127.0.0.1
#   NOBREL_PG_CONTROL       a command that takes "stop" or "start" (the test stops the server a while)
#   NOBREL_PG_PASSWORD_FILE a file (0600) with the password of the roles pokladna and pokladna_tls
#   NOBREL_PG_ADMIN         a command that runs psql as the server's superuser (for checks)
#   NOBREL_PG_CA            the certificate the server presents (its own authority)
# Databases: obchod (pokladna may create its schema). pokladna_tls is let in over TLS only.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
folder=$(mktemp -d /tmp/nobrel-pg-XXXXXX)
secrets=$(mktemp -d /tmp/nobrel-pg-secret-XXXXXX)
owner=$(id -un)
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  owner=nobody
  run_as=(runuser -u nobody --)
  chown nobody "$folder"
fi
data=$folder/data

stop_server() {
  if [ -f "$data/postmaster.pid" ]; then
    "${run_as[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$folder" "$secrets"
}
trap stop_server EXIT
trap 'exit 130' INT TERM
# A wrapper killed outright (a CTest time-out) runs no trap: a detached watcher stops the server.
wrapper=$$
setsid bash -c "while kill -0 $wrapper 2>/dev/null; do sleep 1; done
  if [ -f '$data/postmaster.pid' ]; then ${run_as[*]} $bin/pg_ctl -D '$data' -m immediate -w -t 20 stop; fi
  rm -rf '$folder' '$secrets'" </dev/null >/dev/null 2>&1 &

password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
printf '%s' "$password" >"$secrets/heslo"
chmod 600 "$secrets/heslo"
# The superuser gets a password of its own that nobody needs: it works through the socket only.
head -c 18 /dev/urandom | base64 >"$folder/superuser"
chown "$owner" "$folder/superuser" 2>/dev/null || true
chmod 600 "$folder/superuser"

"${run_as[@]}" "$bin/initdb" -D "$data" -U postgres --pwfile="$folder/superuser" -E UTF8 --locale=C.UTF-8 \
  --auth-local=trust --auth-host=scram-sha-256 >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$folder/server.key" -out "$folder/server.crt" >/dev/null 2>&1
chown "$owner" "$folder/server.key" "$folder/server.crt" 2>/dev/null || true
chmod 600 "$folder/server.key"
cp "$folder/server.crt" "$secrets/ca.crt"

cat >"$data/pg_hba.conf" <<EOF
local all all trust
hostssl all pokladna_tls 127.0.0.1/32 scram-sha-256
host all pokladna_tls 127.0.0.1/32 reject
host all all 127.0.0.1/32 scram-sha-256
EOF

start_on() {
  "${run_as[@]}" "$bin/pg_ctl" -D "$data" -l "$folder/server.log" -w -t 30 \
    -o "-p $1 -k $folder -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$folder/server.crt -c ssl_key_file=$folder/server.key -c fsync=off" \
    start >/dev/null 2>&1
}
port=0
for attempt in 1 2 3 4 5 6; do
  candidate=$((20000 + RANDOM % 30000))
  if start_on "$candidate"; then port=$candidate; break; fi
done
if [ "$port" -eq 0 ]; then
  echo "PostgreSQL did not start:"; cat "$folder/server.log"; exit 1
fi

psql_admin=("${run_as[@]}" "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$folder" -p "$port" -U postgres)
# The password goes to the server on psql's standard input, never on a command line.
{
  echo "\\set heslo '$password'"
  echo "CREATE ROLE pokladna LOGIN PASSWORD :'heslo';"
  echo "CREATE ROLE pokladna_tls LOGIN PASSWORD :'heslo';"
  echo "CREATE DATABASE obchod OWNER pokladna;"
  echo "\\c obchod"
  echo "GRANT pokladna TO pokladna_tls;"
} | "${psql_admin[@]}" -d postgres >/dev/null

cat >"$folder/control" <<EOF
#!/bin/sh
# stop | start
if [ "\$1" = stop ]; then exec ${run_as[*]} $bin/pg_ctl -D $data -m fast -w -t 30 stop >/dev/null 2>&1; fi
exec ${run_as[*]} $bin/pg_ctl -D $data -l $folder/server.log -w -t 30 -o "-p $port -k $folder -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$folder/server.crt -c ssl_key_file=$folder/server.key -c fsync=off" start >/dev/null 2>&1
EOF
cat >"$folder/admin" <<EOF
#!/bin/sh
exec ${psql_admin[*]} -d obchod -At "\$@"
EOF
chmod 755 "$folder/control" "$folder/admin"

export NOBREL_PG_PORT=$port NOBREL_PG_CONTROL=$folder/control NOBREL_PG_PASSWORD_FILE=$secrets/heslo
export NOBREL_PG_ADMIN=$folder/admin NOBREL_PG_CA=$secrets/ca.crt

set +e
"$@" 2>&1 | tee "$secrets/output"
status=${PIPESTATUS[0]}
set -e
if grep -qF -- "$password" "$secrets/output" "$folder/server.log"; then
  echo "FAILED: the till's password appeared in the test's output or the server's log"
  status=1
fi
exit $status
