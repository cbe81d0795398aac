#!/usr/bin/env bash
# scripts/run.sh on a fresh copy of the sources builds the page once. The copy has no page, no
# page packages and no build folder, as a fresh clone has none; npm is a stand-in that notes each
# call and makes what it would make, and the build is asked for the page alone instead of the
# whole program, so the run takes seconds. Usage: run_builds_page_once.sh <source folder>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy="$work/tavrin"
mkdir -p "$copy" "$work/bin" "$work/data"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$copy"

export NPM_LOG="$work/npm.log"
cat >"$work/bin/npm" <<'NPM'
#!/usr/bin/env bash
echo "npm $*" >>"$NPM_LOG"
case "$*" in
  ci*) mkdir -p node_modules && touch node_modules/.package-lock.json ;;
  "run build"*) mkdir -p dist && echo '<!doctype html><title>page</title>' >dist/index.html ;;
esac
NPM
real_cmake=$(command -v cmake)
cat >"$work/bin/cmake" <<CMAKE
#!/usr/bin/env bash
args=()
for a in "\$@"; do [[ \$a == tavrin ]] && a=tavrin_page_html; args+=("\$a"); done
exec "$real_cmake" "\${args[@]}"
CMAKE
chmod +x "$work/bin/npm" "$work/bin/cmake"

# The program itself is not built, so run.sh ends where it would start it.
status=0
(cd "$copy" && PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/data" scripts/run.sh >"$work/run.log" 2>&1) || status=$?
builds=$(grep -c '^npm run build' "$NPM_LOG" || true)
if [[ ! -f "$copy/web/dist/index.html" || "$builds" != 1 ]]; then
  echo "run.sh exited with $status and built the page $builds times; npm was called as:"
  cat "$NPM_LOG"
  tail -20 "$work/run.log"
  exit 1
fi
echo "the page was built once"
