#!/usr/bin/env bash
# The package as a shop's administrator installs it, under a real systemd and the unit's
# confinement: the README's user guide followed in its order (install, configure, start,
# check) as root on a plain Debian server, with no sudo and no --folder. Each command is the
# guide's own: taken from the README's code blocks, or checked to stand there word for word.
#
# The legacy file is first left as the back office keeps it (root's, mode 0644, in a folder the
# service cannot write) and fixed after the start: while it cannot be written no control number
# is used and `--status` warns within two passes; after the fix the sales go at the first pass,
# with no restart. Then a file dropped by the point-of-sale user through the drop group is
# imported, the monitor is started again after it is killed, an upgrade leaves a link of the
# service user's alone, `apt remove` and `apt purge` leave no dangling link, and what the purge
# leaves is exactly what the README's Uninstall section says. Usage: unit-run.sh BUILD
#
# The machine need not run systemd: a systemd of its own boots as the first process of a
# private process and mount namespace, on an overlay of this machine's root with a throw-away
# upper layer, so that nothing it or the package does reaches this machine's files. The
# network is shared; a private MariaDB server of this build answers on the namespace's
# /run/mysqld/mysqld.sock, where Debian's server would.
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
deb=$(ls -t "$build"/prjtray_*.deb | head -1)
debname=$(basename "$deb")
cp "$deb" "$stage/"

# The shop's MariaDB server, its root reached through the socket without a password as on
# Debian; the back office's file; a product file the point-of-sale program will drop.
rm -rf "$db"
PRJTRAY_DB_ROOT_PASSWORD='' "$root/scripts/dbserver.sh" start "$db" >/dev/null
sql() { mariadb --defaults-file="$db/client.cnf" "$@"; }
sqlite3 "$stage/legacy.db" <"$root/tests/support/sql/legacy.sql"
printf '900001;Caf\xe9 torrado 500g;T18;18,00;10;19,90;7891234567890;PC;%s;001;N;REF90001;N;;;;;;\r\n' \
  "$(date +%d/%m/%Y)" >"$stage/produtos_unit.txt"

# The user guide: the README from its heading to the next of its level.
guide_text=$(sed -n '/^## User guide/,/^## [^#]/p' "$root/README.md")
[[ -n "$guide_text" ]] || fail "the README has no user guide"
in_guide() { grep -qF -e "    $1" <<<"$guide_text" || fail "the guide has no line: $1"; }
# The code block of the guide whose first line is $1, as written there.
guide_block() {
  local text
  text=$(awk -v first="    $1" '$0 == first { on = 1 } on && !/^    / { exit } on { print substr($0, 5) }' \
    <<<"$guide_text")
  [[ -n "$text" ]] || fail "the guide has no block that begins with: $1"
  printf '%s\n' "$text"
}

# The namespace's first process: the overlay root, /proc of its own, /sys and /proc/sys
# read-only, a cgroup2 hierarchy of its own, the private server's folder as /run/mysqld, then
# systemd itself.
boot() {
  local work=$1 dbdir=$2 m=$1/mnt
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
  # A socket is reached only on its own file system, not through the overlay.
  mkdir -p "$r/run/mysqld" && mount --bind "$dbdir" "$r/run/mysqld"
  # pivot_root, not chroot: a chrooted process may not make user namespaces (PrivateUsers=).
  mkdir -p "$r/.oldroot"
  cd "$r"
  pivot_root . .oldroot
  umount -l /.oldroot
  export container=other
  exec /lib/systemd/systemd --system --unit=basic.target --log-target=null
}
setsid unshare --pid --fork --mount --uts bash -c "$(declare -f boot); boot '$work' '$db'" \
  >"$work/boot.log" 2>&1 </dev/null &
launcher=$!
for _ in $(seq 1 100); do
  sd=$(pgrep -P "$launcher" 2>/dev/null | head -1 || true)
  [[ -n "$sd" ]] && break
  sleep 0.1
done
[[ -n "$sd" ]] || { cat "$work/boot.log"; skip "could not start a private namespace"; }
inside() { nsenter -t "$sd" -m -p -u -r -w "$@"; }
# A busy machine boots slowly: two minutes, a net only. Everything it needs is here by now, so
# a systemd that never comes up is a failure, not a machine that cannot run this.
for _ in $(seq 1 1200); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  [[ "$state" =~ ^(running|degraded)$ ]] && break
  sleep 0.1
