#!/usr/bin/env bash
# Runs the benchmarks against a private server of their own: bench.sh BUILD [import|export|idle]
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
results="$root/bench/RESULTS.md"
{
  echo
  echo "## $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "Machine: $(nproc) cores, $(LC_ALL=C free -g | awk '/^Mem:/ {print $2}') GiB, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(mariadbd --version | awk '{print $3}'), release build, median of 5 runs, ours and the floor alternating."
  echo
} >>"$results"
exec "$root/scripts/with-private-server.sh" "$build" benchdb "$build/bench/prjtray_bench" "$build/prjTray" "$results" "$@"
