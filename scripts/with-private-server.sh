#!/usr/bin/env bash
# Runs a command against a private server of its own in BUILD/NAME, started and stopped here:
#   with-private-server.sh BUILD NAME COMMAND [ARGS...]
# The server's root password is the build's default password; the command finds the server
# through PRJTRAY_TEST_DBDIR and runs with the Brazilian regional settings.
set -euo pipefail
build=$(cd "$1" && pwd)
db="$build/$2"
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
password=$(sed -n 's/^PRJTRAY_DEFAULT_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
PRJTRAY_DB_ROOT_PASSWORD="$password" "$root/scripts/dbserver.sh" start "$db"
trap '"$root/scripts/dbserver.sh" stop "$db"' EXIT
export PRJTRAY_TEST_DBDIR="$db" LANG=pt_BR.UTF-8 QT_QPA_PLATFORM=offscreen
unset LC_ALL
"$@"
