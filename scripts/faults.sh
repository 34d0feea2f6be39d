#!/usr/bin/env bash
# Runs the fault harness against a private server of its own: faults.sh BUILD [--short]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
exec "$(dirname "$0")/with-private-server.sh" "$build" faultsdb "$build/faults/prjtray_faults" "$@"
