#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server (extra arguments are passed on,
# for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/zarvo-coop "$@"
