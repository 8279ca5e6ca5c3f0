#!/usr/bin/env python3
"""The computer opponents' cost on the metaserver's serving thread: the
metaserver's CPU time (utime + stime from /proc) over a window with N lone
browser seats on N local game servers, first without bots, then with a
level-5 bot against each (the seats ask for a new game after each result,
so that the bots keep playing). Usage:
  computer_cpu.py TESSARIN_META TESSARIND [N] [SECONDS]"""
import json, os, socket, subprocess, sys, tempfile, threading, time
import websocket

meta_bin, server_bin = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 20
window = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
folder = tempfile.mkdtemp(prefix="computer-cpu-")
children = []

def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

try:
    port = free_port(socket.SOCK_DGRAM)
    conf = os.path.join(folder, "meta.conf")
    open(conf, "w").write("port=%d\nhttpport=%d\npinginterval=2000\nmaxbots=%d\nconnectionsperaddress=1000\nseatsperaddress=1000\n" % (port, port, count))
    meta = subprocess.Popen([meta_bin, conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(meta)
    servers = []
    for i in range(count):
        p = free_port(socket.SOCK_DGRAM)
        c = os.path.join(folder, "s%d.conf" % i)
        open(c, "w").write("port=%d\ncontactmetaserver=1\ngametime=1\n" % p)
        env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % port)
        children.append(subprocess.Popen([server_bin, c], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))
        servers.append(p)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            listed = json.loads(urlopen_text := __import__("urllib.request").request.urlopen(
                "http://127.0.0.1:%d/servers.json" % port, timeout=2).read())
            if len(listed.get("servers", [])) >= count:
                break
        except Exception:
            pass
        time.sleep(0.5)
    seats = []
    for i, p in enumerate(servers):
        ws = websocket.create_connection("ws://127.0.0.1:%d/play/127.0.0.1:%d" % (port, p), timeout=5)
        ws.send(json.dumps({"join": "h%d" % i}))
        seats.append(ws)
    stop = False
    def keep_reading(ws):
        decided = False
        while not stop:
            try:
                m = json.loads(ws.recv())
            except Exception:
                return
            g = m.get("game")
            if g is not None:
                now = g.get("winner") is not None
                if now and not decided:
                    ws.send(json.dumps({"cmd": "NEWGAME"}))
                decided = now
    threads = [threading.Thread(target=keep_reading, args=(ws,), daemon=True) for ws in seats]
    for t in threads: t.start()
    time.sleep(3)
    before = cpu_seconds(meta.pid); time.sleep(window); idle = cpu_seconds(meta.pid) - before
    for ws in seats:
        ws.send(json.dumps({"computer": 5}))
    time.sleep(6)  # the countdown, and the bots seated
    before = cpu_seconds(meta.pid); time.sleep(window); busy = cpu_seconds(meta.pid) - before
    print("%d lone seats: %.3f s CPU in %.0f s (%.2f %%)" % (count, idle, window, 100 * idle / window))
    print("%d seats against %d bots: %.3f s CPU in %.0f s (%.2f %%)" % (count, count, busy, window, 100 * busy / window))
    print("per bot: %.2f ms CPU a second" % (1000 * (busy - idle) / window / count))
    stop = True
finally:
    for c in reversed(children):
        c.terminate()
        try: c.wait(timeout=5)
        except subprocess.TimeoutExpired: c.kill()
