#!/usr/bin/env bash
# Installs the Debian packages that this machine lacks. Usage: scripts/setup.sh [--test]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

lists=("$here/debian-packages.txt")
[[ "${1:-}" == "--test" ]] && lists+=("$here/debian-packages-test.txt")

wanted=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  wanted+=("$pkg")
done < <(cat "${lists[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

# The page is built with Node.js 18.19 or later and npm (Debian 12 ships 18.19); an older node,
# or none, is replaced by Debian's.
node_ok() {
  command -v node >/dev/null && command -v npm >/dev/null || return 1
  local version major minor
  version=$(node -p 'process.versions.node' 2>/dev/null) || return 1
  major=${version%%.*}
  minor=${version#*.}
  minor=${minor%%.*}
  ((major > 18 || (major == 18 && minor >= 19)))
}
node_ok || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
