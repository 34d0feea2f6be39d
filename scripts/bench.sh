#!/usr/bin/env bash
# Runs the benchmarks against a private server of their own: bench.sh BUILD
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
db="$build/benchdb"
password=$(sed -n 's/^PRJTRAY_DEFAULT_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
PRJTRAY_DB_ROOT_PASSWORD="$password" "$root/scripts/dbserver.sh" start "$db"
trap '"$root/scripts/dbserver.sh" stop "$db"' EXIT
export PRJTRAY_TEST_DBDIR="$db" LANG=pt_BR.UTF-8 QT_QPA_PLATFORM=offscreen
unset LC_ALL
results="$root/bench/RESULTS.md"
{
  echo
  echo "## $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "Machine: $(nproc) cores, $(LC_ALL=C free -g | awk '/^Mem:/ {print $2}') GiB, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(mariadbd --version | awk '{print $3}'), release build, median of 5 runs, ours and the floor alternating."
  echo
} >>"$results"
"$build/bench/prjtray_bench" "$build/prjTray" "$results" "$@"
