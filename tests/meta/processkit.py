"""What the Python tests of the metaserver share about the programs they
start: stopping them, the last started first."""

import subprocess


def stop_all(children):
    """Stops every child still running: SIGTERM, then SIGKILL after 5 s."""
    for child in reversed(children):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
