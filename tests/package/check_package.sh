#!/usr/bin/env bash
# Makes the Debian package of a build tree with CPack and checks it as Debian's own tools do:
#   check_package.sh BUILD_DIR
# It prints the package's fields and file list, then runs lintian (every tag, the pedantic and
# experimental ones included, fails), desktop-file-validate on the desktop entry and appstreamcli
# on the AppStream data and the installed tree. Exits non-zero on the first fault.
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-package.XXXXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check_package: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
echo "== files"
dpkg-deb --contents "$deb"

# What the install rules must put into the package, beyond what lintian asks for.
dpkg-deb -x "$deb" "$work/root"
expected=(
    usr/bin/zorv-desktop
    usr/share/applications/com.zorv.desktop.desktop
    usr/share/metainfo/com.zorv.desktop.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/com.zorv.desktop.svg
    usr/share/man/man1/zorv-desktop.1.gz
    usr/share/man/ru/man1/zorv-desktop.1.gz
    usr/share/doc/zorv-desktop/copyright
    usr/share/doc/zorv-desktop/changelog.gz
)
for size in 16 22 24 32 48 64 128 256 512; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/com.zorv.desktop.png")
done
for path in "${expected[@]}"; do
    [[ -f $work/root/$path ]] || fail "the package lacks /$path"
done
# dpkg-shlibdeps read the program's libraries.
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libwebkit2gtk-4.1-0* && $depends == *libgtk-3-0* ]] || fail "Depends lacks the program's libraries: $depends"

# Without a Secret Service on the session bus the sign-in cannot be kept.
recommends=$(dpkg-deb --field "$deb" Recommends)
[[ $recommends == gnome-keyring* ]] || fail "Recommends names no Secret Service provider: $recommends"
# Both manuals say how to remove the stored sign-in, which outlives the package.
for page in usr/share/man/man1/zorv-desktop.1.gz usr/share/man/ru/man1/zorv-desktop.1.gz; do
    zcat "$work/root/$page" | grep -q '^secret\\-tool clear service com.zorv.desktop.auth account ' ||
        fail "/$page does not say how to remove the stored sign-in"
done

echo "== lintian"
lintian --fail-on error,warning,info,pedantic,experimental -I -E --pedantic --show-overrides "$deb"
echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/com.zorv.desktop.desktop"
echo "== appstreamcli"
# --no-net: whether the URLs answer is not a property of the file, and the tests run offline.
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/com.zorv.desktop.metainfo.xml"
appstreamcli validate-tree --no-net --pedantic "$work/root"
# Every text is Russian: the Russian translation is complete, which software centres show.
appstreamcli convert --format=yaml "$work/root/usr/share/metainfo/com.zorv.desktop.metainfo.xml" "$work/metainfo.yml" >/dev/null
grep -A1 -- '- locale: ru' "$work/metainfo.yml" | grep -q 'percentage: 100' || fail "the AppStream data gives Russian as incomplete"
echo "check_package: clean"
