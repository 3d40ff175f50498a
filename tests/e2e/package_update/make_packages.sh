#!/usr/bin/env bash
# The two packages of the update test: this dev tree's own package (the installed version) and
# the next version's, which the dev channel script builds from this checkout in a tree of its own:
#   make_packages.sh BUILD_DIR OUT_DIR NEXT_VERSION KEY
# OUT_DIR/installed/*.deb and OUT_DIR/channel/releases/NEXT_VERSION/ZORV-Desktop-NEXT_VERSION-*.deb.
# A package newer than the program it holds is kept, so a second run costs a no-op build.
set -euo pipefail

build=$1 out=$2 next=$3 key=$4
if [[ $(id -u) != 0 ]]; then
    echo "make_packages: the package update test runs as root only; nothing to make for it"
    exit 0
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
mkdir -p "$out"

fresh() { # PACKAGE_DIR PROGRAM
    local debs=("$1"/*.deb)
    [[ -f ${debs[0]} && ${debs[0]} -nt $2 ]]
}

if ! fresh "$out/installed" "$build/src/main/zorv-desktop"; then
    rm -rf "$out/installed"
    cpack --config "$build/CPackConfig.cmake" -B "$out/installed" >"$out/installed.log" 2>&1 || {
        cat "$out/installed.log" >&2
        exit 1
    }
fi
tree=$build/package-update-next
if ! fresh "$tree/package" "$tree/src/main/zorv-desktop" || [[ -n $(cmake --build "$tree" -- -n 2>/dev/null | grep -v 'no work to do') ]]; then
    "$root/scripts/dev-channel" "$out/channel" "$next" --deb "$tree" --key "$key" >/dev/null
fi
[[ -f $out/channel/releases/$next/ZORV-Desktop-$next-linux-$(dpkg --print-architecture).deb ]] ||
    "$root/scripts/dev-channel" "$out/channel" "$next" --package "$tree"/package/*.deb --key "$key" >/dev/null
ls "$out"/installed/*.deb "$out/channel/releases/$next"/*.deb
