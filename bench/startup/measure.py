#!/usr/bin/env python3
"""Start time and idle memory of the application against a bare GTK + WebKitGTK window, in the same run.

usage: measure.py BUILD_DIR [RUNS]

Start: from spawning the process to its window showing content (its pixels, read back from the X server every 10 ms,
are no longer all one colour) and "loaded" printed (the application prints it once its page has loaded and its setup
is done). The application starts in a home it has run in before, onboarded, with its local HTTP API switched on. Also
printed: the later stages of the application's start, the first answer of its `/api/v1/health` (polled from the
spawn on), and the CPU time each process has used by the first content. The two programs start in turn, each once
the one before and every process below it have ended. Memory: resident set of the process itself (WebKit's child
processes not counted) after 5 s idle with the window shown, in total and by mapping.

Second figure, first drawing: from the start to the page's first contentful paint (its Performance API paint entry),
each program started RUNS times more by WebKitWebDriver (automation allowed in both), interleaved.
"""
import collections
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import desktop  # noqa: E402
from harness import (DRIVER, ONBOARDING_KEY, AppSession, children, descendants, free_port,  # noqa: E402
                     process_name, running, wait_until)

IDLE_SECONDS = 5
START_TARGET = 1.20
HEALTH_TARGET_S = 1.0
MEMORY_TARGET_MIB = 20
FRONT_END_DRAWN = "front end's first rendering"
WORKER_STARTED = "worker process started"
HEALTH_ANSWERED = "first /api/v1/health answer"
WORKER_ENTRY = b"worker.py"  # the stand-in worker's script, in its command line


_display = None


def display():
    """One display connection for the whole run."""
    global _display
    if not _display:
        _display = desktop._x11.XOpenDisplay(os.environ.get("DISPLAY", "").encode() or None)
        if not _display:
            raise RuntimeError("cannot open the display")
    return _display


def content(pid):
    """The pixels of `pid`'s window once they are not all one colour, else None."""
    pixels = desktop.window_pixels(display(), pid)
    return pixels if pixels and not desktop.one_colour(pixels) else None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rss_by_mapping(pid):
    """Resident KiB of each mapped file (libraries by name), the heap and anonymous memory."""
    out = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if not fields[0].endswith(":") or "-" in fields[0]:
                path = fields[5] if len(fields) > 5 else "[anonymous]"
                name = os.path.basename(path) if path.startswith("/") else path
                continue
            if fields[0] == "Rss:" and name is not None:
                out[name] += int(fields[1])
    return out


def idle_sample(pid):
    return rss_kib(pid), rss_by_mapping(pid)


def thread_cpu_ms(pid):
    """CPU time so far of `pid`'s main thread and of all its threads together, in ms."""
    main = total = 0.0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return main, total
    for task in tasks:
        try:  # a thread that has ended meanwhile counts no more
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                ms = int(f.read().split()[0]) / 1e6
        except OSError:
            continue
        total += ms
        if task == str(pid):
            main = ms
    return main, total


# WebKit's child processes by their (shortened) names; any other process below the program is counted as other.
CHILD_PROCESSES = {"WebKitWebProces": "the page's process", "WebKitNetworkPr": "WebKit's network process"}
CPU_PARTS = ("the window's process", "its main thread", "the page's process", "WebKit's network process",
             "other processes", "all")


def cpu_by_process(pid):
    """CPU time (ms) used so far by the program and by the processes below it, by kind."""
    main, total = thread_cpu_ms(pid)
    out = dict.fromkeys(CPU_PARTS, 0.0)
    out["the window's process"], out["its main thread"], out["all"] = total, main, total
    for child in descendants(pid):
        used = thread_cpu_ms(child)[1]
        out[CHILD_PROCESSES.get(process_name(child), "other processes")] += used
        out["all"] += used
    return out


