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
[[ -x "$scratch/opt/prjTray/prjTray" ]] || fail "the executable is missing"
for d in produtos/processado produtos/erros clientes/processado clientes/erros; do
  [[ -d "$scratch/opt/prjTray/$d" ]] || fail "folder $d is missing"
done
[[ -f "$scratch/lib/systemd/system/prjtray.service" ]] || fail "the unit is missing"
[[ -f "$scratch/etc/xdg/autostart/prjtray.desktop" ]] || fail "the autostart entry is missing"
"$scratch/opt/prjTray/prjTray" --version | grep -q '^prjTray ' || fail "the installed executable does not run"

# The unit as installed, pointed at the scratch root so that its command exists.
sed "s|/opt/prjTray|$scratch/opt/prjTray|g" "$scratch/lib/systemd/system/prjtray.service" >"$scratch/prjtray.service"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$scratch/prjtray.service" || fail "systemd-analyze verify failed"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$scratch/usr/share/applications/prjtray.desktop" || fail "invalid desktop entry"
fi
echo "package-check: $(basename "$deb") installs and its unit verifies"

