#!/usr/bin/env bash
# Builds the Debian package with cpack and checks its files, its dependencies and
# lintian's verdict. Arguments: the build directory, the application id, the version.
set -euo pipefail
build="$1" id="$2" version="$3"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >/dev/null
deb="$out/paperlark_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$out")"

files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/paperlark "./usr/share/applications/$id.desktop" \
  "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg" \
  "./usr/share/icons/hicolor/16x16/apps/$id.png" "./usr/share/icons/hicolor/256x256/apps/$id.png" \
  ./usr/share/doc/paperlark/copyright ./usr/share/doc/paperlark/changelog.gz \
  ./usr/share/man/man1/paperlark.1.gz; do
  grep -qxF "$f" <<<"$files" || fail "not in the package: $f"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

# Computed from the binary (libc6, Qt, libcurl, ...), plus the font and the opener.
depends="$(dpkg-deb -f "$deb" Depends)"
for d in fonts-noto-cjk xdg-utils libc6 libqt6widgets6 libcurl4 libgumbo1 libzip4 libicu72; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "does not depend on $d: $depends"
done

report="$(lintian --fail-on error,warning "$deb" 2>&1)" || fail "lintian: $report"
echo "package: $(basename "$deb"); depends: $depends"