def private_env(root):
    env = dict(os.environ)
    env["CORVANE_API_PORT"] = str(free_port())
    env["CORVANE_WORKER_PORT"] = str(free_port())
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    run = os.path.join(root, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": run, "NO_AT_BRIDGE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
    return env


def returning_user_home(app):
    """A home the application has run in once and been onboarded in, with the local HTTP API switched on."""
    session = AppSession(app, keep_dir=True)
    with session:
        answer = session.invoke("set_api_enabled", {"enabled": True})
        if "error" in answer:
            raise RuntimeError(f"set_api_enabled: {answer['error']}")
        wait_until(lambda: session.local_storage_on_disk(ONBOARDING_KEY) is not None, timeout=30,
                   what="the onboarding state on disk")
    return session.root


def note_health_answer(proc, port, started, stages):
    """Records in `stages` when the application's /api/v1/health first answers."""
    url = f"http://127.0.0.1:{port}/api/v1/health"

    def watch():
        while proc.poll() is None and HEALTH_ANSWERED not in stages:
            try:
                with urllib.request.urlopen(url, timeout=0.5) as reply:
                    reply.read()
                stages[HEALTH_ANSWERED] = time.monotonic() - started
            except urllib.error.HTTPError:
                stages[HEALTH_ANSWERED] = time.monotonic() - started
            except OSError:
                time.sleep(0.005)
    threading.Thread(target=watch, daemon=True).start()


def wait_gone(pids, timeout=10):
    """Waits until the processes of an ended program have gone too (WebKit's, the worker), so the next start does not
    share the machine with their exit."""
    deadline = time.monotonic() + timeout
    while any(running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.01)


def worker_below(pid, depth=3):
    """Whether a process below `pid` (the worker runs under its keeper) runs the worker."""
    for child in children(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                if WORKER_ENTRY in f.read():
                    return True
        except OSError:
            continue
        if depth > 1 and worker_below(child, depth - 1):
            return True
    return False


def note_worker_start(proc, started, stages):
    """Records in `stages` when the application's worker process appears."""
    def watch():
        while proc.poll() is None and WORKER_STARTED not in stages:
            if worker_below(proc.pid):
                stages[WORKER_STARTED] = time.monotonic() - started
            time.sleep(0.01)
    threading.Thread(target=watch, daemon=True).start()


def poll(predicate, timeout=60, interval=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if answer := predicate():
            return answer
        time.sleep(interval)
    raise RuntimeError("timed out")


def start(binary, env):
    """Starts `binary`; answers the process, its start time and a dictionary that gets the time of its "loaded"."""
    stages = {}
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def read():
        for line in proc.stdout:
            if line.strip() == b"loaded" and "loaded" not in stages:
                stages["loaded"] = time.monotonic() - started

    threading.Thread(target=read, daemon=True).start()
    return proc, started, stages


def until_shown(proc, started, stages):
    """Seconds from the start to the window showing content and "loaded" printed, the first content's pixels, and
    the CPU time used by then."""
    pixels = poll(lambda: content(proc.pid), interval=0.01)
    stages["content shown"] = time.monotonic() - started
    cpu = cpu_by_process(proc.pid)
    poll(lambda: "loaded" in stages)
    return max(stages["content shown"], stages["loaded"]), pixels, cpu


def run_bare(binary):
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    proc, started, stages = start(binary, private_env(root))
    try:
        elapsed, _, cpu = until_shown(proc, started, stages)
        stages[FRONT_END_DRAWN] = stages["content shown"]  # the bare page's first content is all it draws
        time.sleep(IDLE_SECONDS)
        return (elapsed, *idle_sample(proc.pid), stages, cpu)
    finally:
        below = descendants(proc.pid)
        proc.kill()
        proc.wait()
        wait_gone(below)
        shutil.rmtree(root, ignore_errors=True)


def run_app(binary, home):
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    shutil.copytree(os.path.join(home, "home"), os.path.join(root, "home"), symlinks=True)
    env = private_env(root)
    env["CORVANE_REPORT_LOADED"] = "1"
    proc, started, stages = start(binary, env)
    note_worker_start(proc, started, stages)
    note_health_answer(proc, env["CORVANE_API_PORT"], started, stages)
    try:
        elapsed, first, cpu = until_shown(proc, started, stages)
        poll(lambda: desktop.window_pixels(display(), proc.pid) not in (None, first), interval=0.01)
        stages[FRONT_END_DRAWN] = time.monotonic() - started
        poll(lambda: desktop.tray_menu(proc.pid) is not None)
        stages["tray icon on the bus"] = time.monotonic() - started
        time.sleep(IDLE_SECONDS)
        return (elapsed, *idle_sample(proc.pid), stages, cpu)
    finally:
        below = descendants(proc.pid)
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        wait_gone(below)
        shutil.rmtree(root, ignore_errors=True)


# Started by the driver in the program's place: notes the wall-clock time, then becomes the program.
LAUNCHER = '#!/bin/sh\ndate +%s.%N > "$CORVANE_BENCH_STARTED"\nexec "$@"\n'
# The page's first contentful paint as wall-clock milliseconds, or null before it.
PAINT_SCRIPT = ("const p = performance.getEntriesByName('first-contentful-paint')[0];"
                "return p ? performance.timeOrigin + p.startTime : null;")


def webdriver(port, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return json.loads(reply.read() or b"{}").get("value")


def driver_ready(port):
    try:
        return webdriver(port, "GET", "/status", timeout=2).get("ready", False)
    except (OSError, ValueError):
        return False


def first_paint(binary, root, env):
    """Seconds from the start of `binary`, launched by WebKitWebDriver, to its page's first contentful paint."""
    env = dict(env, CORVANE_AUTOMATION="1", CORVANE_BENCH_STARTED=os.path.join(root, "started"))
    launcher = os.path.join(root, "launch")
    with open(launcher, "w") as f:
        f.write(LAUNCHER)
    os.chmod(launcher, 0o755)
    port = free_port()
    driver = subprocess.Popen([DRIVER, f"--port={port}", "--host=127.0.0.1"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        poll(lambda: driver_ready(port), timeout=30, interval=0.01)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": launcher, "args": [os.path.abspath(binary)]}}}}
        session = webdriver(port, "POST", "/session", caps)["sessionId"]
        painted = poll(lambda: webdriver(port, "POST", f"/session/{session}/execute/sync",
                                         {"script": PAINT_SCRIPT, "args": []}), interval=0.05)
        with open(env["CORVANE_BENCH_STARTED"]) as f:
            started = float(f.read())
        return painted / 1000 - started
    finally:
        below = descendants(driver.pid)
        os.killpg(driver.pid, signal.SIGKILL)
        driver.wait()
        for pid in below:  # any that left the driver's process group
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_gone(below)


def paint_bare(binary):
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    try:
        return first_paint(binary, root, private_env(root))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def paint_app(binary, home):
    root = tempfile.mkdtemp(prefix="corvane-bench-")
    try:
        shutil.copytree(os.path.join(home, "home"), os.path.join(root, "home"), symlinks=True)
        return first_paint(binary, root, private_env(root))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    app = os.path.join(build, "src/entry/corvane-app")
    bare = os.path.join(build, "bench/startup/bare_webkit_window")
    home = returning_user_home(app)
    results = {"bare": [], "app": []}
    paints = {"bare": [], "app": []}
    try:
        for _ in range(runs):  # interleaved, so both see the same machine state
            results["bare"].append(run_bare(bare))
            results["app"].append(run_app(app, home))
        for _ in range(runs):
            paints["bare"].append(paint_bare(bare))
            paints["app"].append(paint_app(app, home))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    bare_start = statistics.median(r[0] for r in results["bare"])
    app_start = statistics.median(r[0] for r in results["app"])
    bare_rss = statistics.median(r[1] for r in results["bare"])
    app_rss = statistics.median(r[1] for r in results["app"])
    ratio = app_start / bare_start
    extra = (app_rss - bare_rss) / 1024

    def verdict(held):
        return "holds" if held else "MISSED"

    print(f"start to page loaded and setup done: bare {bare_start * 1000:.0f} ms, app {app_start * 1000:.0f} ms, "
          f"ratio {ratio:.2f} (target <= {START_TARGET:.2f}): {verdict(ratio <= START_TARGET)}")
    bare_paint = statistics.median(paints["bare"])
    app_paint = statistics.median(paints["app"])
    print(f"start to first contentful paint (the page's paint entry, started by WebKitWebDriver): "
          f"bare {bare_paint * 1000:.0f} ms, app {app_paint * 1000:.0f} ms, ratio {app_paint / bare_paint:.2f}")
    for stage in ("content shown", "loaded", FRONT_END_DRAWN, "tray icon on the bus", WORKER_STARTED, HEALTH_ANSWERED):
        bare_times = [r[3][stage] for r in results["bare"] if stage in r[3]]
        app_times = [r[3][stage] for r in results["app"] if stage in r[3]]
        line = f"  {stage}: app {statistics.median(app_times) * 1000:.0f} ms" if app_times else f"  {stage}: app -"
        if bare_times:
            line += f", bare {statistics.median(bare_times) * 1000:.0f} ms"
        if stage == HEALTH_ANSWERED:
            slowest = max(app_times) if app_times else float("inf")
            line += (f" (slowest {slowest * 1000:.0f} ms, {len(app_times)} of {len(results['app'])} starts; "
                     f"target <= {HEALTH_TARGET_S * 1000:.0f} ms): "
                     f"{verdict(len(app_times) == len(results['app']) and slowest <= HEALTH_TARGET_S)}")
        print(line)
    cpu = {kind: {part: statistics.median(r[4][part] for r in runs_of) for part in CPU_PARTS}
           for kind, runs_of in results.items()}
    print("  CPU ms by the first content, app / bare: " + "; ".join(
        f"{part} {cpu['app'][part]:.0f} / {cpu['bare'][part]:.0f}" for part in CPU_PARTS))
    print(f"idle resident memory: bare {bare_rss / 1024:.1f} MiB, app {app_rss / 1024:.1f} MiB, "
          f"difference {extra:+.1f} MiB (target <= +{MEMORY_TARGET_MIB} MiB): {verdict(extra <= MEMORY_TARGET_MIB)}")

    def medians(samples):
        names = set().union(*samples)
        return {n: statistics.median(s.get(n, 0) for s in samples) for n in names}
    bare_maps = medians([r[2] for r in results["bare"]])
    app_maps = medians([r[2] for r in results["app"]])
    diff = {n: app_maps.get(n, 0) - bare_maps.get(n, 0) for n in set(bare_maps) | set(app_maps)}
    print("  by mapping, app minus bare (MiB, 0.5 or more):")
    shown = 0
    for name, kib in sorted(diff.items(), key=lambda item: -abs(item[1])):
        if abs(kib) < 512:
            break
        print(f"    {kib / 1024:+6.1f}  {name}")
        shown += kib
    print(f"    {(sum(diff.values()) - shown) / 1024:+6.1f}  the rest")


if __name__ == "__main__":
    main()
