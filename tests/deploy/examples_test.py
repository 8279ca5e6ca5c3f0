#!/usr/bin/env python3
"""The deployment examples in deploy/ agree with each other, with the container
build file and with the server: the container port and the configuration's
port, the health period and the server's health beat, the entry point and the
configuration's path, the user, the event log. It reads the files only: it
does not claim that a cluster accepts them.

    python3 tests/deploy/examples_test.py [repository root]

Exit status 0: every check passed; 1: a check failed; 77: PyYAML is missing
(Debian's python3-yaml).
"""
import json
import os
import re
import sys

try:
    import yaml
except ImportError:
    # The system's interpreter may have Debian's python3-yaml where the one
    # first on PATH has not.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") \
            and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("SKIP: PyYAML is not installed (apt-get install python3-yaml)")
    sys.exit(77)

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
deploy = os.path.join(root, "deploy")
failures = 0


def check(ok, what):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1


def read(path):
    with open(os.path.join(root, path)) as f:
        return f.read()


def load(name):
    """The documents of deploy/NAME, by kind; the first line must say it is an example."""
    text = read(os.path.join("deploy", name))
    check(text.startswith("# Example only: no cluster here has run this file.\n"),
          f"{name} says in its first line that it is an example no cluster here has run")
    return {doc["kind"]: doc for doc in yaml.safe_load_all(text) if doc}


