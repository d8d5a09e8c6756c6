#!/usr/bin/env python3
"""Run events into the real window against a curl read of the same stand-in stream, in the same run.

usage: measure.py BUILD_DIR [RUNS]

A flow on the stand-in worker streams EVENTS small events (`RELAY_EVENTS`, 100,000 by default). The window's page
counts every `runner-event` it receives, checks that the sequence numbers arrive complete and in order, and counts
the calls that brought them (a call is one task: the events a listener sees before the next microtask
checkpoint). The time runs from the page's `run_workflow_json` call to its `flow_stream_end` event. curl posts the
same run to the worker and reads the whole stream. The page alone then gets the same events as batch texts of the
shell's shape, already in its memory, and hands them to its bridge: what reading the events' JSON and calling the
listener costs in the page, with no carrying. Prints the best of RUNS for each, the window's rate over curl's and the
most the page alone allows, how busy the web process's main thread and the application's main thread were per
window round (CPU time from /proc), to show which side carries the cost, and how many pages of memory the web process
took from the system per round (minor faults: each costs some microseconds, and they set the spread of the rounds).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import AppSession, wait_until  # noqa: E402

EVENTS = int(os.environ.get("RELAY_EVENTS", "100000"))
TARGET = 0.5  # the window's rate over curl's

COUNTER = """
const r = window.__relay = {events: 0, next: 0, inOrder: true, calls: 0, open: false, t0: 0, t1: 0, ended: false};
window.__CORVANE__.listen('runner-event', (p) => {
  if (!r.open) { r.open = true; r.calls += 1; queueMicrotask(() => { r.open = false; }); }
  r.events += 1;
  if (p && typeof p.seq === 'number') { if (p.seq !== r.next) r.inOrder = false; r.next = p.seq + 1; }
  if (p && p.type === 'flow_stream_end') { r.t1 = performance.now(); r.ended = true; }
});
"""

START = """
const done = arguments[arguments.length - 1];
const r = window.__relay;
Object.assign(r, {events: 0, next: 0, inOrder: true, calls: 0, open: false, t1: 0, ended: false});
r.t0 = performance.now();
window.__CORVANE__.invoke('run_workflow_json', {flowJson: arguments[0], runId: arguments[1], inputVars: null,
    profileId: null, headlessOverride: true, keepTab: false}).then(v => done({value: v}), e => done({error: e}));
"""


# The same events as the relay sends them (keys in byte order), in runs of one name, batches of about 256 KiB.
PAGE_ALONE = """
const count = arguments[0];
const r = window.__relay;
Object.assign(r, {events: 0, next: 0, inOrder: true, calls: 0, open: false, t1: 0, ended: false});
const texts = [];
let parts = [], bytes = 0;
for (let seq = 0; seq < count; seq++) {
  const text = '{"message":"event","seq":' + seq + ',"type":"log"}';
  parts.push(text);
  bytes += text.length + 1;
  if (bytes >= 256 * 1024 || seq === count - 1) {
    texts.push('[["runner-event",[' + parts.join(',') + ']]]');
    parts = [];
    bytes = 0;
  }
}
const t0 = performance.now();
for (const text of texts) window.__CORVANE__.__deliver(text);
return {ms: performance.now() - t0, events: r.events, inOrder: r.inOrder && r.next === count};
"""


def minor_faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rpartition(")")[2].split()[7])


def main_thread_ms(pid):
    """CPU milliseconds the process's main thread has run (the scheduler's own count, in nanoseconds)."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e6


def web_process_of(app_pid):
    """The web process the application started."""
    out = subprocess.run(["pgrep", "-P", str(app_pid), "-f", "WebKitWebProcess"], capture_output=True, text=True)
    pids = out.stdout.split()
    return int(pids[0]) if pids else None


def flow():
    return {"id": "bench-relay", "nodes": [], "standin": {"fast_events": EVENTS}}


