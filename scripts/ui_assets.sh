#!/usr/bin/env bash
# Installs the page's npm packages (tests/e2e: the browser driver of the end-to-end tests and the
# icon font) when the lock file changed, and places the solid icon font at ui/fontawesome.ttf.
set -euo pipefail
cd "$(dirname "$0")/.."

e2e=tests/e2e
stamp="$e2e/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$e2e/package-lock.json" -nt "$stamp" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi

font="$e2e/node_modules/@fortawesome/fontawesome-free/webfonts/fa-solid-900.ttf"
cmp -s "$font" ui/fontawesome.ttf || cp "$font" ui/fontawesome.ttf
