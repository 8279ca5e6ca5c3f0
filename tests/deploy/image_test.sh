#!/usr/bin/env bash
# Builds the container image (deploy/Containerfile) on a local bookworm base and
# runs it as a fleet would: the server is the entry point, it reads the
# configuration mounted at /etc/tessarin/server.conf (status 4 without it),
# answers "PING" with "PONG" from the host, runs as the unprivileged user of
# the image, and logs events. When the sources have the fleet agent
# (src/agones.h), a second container must also report ready and healthy to a
# stand-in SDK sidecar on the host. When they have the metaserver (meta/), its
# image (target meta) is built and run too: status 4 without its configuration,
# the unprivileged user, /servers.json from the host, a server container that
# announces itself listed, and that list read back from the state volume by a
# new container.
#
#   bash tests/deploy/image_test.sh        (root; about 4 minutes cold, 20 s warm)
#
# No image registry is needed: scripts/container-base.sh makes the base image
# from Debian's archive once, and podman's storage keeps it and the build's
# layers for the next run. Exit status 0: passed; 1: failed; 77: skipped,
# because this machine cannot run containers at all (the reason is printed).
set -euo pipefail
cd "$(dirname "$0")/../.."

base=localhost/bookworm-base
image=localhost/tessarind:test
meta_image=localhost/tessarin-meta:test
prefix=tessarin-image-test-$$
# The options that let runc start containers on these machines (crun fails on
# their cgroup layout and on raising limits).
run=(podman --runtime runc --cgroup-manager=cgroupfs run --network=host
     --ulimit nofile=1024:20000 --ulimit nproc=1000:1000)

work=$(mktemp -d)
containers=("$prefix-noconf")
sidecar_pid=
cleanup() {
  local c
  for c in "${containers[@]}"; do
    podman rm -f -t 0 "$c" >/dev/null 2>&1 || true
  done
  if [ -n "$sidecar_pid" ]; then kill "$sidecar_pid" 2>/dev/null || true; fi
  podman volume rm -f "$prefix-state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1" >&2; failures=$((failures + 1)); }
skip() { echo "SKIP: $1"; exit 77; }
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }

if [ "$(id -u)" != 0 ] && ! command -v podman >/dev/null; then
  skip "podman is not installed and installing it needs root"
fi

t=$(date +%s)
bash scripts/container-base.sh "$base"
echo "base image: $(elapsed "$t")"

# Can this machine run a container at all? Anything our image does is tested
# below; this only asks the machine.
if ! probe=$(timeout 60 "${run[@]}" --rm "$base" true 2>&1); then
  skip "this machine cannot run containers with podman and runc: $probe"
fi

t=$(date +%s)
if ! timeout 1200 podman build --network=host --layers \
       --ignorefile deploy/Containerfile.dockerignore \
       --build-arg BUILD_BASE="$base" --build-arg BASE="$base" \
       -f deploy/Containerfile -t "$image" . >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "FAIL: the image does not build (log above)" >&2
  exit 1
fi
echo "image build: $(elapsed "$t"), $(podman image inspect -f '{{.Size}}' "$image" | awk '{ printf "%.0f MB", $1 / 1e6 }')"
pass "the image builds from the local base"

# Without a mounted configuration: the entry point reads the fixed path.
status=0
out=$(timeout 60 "${run[@]}" --rm --name "$prefix-noconf" "$image" 2>&1) || status=$?
if [ "$status" = 4 ] && [ "$out" = "File /etc/tessarin/server.conf not found!" ]; then
  pass "without a mounted configuration it ends with status 4"
else
  fail "without a configuration: status $status, output '$out' (expected 4 and the missing-file line)"
fi

# Waits (at most $2 seconds) until the container's output names the port it
# listens on, and prints that port.
listening_port() {
  local container=$1 seconds=$2 port
  for _ in $(seq $((seconds * 5))); do
    port=$(podman logs "$container" 2>/dev/null | sed -n 's/^Started listening port \([0-9][0-9]*\)\.$/\1/p' | head -n 1)
    if [ -n "$port" ]; then echo "$port"; return 0; fi
    [ "$(podman inspect -f '{{.State.Running}}' "$container" 2>/dev/null)" = true ] || return 1
    sleep 0.2
  done
  return 1
}

