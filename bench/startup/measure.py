#!/usr/bin/env python3
"""Start time and idle memory of the application against a bare GTK + WebKitGTK window, measured in the same run.

usage: measure.py BUILD_DIR [RUNS]

Start: from spawning the process to the same point for both, as a person sees it: its window shows its page's
content (the window's pixels, read back from the X server every 10 ms, are no longer all one colour). The
application starts as a returning user's does, in a home it has run in before (onboarded, its usage policy
accepted), and its point is also no earlier than its setup being done. Its first content is the shell's frame
(sidebar and workspace, in the user's theme), which its page's own markup draws before the front end's script has
run. Beside it: the window's next change, the front end's first rendering; when WebKit reports the page loaded (each
prints "loaded" then; the application once its setup is done too); when the application's tray icon reaches the
session bus; when its worker's process starts; and the CPU time each process has used by the first content.
The two programs start in turn, each once the one before and every process below it (WebKit's, the worker) have ended.
Memory: resident set of the process itself (WebKit's own child processes not counted) after 5 s idle with the window
shown, and where the application's extra resident memory lies, mapping by mapping.
"""
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import desktop  # noqa: E402
from harness import ONBOARDING_KEY, AppSession, children, descendants, process_name, running, wait_until  # noqa: E402

IDLE_SECONDS = 5
START_TARGET = 1.0
MEMORY_TARGET_MIB = 20
FRONT_END_DRAWN = "the window's next change (the front end's first rendering)"
WORKER_STARTED = "the worker's process started (once the window has drawn the loaded page)"
WORKER_ENTRY = b"worker.py"  # the stand-in worker's script, in its command line


# What the larger pieces of the difference are and why they stay (matched on the start of the mapping's name).
WHERE = {
    "libjavascriptcoregtk": "JavaScriptCore in this process: commands reach the shell as requests to its own "
                            "address and events leave as JSON text, so no JavaScript value should be made here; "
                            "this line means something did",
    "libcrypto": "OpenSSL, loaded after the start with the HTTP server's module (Debian ships cpp-httplib as a "
                 "compiled library built with OpenSSL support, though the HTTP API serves plain HTTP) and with "
                 "libcurl's OpenSSL build at the first HTTP call",
    "libgnutls": "GnuTLS, loaded with libcurl's librtmp when the HTTP clients' first call loads libcurl (after "
                 "the start); the bare window's process does not load it (WebKit's network process does its TLS)",
    "libp11-kit": "p11-kit, loaded and set up with GnuTLS",
    "libgcrypt": "libgcrypt: the secret store's session with the keyring encrypts with it",
    "corvane-app": "the program's own code and data, paged in from its file",
    "libcurl": "libcurl, loaded at the HTTP clients' first call",
    "libgtk-3": "GTK: the tray icon's menu and the dialogs' code",
    "[heap]": "the main thread's heap: settings, flows, command table, context (what the start freed is handed "
              "back to the system 2 s after the page's first load)",
    "[anonymous]": "other threads' stacks and malloc arenas (the program's background tasks and HTTP server)",
    "SYSV": "shared memory with the X server, which GTK draws the window through: one window-sized buffer in "
            "both programs, often a second one in the app, whose page repaints while its scroll bar fades out "
            "after the start",
}


