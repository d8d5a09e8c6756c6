#!/usr/bin/env python3
"""Starts the real window many times, several at once, on a machine kept busy, and fails if a start does not show
its page in time.

usage: soak.py APP [--starts N] [--parallel N] [--busy N] [--limit SECONDS] [--grace SECONDS]

Each start gets its own HOME, XDG folders and ports, and CORVANE_REPORT_LOADED=1: the application prints "loaded"
once its page has loaded and its setup is done, which is when a start counts as shown. `--busy` processes spin on
the cores meanwhile. A start that has not shown its page within the limit fails, and is followed for `--grace`
seconds more, which tells a slow start (it shows its page later: when is printed) from a stalled one (it does not:
its threads' backtraces are printed, gdb), before it is killed. Prints the count of starts shown, the slowest start
and each late one's time.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import descendants, free_port, running  # noqa: E402


def busy_loops(count):
    """`count` processes that keep a core busy each until they are killed."""
    procs = []
    for _ in range(count):
        procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL))
    return procs


def private_env(root):
    env = dict(os.environ)
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "CORVANE_WORKER_PORT": str(free_port()),
        "CORVANE_API_PORT": str(free_port()),
        "CORVANE_REPORT_LOADED": "1",
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
    })
    return env


def backtraces(pid):
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=60)
        return done.stdout + done.stderr
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"gdb failed: {error}"


def cpu_wait(pid):
    """Seconds the threads of `pid` and of the processes below it have waited for a core so far (schedstat)."""
    total = 0
    for each in [pid, *descendants(pid)]:
        try:
            for task in os.listdir(f"/proc/{each}/task"):
                with open(f"/proc/{each}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return total / 1e9


def end(proc):
    """Ends the application and every process below it, and waits for them."""
    below = descendants(proc.pid)
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for pid in below:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while any(running(pid) for pid in below) and time.monotonic() < deadline:
        time.sleep(0.05)


def one_start(app, limit, grace):
    """Starts the application once: (seconds to "loaded" or None, report of a failed start, seconds to "loaded" of
    a start that missed the limit or None)."""
    root = tempfile.mkdtemp(prefix="corvane-soak-")
    try:
        shown = threading.Event()
        started = time.monotonic()
        shown_at, waited = [], []
        proc = subprocess.Popen([app], env=private_env(root), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        errors = []

        def read_out():
            for line in proc.stdout:
                if line.strip() == b"loaded" and not shown.is_set():
                    shown_at.append(time.monotonic() - started)
                    waited.append(cpu_wait(proc.pid))
                    shown.set()

        def read_err():
            for line in proc.stderr:
                if len(errors) < 50:
                    errors.append(line.decode(errors="replace").rstrip())

        readers = [threading.Thread(target=read_out, daemon=True), threading.Thread(target=read_err, daemon=True)]
        for reader in readers:
            reader.start()
        ok = shown.wait(limit)
        elapsed = time.monotonic() - started
        report = late = None
        if not ok:
            status = proc.poll()
            if status is None:
                # Slow or stalled: the same start, followed further; a stalled one's threads are shown.
                if shown.wait(grace):
                    late = shown_at[0]
                    report = (f"process {proc.pid} showed no page in {limit:.0f} s: slow, its page came {late:.1f} s "
                              f"after its start, {waited[0]:.1f} s of its threads' time spent waiting for a core")
                else:
                    waited = time.monotonic() - started
                    report = (f"process {proc.pid} stalled: no page {waited:.0f} s after its start; its threads:\n"
                              f"{backtraces(proc.pid)}")
            else:
                report = f"process {proc.pid} ended with status {status} before showing its page"
            if errors:
                report += "\nits standard error:\n" + "\n".join(errors)
        end(proc)
        for reader in readers:
            reader.join(timeout=5)
        return (elapsed if ok else None), report, late
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--starts", type=int, default=400)
    parser.add_argument("--parallel", type=int, default=8)
    parser.add_argument("--busy", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--limit", type=float, default=15.0)
    parser.add_argument("--grace", type=float, default=60.0)
    args = parser.parse_args()
    app = os.path.abspath(args.app)

    lock = threading.Lock()
    times, failures, lates = [], [], []
    next_start = [0]

    def worker():
        while True:
            with lock:
                if next_start[0] >= args.starts:
                    return
                next_start[0] += 1
            elapsed, report, late = one_start(app, args.limit, args.grace)
            with lock:
                if late is not None:
                    lates.append(late)
                if elapsed is None:
                    failures.append(report)
                    print(report, flush=True)
                else:
                    times.append(elapsed)
                done = len(times) + len(failures)
                if done % 20 == 0:
                    print(f"{done} starts: {len(times)} shown, {len(failures)} not", flush=True)

    load = busy_loops(args.busy)
    try:
        threads = [threading.Thread(target=worker) for _ in range(args.parallel)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        for proc in load:
            proc.kill()
            proc.wait()
    slowest = max(times) if times else float("nan")
    print(f"starts shown within {args.limit:.0f} s: {len(times)} of {args.starts} "
          f"({args.parallel} at a time, {args.busy} busy loops)")
    print(f"slowest start: {slowest:.2f} s; median {sorted(times)[len(times) // 2] if times else float('nan'):.2f} s")
    if failures:
        print(f"past the limit: {len(lates)} slow (page after " + ", ".join(f"{t:.1f}" for t in sorted(lates))
              + f" s), {len(failures) - len(lates)} stalled or ended")
    return 0 if len(times) == args.starts else 1


if __name__ == "__main__":
    sys.exit(main())
