#!/usr/bin/env bash
# The monitor as the package installs it, started by a real systemd under the unit's
# confinement: it imports a file, exports the waiting sales, writes its log, and is started
# again after it is killed. Usage: unit-run.sh BUILD
#
# The machine need not run systemd: a systemd of its own boots as the first process of a
# private process and mount namespace, on an overlay of this machine's root with a throw-away
# upper layer, so that nothing it or the package does reaches this machine's files. The
# network is shared: the monitor reaches a private MariaDB server of this build on 127.0.0.1.
# Exits 77 (skipped) where this cannot be done: not root, no unshare, no overlay, no systemd.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

skip() { echo "unit-run: skipped: $*"; exit 77; }
fail() { echo "unit-run: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || skip "needs root to boot a systemd of its own"
[[ -x /lib/systemd/systemd ]] || skip "no systemd installed"
command -v unshare >/dev/null && command -v nsenter >/dev/null || skip "no unshare/nsenter"
command -v sqlite3 >/dev/null || skip "no sqlite3"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "no overlay file system"

work=$(mktemp -d /var/tmp/prjtray-unit.XXXXXX)
stage="$work/stage"
db="$build/unitdb"
mkdir -p "$stage" "$work/mnt"
sd=""
cleanup() {
  # Killing the namespace's first process ends every process in it and drops its mounts.
  if [[ -n "$sd" ]]; then
    kill -9 "$sd" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$sd" 2>/dev/null || break; sleep 0.1; done
  fi
  "$root/scripts/dbserver.sh" stop "$db" >/dev/null 2>&1 || true
  rm -rf "$db" "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB >/dev/null)
cp "$(ls -t "$build"/prjtray_*.deb | head -1)" "$stage/prjtray.deb"

# The shop's databases: the point-of-sale schema with paid sales waiting, the remote log.
rm -rf "$db"
"$root/scripts/dbserver.sh" start "$db" >/dev/null
sql() { mariadb --defaults-file="$db/client.cnf" "$@"; }
port=$(cat "$db/port")
sql -e "CREATE DATABASE banco; CREATE DATABASE quarvio"
sql banco <"$root/tests/support/sql/banco.sql"
sql banco <"$root/scripts/demo/data.sql"
sql quarvio <"$root/tests/support/sql/quarvio.sql"
sql -e "CREATE USER 'prjtray'@'127.0.0.1' IDENTIFIED BY 'unit01';
        GRANT ALL ON banco.* TO 'prjtray'@'127.0.0.1';
        GRANT INSERT ON quarvio.LOG_TEF TO 'prjtray'@'127.0.0.1'"
waiting=$(sql -N banco -e "SELECT COUNT(*) FROM vendas WHERE EXPORTADO = 'N' AND CUPOM_CANCELADO = 0")
sqlite3 "$stage/legacy.db" <"$root/tests/support/sql/legacy.sql"
printf '[MIRSOL]\nDriver=SQLite3\nDatabase=/srv/retaguarda/legacy.db\n' >"$stage/odbc.ini"
printf '900001;Caf\xe9 torrado 500g;T18;18,00;10;19,90;7891234567890;PC;%s;001;N;REF90001;N;;;;;;\r\n' \
  "$(date +%d/%m/%Y)" >"$stage/produtos_unit.txt"
mkdir -p "$stage/prjtray.service.d"
# As the guide has it: the data source in a file of the service user's own, the legacy file's
# folder made writable for the service.
printf '[Service]\nEnvironment=ODBCINI=/var/lib/prjtray/odbc.ini MYSQL_TCP_PORT=%s\nReadWritePaths=/srv/retaguarda\n' \
  "$port" >"$stage/prjtray.service.d/local.conf"

# The namespace's first process: the overlay root, /proc of its own, /sys and /proc/sys
# read-only, a cgroup2 hierarchy of its own, then systemd itself.
boot() {
  local work=$1 m=$1/mnt
  mount --make-rprivate /
  mount -t tmpfs tmpfs "$m"
  mkdir "$m/upper" "$m/over" "$m/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$m/upper,workdir=$m/over" "$m/root"
  local r=$m/root
  mount -t proc proc "$r/proc"
  mount --bind "$r/proc/sys" "$r/proc/sys" && mount -o remount,bind,ro "$r/proc/sys"
  mount --rbind /sys "$r/sys"
  umount -R "$r/sys/fs/cgroup" 2>/dev/null || true
  mount -o remount,bind,ro "$r/sys"
  mount -t cgroup2 cgroup2 "$r/sys/fs/cgroup"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs tmpfs "$r/run"
  mount -t tmpfs tmpfs "$r/tmp"
  mkdir -p "$r/mnt/stage" && mount --bind "$work/stage" "$r/mnt/stage"
  # pivot_root, not chroot: a chrooted process may not make user namespaces (PrivateUsers=).
  mkdir -p "$r/.oldroot"
  cd "$r"
  pivot_root . .oldroot
  umount -l /.oldroot
  export container=other
  exec /lib/systemd/systemd --system --unit=basic.target --log-target=null
}
setsid unshare --pid --fork --mount --uts bash -c "$(declare -f boot); boot '$work'" \
  >"$work/boot.log" 2>&1 </dev/null &
launcher=$!
for _ in $(seq 1 100); do
  sd=$(pgrep -P "$launcher" 2>/dev/null | head -1 || true)
  [[ -n "$sd" ]] && break
  sleep 0.1
done
[[ -n "$sd" ]] || { cat "$work/boot.log"; skip "could not start a private namespace"; }
inside() { nsenter -t "$sd" -m -p -u -r -w "$@"; }
for _ in $(seq 1 200); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  [[ "$state" =~ ^(running|degraded)$ ]] && break
  sleep 0.1
done
[[ "$state" =~ ^(running|degraded)$ ]] || { cat "$work/boot.log"; skip "systemd did not boot here ($state)"; }
echo "unit-run: a private systemd is up ($state)"

# Installed as a shop installs it; the set-up steps of the guide, as the service user.
inside dpkg --force-depends -i /mnt/stage/prjtray.deb >/dev/null
owned=$(inside find / -xdev -user prjtray 2>/dev/null | grep -v '^/var/lib/prjtray\(/\|$\)' || true)
[[ -z "$owned" ]] || fail "the service user owns paths outside its program folder: $owned"
as_service() { inside setpriv --reuid prjtray --regid prjtray --init-groups "$@"; }
scrambled=$(as_service /usr/lib/prjtray/prjTray --scramble unit01)
folder=/var/lib/prjtray
as_service sh -c "umask 077
  printf '[HostName]\nHostName=127.0.0.1\n[DataBase]\nDataBase=banco\n[User_Name]\nUser_Name=prjtray\n[PassWord]\nPassWord=%s\n' '$scrambled' >$folder/prjTray.ini
  printf '[ConexaoSITE]\nHostName=127.0.0.1\nDatabase=quarvio\nUser_Name=prjtray\nPassWord=%s\n' '$scrambled' >$folder/prjTray.site.ini
  cp /mnt/stage/odbc.ini $folder/"
inside install -d -o prjtray -g prjtray -m 0750 /srv/retaguarda
as_service cp /mnt/stage/legacy.db /srv/retaguarda/
inside mkdir -p /etc/systemd/system/prjtray.service.d
inside cp /mnt/stage/prjtray.service.d/local.conf /etc/systemd/system/prjtray.service.d/
inside systemctl daemon-reload
exposure=$(inside systemd-analyze security prjtray.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "unit-run: exposure of the installed unit: $exposure"

as_service cp /mnt/stage/produtos_unit.txt $folder/produtos/
inside systemctl start prjtray.service

show_failure() {
  inside systemctl status --no-pager prjtray.service 2>&1 | tail -20 >&2 || true
  inside journalctl --no-pager -n 30 -u prjtray.service >&2 2>/dev/null || true
  inside sh -c "tail -20 $folder/*.log" >&2 2>/dev/null || true
  # UNIT_RUN_HOLD=SECONDS keeps the namespace for a look: nsenter -t PID -m -p -u -r -w
  [[ -n ${UNIT_RUN_HOLD:-} ]] && { echo "unit-run: holding systemd $sd" >&2; sleep "$UNIT_RUN_HOLD"; }
  fail "$1"
}
wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2; shift 2
  for _ in $(seq 1 $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  show_failure "$what did not happen within $limit s"
}
imported() { inside test -f $folder/produtos/processado/produtos_unit.txt &&
  [[ $(sql -N banco -e "SELECT COUNT(*) FROM produtos WHERE CODIGO = '900001'") == 1 ]]; }
exported() { [[ $(sql -N banco -e "SELECT COUNT(*) FROM vendas WHERE EXPORTADO = 'N' AND CUPOM_CANCELADO = 0") == 0 ]] &&
  [[ $(inside sqlite3 /srv/retaguarda/legacy.db "SELECT COUNT(*) FROM VENDDEVO") == "$1" ]]; }
wait_for 60 "the import of produtos_unit.txt" imported
wait_for 60 "the export of $waiting sales" exported "$waiting"
echo "unit-run: under the unit the monitor imported a file and exported $waiting sales"

[[ -n $(inside sh -c "cat $folder/*.log" 2>/dev/null) ]] || show_failure "the monitor wrote no log in its folder"

first=$(inside systemctl show -p MainPID --value prjtray.service)
inside systemctl kill -s KILL prjtray.service
restarted() { local p; p=$(inside systemctl show -p MainPID --value prjtray.service)
  [[ "$p" != 0 && "$p" != "$first" ]]; }
wait_for 30 "the restart after a kill" restarted
sql banco -e "INSERT INTO vendas (CODIGO_VENDA, NATUREZA_OPERACAO, TIPO_PAGAMENTO, DT_EMISSAO, VALOR_VENDA,
    VALOR_DESCONTO, VALOR_ACRESCIMO, TOTAL_VENDA, NUMERO_CUPOM, RECEBIDO, EXPORTADO, DATA_HORA,
    CUPOM_CANCELADO, CANCELADO_SISTEMA, NOMECLIENTE, CODIGOCLIENTE, NOME_VENDEDOR, ID_USUARIO)
  VALUES ('CX01999999', 'VENDA', 'dinheiro', CURDATE(), '5,00', '0,00', '0,00', '5,00', '999999',
    '5,00', 'N', NOW(), 0, 'N', '', '', 'Vendedor', 1);
  INSERT INTO vendas_itens (ID_VENDA, ID_PRODUTO, CODIGO_FABRICA, DESCR_PRODUTO, UNIDADE, QTD_VENDIDA,
    VALOR_VENDA, DESCONTO_VALOR, TOTAL_ITEM)
  SELECT LAST_INSERT_ID(), ID_PRODUTO, CODIGO_FABRICA, DESCRICAO, 'UN', '1', '5,00', '0,00', '5,00'
    FROM produtos WHERE CODIGO = '900001';
  INSERT INTO entrada_saida (TIPO_PAGAMENTO, COD_VENDA, VALOR, TIPO_MOVIMENTO)
  VALUES ('dinheiro', 'CX01999999', '5,00', 'ENTRADA')"
wait_for 60 "the export of a sale after the restart" exported $((waiting + 1))
echo "unit-run: killed, systemd started it again, and it exported the next sale"

# An upgrade after the service user replaced a folder by a link to a root-owned place, and
# removed another: the link leads nowhere new, the missing folder is the service user's again.
inside install -d -m 0755 /etc/secreto
as_service rm -rf $folder/clientes/erros $folder/produtos/erros
as_service ln -s /etc/secreto $folder/clientes/erros
inside dpkg --force-depends -i /mnt/stage/prjtray.deb >/dev/null
[[ $(inside stat -c '%U %a' /etc/secreto) == "root 755" && -z $(inside ls -A /etc/secreto) ]] ||
  fail "installing again changed a root-owned folder behind the service user's link"
[[ $(inside stat -c '%U' $folder/produtos/erros) == prjtray ]] || fail "a missing folder was not made again"
echo "unit-run: installing again left a root-owned folder behind a link alone and made the missing one"
