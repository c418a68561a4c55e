#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what was installed with the
# desktop's own validators. Arguments: the build directory, the application id.
set -euo pipefail
build="$1" id="$2"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
share="$dest/usr/share"
for f in "$dest/usr/bin/paperlark" "$share/applications/$id.desktop" \
  "$share/metainfo/$id.metainfo.xml" "$share/icons/hicolor/scalable/apps/$id.svg" \
  "$share/man/man1/paperlark.1.gz" "$share/doc/paperlark/copyright"; do
  [ -f "$f" ] || fail "not installed: ${f#"$dest"}"
done
for size in 16 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "not a ${size}px PNG: ${png#"$dest"}"
done

out="$(desktop-file-validate "$share/applications/$id.desktop" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out="$(appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" 2>&1)" ||
  fail "appstreamcli: $out"
! grep -E '^(E|W):' <<<"$out" || fail "appstreamcli reports errors or warnings"

# The entry starts the installed program in the per-user folder, with the same icon.
grep -qx "Exec=paperlark --desktop" "$share/applications/$id.desktop" || fail "Exec line"
grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "Icon line"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$share/metainfo/$id.metainfo.xml" ||
  fail "launchable"
# One version: the program's and the metadata's.
version="$("$dest/usr/bin/paperlark" --version)"
[[ "$version" =~ ^Paperlark\ ([0-9.]+)$ ]] || fail "--version printed: $version"
grep -q "<release version=\"${BASH_REMATCH[1]}\"" "$share/metainfo/$id.metainfo.xml" ||
  fail "metainfo release is not ${BASH_REMATCH[1]}"
echo "installed and validated: $version"
