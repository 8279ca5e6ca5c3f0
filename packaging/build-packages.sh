#!/usr/bin/env bash
# The release recipe of the Debian packages: builds the programs with Debian's
# compiler and linker flags (dpkg-buildflags, with every hardening feature)
# and without the tests or the benchmarks, then makes the packages with CPack.
#
#   bash packaging/build-packages.sh [OUTPUT]      (default: build-packages)
#
# OUTPUT/build is the build folder, kept for the next run; the packages
# (tessarind, tessarin-clients and, when the metaserver is in the tree,
# tessarin-meta) land in OUTPUT, where any older ones are removed first.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-build-packages}" && cd "${1:-build-packages}" && pwd)"
jobs="${TESSARIN_PACKAGE_JOBS:-2}"

bash "$source_dir/scripts/deps.sh" dpkg-dev

# PIE, stack protector, _FORTIFY_SOURCE, format checks, RELRO and BIND_NOW.
# CMake reads no CPPFLAGS: the preprocessor's flags go with the compiler's,
# as debhelper passes them.
export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

# Build type None: the flags above are the only optimisation and debug flags.
cmake -S "$source_dir" -B "$out/build" -DCMAKE_BUILD_TYPE=None -DTESSARIN_TESTS=OFF -DTESSARIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
nice cmake --build "$out/build" -j"$jobs"

rm -f "$out"/*.deb
(cd "$out/build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
