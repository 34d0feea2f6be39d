#!/usr/bin/env bash
# Builds the .deb and installs it into a scratch root on this machine, with its maintainer
# scripts, then checks the layout and the systemd unit. Usage: package-check.sh BUILD
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/prjtray_*.deb | head -1)

mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
# Chrootless: the scratch root has no shell of its own; postinst honours DPKG_ROOT.
dpkg --root="$scratch" --force-script-chrootless --force-depends -i "$deb" >/dev/null

fail() { echo "package-check: $*" >&2; exit 1; }
exe="$scratch/usr/lib/prjtray/prjTray"
[[ -x "$exe" ]] || fail "the executable is missing"
for d in produtos/processado produtos/erros clientes/processado clientes/erros; do
  [[ -d "$scratch/var/lib/prjtray/$d" ]] || fail "folder $d is missing"
done
[[ -f "$scratch/lib/systemd/system/prjtray.service" ]] || fail "the unit is missing"
[[ -f "$scratch/usr/share/prjtray/prjtray-autostart.desktop" ]] || fail "the autostart entry is missing"
[[ -f "$scratch/usr/share/prjtray/log_tef.sql" ]] || fail "the remote log's table definition is missing"
[[ ! -e "$scratch/etc/xdg/autostart/prjtray.desktop" ]] || fail "autostart is for every user"
"$exe" --version | grep -q '^prjTray ' || fail "the installed executable does not run"
[[ $(readlink "$scratch/usr/bin/prjTray") == ../lib/prjtray/prjTray ]] || fail "prjTray is not on PATH"
# The package's own build: its program folder is the package's unless another is named.
"$exe" --help | grep -qF "em vez de /var/lib/prjtray" || fail "the packaged executable's folder is not /var/lib/prjtray"
# Enabled the Debian way, at the first install.
[[ $(readlink "$scratch/etc/systemd/system/multi-user.target.wants/prjtray.service") == \
  /lib/systemd/system/prjtray.service ]] || fail "the unit is not enabled"

# Nothing of root's that runs lies in a folder that others can write: the executable and
# every folder above it are root's and writable by root only.
p="$exe"
while [[ "$p" != "$scratch" && "$p" != / ]]; do
  [[ $(stat -c %u "$p") == 0 ]] || fail "$p is not root's"
  perm=$(stat -c %a "$p")
  (( (8#$perm & 8#022) == 0 )) || fail "$p can be written by others ($perm)"
  p=$(dirname "$p")
done
# The maintainer scripts create only under the program folder.
created=$(cd "$scratch" && find . -newer "$deb" -type d | grep -v -e '^\.$' -e '^\./var/lib/dpkg' \
  -e '^\./usr' -e '^\./lib' -e '^\./etc' -e '^\./var$' -e '^\./var/lib$' -e '^\./var/lib/systemd' || true)
for c in $created; do
  [[ "$c" == ./var/lib/prjtray* ]] || fail "the package made $c outside the program folder"
done

# A folder replaced by the service user with a link to a root-owned place: installing again
# changes nothing there.
mkdir -p "$scratch/etc/secreto"
before=$(ls -la "$scratch/etc/secreto"; stat -c '%u %a' "$scratch/etc/secreto")
rm -rf "$scratch/var/lib/prjtray/produtos"
ln -s "$scratch/etc/secreto" "$scratch/var/lib/prjtray/produtos"
dpkg --root="$scratch" --force-script-chrootless --force-depends -i "$deb" >/dev/null
after=$(ls -la "$scratch/etc/secreto"; stat -c '%u %a' "$scratch/etc/secreto")
[[ "$before" == "$after" ]] || fail "installing again changed a root-owned folder behind a link"

# The unit as installed, pointed at the scratch root so that its command exists; its
# confinement scored by systemd itself.
sed "s|/usr/lib/prjtray|$scratch/usr/lib/prjtray|g" "$scratch/lib/systemd/system/prjtray.service" >"$scratch/prjtray.service"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$scratch/prjtray.service" || fail "systemd-analyze verify failed"
  score=$(systemd-analyze security --offline=true "$scratch/prjtray.service" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "package-check: exposure of the unit $score"
  awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 3.0) }' || fail "the unit's exposure $score is above 3.0"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$scratch/usr/share/applications/prjtray.desktop" || fail "invalid desktop entry"
fi
# Removed, then purged: no link of the unit is left (the folder's fate is unit-run's to check,
# with the service user there).
dpkg --root="$scratch" --force-script-chrootless --force-depends --remove prjtray >/dev/null
[[ -z $(find "$scratch/etc/systemd" -name 'prjtray.service' 2>/dev/null) ]] || fail "remove left a link of the unit"
dpkg --root="$scratch" --force-script-chrootless --force-depends --purge prjtray >/dev/null
[[ -z $(find "$scratch/etc/systemd" "$scratch/var/lib/systemd" -name 'prjtray.service*' 2>/dev/null) ]] ||
  fail "purge left a link or a state of the unit"
echo "package-check: $(basename "$deb") installs, keeps root's files out of the service user's reach, its unit verifies, and it uninstalls"