done
[[ "$state" =~ ^(running|degraded)$ ]] || { cat "$work/boot.log"; fail "systemd did not boot in 120 s ($state)"; }
echo "unit-run: a private systemd is up ($state)"

# Root's shell on a plain server: no sudo, nothing of this script's environment.
as_root() { inside env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 sh -c "cd /root; $1"; }
# A command of the guide, run as written there.
guide() { in_guide "$1"; as_root "$1"; }
folder=/var/lib/prjtray

# A plain server lets a package start its services (this machine's image may forbid it).
inside rm -f /usr/sbin/policy-rc.d
dangling_before=$(inside find /etc/systemd/system -xtype l | sort)

# Install, on a server where a group prjtray is there already (an administrator's): the
# service user is made with it as its main group.
as_root "groupadd --system prjtray"
in_guide "apt install ./build-release/$debname"
installed=$(as_root "cd /mnt/stage && apt-get install -y -q ./$debname" 2>&1) ||
  { echo "$installed" >&2; fail "apt could not install $debname"; }
grep -q "só inicia depois de configurado" <<<"$installed" ||
  { echo "$installed" >&2; fail "the install did not say what to configure before the start"; }
[[ $(inside systemctl is-enabled prjtray.service 2>&1) == enabled ]] || fail "the unit is not enabled at install"
! inside systemctl -q is-active prjtray.service || fail "the unit started before it was configured"
[[ $(as_root "command -v prjTray") == /usr/bin/prjTray ]] || fail "prjTray is not on PATH"
[[ $(inside id -gn prjtray) == prjtray ]] || fail "the service user's main group is not the group prjtray"
owned=$(inside find / -xdev -user prjtray 2>/dev/null | grep -v '^/var/lib/prjtray\(/\|$\)' || true)
[[ -z "$owned" ]] || fail "the service user owns paths outside its program folder: $owned"
exposure=$(inside systemd-analyze security prjtray.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
# One figure: the README's is the installed unit's.
said=$(grep -o 'systemd-analyze security prjtray`: [0-9.]*' "$root/README.md" | sed 's/.*: //')
[[ -n "$exposure" && "$exposure" == "$said" ]] ||
  fail "the installed unit's exposure is ${exposure:-unknown}, the README says ${said:-nothing}"
echo "unit-run: exposure of the installed unit: $exposure, as the README says"

# Configure: the local database, prjTray.ini, the data source, the legacy file, the drop group.
guide 'mariadb -e "CREATE DATABASE banco"'
guide 'mariadb banco </usr/share/prjtray/banco.sql'
guide "mariadb -e \"CREATE USER prjtray@localhost IDENTIFIED BY 'troque-esta-senha'\""
guide 'mariadb -e "GRANT SELECT, INSERT, UPDATE, DELETE ON banco.* TO prjtray@localhost"'
# The point-of-sale program's data: products, clients, paid sales waiting.
sql banco <"$root/scripts/demo/data.sql"
unexported="SELECT COUNT(*) FROM vendas WHERE EXPORTADO = 'N' AND CUPOM_CANCELADO = 0"
waiting=$(sql -N banco -e "$unexported")
counter() { sql -N banco -e "SELECT MST_PROX FROM acadmest WHERE MST_CADS = 'CTR'"; }
first_counter=$(counter)

in_guide "runuser -u prjtray -- prjTray --scramble"
scrambled=$(printf 'troque-esta-senha\n' | as_root "runuser -u prjtray -- prjTray --scramble")
# The guide's editor, as a script writes: the block of the guide with the printed line pasted.
in_guide "runuser -u prjtray -- sh -c 'umask 077; editor $folder/prjTray.ini'"
guide_block "[HostName]" | sed "s|^PassWord=.*|PassWord=$scrambled|" |
  as_root "runuser -u prjtray -- sh -c 'umask 077; cat >$folder/prjTray.ini'"

# The remote log (optional in the guide) on the private server over verified TLS: the
# service's way out to the network, through its confinement.
# Its table from the package's file, as the guide has it (`mariadb < log_tef.sql`).
inside cat /usr/share/prjtray/log_tef.sql | sql
sql -e "CREATE USER quarvio@'127.0.0.1' IDENTIFIED BY 'senha-do-log' REQUIRE SSL"
sql -e "GRANT INSERT ON quarvio.LOG_TEF TO quarvio@'127.0.0.1'"
log_scrambled=$(printf 'senha-do-log\n' | as_root "runuser -u prjtray -- prjTray --scramble")
guide_block "[ConexaoSITE]" | sed -e "s|^HostName=.*|HostName=127.0.0.1|" -e "s|^Port=.*|Port=$(cat "$db/port")|" \
  -e "s|^PassWord=.*|PassWord=$log_scrambled|" -e "s|^SSL_CA=.*|SSL_CA=/run/mysqld/tls/ca.pem|" |
  as_root "runuser -u prjtray -- sh -c 'umask 077; cat >$folder/prjTray.site.ini'"

as_root "$(guide_block "cat >>/etc/odbc.ini <<'EOF'")"
# The back office's file as it keeps it: root's, read-only for everyone else, in a folder of
# root's. The guide's fix of its owner comes only after the start.
as_root "install -d -m 0755 /srv/retaguarda && install -m 0644 /mnt/stage/legacy.db /srv/retaguarda/legacy.db"
check_source="runuser -u prjtray -- isql -v MIRSOL"
in_guide "$check_source"
checked=$(as_root "$check_source </dev/null" 2>&1 || true)
grep -q "Connected!" <<<"$checked" || fail "the guide's check of the data source failed: $checked"
fix_owner="chown prjtray: /srv/retaguarda /srv/retaguarda/legacy.db"
in_guide "$fix_owner"
guide "mkdir -p /etc/systemd/system/prjtray.service.d"
guide "printf '[Service]\\nReadWritePaths=/srv/retaguarda\\n' >/etc/systemd/system/prjtray.service.d/retaguarda.conf"
guide "systemctl daemon-reload"

as_root "useradd --create-home pdv" # the point-of-sale program's user
guide "usermod -a -G prjtray-drop pdv"

# Start, and check.
guide "systemctl start prjtray"
in_guide "runuser -u prjtray -- prjTray --status --json"
status_json() { as_root "runuser -u prjtray -- prjTray --status --json" 2>/dev/null || true; }
field() { sed -n "s/.*\"$1\":\"\\{0,1\\}\\([^\",}]*\\).*/\\1/p" <<<"$2"; }
show_failure() {
  inside systemctl status --no-pager prjtray.service 2>&1 | tail -20 >&2 || true
  inside journalctl --no-pager -n 30 -u prjtray.service >&2 2>/dev/null || true
  inside sh -c "tail -30 $folder/prjTray.log" >&2 2>/dev/null || true
  # UNIT_RUN_HOLD=SECONDS keeps the namespace for a look: nsenter -t PID -m -p -u -r -w
  [[ -n ${UNIT_RUN_HOLD:-} ]] && { echo "unit-run: holding systemd $sd" >&2; sleep "$UNIT_RUN_HOLD"; }
  fail "$1"
}
wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2
  shift 2
  for _ in $(seq 1 $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  show_failure "$what did not happen within $limit s"
}
running() { inside systemctl -q is-active prjtray.service; }
wait_for 60 "the start of the service" running
pid=$(inside systemctl show -p MainPID --value prjtray.service)

# The legacy file read-only for the service: a warning within two passes, for the legacy
# source or the sales, and no control number used while it lasts (a few passes more).
passes=()
warned=""
for _ in $(seq 1 1200); do
  j=$(status_json)
  at=$(field last_pass "$j")
  if [[ -n "$at" && "$at" != null && " ${passes[*]} " != *" $at "* ]]; then passes+=("$at"); fi
  if [[ -z "$warned" && $(field state "$j") == warning ]] &&
    [[ $(field legacy_source "$j") != ok || $(field failing "${j#*\"sales\":}") != 0 ]]; then
    warned=${#passes[@]}
    echo "unit-run: --status warned at pass $warned: $(as_root "runuser -u prjtray -- prjTray --status" | head -1)"
  fi
  if [[ -z "$warned" ]] && ((${#passes[@]} >= 2)); then
    show_failure "--status did not warn within two passes of a legacy file it cannot write ($j)"
  fi
  [[ -n "$warned" ]] && ((${#passes[@]} >= 5)) && break
  sleep 0.1
done
[[ -n "$warned" ]] && ((${#passes[@]} >= 5)) || show_failure "the monitor ran no five passes in two minutes"
[[ $(counter) == "$first_counter" ]] ||
  show_failure "control numbers were used while the legacy file was read-only ($first_counter, now $(counter))"
[[ $(inside sqlite3 /srv/retaguarda/legacy.db "SELECT COUNT(*) FROM VENDDEVO") == 0 ]] ||
  show_failure "notes were written into a read-only legacy file"
[[ $(sql -N banco -e "$unexported") == "$waiting" ]] || show_failure "sales were marked as exported"

# The fix, as the guide has it: every pass that begins after it finds no sale waiting. A
# pass's beginning is its end less its length, both as --status gives them (to the ms).
guide "$fix_owner"
fixed_at=$(date +%s.%N)
exported=""
for _ in $(seq 1 1200); do
  j=$(status_json)
  at=$(field last_pass "$j")
  left=$(field waiting "${j#*\"sales\":}")
  if [[ -n "$at" && "$at" != null ]]; then
    began=$(awk -v end="$(date -d "$at" +%s.%N)" -v ms="$(field last_pass_ms "$j")" 'BEGIN { printf "%.3f", end - ms / 1000 }')
    if [[ "$left" == 0 ]]; then exported=1; break; fi
    if awk -v b="$began" -v f="$fixed_at" 'BEGIN { exit !(b > f + 0.05) }'; then
      show_failure "a pass that began after the fix left $left sales waiting ($j)"
    fi
  fi
  sleep 0.1
done
[[ -n "$exported" ]] || show_failure "the sales were not exported within two minutes of the fix"
[[ $(inside sqlite3 /srv/retaguarda/legacy.db "SELECT COUNT(*) FROM VENDDEVO") == "$waiting" &&
  $(sql -N banco -e "$unexported") == 0 ]] || show_failure "the $waiting sales are not all in the legacy file"
[[ $(counter) == $((first_counter + waiting)) ]] ||
  show_failure "$waiting sales used control numbers $first_counter to $(($(counter) - 1))"
[[ $(inside systemctl show -p MainPID --value prjtray.service) == "$pid" ]] ||
  show_failure "the monitor was restarted to export the sales"
echo "unit-run: the legacy file fixed, the next pass exported $waiting sales, one control number each, with no restart"
reported() { [[ $(sql -N quarvio -e "SELECT COUNT(*) FROM LOG_TEF WHERE DESCRICAO LIKE '%readonly%'") -ge 1 ]]; }
wait_for 60 "the report of the read-only legacy file in the remote log" reported
echo "unit-run: the read-only legacy file was reported to the remote log, over verified TLS"
code=0
checked=$(as_root "runuser -u prjtray -- prjTray --status") || code=$?
((code <= 2)) && grep -q '^MIRSOL: ok' <<<"$checked" || show_failure "the guide's check failed ($code): $checked"

# A file dropped by the point-of-sale user, readable by the group only: imported and moved.
as_root "runuser -u pdv -- sh -c 'umask 027; cp /mnt/stage/produtos_unit.txt $folder/produtos/'"
[[ $(inside sh -c "cd $folder/produtos && stat -c '%G %a' produtos_unit.txt 2>/dev/null ||
  stat -c '%G %a' processado/produtos_unit.txt") == "prjtray-drop 640" ]] ||
  fail "a dropped file does not belong to the drop group"
! as_root "runuser -u pdv -- ls $folder" >/dev/null 2>&1 || fail "the drop group can list the program folder"
for f in prjTray.ini prjTray.log prjTray.export; do
  ! as_root "runuser -u pdv -- cat $folder/$f" >/dev/null 2>&1 || fail "the drop group can read $f"
done
imported() { inside test -f $folder/produtos/processado/produtos_unit.txt &&
  [[ $(sql -N banco -e "SELECT COUNT(*) FROM produtos WHERE CODIGO = '900001'") == 1 ]]; }
wait_for 60 "the import of a file dropped by the point-of-sale user" imported
echo "unit-run: a file dropped through the drop group was imported and moved"
[[ -n $(inside sh -c "cat $folder/prjTray.log" 2>/dev/null) ]] || show_failure "the monitor wrote no log in its folder"

first=$(inside systemctl show -p MainPID --value prjtray.service)
inside systemctl kill -s KILL prjtray.service
restarted() {
  local p
  p=$(inside systemctl show -p MainPID --value prjtray.service)
  [[ "$p" != 0 && "$p" != "$first" ]]
}
wait_for 30 "the restart after a kill" restarted
add_sale() { # add_sale CODE NUMBER: a paid sale of one item, as the till writes it
  sql banco -e "INSERT INTO vendas (CODIGO_VENDA, NATUREZA_OPERACAO, TIPO_PAGAMENTO, DT_EMISSAO, VALOR_VENDA,
    VALOR_DESCONTO, VALOR_ACRESCIMO, TOTAL_VENDA, NUMERO_CUPOM, RECEBIDO, EXPORTADO, DATA_HORA,
    CUPOM_CANCELADO, CANCELADO_SISTEMA, NOMECLIENTE, CODIGOCLIENTE, NOME_VENDEDOR, ID_USUARIO)
  VALUES ('$1', 'VENDA', 'dinheiro', CURDATE(), '5,00', '0,00', '0,00', '5,00', '$2',
    '5,00', 'N', NOW(), 0, 'N', '', '', 'Vendedor', 1);
  INSERT INTO vendas_itens (ID_VENDA, ID_PRODUTO, CODIGO_FABRICA, DESCR_PRODUTO, UNIDADE, QTD_VENDIDA,
    VALOR_VENDA, DESCONTO_VALOR, TOTAL_ITEM)
  SELECT LAST_INSERT_ID(), ID_PRODUTO, CODIGO_FABRICA, DESCRICAO, 'UN', '1', '5,00', '0,00', '5,00'
    FROM produtos WHERE CODIGO = '900001';
  INSERT INTO entrada_saida (TIPO_PAGAMENTO, COD_VENDA, VALOR, TIPO_MOVIMENTO)
  VALUES ('dinheiro', '$1', '5,00', 'ENTRADA')"
}
add_sale CX01999999 999999
exported() { [[ $(sql -N banco -e "$unexported") == 0 ]] &&
  [[ $(inside sqlite3 /srv/retaguarda/legacy.db "SELECT COUNT(*) FROM VENDDEVO") == "$1" ]]; }
wait_for 60 "the export of a sale after the restart" exported $((waiting + 1))
echo "unit-run: killed, systemd started it again, and it exported the next sale"

# The legacy folder a read-only mount for the service (the unit's ProtectSystem= without the
# guide's ReadWritePaths=), though the service user owns it: an outage too, no number used.
as_root "mv /etc/systemd/system/prjtray.service.d/retaguarda.conf /root/ && systemctl daemon-reload &&
  systemctl restart prjtray"
before_mount=$(counter)
add_sale CX01999998 999998
legacy_out() {
  local v
  v=$(field legacy_source "$(status_json)")
  [[ -n "$v" && "$v" != ok ]]
}
wait_for 120 "--status saying MIRSOL is out behind a read-only mount" legacy_out
[[ $(counter) == "$before_mount" && $(sql -N banco -e "$unexported") == 1 ]] ||
  show_failure "a read-only mount used a control number or took the sale ($before_mount, now $(counter))"
as_root "mv /root/retaguarda.conf /etc/systemd/system/prjtray.service.d/ && systemctl daemon-reload &&
  systemctl restart prjtray"
wait_for 120 "the export of the sale once the mount is writable" exported $((waiting + 2))
[[ $(counter) == $((before_mount + 1)) ]] || show_failure "the sale after the read-only mount took $(counter)"
echo "unit-run: a read-only mount of the legacy folder was an outage: no number used, the sale went once it was writable"

# An upgrade after the service user replaced a folder by a link to a root-owned place, and
# removed another: the link leads nowhere new, the missing folder is the service user's again.
inside install -d -m 0755 /etc/secreto
as_service() { inside setpriv --reuid prjtray --regid prjtray --init-groups "$@"; }
as_service rm -rf $folder/clientes/erros $folder/produtos/erros
as_service ln -s /etc/secreto $folder/clientes/erros
inside dpkg --force-depends -i "/mnt/stage/$debname" >/dev/null
[[ $(inside stat -c '%U %a' /etc/secreto) == "root 755" && -z $(inside ls -A /etc/secreto) ]] ||
  fail "installing again changed a root-owned folder behind the service user's link"
[[ $(inside stat -c '%U' $folder/produtos/erros) == prjtray ]] || fail "a missing folder was not made again"
echo "unit-run: installing again left a root-owned folder behind a link alone and made the missing one"
as_service rm $folder/clientes/erros

# Uninstall. remove: the program goes, the program folder stays as it was; no link is left
# dangling. purge: what is left is what the README's Uninstall section says: the export record
# and the files of the import folders with the folders that hold them; the user and the group;
# the administrator's own settings of the unit.
uninstall=$(sed -n '/^### Uninstall/,/^##/p' "$root/README.md")
for said in prjTray.export "prjtray-drop" "prjtray.service.d"; do
  grep -qF "$said" <<<"$uninstall" || fail "the Uninstall section does not say what happens to $said"
done
listing() { inside find $folder -mindepth 1 -printf '%y %P\n' 2>/dev/null | sort; }
inside systemctl stop prjtray.service # what the removal does first; the monitor's socket goes
# The folder given to a desktop user, as the guide's desktop setup does: the purge cleans as it.
grep -qF 'chown -R USER /var/lib/prjtray' <<<"$guide_text" || fail "the guide gives the folder to no desktop user"
as_root "chown -R pdv $folder"
autostart="mkdir -p ~/.config/autostart && cp /usr/share/prjtray/prjtray-autostart.desktop ~/.config/autostart/"
in_guide "$autostart"
as_root "runuser -u pdv -- sh -c '$autostart' && test -f /home/pdv/.config/autostart/prjtray-autostart.desktop" ||
  fail "the guide's autostart line failed for a user without ~/.config"
before=$(listing)
as_root "apt-get remove -y -q prjtray" >/dev/null 2>&1 || fail "apt remove failed"
[[ $(listing) == "$before" ]] || fail "apt remove changed the program folder: $(diff <(echo "$before") <(listing))"
[[ $(inside find /etc/systemd/system -xtype l | sort) == "$dangling_before" ]] ||
  fail "apt remove left a dangling link: $(inside find /etc/systemd/system -xtype l)"
purged=$(as_root "apt-get purge -y -q prjtray" 2>&1) || { echo "$purged" >&2; fail "apt purge failed"; }
[[ $(inside find /etc/systemd/system -xtype l | sort) == "$dangling_before" ]] ||
  fail "apt purge left a dangling link: $(inside find /etc/systemd/system -xtype l)"
[[ $(inside find /etc/systemd/system /var/lib/systemd -name '*prjtray*' | sort) == \
  /etc/systemd/system/prjtray.service.d ]] || fail "apt purge left more of the unit than the administrator's settings"
# The files of the import folders, and the folders on their way; the export record.
expected=$(awk '$1 == "f" && ($2 == "prjTray.export" || $2 ~ /^(produtos|clientes)\//) && $2 !~ /\/\.prjtray-/ {
    print; n = split($2, part, "/"); path = ""
    for (i = 1; i < n; i++) { path = path (i > 1 ? "/" : "") part[i]; print "d " path } }' <<<"$before" | sort -u)
left=$(listing)
[[ "$left" == "$expected" ]] || fail "apt purge left in $folder:
$left
where the Uninstall section says:
$expected"
if [[ -z "$expected" ]]; then
  ! inside test -e $folder || fail "apt purge left an empty $folder"
else
  grep -q "/var/lib/prjtray ficou" <<<"$purged" || fail "apt purge did not say what it left"
  grep -q "já foram apagados" <<<"$purged" || fail "apt purge did not say that it deleted the INI files and the log: $purged"
fi
inside getent passwd prjtray >/dev/null && inside getent group prjtray-drop >/dev/null ||
  fail "apt purge removed the user or the group that own what is left"
! inside test -e /usr/bin/prjTray || fail "apt purge left prjTray on PATH"
echo "unit-run: remove and purge left no dangling link; purge left what the README says:" $(awk '{print $2}' <<<"$left")