# The shipped sample with port=0: the system picks a free port, and the status
# line names it. Another port than the default 8550 also shows that the
# mounted file was read.
sed 's/^port=.*/port=0/' server.conf >"$work/server.conf"
chmod 0644 "$work/server.conf"
server=$prefix-server
containers+=("$server")
timeout 60 "${run[@]}" -d --name "$server" -v "$work/server.conf:/etc/tessarin/server.conf:ro" "$image" >/dev/null
if ! port=$(listening_port "$server" 20); then
  podman logs "$server" >&2 || true
  echo "FAIL: the server did not report its port within 20 s (log above)" >&2
  exit 1
fi
pass "the server started on port $port from the mounted configuration"

# "PING" from the host; the reply must be "PONG" and its zero byte.
if reply=$(python3 - "$port" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1.0)
for attempt in range(5):
    s.sendto(b"PING\0", ("127.0.0.1", int(sys.argv[1])))
    try:
        data, _ = s.recvfrom(2048)
    except socket.timeout:
        continue
    print(repr(data))
    sys.exit(0 if data == b"PONG\0" else 1)
print("no answer to 5 PINGs")
sys.exit(1)
EOF
); then
  pass "PING from the host is answered $reply"
else
  fail "PING from the host: $reply"
fi

# The process in the container: the server itself with the fixed path, as the
# image's unprivileged user (real, effective, saved and file-system ids).
pid=$(podman inspect -f '{{.State.Pid}}' "$server")
cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline")
if [ "$cmdline" = "/usr/local/bin/tessarind /etc/tessarin/server.conf " ]; then
  pass "the container's first process is '$cmdline'"
else
  fail "the container's first process is '$cmdline'"
fi
uids=$(awk '$1 == "Uid:" { print $2, $3, $4, $5 }' "/proc/$pid/status")
gids=$(awk '$1 == "Gid:" { print $2, $3, $4, $5 }' "/proc/$pid/status")
user=$(timeout 30 podman exec "$server" id -un 2>&1 || true)
if [ "$uids" = "10001 10001 10001 10001" ] && [ "$gids" = "10001 10001 10001 10001" ] && [ "$user" = tessarin ]; then
  pass "the server runs as $user (uid and gid 10001), not root"
else
  fail "the server runs with uids '$uids', gids '$gids', user '$user' (expected 10001, tessarin)"
fi

# TESSARIN_LOG=events is set in the image: the first game's event line.
if podman logs "$server" 2>&1 | grep -q 'new game: start-up$'; then
  pass "event lines are on (TESSARIN_LOG=events from the image)"
else
  fail "no 'new game: start-up' event line in the container's log"
fi

# A stop: the server handles SIGTERM itself, so as the container's first
# process it ends with status 0 instead of being killed when the grace period
# runs out (status 137).
timeout 60 podman stop -t 20 "$server" >/dev/null 2>&1 || true
stopped=$(podman inspect -f '{{.State.ExitCode}}' "$server" 2>/dev/null || echo '?')
if [ "$stopped" = 0 ]; then
  pass "podman stop ends the server with status 0"
else
  fail "after podman stop the server's status is $stopped (expected 0)"
fi

# The fleet's life cycle, when the sources have it: a stand-in for the SDK
# sidecar on the host's loopback records the paths POSTed to it.
if [ -f src/agones.h ]; then
  python3 - "$work/sidecar" <<'EOF' &
