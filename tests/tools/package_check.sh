#!/usr/bin/env bash
# Checks the Debian packages: tessarind (the server), tessarin-clients (the
# player's tools) and, when the metaserver is in the tree, tessarin-meta.
# Their names and control fields (a version with the Debian revision of
# packaging/cpack.cmake, the source, Depends from dpkg-shlibdeps), the exact
# file list of each (nothing in the wrong package), the conffiles, the
# maintainer scripts that keep the units' state (checked by running them in a
# container: tests/deploy/package_test.sh), stripped binaries, the unit paths,
# the docs, and lintian without errors.
#
#   package_check.sh BUILD              cpack from a build folder (the ctest test)
#   package_check.sh --release DIR      the packages of packaging/build-packages.sh:
#                                       also no hardening-no-* tag from lintian and
#                                       every hardening feature in hardening-check
#
# Exits 77 (skipped) when a tool is missing: after the other checks when it is
# only lintian.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
release=no
if [ "${1:-}" = --release ]; then
  release=yes
  debs="$(cd "$2" && pwd)"
else
  build="$1"
fi
tools=(dpkg-deb readelf)
[ "$release" = yes ] && tools+=(hardening-check) || tools+=(cpack dpkg-shlibdeps)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "SKIPPED: $tool is not installed (packages cmake, dpkg-dev, binutils, devscripts)"; exit 77; }
done
out="$(mktemp -d /tmp/tessarin-package-XXXXXX)"
trap 'rm -rf "$out"' EXIT
fail() { echo "$*"; exit 1; }

# The upstream version is the one the server's help names; the Debian
# revision is the packaging's.
version="$(sed -n 's/.*"Tessarin dedicated server \([0-9.]*\)\\n".*/\1/p' "$source_dir/src/main.cpp")"
[ -n "$version" ] || fail "src/main.cpp's help names no version"
revision="$(sed -n 's/^set(TESSARIN_DEBIAN_REVISION \([0-9][0-9a-z.+~]*\))$/\1/p' "$source_dir/packaging/cpack.cmake")"
[ -n "$revision" ] || fail "packaging/cpack.cmake sets no TESSARIN_DEBIAN_REVISION"
full_version="$version-$revision"
arch="$(dpkg --print-architecture)"

if [ "$release" = no ]; then
  debs="$out/debs"
  timeout 240 cpack --config "$build/CPackConfig.cmake" -B "$debs" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; exit 1; }
fi

packages=(tessarind tessarin-clients)
[ -f "$source_dir/meta/CMakeLists.txt" ] && packages+=(tessarin-meta)
made="$(cd "$debs" && ls ./*.deb 2>/dev/null | sed 's|^\./||' | sort | tr '\n' ' ')"
wanted="$(for p in "${packages[@]}"; do echo "${p}_${full_version}_${arch}.deb"; done | sort | tr '\n' ' ')"
[ "$made" = "$wanted" ] || fail "packages made: '$made', expected: '$wanted'"

# What each package holds: every file (directories aside), nothing more.
files_tessarind="./etc/tessarin/server.conf ./usr/bin/tessarind
  ./usr/lib/systemd/system/tessarind.service ./usr/lib/systemd/system/tessarind@.service
  ./usr/share/man/man6/tessarind.6.gz ./usr/share/doc/tessarind/README.md
  ./usr/share/doc/tessarind/copyright ./usr/share/doc/tessarind/changelog.Debian.gz
  $(cd "$source_dir" && find docs -maxdepth 1 -type f \( -name '*.md' -o -name '*.png' -o -name '*.txt' \) |
      sed 's|^|./usr/share/doc/tessarind/|')"
files_tessarin_clients="./usr/bin/tessarin-bot ./usr/bin/tessarin-watch ./usr/bin/tessarin-play
  ./usr/share/man/man6/tessarin-bot.6.gz ./usr/share/man/man6/tessarin-watch.6.gz
  ./usr/share/man/man6/tessarin-play.6.gz
  ./usr/share/doc/tessarin-clients/copyright ./usr/share/doc/tessarin-clients/changelog.Debian.gz"
