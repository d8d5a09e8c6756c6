#!/usr/bin/env python3
"""Start time and idle memory of the application against a bare GTK + WebKitGTK window, measured in the same run.

usage: measure.py BUILD_DIR [RUNS]

Start: from spawning the process to its window being mapped and, for the application, setup being done (its tray
icon, the last step of setup, is on the session bus); for the bare window, its page has loaded. Memory: resident set
of the process itself (WebKit's own child processes not counted) after 5 s idle with the window shown.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import desktop  # noqa: E402

IDLE_SECONDS = 5


_display = None


def mapped(pid):
    """Whether `pid` has a top-level window (one display connection for the whole run)."""
    global _display
    if not _display:
        _display = desktop._x11.XOpenDisplay(os.environ.get("DISPLAY", "").encode() or None)
        if not _display:
            raise RuntimeError("cannot open the display")
    return bool(desktop._windows_of_pid(_display, pid))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def private_env(root):
    env = dict(os.environ)
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    run = os.path.join(root, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": run, "NO_AT_BRIDGE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
    return env


def poll(predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.005)
    raise RuntimeError("timed out")


def run_bare(binary):
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=private_env(root), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        line = proc.stdout.readline()
        assert line.strip() == b"loaded", line
        poll(lambda: mapped(proc.pid))
        elapsed = time.monotonic() - start
        time.sleep(IDLE_SECONDS)
        return elapsed, rss_kib(proc.pid)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


def run_app(binary):
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=private_env(root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        poll(lambda: mapped(proc.pid))
        poll(lambda: desktop.tray_menu(proc.pid) is not None)
        elapsed = time.monotonic() - start
        time.sleep(IDLE_SECONDS)
        return elapsed, rss_kib(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    app = os.path.join(build, "src/entry/corvane-app")
    bare = os.path.join(build, "bench/startup/bare_webkit_window")
    results = {"bare": [], "app": []}
    for _ in range(runs):  # interleaved, so both see the same machine state
        results["bare"].append(run_bare(bare))
        results["app"].append(run_app(app))
    bare_start = statistics.median(r[0] for r in results["bare"])
    app_start = statistics.median(r[0] for r in results["app"])
    bare_rss = statistics.median(r[1] for r in results["bare"])
    app_rss = statistics.median(r[1] for r in results["app"])
    print(f"start to window shown (and setup done): bare {bare_start * 1000:.0f} ms, app {app_start * 1000:.0f} ms, "
          f"ratio {app_start / bare_start:.2f} (target <= 1.30)")
    print(f"resident memory at idle: bare {bare_rss / 1024:.1f} MiB, app {app_rss / 1024:.1f} MiB, "
          f"difference {(app_rss - bare_rss) / 1024:.1f} MiB (target <= 25 MiB)")


if __name__ == "__main__":
    main()