import http.server, sys, os
base = sys.argv[1]
class Sidecar(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        with open(base + ".log", "a") as log:
            log.write(self.path + "\n")
        body = b"{}"
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except ConnectionError:
            pass  # the client may close once it has read the status line
    def log_message(self, *args):
        pass
httpd = http.server.HTTPServer(("127.0.0.1", 0), Sidecar)
httpd.timeout = 1
with open(base + ".port.tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
os.rename(base + ".port.tmp", base + ".port")
for _ in range(60):  # a minute at most
    httpd.handle_request()
EOF
  sidecar_pid=$!
  for _ in $(seq 50); do [ -f "$work/sidecar.port" ] && break; sleep 0.1; done
  sdk_port=$(cat "$work/sidecar.port")
  fleet=$prefix-fleet
  containers+=("$fleet")
  timeout 60 "${run[@]}" -d --name "$fleet" -e AGONES_SDK_HTTP_PORT="$sdk_port" \
    -v "$work/server.conf:/etc/tessarin/server.conf:ro" "$image" >/dev/null
  for _ in $(seq 75); do  # 15 s at most
    grep -qx /health "$work/sidecar.log" 2>/dev/null && break
    sleep 0.2
  done
  posted=$(tr '\n' ' ' <"$work/sidecar.log" 2>/dev/null || true)
  if [ "$(head -n 1 "$work/sidecar.log" 2>/dev/null)" = /ready ] && grep -qx /health "$work/sidecar.log"; then
    pass "with AGONES_SDK_HTTP_PORT the container reports /ready, then /health"
  else
    fail "the stand-in sidecar received '$posted' within 15 s (expected /ready, then /health)"
  fi
else
  echo "note: no src/agones.h, the sidecar check is not run"
fi

# The metaserver's image, when the sources have it.
meta_test() {
  local t status out ports udp tcp meta server2 json pid cmdline uids
  t=$(date +%s)
  if ! timeout 1200 podman build --network=host --layers \
         --ignorefile deploy/Containerfile.dockerignore \
         --build-arg BUILD_BASE="$base" --build-arg BASE="$base" \
         -f deploy/Containerfile --target meta -t "$meta_image" . >"$work/meta-build.log" 2>&1; then
    tail -n 40 "$work/meta-build.log" >&2
    fail "the metaserver's image does not build (log above)"
    return
  fi
  echo "meta image build: $(elapsed "$t"), $(podman image inspect -f '{{.Size}}' "$meta_image" | awk '{ printf "%.0f MB", $1 / 1e6 }')"
  pass "the metaserver's image (target meta) builds from the local base"

  containers+=("$prefix-meta-noconf")
  status=0
  out=$(timeout 60 "${run[@]}" --rm --name "$prefix-meta-noconf" "$meta_image" 2>&1) || status=$?
  if [ "$status" = 4 ] && [ "$out" = "File /etc/tessarin/meta.conf not found!" ]; then
    pass "the metaserver without a mounted configuration ends with status 4"
  else
    fail "the metaserver without a configuration: status $status, output '$out' (expected 4 and the missing-file line)"
  fi

  # The shipped sample (when there is one) on ports the system picks, and a
  # list confirmed quickly.
  if [ -f meta.conf ]; then
    sed -e '/^ *port *=/d' -e '/^ *httpport *=/d' -e '/^ *pinginterval *=/d' meta.conf >"$work/meta.conf"
  else
    : >"$work/meta.conf"
  fi
  printf 'port=0\nhttpport=0\npinginterval=500\n' >>"$work/meta.conf"
  chmod 0644 "$work/meta.conf"
  # Waits (at most $2 seconds) until container $1 names its ports; prints "UDP TCP".
  meta_ports() {
    local found
    for _ in $(seq $(($2 * 5))); do
      found=$(podman logs "$1" 2>/dev/null | sed -n 's/^tessarin-meta: UDP port \([0-9]*\), TCP port \([0-9]*\)$/\1 \2/p' | head -n 1)
      if [ -n "$found" ]; then echo "$found"; return 0; fi
      [ "$(podman inspect -f '{{.State.Running}}' "$1" 2>/dev/null)" = true ] || return 1
      sleep 0.2
    done
    return 1
  }
  # Polls /servers.json (at most $2 seconds) until it lists $3 servers; prints the body.
  servers_json() {
    python3 - "$@" <<'PYTHON'
import json, sys, time, urllib.request
port, seconds, wanted = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
deadline, body = time.time() + seconds, "(no answer)"
while time.time() < deadline:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/servers.json", timeout=2) as reply:
            body = reply.read().decode()
        if reply.status == 200 and len(json.loads(body)["servers"]) == wanted:
            print(body)
            sys.exit(0)
    except (OSError, ValueError, KeyError):
        pass
    time.sleep(0.2)
print(body)
sys.exit(1)
PYTHON
  }

  meta=$prefix-meta
  containers+=("$meta")
  timeout 60 "${run[@]}" -d --name "$meta" -v "$work/meta.conf:/etc/tessarin/meta.conf:ro" \
    -v "$prefix-state:/var/lib/tessarin-meta" "$meta_image" >/dev/null
  if ! ports=$(meta_ports "$meta" 20); then
    podman logs "$meta" >&2 || true
    fail "the metaserver did not name its ports within 20 s (log above)"
    return
  fi
  read -r udp tcp <<<"$ports"
  pass "the metaserver started on UDP port $udp and TCP port $tcp from the mounted configuration"
  if json=$(servers_json "$tcp" 10 0); then
    pass "GET /servers.json from the host answers an empty list"
  else
    fail "GET /servers.json from the host: $json"
  fi
  pid=$(podman inspect -f '{{.State.Pid}}' "$meta")
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  uids=$(awk '$1 == "Uid:" { print $2, $3, $4, $5 }' "/proc/$pid/status")
  if [ "$cmdline" = "/usr/local/bin/tessarin-meta /etc/tessarin/meta.conf " ] && [ "$uids" = "10001 10001 10001 10001" ]; then
    pass "the metaserver's container runs '$cmdline' as uid 10001"
  else
    fail "the metaserver's container runs '$cmdline' with uids '$uids' (expected tessarin-meta and 10001)"
  fi

  # A server from the server's image announces itself at start-up; the
  # metaserver challenges it and lists it once it answers.
  sed -e 's/^port=.*/port=0/' -e 's/^contactmetaserver=.*/contactmetaserver=1/' server.conf >"$work/announcing.conf"
  chmod 0644 "$work/announcing.conf"
  server2=$prefix-announcing
  containers+=("$server2")
  timeout 60 "${run[@]}" -d --name "$server2" -e TESSARIN_METASERVER="127.0.0.1:$udp" \
    -v "$work/announcing.conf:/etc/tessarin/server.conf:ro" "$image" >/dev/null
  if json=$(servers_json "$tcp" 15 1); then
    pass "a server container that announces itself is listed: $json"
  else
    podman logs "$meta" >&2 || true
    fail "the announcing server is not listed within 15 s: $json"
    return
  fi

  # The list outlives the container: saved in the volume at stop, read back
  # by a new container, which lists the server again though it has not
  # announced since (its next announcement is minutes away).
  timeout 60 podman stop -t 20 "$meta" >/dev/null 2>&1 || true
  status=$(podman inspect -f '{{.State.ExitCode}}' "$meta" 2>/dev/null || echo '?')
  [ "$status" = 0 ] && pass "podman stop ends the metaserver with status 0" ||
    fail "after podman stop the metaserver's status is $status (expected 0)"
  podman rm -f -t 0 "$meta" >/dev/null 2>&1 || true
  timeout 60 "${run[@]}" -d --name "$meta" -v "$work/meta.conf:/etc/tessarin/meta.conf:ro" \
    -v "$prefix-state:/var/lib/tessarin-meta" "$meta_image" >/dev/null
  if ports=$(meta_ports "$meta" 20) && read -r udp tcp <<<"$ports" && json=$(servers_json "$tcp" 15 1); then
    pass "a new metaserver container lists the server again from the state volume"
  else
    podman logs "$meta" >&2 || true
    fail "a new metaserver container does not list the server from the state volume: ${json:-no ports}"
  fi
}
if [ -d meta ]; then
  meta_test
else
  echo "note: no meta/ in the sources, the metaserver's image is not built"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "image test passed"
