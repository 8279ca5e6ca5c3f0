#!/usr/bin/env bash
# Makes a local Debian bookworm base image for the container build where no
# image registry is reachable: debootstrap (minbase) from the archive that apt
# uses, imported into podman's storage. podman's storage is the cache: when the
# image is there already, nothing is done.
#
#   bash scripts/container-base.sh [IMAGE]      (default localhost/bookworm-base)
#
# Needs root, debootstrap and podman (installed from Debian when missing).
# Takes about a minute from a cold cache.
set -euo pipefail
image=${1:-localhost/bookworm-base}

bash "$(dirname "$0")/deps.sh" podman runc debootstrap

if podman image exists "$image"; then
  echo "Base image $image: cached"
  exit 0
fi

# The archive that apt uses: the first Debian URI of its sources (deb822 or
# one-line form), for the release and for its security updates.
apt_uris() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^[[:space:]]*#/ { next }
         $1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }
         $1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
}
mirror=$(apt_uris | grep -v -- '-security' | head -n 1 || true)
security=$(apt_uris | grep -- '-security' | head -n 1 || true)
if [ -z "$mirror" ]; then
  echo "container-base: no Debian archive found in apt's sources" >&2
  exit 1
fi
security=${security:-${mirror%/debian}/debian-security}

dir=$(mktemp -d /var/tmp/bookworm-base.XXXXXX)
trap 'rm -rf --one-file-system "$dir"' EXIT

echo "Base image $image: debootstrap bookworm from $mirror"
start=$(date +%s)
timeout 900 debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$dir.log" 2>&1 || {
  tail -n 30 "$dir.log" >&2
  rm -f "$dir.log"
  exit 1
}
rm -f "$dir.log"

# Same sources as an official bookworm image: the release, its updates and
# the security archive, so that apt-get in the build stages finds updates.
rm -f "$dir/etc/apt/sources.list"
cat >"$dir/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# Slim like the official bookworm-slim image: no documentation, manual pages
# or translations (copyright files stay), now or from later installs, and no
# apt caches left in a layer.
cat >"$dir/etc/dpkg/dpkg.cfg.d/slim" <<'EOF2'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/info/*
path-exclude /usr/share/locale/*
path-include /usr/share/locale/locale.alias
EOF2
cat >"$dir/etc/apt/apt.conf.d/slim-clean" <<'EOF2'
DPkg::Post-Invoke { "rm -f /var/cache/apt/archives/*.deb /var/cache/apt/archives/partial/*.deb /var/cache/apt/*.bin || true"; };
APT::Update::Post-Invoke { "rm -f /var/cache/apt/archives/*.deb /var/cache/apt/archives/partial/*.deb /var/cache/apt/*.bin || true"; };
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF2
find "$dir/usr/share/doc" -mindepth 1 -not -name copyright -not -type d -delete
find "$dir/usr/share/doc" -mindepth 1 -type d -empty -delete
find "$dir/usr/share/locale" -mindepth 1 -maxdepth 1 -not -name locale.alias -exec rm -rf {} +
rm -rf "$dir"/usr/share/man/* "$dir"/usr/share/info/*
# Nothing of the build machine's identity nor apt's downloads goes into the image.
rm -rf "$dir"/var/cache/apt/archives/*.deb "$dir"/var/cache/apt/*.bin "$dir"/var/lib/apt/lists/* "$dir"/var/log/*.log
: >"$dir/etc/hostname"

tar --numeric-owner -C "$dir" -c . |
  podman import -q --change 'CMD ["/bin/bash"]' --change 'ENV PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin' - "$image" >/dev/null
echo "Base image $image: made in $(( $(date +%s) - start )) s"
