#!/usr/bin/env python3
"""The deployment examples in deploy/ agree with each other, with the container
build file and with the programs: the container port and the configuration's
port, the health period and the server's health beat, the entry point and the
configuration's path, the user, the event log; for the metaserver, its ports
(UDP and TCP, meta.conf's defaults), that it sends from the address servers
are pointed at (its node's network, a headless Service), its probes, its state
volume, and that no server of the examples announces to it. It reads the files only: it does not
claim that a cluster accepts them.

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


# The container build file: exposed port, user, entry point and its argument
# of each image. Its stages, by name (the last one, the server, is the image
# built without --target).
containerfile = read("deploy/Containerfile")
stages = {}
stage_order = []
for block in re.split(r"^(?=FROM\s)", containerfile, flags=re.M)[1:]:
    named = re.match(r"FROM\s+\S+(?:\s+AS\s+(\S+))?", block, re.I)
    stage_name = named.group(1) or f"stage{len(stage_order)}"
    stages[stage_name] = block
    stage_order.append(stage_name)


def instruction(name, stage=None):
    stage = stage or stage_order[-1]
    found = re.findall(rf"^{name}\s+(.+)$", stages[stage], re.M)
    if len(found) != 1:
        raise SystemExit(f"FAIL: stage {stage} of deploy/Containerfile has {len(found)} {name} lines, expected 1")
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

# No server of the examples announces to a metaserver: in a cluster a server
# announces its pod's address, which players outside cannot reach, and Fleet
# servers are found through allocation (deploy/metaserver.yaml says why).
check(conf.get("contactmetaserver", "0") == "0", "the servers' ConfigMap keeps contactmetaserver=0")
for name, pod in (("Fleet", game_server["template"]["spec"]), ("StatefulSet", set_body["template"]["spec"])):
    env = {e["name"] for c in pod["containers"] for e in c.get("env", [])}
    check("TESSARIN_METASERVER" not in env, f"the {name} points no server at a metaserver")

# The metaserver: the image's target meta, its ConfigMap, Service and
# Deployment. The ports are meta.conf's (8855 for both when it leaves them
# out); the ConfigMap's keys are those the sample names, set or commented out.
meta_entrypoint = json.loads(instruction("ENTRYPOINT", "meta"))
meta_cmd = json.loads(instruction("CMD", "meta"))
meta_user = instruction("USER", "meta")
meta_exposed = sorted(instruction("EXPOSE", "meta").split())
meta_volume = json.loads(instruction("VOLUME", "meta")) if instruction("VOLUME", "meta").startswith("[") \
    else instruction("VOLUME", "meta").split()
meta_env = dict(re.findall(r"^ENV\s+(\w+)=(\S+)$", stages["meta"], re.M))
check(stage_order[-1] != "meta", "the server, not the metaserver, is the image built without --target")
check(meta_entrypoint == ["/usr/local/bin/tessarin-meta"], f"the meta image's entry point is tessarin-meta: {meta_entrypoint}")
check(meta_cmd == ["/etc/tessarin/meta.conf"], f"the meta image reads /etc/tessarin/meta.conf: {meta_cmd}")
meta_uid, _, meta_gid = meta_user.partition(":")
check(meta_uid.isdigit() and int(meta_uid) != 0 and meta_gid.isdigit(), f"the meta image's user is numeric and not root: {meta_user}")
state_dir = meta_env.get("STATE_DIRECTORY")
check(state_dir is not None and meta_volume == [state_dir],
      f"the meta image keeps its state in a volume at STATE_DIRECTORY: {meta_volume}, {state_dir}")

if os.path.exists(os.path.join(root, "meta.conf")):
    meta_text = read("meta.conf")
    meta_shipped = conf_values(meta_text)
    meta_known = {m.replace(" ", "").lower() for m in re.findall(r"^#?\s*([A-Za-z][A-Za-z ]*?)\s*=", meta_text, re.M)}
else:
    meta_shipped, meta_known = {}, None
    print("note: no meta.conf yet, its ports are taken as 8855")
udp_port = int(meta_shipped.get("port", "8855"))
tcp_port = int(meta_shipped.get("httpport", "8855"))
check(udp_port == 8855 and tcp_port == 8855, f"meta.conf's ports are 8855 (UDP) and 8855 (TCP): {udp_port}, {tcp_port}")
check(meta_exposed == sorted([f"{udp_port}/udp", f"{tcp_port}/tcp"]), f"the meta image exposes meta.conf's ports: {meta_exposed}")

meta = load("metaserver.yaml")
meta_map, meta_service, meta_deploy = meta["ConfigMap"], meta["Service"], meta["Deployment"]
meta_conf_key = os.path.basename(meta_cmd[0])
meta_conf = conf_values(meta_map["data"][meta_conf_key])
if meta_known is not None:
    unknown = sorted(set(meta_conf) - meta_known)
    check(not unknown, f"the metaserver's ConfigMap keys are meta.conf's (unknown: {unknown})")
check(int(meta_conf.get("port", udp_port)) == udp_port and int(meta_conf.get("httpport", tcp_port)) == tcp_port,
      f"the metaserver's ConfigMap keeps the ports {udp_port}/{tcp_port}")

meta_body = meta_deploy["spec"]
check(meta_body.get("replicas") == 1, "one metaserver: servers announce to one address")
pod = meta_body["template"]["spec"]
check(meta_body["selector"]["matchLabels"].items() <= meta_body["template"]["metadata"]["labels"].items(),
      "the Deployment selects its own pods")
check(meta_service["spec"]["selector"].items() <= meta_body["template"]["metadata"]["labels"].items(),
      "the metaserver's Service selects the Deployment's pods")
check(len(pod["containers"]) == 1, "the metaserver's pod has one container")
c = pod["containers"][0]
check("command" not in c and c.get("args", meta_cmd) == meta_cmd,
      f"the Deployment keeps the image's entry point and {meta_cmd[0]}")
container_ports = {p["name"]: (p["containerPort"], p.get("protocol", "TCP")) for p in c.get("ports", [])}
check(sorted(container_ports.values()) == sorted([(udp_port, "UDP"), (tcp_port, "TCP")]),
      f"the container ports are UDP {udp_port} and TCP {tcp_port}: {container_ports}")
service_ports = sorted((p["port"], p["protocol"], container_ports.get(p.get("targetPort"), (p.get("targetPort"),))[0])
                       for p in meta_service["spec"]["ports"])
check(service_ports == sorted([(udp_port, "UDP", udp_port), (tcp_port, "TCP", tcp_port)]),
      f"the Service forwards UDP {udp_port} and TCP {tcp_port} to the container's ports: {service_ports}")
# Servers answer the metaserver's challenges only from the address they
# announce to, and the pod's datagrams leave from its node's address: the pod
# is on the node's network, its ports are the node's, it stays on a chosen
# node, and its Service translates nothing (headless, no load balancer or
# node port in front of it).
check(pod.get("hostNetwork") is True,
      "the metaserver runs on its node's network: announcements keep their sources, challenges leave from the node")
check(all(p.get("hostPort") == p["containerPort"] for p in c.get("ports", [])),
      "the metaserver's ports are its node's (hostPort = containerPort)")
check(bool(pod.get("nodeSelector")), "the metaserver stays on a chosen node, whose address the servers are pointed at")
check(meta_service["spec"].get("clusterIP") == "None"
      and meta_service["spec"].get("type", "ClusterIP") == "ClusterIP"
      and "externalTrafficPolicy" not in meta_service["spec"],
      "the metaserver's Service is headless: its name is the pod's own address, nothing translates it")
for probe_name in ("readinessProbe", "livenessProbe"):
    probe = c.get(probe_name, {}).get("httpGet", {})
    port = probe.get("port")
    port = container_ports.get(port, (port, "TCP"))[0] if isinstance(port, str) else port
    check(port == tcp_port and probe.get("path", "").startswith("/") and probe.get("path") != "/metrics",
          f"the {probe_name} asks the web side on TCP {tcp_port} for a page it serves to anyone: {probe}")
mounts = {m["mountPath"]: m["name"] for m in c.get("volumeMounts", [])}
volumes = {v["name"]: v for v in pod.get("volumes", [])}
check(volumes.get(mounts.get(os.path.dirname(meta_cmd[0])), {}).get("configMap", {}).get("name")
      == meta_map["metadata"]["name"],
      f"the Deployment mounts its ConfigMap at {os.path.dirname(meta_cmd[0])}")
check(state_dir in mounts and "configMap" not in volumes.get(mounts[state_dir], {"configMap": 1}),
      f"the Deployment mounts a writable volume at the state directory {state_dir}")
context = pod.get("securityContext", {})
check(str(context.get("runAsUser")) == meta_uid and str(context.get("runAsGroup")) == meta_gid
      and context.get("runAsNonRoot") is True, f"the Deployment runs as the meta image's user {meta_user}, not root")
check(c.get("securityContext", {}).get("readOnlyRootFilesystem") is True,
      "the metaserver's root file system is read-only (it writes only its state volume)")
env = {e["name"]: e.get("value") for e in c.get("env", [])}
check(env.get("TESSARIN_LOG") == "events", "the Deployment sets TESSARIN_LOG=events")

print(f"{'all checks passed' if failures == 0 else f'{failures} check(s) failed'}")
sys.exit(1 if failures else 0)
