#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs each for a set time:
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Each target starts from its seeds in tests/fuzz/seeds/ and keeps its corpus in
# build-fuzz/corpus/; an input that crashes, hangs (10 s), leaks or trips a sanitizer is written
# to build-fuzz/findings/<target>/ and fails the run. Prints the executions of each target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_paybill_statement fuzz_ledger_routes fuzz_money_text fuzz_thermal_text)

scripts/bootstrap.sh
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZARVO_SANITIZE=address -DZARVO_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n "tests/fuzz/seeds/$target/"* "$corpus/" 2>/dev/null || true
  dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  log="build-fuzz/$target.log"
  status=0
  "build-fuzz/tests/fuzz/$target" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  found=$(find "$findings" -type f | wc -l)
  echo "$target: $runs executions in ${seconds} s, corpus $(find "$corpus" -type f | wc -l) inputs, $found findings (exit $status)"
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    failed=1
    grep -E 'ERROR|property failed|SUMMARY|#[0-9]+ 0x' "$log" | head -30 || true
  fi
done
exit "$failed"
