#!/usr/bin/env bash
# Runs the fault harness against a private server of its own: faults.sh BUILD [--short]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
db="$build/faultsdb"
password=$(sed -n 's/^PRJTRAY_DEFAULT_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
PRJTRAY_DB_ROOT_PASSWORD="$password" "$root/scripts/dbserver.sh" start "$db"
trap '"$root/scripts/dbserver.sh" stop "$db"' EXIT
export PRJTRAY_TEST_DBDIR="$db" LANG=pt_BR.UTF-8 QT_QPA_PLATFORM=offscreen
unset LC_ALL
"$build/faults/prjtray_faults" "$@"
