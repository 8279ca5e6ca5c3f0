#!/usr/bin/python3
"""Installs the pinned axe-core (package.json and its lock file beside this
script) into FOLDER with `npm ci --ignore-scripts`: into the build folder,
never the source tree, and with no package's install scripts run. The
accessibility tests inject the installed axe.min.js into the pages
themselves; the metaserver never serves it. Exits 77 (skipped) with a line
saying why when there is no npm or the registry cannot be reached.
Usage: install_axe.py FOLDER"""

import filecmp
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = ("package.json", "package-lock.json")


def installed(folder):
    """The same lock file installed there before: nothing to do."""
    return (os.path.exists(os.path.join(folder, "node_modules", "axe-core", "axe.min.js"))
            and all(os.path.exists(os.path.join(folder, name))
                    and filecmp.cmp(os.path.join(HERE, name), os.path.join(folder, name), shallow=False)
                    for name in FILES))


def main():
    folder = sys.argv[1]
    if installed(folder):
        print("axe-core already installed in " + folder)
        return 0
    npm = shutil.which("npm")
    if npm is None:
        print("SKIP: there is no npm command to install axe-core (scripts/deps.sh npm installs Debian's)")
        return 77
    os.makedirs(folder, exist_ok=True)
    for name in FILES:
        shutil.copyfile(os.path.join(HERE, name), os.path.join(folder, name))
    try:
        done = subprocess.run([npm, "ci", "--ignore-scripts", "--no-audit", "--no-fund"], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180)
    except subprocess.TimeoutExpired:
        print("SKIP: npm ci did not finish within 180 s (is the npm registry reachable?)")
        return 77
    sys.stdout.write(done.stdout.decode("utf-8", "replace"))
    if done.returncode != 0:
        print("SKIP: npm ci could not install axe-core (exit %d; is the npm registry reachable?)" % done.returncode)
        return 77
    print("axe-core installed in " + folder)
    return 0


sys.exit(main())
