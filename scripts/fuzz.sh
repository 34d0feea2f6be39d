#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in BUILD-fuzz and runs each for SECONDS from its seed corpus in tests/fuzz/<target>; every
# fuzz/fuzz_<target>.cpp is a target:
#   fuzz.sh BUILD [SECONDS]
# A crash, a hang (10 s on one input; 90 s for the status server's, which a busy machine
# serves through a real socket and thread) or a sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$(cd "${1:-build}" && pwd)-fuzz"
seconds=${2:-30}
cmake -S "$root/fuzz" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "${JOBS:-$(nproc)}" >/dev/null
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1
failed=0
for source in "$root"/fuzz/fuzz_*.cpp; do
  target=$(basename "$source" .cpp); target=${target#fuzz_}
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$root/tests/fuzz/$target"/* "$corpus/" 2>/dev/null || true
  log="$out/$target.log"
  # An input that runs for 10 s is a hang, except where a real socket and a thread serve it:
  # there a busy machine may take seconds, and only a minute means a hang.
  timeout=10
  [[ $target == status_request ]] && timeout=90
  if "$out/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -artifact_prefix="$out/crash-$target-" "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result=FALHOU; failed=1
  fi
  runs=$(grep -oE 'Done [0-9]+ runs' "$log" | grep -oE '[0-9]+' || echo '?')
  echo "fuzz: $target: $result ($runs execuções, corpus de $(ls "$corpus" | wc -l) entradas)"
  [[ $result == ok ]] || tail -n 40 "$log"
done
exit $failed
