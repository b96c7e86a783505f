#!/usr/bin/env bash
# Builds (installing what is missing), then packs the Debian package into build/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
(cd build && cpack -G DEB -B packages >/dev/null)
ls build/packages/zarvo-coop_*.deb