def conf_values(text):
    """key=value lines of a server configuration, keys as the server reads them."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, value = line.split("=", 1)
        values[key.replace(" ", "").lower()] = value.strip()
    return values


# The container build file: exposed port, user, entry point and its argument.
containerfile = read("deploy/Containerfile")


def instruction(name):
    found = re.findall(rf"^{name}\s+(.+)$", containerfile, re.M)
    if len(found) != 1:
        raise SystemExit(f"FAIL: deploy/Containerfile has {len(found)} {name} lines, expected 1")
    return found[0].strip()


exposed = instruction("EXPOSE")
entrypoint = json.loads(instruction("ENTRYPOINT"))
cmd = json.loads(instruction("CMD"))
image_user = instruction("USER")
check(entrypoint == ["/usr/local/bin/tessarind"], f"the image's entry point is the server: {entrypoint}")
check(len(cmd) == 1 and cmd[0].startswith("/"), f"the image's argument is one configuration path: {cmd}")
config_path = cmd[0]
config_dir, config_key = os.path.split(config_path)
uid, _, gid = image_user.partition(":")
check(uid.isdigit() and int(uid) != 0 and gid.isdigit(), f"the image's user is numeric and not root: {image_user}")

# The server's health beat: the constant in the fleet agent's header.
agones_h = os.path.join(root, "src", "agones.h")
if os.path.exists(agones_h):
    with open(agones_h) as f:
        beat = re.findall(r"^const Uint32 kHealthPeriodMs = (\d+);", f.read(), re.M)
    if len(beat) != 1:
        raise SystemExit("FAIL: src/agones.h has no single 'const Uint32 kHealthPeriodMs = N;'")
    health_ms = int(beat[0])
else:
    health_ms = 2000
    print("note: no src/agones.h yet, the health beat is taken as 2000 ms")

configmap = load("configmap.yaml")["ConfigMap"]
fleet = load("fleet.yaml")["Fleet"]
autoscaler = load("fleetautoscaler.yaml")["FleetAutoscaler"]
allocation = load("allocation.yaml")["GameServerAllocation"]
plain = load("statefulset.yaml")
statefulset, service = plain["StatefulSet"], plain["Service"]

# The configuration: a file the server accepts, on a fixed port.
conf = conf_values(configmap["data"][config_key])
shipped = conf_values(read("server.conf"))
unknown = sorted(set(conf) - set(shipped))
check(not unknown, f"the ConfigMap's keys are the server's (unknown: {unknown})")
conf_port = int(conf.get("port", "8550"))
check(conf_port != 0, f"the ConfigMap's port is fixed: {conf_port}")
check(exposed == f"{conf_port}/udp", f"the image exposes the configuration's port: {exposed}")

game_server = fleet["spec"]["template"]["spec"]
fleet_ports = game_server["ports"]
check(len(fleet_ports) == 1, "the Fleet's servers have one port")
port = fleet_ports[0]
check(port.get("containerPort") == conf_port,
      f"the Fleet's container port {port.get('containerPort')} is the configuration's port {conf_port}")
check(port.get("protocol") == "UDP", "the Fleet's port is UDP")
check(port.get("portPolicy") == "Dynamic", "the Fleet's host port is dynamic")

health = game_server["health"]
period_ms = int(health["periodSeconds"]) * 1000
check(not health.get("disabled", False), "the Fleet checks health")
check(period_ms >= 2 * health_ms,
      f"a health period of {period_ms} ms holds at least two of the server's {health_ms} ms beats")
check(int(health["failureThreshold"]) >= 2, f"one late period is tolerated: failureThreshold {health['failureThreshold']}")

autoscaled = autoscaler["spec"]
check(autoscaled["fleetName"] == fleet["metadata"]["name"], "the FleetAutoscaler scales the Fleet")
check(autoscaled["policy"]["type"] == "Buffer" and autoscaled["policy"]["buffer"]["bufferSize"] > 0,
      "the FleetAutoscaler keeps a buffer of Ready servers")
selectors = allocation["spec"]["selectors"]
check(any(s.get("matchLabels", {}).get("agones.dev/fleet") == fleet["metadata"]["name"] for s in selectors),
      "the GameServerAllocation selects the Fleet's servers")

set_body = statefulset["spec"]
check(set_body["serviceName"] == service["metadata"]["name"], "the StatefulSet names its headless Service")
check(service["spec"]["ports"][0]["port"] == conf_port and service["spec"]["ports"][0]["protocol"] == "UDP",
      "the headless Service names the configuration's UDP port")

# Both pod templates: the image's entry point and path, the ConfigMap mounted
# there, the image's user, event lines on.
for name, pod in (("Fleet", game_server["template"]["spec"]), ("StatefulSet", set_body["template"]["spec"])):
    containers = pod["containers"]
    check(len(containers) == 1, f"the {name}'s pod has one container")
    c = containers[0]
    check("command" not in c and c.get("args", cmd) == cmd,
          f"the {name} keeps the image's entry point and configuration path {config_path}")
    mounts = [m for m in c.get("volumeMounts", []) if m["mountPath"] == config_dir]
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    ok = len(mounts) == 1 and volumes.get(mounts[0]["name"], {}).get("configMap", {}).get("name") \
        == configmap["metadata"]["name"]
    check(ok, f"the {name} mounts the ConfigMap at {config_dir}, so that the server reads {config_path}")
    context = pod.get("securityContext", {})
    check(str(context.get("runAsUser")) == uid and str(context.get("runAsGroup")) == gid
          and context.get("runAsNonRoot") is True,
          f"the {name} runs as the image's user {image_user}, not root")
    env = {e["name"]: e.get("value") for e in c.get("env", [])}
    check(env.get("TESSARIN_LOG") == "events", f"the {name} sets TESSARIN_LOG=events")
    check("AGONES_SDK_HTTP_PORT" not in env, f"the {name} leaves AGONES_SDK_HTTP_PORT to Agones")
    if name == "StatefulSet":
        ports = c.get("ports", [])
        check(len(ports) == 1 and ports[0].get("containerPort") == conf_port and ports[0].get("hostPort")
              and ports[0].get("protocol") == "UDP",
              f"the StatefulSet's container port is the configuration's port {conf_port} on a host port")

print(f"{'all checks passed' if failures == 0 else f'{failures} check(s) failed'}")
sys.exit(1 if failures else 0)
