#!/usr/bin/env bash
# The packages of scripts/package as a user installs them.
#   check_packages.sh PACKAGE_DIR DESKTOP_SOURCES
# The tar.gz holds exactly the install folder's tree, nothing above it; unpacked into a prefix of
# its own, its program answers a command and finds its manual there. The .deb declares what it
# needs; unpacked into a scratch root, its desktop entry and AppStream metadata validate, the
# metadata also in the form a build with an update host writes, and the icons have their sizes.
set -euo pipefail
packages=$1
sources=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_packages: $*" >&2
  exit 1
}
shopt -s nullglob
tarballs=("$packages"/quelt-qc-*-linux-*.tar.gz)
debs=("$packages"/quelt-qc_*.deb)
((${#tarballs[@]} == 1)) || fail "expected one tar.gz in $packages, found ${#tarballs[@]}"
((${#debs[@]} == 1)) || fail "expected one .deb in $packages, found ${#debs[@]}"

id=com.parvine.quelt.qc
expected="bin/quelt-imgtool
bin/quelt-playtap
bin/quelt-qc-gui
share/applications/$id.desktop
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml
share/quelt-qc/manual/en.md
share/quelt-qc/manual/viewer.html
share/quelt-qc/package-files.txt"

# ---- the tar.gz: the updater's layout, unpacked into a prefix ----
files=$(tar -tzvf "${tarballs[0]}" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort)
for file in $expected; do
  grep -qx "$file" <<<"$files" || fail "the tar.gz lacks $file"
done
grep -v '^\(bin\|share\)/' <<<"$files" && fail "the tar.gz holds members outside bin/ and share/"
prefix=$work/prefix
mkdir "$prefix"
tar -xzf "${tarballs[0]}" -C "$prefix"
# The list of its files that the next release's install reads: every member but the list itself.
listed=$(cat "$prefix/share/quelt-qc/package-files.txt")
[ "$listed" = "$(grep -vx 'share/quelt-qc/package-files.txt' <<<"$files")" ] ||
  fail "the tar.gz's list of its files is not its members: $listed"
specs=$("$prefix/bin/quelt-qc-gui" --invoke list_specs '{}')
grep -q '"id":"apple-music"' <<<"$specs" || fail "list_specs answered: ${specs:0:200}"
# The manual page is found in the prefix; the command then fails only for want of a window.
if "$prefix/bin/quelt-qc-gui" --invoke open_manual '{"lang":"de"}' 2>"$work/manual.err"; then
  fail "open_manual opened a window under --invoke"
fi
grep -q 'cannot open the manual window' "$work/manual.err" ||
  fail "open_manual did not find the installed page: $(cat "$work/manual.err")"
rm "$prefix"/share/quelt-qc/manual/*.md
"$prefix/bin/quelt-qc-gui" --invoke open_manual '{"lang":"de"}' 2>"$work/manual.err" || true
grep -qF "manual markdown not found: $prefix/share/quelt-qc/manual/de.md (and no en.md fallback" \
  "$work/manual.err" || fail "open_manual looked elsewhere: $(cat "$work/manual.err")"

# ---- the .deb: its dependencies, unpacked into a scratch root ----
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libavformat xdg-utils; do
  grep -q "$needed" <<<"$depends" || fail "the .deb does not depend on $needed: $depends"
done
root=$work/root
dpkg -x "${debs[0]}" "$root"
for file in $expected; do
  [ -f "$root/usr/$file" ] || fail "the .deb lacks /usr/$file"
done
desktop-file-validate "$root/usr/share/applications/$id.desktop"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "the entry names another icon"
grep -qx "Exec=quelt-qc-gui" "$root/usr/share/applications/$id.desktop" ||
  fail "the entry starts another program"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
version=$(dpkg-deb -f "${debs[0]}" Version)
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata's release is not $version"
cmake -D TEMPLATE="$sources/$id.metainfo.xml.in" -D OUTPUT="$work/hosted.metainfo.xml" \
  -D VERSION="$version" -D HOST=updates.example.com -P "$sources/metainfo.cmake"
grep -q '<caption>' "$work/hosted.metainfo.xml" || fail "the hosted metadata has no screenshot"
appstreamcli validate --no-net "$work/hosted.metainfo.xml"
for size in 32 128 256; do
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width $height" = "$size $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done
echo "check_packages: the tar.gz and the .deb install as they should"
