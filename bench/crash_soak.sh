#!/usr/bin/env bash
# The long form of the crash-safety test: the real server killed with SIGKILL at random moments
# while clients post, restarted on the same folder and checked after every kill.
#   bench/crash_soak.sh [kills, default 200] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
export ZARVO_CRASH_KILLS="${1:-200}"
[ $# -ge 2 ] && export ZARVO_CRASH_SEED="$2"
exec build/tests/zarvo_http_tests --gtest_filter='CrashSafetyHttpTest.*'