files_tessarin_meta="./etc/tessarin/meta.conf ./usr/bin/tessarin-meta
  ./usr/lib/systemd/system/tessarin-meta.service ./usr/share/man/man6/tessarin-meta.6.gz
  ./usr/share/doc/tessarin-meta/copyright ./usr/share/doc/tessarin-meta/changelog.Debian.gz"
# Control members: the conffile and the three maintainer scripts for the
# packages with units; none for the clients, which install nothing to run.
members_tessarind="conffiles control md5sums postinst postrm prerm "
members_tessarin_meta="$members_tessarind"
members_tessarin_clients="control md5sums "
conffiles_tessarind=/etc/tessarin/server.conf
conffiles_tessarin_meta=/etc/tessarin/meta.conf
units_tessarind="tessarind.service tessarind@.service"
units_tessarin_meta="tessarin-meta.service"
# Depends: the libraries from dpkg-shlibdeps (the server links SDL, the
# others do not; the metaserver links libcrypto), and deb-systemd-helper's
# package for the maintainer scripts.
libs_tessarind="libsdl1.2debian libsdl-net1.2 libc6 libstdc++6 init-system-helpers"
libs_tessarin_clients="libc6 libstdc++6"
libs_tessarin_meta="libc6 libstdc++6 libssl3 init-system-helpers"
nosdl_tessarin_clients=yes
nosdl_tessarin_meta=yes

