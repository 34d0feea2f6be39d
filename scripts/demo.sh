#!/usr/bin/env bash
# make run: the monitor on demo databases, all inside BUILD/demo.
#   - a private MariaDB server with the point-of-sale schema `banco` and demo data,
#     and the remote log schema `quarvio`;
#   - the legacy database: a SQLite file behind the ODBC data source MIRSOL;
#   - a program folder with the executable, its INI files and the six import folders,
#     and a sample product file and client file waiting for import.
# The GUI when a display is there, headless in the foreground otherwise; Ctrl-C ends both
# the monitor and the demo server.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$build/demo"
program="$demo/program"
db="$demo/db"
demo_user=prjtray
demo_password=demo01

mkdir -p "$program"
"$root/scripts/dbserver.sh" start "$db"
trap '"$root/scripts/dbserver.sh" stop "$db"' EXIT
sql() { mariadb --defaults-file="$db/client.cnf" "$@"; }

if [[ -z "$(sql -N -e "SHOW DATABASES LIKE 'banco'")" ]]; then
  echo "demo: creating the demo databases"
  sql -e "CREATE DATABASE banco; CREATE DATABASE quarvio"
  sql banco <"$root/tests/support/sql/banco.sql"
  sql banco <"$root/scripts/demo/data.sql"
  sql quarvio <"$root/tests/support/sql/quarvio.sql"
  sql -e "CREATE USER '$demo_user'@'localhost' IDENTIFIED BY '$demo_password';
          GRANT ALL ON banco.* TO '$demo_user'@'localhost';
          GRANT INSERT ON quarvio.LOG_TEF TO '$demo_user'@'localhost'"
fi

if [[ ! -f "$demo/legacy.db" ]]; then
  sqlite3 "$demo/legacy.db" <"$root/tests/support/sql/legacy.sql"
fi
printf '[MIRSOL]\nDriver=SQLite3\nDatabase=%s\nNoCreat=1\n' "$demo/legacy.db" >"$demo/odbc.ini"
export ODBCINI="$demo/odbc.ini"
eval "$("$root/scripts/dbserver.sh" env "$db")"

# The program folder is the executable's own folder, so the executable is copied, not linked.
cp -f "$build/prjTray" "$program/prjTray"
scrambled=$("$program/prjTray" --scramble "$demo_password")
if [[ ! -f "$program/prjTray.ini" ]]; then
  (umask 077; printf '[HostName]\nHostName=localhost\n[DataBase]\nDataBase=banco\n[User_Name]\nUser_Name=%s\n[PassWord]\nPassWord=%s\n' \
    "$demo_user" "$scrambled" >"$program/prjTray.ini")
fi
if [[ ! -f "$program/prjTray.site.ini" ]]; then
  (umask 077; printf '[ConexaoSITE]\nHostName=localhost\nDatabase=quarvio\nUser_Name=%s\nPassWord=%s\n' \
    "$demo_user" "$scrambled" >"$program/prjTray.site.ini")
fi
for kind in produtos clientes; do
  mkdir -p "$program/$kind/processado" "$program/$kind/erros"
done
if [[ -z "$(ls -A "$program/produtos" | grep -v -e processado -e erros || true)" ]]; then
  printf '900001;Caf\xe9 torrado 500g;T18;18,00;10;19,90;7891234567890;PC;%s;001;N;REF90001;N;;;;;;\r\n' \
    "$(date +%d/%m/%Y)" >"$program/produtos/produtos_demo.txt"
fi
if [[ -z "$(ls -A "$program/clientes" | grep -v -e processado -e erros || true)" ]]; then
  printf '000901;Jo\xe3o da Concei\xe7\xe3o;Mercearia S\xe3o Jo\xe3o;FISICA;;123.456.789-00;;Rua XV;100;Curitiba;Centro;80000-000;PR;2000,00;;cliente de demonstra\xe7\xe3o;;001;14/03/1980;(41)3333-3333;(41)99999-9999;%s;ATIVO;4106902;;\r\n' \
    "$(date +%d/%m/%Y)" >"$program/clientes/clientes_demo.txt"
fi

cat <<INFO
demo: program folder  $program  (drop import files into produtos/ and clientes/)
demo: local database  mariadb --defaults-file=$db/client.cnf banco
demo: legacy database sqlite3 $demo/legacy.db 'select * from VENDDEVO'
demo: log             $program/prjTray.log
INFO

# The demo data speaks Brazilian Portuguese: decimal comma, day/month/year.
export LANG=pt_BR.UTF-8
unset LC_ALL LC_NUMERIC LC_TIME
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  "$program/prjTray"
else
  echo "demo: no display, running headless (Ctrl-C ends it)"
  "$program/prjTray" --headless
fi