# Where the app's time to its first content goes against the bare window's, traced with marks in both programs and in
# the page's process (16 to 100 interleaved starts of each, eight cores, a returning user's start), stage by stage.
WHERE_THE_TIME_GOES = [
    "where the app's time goes against the bare window's (traced on eight cores, a returning user's start, stage by "
    "stage):",
    "- to WebKit's load call, about 30 ms less: before main the dynamic linker takes about 100 ms in the bare "
    "window, most of it looking each of some 75,000 symbol references of its libraries up in them in turn, in "
    "search order (the program, the libraries it names, then theirs), until one defines it; the voice library of "
    "WebKit's speech synthesis alone takes 31,000 of them, into itself, and comes some 50 libraries in. The program "
    "names all its libraries in the order that makes those lookups shortest, each name two libraries define still "
    "bound where it was (src/entry/library-order.txt, from scripts/library-order): a lookup passes 9 libraries "
    "instead of 47, and the bare window linked that way reaches main in 70 ms instead of 105 (30 starts that end "
    "at main); from main to the load call it is as fast as the bare window (its web view, made before its window, "
    "bears GTK's first widget's cost, and the window then costs nothing); the libraries that cost about 10 ms more "
    "there (Debian's cpp-httplib with OpenSSL, AppIndicator) are loaded at their first use, the HTTP ones only "
    "once the window has drawn its page (see below)",
    "- the load call itself, about 65 ms in both, starts the page's process once WebKit has the accessibility "
    "bus's address from the session bus (7 ms in the bare window, whose first call to the bus that is); the app "
    "asks for it on a thread while it makes its window and hands it over, 2-3 ms off its call",
    "- from the load call to WebKit's load start, shorter than in the bare window, where it takes about 150 ms: "
    "WebKit's page process starting, two thirds of its CPU time in the dynamic linker, whose lookups the same voice "
    "library makes long (it reaches WebKit's extension 56 ms after the call and its page 140 ms after). The app's "
    "WebKit processes, the page's and the network's, start with that library preloaded, set in the environment "
    "only while WebKit starts them, and their lookups are as short (the CPU time they used, above); the app starts "
    "WebKit's network process beside the page's, which would otherwise wait for it (5-10 ms); setup (6 ms of the "
    "main thread, 5 of them the tray icon) runs meanwhile: held back 1 s, the first content came as soon (50 "
    "interleaved starts)",
    "- from WebKit's load start to its load's end, about 20 ms against 1, and the first content waits for that "
    "end: WebKit paints a new page once it has text or images enough to count as content, or else at its load's "
    "end, and neither the frame nor the bare window's line of text has enough. Of the 20 ms: the script engine's "
    "first use, for the bridge's script at the document's start (about 4 ms, most of it the engine's code paged "
    "in); the style sheet (26 KB) and the entry script (about 5 ms); the front end's main chunk (420 KB), preloaded "
    "beside the entry, which imports it once the frame is painted (about 5 ms, 2-3 of them unpacking it). The page "
    "with no script and its style sheet in the document takes 6-7 ms from the load's start to its end against 0.4, "
    "and its first content came 2-6 ms after the bare window's, counted from the load's start. Tried, each within "
    "the spread of the starts (10 ms either way): no preloads (the load ends 6-10 ms sooner, the frame does not "
    "come sooner, the front end's rendering later); the entry script written into the document; the style sheet "
    "written into it (the first content 4 ms sooner in two runs of 30-40 starts traced with marks, the front end's "
    "rendering too, but the screens opened later list that sheet among theirs and would load it again, its rules "
    "then after theirs, and Vite gives no way to take it off their lists); the first load's files unpacked on a "
    "thread at the start (the load ends 2 ms sooner); the script engine warmed in the page's process as it starts "
    "(that process is busy then). The brand mark drawn in the frame, as an image large enough to count as content, "
    "lets WebKit paint before the load's end, but that first paint then held the load back and the frame came no "
    "sooner",
    "- from the load's end to the first content, as long as in the bare window (15-20 ms, the next display frame), "
    "as the start's tasks that wait for the page's load (the worker's process start, the HTTP libraries) run once "
    "the window has drawn it: run at the load's end, they held the frame back 15 ms",
    "- then the front end's first rendering: compiling and running its main chunk (about 75 ms), React's first "
    "render of the shell (about 40 ms with its scheduling), and the first style, layout and paint of what it made, "
    "the icon font's decoding among it (100-150 ms); the other screens and the flow canvas are chunks of their own, "
    "read when first opened. The tray icon reaches the session bus once setup has made it, and is found by polling",
]