for package in "${packages[@]}"; do
  key="${package//-/_}"
  deb="$debs/${package}_${full_version}_${arch}.deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = "$package" ] || fail "$package: Package: $(field Package)"
  [ "$(field Version)" = "$full_version" ] ||
    fail "$package: Version: $(field Version), expected $full_version (the server says $version, the Debian revision is $revision)"
  [ "$(field Architecture)" = "$arch" ] || fail "$package: Architecture: $(field Architecture)"
  [ "$(field Source)" = tessarin ] || fail "$package: Source: $(field Source)"
  [ -n "$(field Maintainer)" ] || fail "$package: no Maintainer field"
  depends="$(field Depends)"
  libs_var="libs_$key"
  for lib in ${!libs_var}; do
    tr ',' '\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$lib" || fail "$package: Depends lacks $lib: $depends"
  done
  nosdl_var="nosdl_$key"
  if [ "${!nosdl_var:-}" = yes ] && grep -q libsdl <<<"$depends"; then
    fail "$package depends on SDL: $depends"
  fi

  members_var="members_$key"
  members="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')"
  [ "$members" = "${!members_var}" ] || fail "$package: control members '$members', expected '${!members_var}'"
  conffiles_var="conffiles_$key"
  if [ -n "${!conffiles_var:-}" ]; then
    [ "$(dpkg-deb -I "$deb" conffiles)" = "${!conffiles_var}" ] || fail "$package: conffiles: $(dpkg-deb -I "$deb" conffiles)"
  fi

  files_var="files_$key"
  listing="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
  expected="$(tr -s ' \n' '\n\n' <<<"${!files_var}" | grep -v '^$' | sort)"
  [ "$listing" = "$expected" ] ||
    fail "$package holds other files than expected:$(diff <(echo "$expected") <(echo "$listing") | grep '^[<>]' | sed 's/^</ missing:/; s/^>/ extra:/')"

  root="$out/$package"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$root/DEBIAN"
  for f in "$root"/usr/bin/*; do
    ! readelf -S "$f" | grep -Eq '\.(symtab|debug_info|comment)' || fail "not stripped: ${f#"$root"}"
  done
  units_var="units_$key"
  for script in postinst prerm postrm; do
    [ -e "$root/DEBIAN/$script" ] || continue
    [ -x "$root/DEBIAN/$script" ] || fail "$package: $script is not executable"
    sh -n "$root/DEBIAN/$script" || fail "$package: $script is not valid sh"
  done
  # postinst records the units' state, purge forgets it; both name every unit.
  if [ -n "${!units_var:-}" ]; then
    grep -q "deb-systemd-helper update-state" "$root/DEBIAN/postinst" || fail "$package: postinst runs no deb-systemd-helper update-state"
    grep -q "deb-systemd-helper purge" "$root/DEBIAN/postrm" || fail "$package: postrm runs no deb-systemd-helper purge"
    for unit in ${!units_var}; do
      for script in postinst postrm; do
        grep -qF "$unit" "$root/DEBIAN/$script" || fail "$package: $script does not name $unit"
      done
    done
  fi
  if [ -e "$root/DEBIAN/postinst" ] && grep -Eq 'deb-systemd-invoke +(start|restart)|systemctl +(start|enable)' "$root/DEBIAN/postinst"; then
    fail "$package: postinst starts or enables a unit"
  fi
  zcat "$root/usr/share/doc/$package/changelog.Debian.gz" | head -1 | grep -q "^tessarin ($full_version) " ||
    fail "$package: the changelog's latest entry is not tessarin ($full_version): $(zcat "$root/usr/share/doc/$package/changelog.Debian.gz" | head -1)"
  grep -q "^License: Expat" "$root/usr/share/doc/$package/copyright" &&
    grep -q "^ Permission is hereby granted" "$root/usr/share/doc/$package/copyright" ||
    fail "$package: copyright does not carry the licence"
done

grep -qx "ExecStart=/usr/bin/tessarind /etc/tessarin/server.conf" "$out/tessarind/usr/lib/systemd/system/tessarind.service" ||
  fail "tessarind.service: $(grep ExecStart "$out/tessarind/usr/lib/systemd/system/tessarind.service")"
cmp -s "$out/tessarind/etc/tessarin/server.conf" "$source_dir/server.conf" || fail "/etc/tessarin/server.conf is not the sample"
if [ -d "$out/tessarin-meta" ]; then
  grep -qx "ExecStart=/usr/bin/tessarin-meta /etc/tessarin/meta.conf" "$out/tessarin-meta/usr/lib/systemd/system/tessarin-meta.service" ||
    fail "tessarin-meta.service: $(grep ExecStart "$out/tessarin-meta/usr/lib/systemd/system/tessarin-meta.service")"
  cmp -s "$out/tessarin-meta/etc/tessarin/meta.conf" "$source_dir/meta.conf" || fail "/etc/tessarin/meta.conf is not the sample"
fi
echo "${packages[*]} $full_version: fields, files, conffiles, maintainer scripts and stripped binaries as expected"

# The release recipe's programs: every hardening feature Debian's flags give.
if [ "$release" = yes ]; then
  for f in "$out"/*/usr/bin/*; do
    report="$(hardening-check "$f")" || true
    for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
                   "Read-only relocations" "Immediate binding"; do
      grep -q "^ $feature: yes" <<<"$report" || fail "hardening-check ${f##*/}: $(grep "^ $feature:" <<<"$report")"
    done
  done
  echo "hardening-check: PIE, stack protector, fortified functions, RELRO and BIND_NOW in every program"
fi

if ! command -v lintian >/dev/null 2>&1; then
  echo "SKIPPED in part: lintian is not installed (package lintian); every other check passed"
  exit 77
fi
allow_root=()
[ "$(id -u)" = 0 ] && allow_root=(--allow-root)
report="$(timeout 300 lintian "${allow_root[@]}" --fail-on error "$debs"/*.deb 2>&1)" ||
  { echo "lintian reports errors:"; echo "$report"; exit 1; }
if [ "$release" = yes ]; then
  # hardening-no-fortify-functions only says that lintian found no fortified
  # call; hardening-check above found them in every program.
  hardening="$(grep -E 'hardening-no-' <<<"$report" | grep -v 'hardening-no-fortify-functions' || true)"
  [ -z "$hardening" ] || { echo "lintian finds missing hardening:"; echo "$hardening"; exit 1; }
fi
echo "lintian: no errors${report:+; it notes:}"
[ -z "$report" ] || echo "$report"
