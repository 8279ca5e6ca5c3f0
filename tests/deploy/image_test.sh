#!/usr/bin/env bash
# Builds the container image (deploy/Containerfile) on a local bookworm base and
# runs it as a fleet would: the server is the entry point, it reads the
# configuration mounted at /etc/tessarin/server.conf (status 4 without it),
# answers "PING" with "PONG" from the host, runs as the unprivileged user of
# the image, and logs events. When the sources have the fleet agent
# (src/agones.h), a second container must also report ready and healthy to a
# stand-in SDK sidecar on the host.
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

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "image test passed"
