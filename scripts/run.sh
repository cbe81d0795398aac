#!/usr/bin/env bash
# Sets up what is missing, builds the program and starts it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The program carries the built page, which the build makes when it is missing or older than its
# sources (built here as well, it was built a second time by the build). The page's packages are
# set up first when they are missing or older than their lock file.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin

# A launcher in the desktop's menu, with the program's icon in the user's icon theme (the program
# also puts the icon there each time it starts).
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
for png in resources/icons/tavrin-*.png; do
  size="${png##*-}"
  size="${size%.png}"
  install -D -m 644 "$png" "$data_home/icons/hicolor/${size}x${size}/apps/tavrin.png"
done
install -D -m 644 resources/icons/tavrin.svg "$data_home/icons/hicolor/scalable/apps/tavrin.svg"
exe="$(pwd)/build/release/src/app/tavrin"
# Exec= quotes the path; inside the quotes \, ", ` and $ are escaped, and % is doubled.
exec_value="\"$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')\""
mkdir -p "$data_home/applications"
printf '[Desktop Entry]\nType=Application\nName=Tavrin\nComment=Auto-clicker and macro tool\nExec=%s\nIcon=tavrin\nTerminal=false\nCategories=Utility;\n' \
  "$exec_value" >"$data_home/applications/tavrin.desktop"

exec build/release/src/app/tavrin "$@"
