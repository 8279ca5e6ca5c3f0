#!/usr/bin/env bash
# Builds the Debian package with cpack into a scratch directory and checks it:
# its name and control fields, the file list, the conffile, no maintainer
# scripts (installing starts and enables nothing), stripped binaries, the unit
# paths, the docs, and lintian without errors. Exits 77 (skipped) when a tool
# is missing: after the other checks when it is only lintian.
set -euo pipefail
build="$1"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed (packages cmake, dpkg-dev, binutils)"; exit 77; }
done
out="$(mktemp -d /tmp/tessarin-package-XXXXXX)"
trap 'rm -rf "$out"' EXIT

version="$("$build/tessarind" --help | sed -n 's/^Tessarin dedicated server \([0-9.]*\)$/\1/p' || true)"
[ -n "$version" ] || { echo "tessarind --help names no version"; exit 1; }
arch="$(dpkg --print-architecture)"
deb="$out/tessarind_${version}_${arch}.deb"
timeout 120 cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
[ -f "$deb" ] || { echo "cpack made no $(basename "$deb"):"; ls "$out"; exit 1; }

fail() { echo "$*"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessarind ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the server says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
# Depends comes from dpkg-shlibdeps: the SDL libraries the server links and the C/C++ runtime.
depends="$(field Depends)"
for lib in libsdl1.2debian libsdl-net1.2 libc6 libstdc++6; do
  tr ',' '\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$lib" || fail "Depends lacks $lib: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"

# Control members: no preinst/postinst/prerm/postrm, so nothing is enabled or started.
members="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')"
[ "$members" = "conffiles control md5sums " ] || fail "control members: $members"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/tessarin/server.conf ] || fail "conffiles: $(dpkg-deb -I "$deb" conffiles)"

listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
expected=(./usr/bin/tessarind ./usr/bin/tessarin-bot ./usr/bin/tessarin-watch ./etc/tessarin/server.conf
          ./usr/lib/systemd/system/tessarind.service ./usr/lib/systemd/system/tessarind@.service
          ./usr/share/man/man6/tessarind.6.gz ./usr/share/man/man6/tessarin-bot.6.gz
          ./usr/share/man/man6/tessarin-watch.6.gz ./usr/share/doc/tessarind/README.md
          ./usr/share/doc/tessarind/copyright ./usr/share/doc/tessarind/changelog.Debian.gz
          ./usr/share/doc/tessarind/docs/players.md ./usr/share/doc/tessarind/docs/operators.md
          ./usr/share/doc/tessarind/docs/developers.md)
[ -e "$build/tessarin-play" ] && expected+=(./usr/bin/tessarin-play ./usr/share/man/man6/tessarin-play.6.gz)
for f in "${expected[@]}"; do
  grep -qx -- "$f" <<<"$listing" || fail "not in the package: $f"
done
stray="$(grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/' <<<"$listing" | grep -v -e '^\./usr/$' -e '^\./etc/$' || true)"
[ -z "$stray" ] || fail "outside /usr and /etc: $stray"
grep -q '^\./usr/local/' <<<"$listing" && fail "files under /usr/local: $(grep '^\./usr/local/' <<<"$listing")"

root="$out/root"
dpkg-deb -x "$deb" "$root"
for f in "$root"/usr/bin/*; do
  ! readelf -S "$f" | grep -Eq '\.(symtab|debug_info)' || fail "not stripped: ${f#"$root"}"
done
grep -qx "ExecStart=/usr/bin/tessarind /etc/tessarin/server.conf" "$root/usr/lib/systemd/system/tessarind.service" ||
  fail "tessarind.service: $(grep ExecStart "$root/usr/lib/systemd/system/tessarind.service")"
cmp -s "$root/etc/tessarin/server.conf" "$source_dir/server.conf" || fail "/etc/tessarin/server.conf is not the sample"
zcat "$root/usr/share/doc/tessarind/changelog.Debian.gz" | head -1 | grep -q "^tessarind ($version) " ||
  fail "the changelog's latest entry is not $version: $(zcat "$root/usr/share/doc/tessarind/changelog.Debian.gz" | head -1)"
grep -q "^License: Expat" "$root/usr/share/doc/tessarind/copyright" &&
  grep -q "^ Permission is hereby granted" "$root/usr/share/doc/tessarind/copyright" ||
  fail "copyright does not carry the licence"
echo "$(basename "$deb"): fields, files, conffile and stripped binaries as expected"

if ! command -v lintian >/dev/null 2>&1; then
  echo "SKIPPED in part: lintian is not installed (package lintian); every other check passed"
  exit 77
fi
allow_root=()
[ "$(id -u)" = 0 ] && allow_root=(--allow-root)
report="$(timeout 300 lintian "${allow_root[@]}" --fail-on error "$deb" 2>&1)" ||
  { echo "lintian reports errors:"; echo "$report"; exit 1; }
echo "lintian: no errors${report:+; it notes:}"
[ -z "$report" ] || echo "$report"
