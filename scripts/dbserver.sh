#!/usr/bin/env bash
# A private MariaDB server in a folder of the build tree, for tests and the demo.
# Never touches the machine's own server: own datadir, own socket, own port on 127.0.0.1.
#
#   dbserver.sh start DIR   initialise DIR when new, start the server, wait until it answers
#   dbserver.sh stop DIR    stop the server started in DIR (by its pid)
#   dbserver.sh env DIR     print MYSQL_UNIX_PORT/MYSQL_TCP_PORT assignments for a shell
#
# DIR/socket and DIR/port tell clients where it listens. DIR/tls holds a CA of its own (ca.pem,
# ca-key.pem) and the server's certificate for localhost and 127.0.0.1 (server.pem,
# server-key.pem); the server offers TLS with them, and FLUSH SSL reloads them. root@localhost gets the password in
# PRJTRAY_DB_ROOT_PASSWORD (empty when unset) on the first start; DIR/client.cnf (mode 0600)
# lets the command-line clients in: mariadb --defaults-file=DIR/client.cnf
set -euo pipefail

cmd=${1:-}; dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop|env DIR" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

alive() { [[ -f "$pidfile" ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
answers() { mariadb-admin --defaults-file="$dir/client.cnf" ping >/dev/null 2>&1; }

write_client_cnf() {
  (umask 077; printf '[client]\nsocket=%s\nuser=root\npassword=%s\n' "$sock" "$1" >"$dir/client.cnf")
}

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo "dbserver: no free port found" >&2; return 1
}

make_tls() {
  local tls="$dir/tls"
  [[ -f "$tls/server.pem" ]] && return 0
  mkdir -p "$tls"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$tls/ca-key.pem" -out "$tls/ca.pem" -days 3650 \
    -subj "/CN=prjTray test CA" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$tls/server-key.pem" -out "$tls/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$tls/san.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" -CAcreateserial \
    -out "$tls/server.pem" -days 3650 -extfile "$tls/san.ext" 2>/dev/null
}

start() {
  if alive && answers; then return 0; fi
  make_tls
  rm -f "$pidfile" "$sock"
  local user_opt=()
  [[ $(id -u) -eq 0 ]] && user_opt=(--user=root)
  local fresh=0
  if [[ ! -d "$dir/data/mysql" ]]; then
    fresh=1
    write_client_cnf ""
    rm -rf "$dir/data"
    mariadb-install-db --no-defaults --datadir="$dir/data" "${user_opt[@]}" \
      --auth-root-authentication-method=normal --skip-test-db \
      --lower-case-table-names=1 >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; return 1; }
  fi
  local port; port=$(free_port)
  echo "$port" >"$dir/port"
  echo "$sock" >"$dir/socket"
  # setsid: the server outlives the shell that started it (CTest runs this as a fixture).
  setsid mariadbd --no-defaults --datadir="$dir/data" "${user_opt[@]}" \
    --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$pidfile" --log-error="$dir/error.log" \
    --lower-case-table-names=1 --skip-log-bin --skip-name-resolve \
    --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 \
    --max-connections=200 --ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" \
    --ssl-key="$dir/tls/server-key.pem" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if answers; then
      if ((fresh)) && [[ -n "${PRJTRAY_DB_ROOT_PASSWORD:-}" ]]; then
        local quoted=${PRJTRAY_DB_ROOT_PASSWORD//\'/\'\'}
        mariadb --defaults-file="$dir/client.cnf" -e "ALTER USER root@localhost IDENTIFIED BY '$quoted'"
        write_client_cnf "$PRJTRAY_DB_ROOT_PASSWORD"
      fi
      return 0
    fi
    sleep 0.1
  done
  echo "dbserver: the server did not answer; its log:" >&2
  tail -n 30 "$dir/error.log" >&2 || true
  return 1
}

stop() {
  alive || { rm -f "$pidfile"; return 0; }
  local pid; pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env) echo "export MYSQL_UNIX_PORT='$sock' MYSQL_TCP_PORT='$(cat "$dir/port" 2>/dev/null)'" ;;
  *) echo "usage: $0 start|stop|env DIR" >&2; exit 2 ;;
esac
