#!/usr/bin/env bash
# Runs the fault harness against a private server of its own: faults.sh BUILD [--short]
# [--only TEXT] [--soak MINUTES]. A whole run (no --only, no --soak) then cuts the power at
# every crash point of the file-system double's cases and adds them to the table.
set -euo pipefail
here=$(dirname "$0")
build=$(cd "${1:-build}" && pwd)
shift || true
status=0
"$here/with-private-server.sh" "$build" faultsdb "$build/faults/prjtray_faults" "$@" || status=$?

whole=1
for arg in "$@"; do [[ "$arg" == --only || "$arg" == --soak ]] && whole=0; done
if ((whole)); then
  echo
  echo "| corte de energia (dublê do sistema de arquivos) | pontos | perdidos / 2x |"
  echo "|---|---|---|"
  for binary in data_unit_tests import_db_tests export_db_tests; do
    if output=$(LC_ALL=pt_BR.UTF-8 ASAN_OPTIONS=detect_leaks=0 "$here/with-private-server.sh" "$build" faultsdb \
        "$build/tests/$binary" --gtest_filter='*PowerLoss*' --gtest_brief=1 2>&1); then
      verdict="0 / 0"
    else
      verdict="FALHOU"; status=1
      printf '%s\n' "$output" | grep -E 'Failure|FAILED' >&2 || true
    fi
    printf '%s\n' "$output" | sed -n 's#^\[ crash points \] \(.*\): \([0-9]*\).*#| \1 | \2 | '"$verdict"' |#p'
  done
fi
exit "$status"
