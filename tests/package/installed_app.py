"""The installed program in the window test's harness: it starts from /usr/bin with the stand-in worker it finds in
its installed resources and the stand-in management server, reaches its first screen and the local HTTP API, its
window's class is the desktop entry's StartupWMClass, and its scheme is associated with the installed entry."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import AppSession, descendants, wait_until  # noqa: E402

PROGRAM = "/usr/bin/corvane-app"
ENTRY = "/usr/share/applications/com.corvane.app.desktop"


def entry_value(key):
    with open(ENTRY, encoding="utf-8") as f:
        for line in f:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    raise AssertionError(f"{ENTRY} has no {key}")


def start_server(folder):
    port_file = os.path.join(folder, "port")
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "standins", "server", "server.py"), "--port", "0",
                               "--port-file", port_file, "--log", os.path.join(folder, "requests.jsonl")],
                              stdout=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0, what="the stand-in server")
    with open(port_file, encoding="utf-8") as f:
        return server, f"http://127.0.0.1:{f.read().strip()}"


def window_classes():
    """(instance, class) of every window on the screen that has a name."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    out = []
    for line in tree.splitlines():
        if '": ("' in line:
            names = line.split('": (', 1)[1].split(")", 1)[0]
            out.append(tuple(part.strip('"') for part in names.split('" "')))
    return out


def worker_command(app_pid):
    """The command line of the Python process below the program that runs the worker (the keeper between them names
    it too), or None while there is none."""
    python = os.path.realpath("/usr/bin/python3")
    for pid in descendants(app_pid):
        try:
            if os.readlink(f"/proc/{pid}/exe") != python:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = [part.decode() for part in f.read().split(b"\0") if part]
        except OSError:
            continue
        if any(part.endswith("/worker.py") for part in command):
            return command
    return None


def health(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/health", timeout=5) as reply:
            return reply.status == 200 and json.loads(reply.read()).get("ok") is True
    except OSError:
        return False


def main():
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="corvane-package-")
    server, server_url = start_server(folder)
    session = AppSession(PROGRAM, extra_env={"ZODEDAZ_SERVER_URL": server_url})
    try:
        session.start()
        wait_until(lambda: session.execute("return !!document.querySelector('.corvane-shell .sidebar')"
                                           " && !!document.querySelector('.runner-root')"), 60,
                   what="the first screen")
        print("installed_app: the window shows its first screen")

        wanted = entry_value("StartupWMClass")
        classes = window_classes()
        assert ("com.corvane.app", wanted) in classes, f"no window of class {wanted}: {classes}"
        print(f"installed_app: the window's class is the entry's StartupWMClass, {wanted}")

        wait_until(lambda: (session.invoke("worker_status").get("value") or {}).get("ok") is True, 60,
                   what="the installed stand-in worker")
        print("installed_app: the stand-in worker from the installed resources runs")

        # The python3 of the program's own prefix, the one the package depends on, not the first on PATH.
        command = wait_until(lambda: worker_command(session.app_pids()[0]), 30, what="the worker's process")
        assert command == ["/usr/bin/python3", "/usr/share/com.corvane.app/marlix-worker/worker.py"], command
        print("installed_app: the worker runs with /usr/bin/python3")

        # The package manager updates this copy: the check says so instead of asking a feed.
        checked = session.invoke("plugin:updater|check")
        assert "installed as a system package" in str(checked.get("error")), checked
        print("installed_app: the update check sends the user to the package manager")

        enabled = session.invoke("set_api_enabled", {"enabled": True})
        assert "value" in enabled, enabled
        port = session.env["CORVANE_API_PORT"]
        wait_until(lambda: health(port), 30, what="/api/v1/health")
        print("installed_app: /api/v1/health answers")

        # The installed entry handles the scheme: only the association is the user's.
        with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), encoding="utf-8") as f:
            associations = f.read()
        assert "x-scheme-handler/zodedaz=com.corvane.app.desktop\n" in associations, associations
        applications = os.path.join(session.env["XDG_DATA_HOME"], "applications")
        assert not os.path.isdir(applications) or not os.listdir(applications), os.listdir(applications)
        print("installed_app: the scheme is associated with the installed entry, no user entry written")
    finally:
        session.stop()
        server.kill()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"installed_app: passed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
