#!/usr/bin/env bash
# Builds the project with clang and a sanitizer in a folder of its own and runs the tests there:
#   scripts/sanitize.sh asan   AddressSanitizer and UndefinedBehaviorSanitizer, every test
#                              (build-asan)
#   scripts/sanitize.sh tsan   ThreadSanitizer, every test but the GTK window one
#                              (build-tsan)
# The server processes the HTTP-level tests start are built the same way. Every sanitizer report,
# from a test or from a server it started, is written to the folder's sanitizer-logs/ and fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  asan) sanitizer=address; folder=build-asan; skip=() ;;
  # The GTK controller window runs inside GTK, GLib and X11, which are not built with the
  # sanitizer and report their own futex-based locking as misuse; it is left to the asan run.
  tsan) sanitizer=thread; folder=build-tsan; skip=(-E 'ControllerWindowUnderXvfb') ;;
  *) echo "usage: $0 asan|tsan" >&2; exit 2 ;;
esac

scripts/bootstrap.sh
cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZARVO_SANITIZE="$sanitizer" >/dev/null
cmake --build "$folder" -j "$(nproc)" --target zarvo-coop zarvo_tests zarvo_http_tests

logs="$PWD/$folder/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="log_path=$logs/tsan:second_deadlock_stack=1:history_size=4:suppressions=$PWD/tests/sanitizers/tsan.supp"

status=0
ctest --test-dir "$folder" --output-on-failure -j "$(nproc)" "${skip[@]}" || status=$?

if compgen -G "$logs/*" >/dev/null; then
  echo "Sanitizer reports:"
  for report in "$logs"/*; do
    echo "== $report"
    cat "$report"
  done
  status=1
fi
[ "$status" -eq 0 ] && echo "$1: every test passed with no sanitizer report"
exit "$status"