def window_round(s, index):
    run_id = f"run_{int(time.time() * 1000)}_w{index}"
    answer = s.execute_async(START, flow(), run_id)
    if "error" in answer:
        raise RuntimeError(f"run_workflow_json: {answer['error']}")
    wait_until(lambda: s.execute("return window.__relay.ended"), timeout=300, interval=0.05, what="the stream end")
    r = s.execute("const r = window.__relay; return {events: r.events, next: r.next, inOrder: r.inOrder, "
                  "calls: r.calls, ms: r.t1 - r.t0};")
    whole = r["inOrder"] and r["next"] == EVENTS
    return r["ms"] / 1000, r["events"], r["calls"], whole


def curl_round(base_url, token, index):
    import json
    body = json.dumps({"flow": flow(), "run_id": f"run_{int(time.time() * 1000)}_c{index}", "source": "canvas",
                       "keep_tab": False, "headless": True})
    out = subprocess.run(["curl", "-sS", "-N", "-X", "POST", "-H", f"x-corvane-worker-token: {token}",
                          "-H", "Content-Type: application/json", "--data-binary", body, "-o", "-",
                          "-w", "\n%{time_total}", base_url + "/runner/run"], capture_output=True, check=True)
    text, _, seconds = out.stdout.rpartition(b"\n")
    return float(seconds), text.count(b'"seq":')


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    app = os.path.join(build, "src", "entry", "corvane-app")
    with AppSession(app) as s:
        base_url = s.invoke("get_worker_base_url")["value"]
        token = s.invoke("get_worker_token")["value"]
        s.execute(COUNTER)
        curl_round(base_url, token, 0)  # warm-up: the worker is up and its code loaded
        app_pid = s.app_pids()[0]
        web_pid = web_process_of(app_pid)
        busy = {"app": 0.0, "web": 0.0, "faults": 0}
        windows, curls = [], []
        for i in range(runs):
            seconds, lines = curl_round(base_url, token, i + 1)
            if lines != EVENTS:
                raise RuntimeError(f"curl read {lines} of {EVENTS} events")
            curls.append(seconds)
            app_before, web_before = main_thread_ms(app_pid), web_pid and main_thread_ms(web_pid)
            faults_before = web_pid and minor_faults(web_pid)
            seconds, events, calls, whole = window_round(s, i + 1)
            busy["app"] += main_thread_ms(app_pid) - app_before
            if web_pid:
                busy["web"] += main_thread_ms(web_pid) - web_before
                busy["faults"] += minor_faults(web_pid) - faults_before
            if not whole:
                raise RuntimeError(f"the window lost or reordered events ({events} received)")
            windows.append(seconds)
            print(f"  round {i + 1}: window {seconds * 1000:.0f} ms ({events} events in {calls} calls), "
                  f"curl {curls[-1] * 1000:.0f} ms")
        alone = []
        for _ in range(runs * 3):
            r = s.execute(PAGE_ALONE, EVENTS)
            if r["events"] != EVENTS or not r["inOrder"]:
                raise RuntimeError(f"the page alone handed on {r['events']} of {EVENTS} events")
            alone.append(r["ms"] / 1000)
    window, curl, page = min(windows), min(curls), min(alone)
    ratio = curl / window
    print(f"relay into the window: {EVENTS} events in {window * 1000:.0f} ms ({EVENTS / window:.0f} events/s), "
          f"curl {curl * 1000:.0f} ms ({EVENTS / curl:.0f} events/s)")
    print(f"  the page alone reads the same events' JSON and calls the listener in {page * 1000:.0f} ms: "
          f"{page / window:.0%} of the window's time, the rest is carrying (the relay, and the shell's socket to the "
          f"page's process); "
          f"the page alone allows at most {curl / page:.2f} x")
    print(f"  main threads busy per window round (CPU time, mean): the web process {busy['web'] / runs:.0f} ms, "
          f"of which about {page * 1000:.0f} ms is the page's own reading (the rest: reading each batch from the "
          f"socket, and the script engine's heap taking pages from the system again, {busy['faults'] / runs:.0f} per "
          f"round, which the page alone, run back to back, finds at hand), the application {busy['app'] / runs:.0f} ms")
    print(f"window rate over curl's: {ratio:.2f} x (target at least {TARGET}) {'ok' if ratio >= TARGET else 'MISSED'}")


if __name__ == "__main__":
    main()