def explain(name):
    for prefix, text in WHERE.items():
        if name.startswith(prefix):
            return f"  ({text})"
    return ""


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
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    run = os.path.join(root, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": run, "NO_AT_BRIDGE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
    return env


def returning_user_home(app):
    """A home the application has run in once and been onboarded in, as a returning user's is."""
    session = AppSession(app, keep_dir=True)
    with session:
        wait_until(lambda: session.local_storage_on_disk(ONBOARDING_KEY) is not None, timeout=30,
                   what="the onboarding state on disk")
    return session.root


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
    try:
        elapsed, first, cpu = until_shown(proc, started, stages)
        # The first content is the shell's frame from the page's markup; the front end's first rendering follows.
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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    app = os.path.join(build, "src/entry/corvane-app")
    bare = os.path.join(build, "bench/startup/bare_webkit_window")
    home = returning_user_home(app)
    results = {"bare": [], "app": []}
    try:
        for _ in range(runs):  # interleaved, so both see the same machine state
            results["bare"].append(run_bare(bare))
            results["app"].append(run_app(app, home))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    bare_start = statistics.median(r[0] for r in results["bare"])
    app_start = statistics.median(r[0] for r in results["app"])
    bare_rss = statistics.median(r[1] for r in results["bare"])
    app_rss = statistics.median(r[1] for r in results["app"])
    ratio = app_start / bare_start
    extra = (app_rss - bare_rss) / 1024
    print(f"start to the window showing its page's content (app: a returning user's, and after setup): "
          f"bare {bare_start * 1000:.0f} ms, "
          f"app {app_start * 1000:.0f} ms, "
          f"ratio {ratio:.2f} (target <= {START_TARGET:.2f}) {'ok' if ratio <= START_TARGET else 'MISSED'}")
    for stage in ("loaded", "content shown", FRONT_END_DRAWN, "tray icon on the bus", WORKER_STARTED):
        bare_times = [r[3][stage] for r in results["bare"] if stage in r[3]]
        app_times = [r[3][stage] for r in results["app"] if stage in r[3]]
        line = f"  {stage}: app {statistics.median(app_times) * 1000:.0f} ms"
        if bare_times:
            line += f", bare {statistics.median(bare_times) * 1000:.0f} ms"
        print(line)
    cpu = {kind: {part: statistics.median(r[4][part] for r in runs_of) for part in CPU_PARTS}
           for kind, runs_of in results.items()}
    print("  CPU time used by the first content (ms, app against bare): " + "; ".join(
        f"{part} {cpu['app'][part]:.0f} against {cpu['bare'][part]:.0f}" for part in CPU_PARTS))
    for line in WHERE_THE_TIME_GOES:
        print("  " + line)
    print(f"resident memory at idle: bare {bare_rss / 1024:.1f} MiB, app {app_rss / 1024:.1f} MiB, "
          f"difference {extra:.1f} MiB (target <= {MEMORY_TARGET_MIB} MiB) {'ok' if extra <= MEMORY_TARGET_MIB else 'MISSED'}")
    # Where the difference lies: the median of each mapping over the runs, app against bare.
    def medians(samples):
        names = set().union(*samples)
        return {n: statistics.median(s.get(n, 0) for s in samples) for n in names}
    bare_maps = medians([r[2] for r in results["bare"]])
    app_maps = medians([r[2] for r in results["app"]])
    diff = {n: app_maps.get(n, 0) - bare_maps.get(n, 0) for n in set(bare_maps) | set(app_maps)}
    print("  where the difference lies (resident MiB, app minus bare; 0.5 MiB or more):")
    shown = 0
    for name, kib in sorted(diff.items(), key=lambda item: -abs(item[1])):
        if abs(kib) < 512:
            break
        print(f"    {kib / 1024:+6.1f}  {name}{explain(name)}")
        shown += kib
    print(f"    {(sum(diff.values()) - shown) / 1024:+6.1f}  the rest, in smaller pieces")


if __name__ == "__main__":
    main()
