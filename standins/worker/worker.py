#!/usr/bin/env python3
"""Stand-in for the automation worker: the worker's HTTP routes, with simulated browser work.

Started by the app with its worker environment (CORVANE_WORKER_HOST, CORVANE_WORKER_PORT,
CORVANE_WORKER_TOKEN, CORVANE_WORKER_INSTANCE, ...). See README.md for the routes and fault modes.
"""

import argparse
import json
import os
import signal
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from standin import routes_browsers, routes_images, routes_misc, routes_runner  # noqa: E402
from standin import routes_onboarding  # noqa: E402
from standin import routes_history  # noqa: E402
from standin.config import Config, Faults  # noqa: E402
from standin.http import Journal, Router, StandinServer, redact  # noqa: E402
from standin.runs import Runs  # noqa: E402
from standin.state import AgentContact, Disconnects, History, Notices, Pool, RemoteSessions, Stalled  # noqa: E402

VERSION = "standin-0"


class App:
    def __init__(self, config):
        self.config = config
        self.faults = Faults()
        self.journal = Journal(config.journal_path)
        self.router = Router()
        self.pool = Pool()
        self.remotes = RemoteSessions()
        self.agent = AgentContact()
        self.notices = Notices()
        self.history = History(self.notices)
        self.runs = Runs()
        self.disconnects = Disconnects()
        self.stalled = Stalled()
        self.started_at = time.time()
        self.last_request = time.monotonic()
        register_core(self.router)
        routes_onboarding.register(self.router)
        routes_runner.register(self.router)
        routes_browsers.register(self.router)
        routes_images.register(self.router)
        routes_misc.register(self.router)
        routes_history.register(self.router, self)


def env_dump(config):
    names = [n for n in os.environ if n.startswith("CORVANE_")]
    dump = {n: os.environ[n] for n in sorted(names)}
    if "CORVANE_WORKER_TOKEN" in dump:
        dump["CORVANE_WORKER_TOKEN"] = redact(dump["CORVANE_WORKER_TOKEN"])
    for extra in ("CLOAKBROWSER_CACHE_DIR", "PYTHONUTF8"):
        if extra in os.environ:
            dump[extra] = os.environ[extra]
    return {"env": dump, "cwd": os.getcwd(), "argv": sys.argv, "pid": os.getpid(), "ppid": os.getppid(),
            "executable": sys.executable}


# Health and test control.
def get_status(req):
    app = req.app
    mode = app.faults.get("status_mode") or "ok"
    instance = app.config.instance
    if mode == "stale":
        req.send_json(200, {"instance": "stale-" + instance, "version": VERSION})
    elif mode == "503":
        req.send_json(503, {"instance": instance, "version": VERSION})
    elif mode == "text":
        req.send_text(200, "worker ok")
    elif mode == "number":
        req.send_json(200, {"instance": 5, "version": VERSION})
    elif mode == "array":
        req.send_json(200, ["instance", instance])
    elif mode == "204":
        req.send_bytes(204, b"", "")
    else:
        req.send_json(200, {"instance": instance, "version": VERSION, "pid": os.getpid(),
                            "uptime_s": round(time.time() - app.started_at, 3)})


def get_journal(req):
    try:
        since = int(req.query.get("since", "0"))
    except ValueError:
        since = 0
    req.send_json(200, {"entries": req.app.journal.entries(since)})


def delete_journal(req):
    req.app.journal.clear()
    req.send_json(200, {"ok": True})


def get_env(req):
    req.send_json(200, env_dump(req.app.config))


def get_state(req):
    app = req.app
    cfg = app.config
    launch = {"host": cfg.host, "port": cfg.port, "media_dir": cfg.media_dir, "flows_dir": cfg.flows_dir,
              "settings_path": cfg.settings_path, "rest_api_port": cfg.rest_api_port,
              "public_url": cfg.public_url, "idle_timeout": cfg.idle_timeout,
              "cloak_cache_dir": cfg.cloak_cache_dir, "sentry_release": cfg.sentry_release,
              "covers_dir": cfg.covers_dir, "builtin_flows_dir": cfg.builtin_flows_dir}
    req.send_json(200, {"config": launch, "pool": app.pool.dump(), "remote_sessions": app.remotes.dump(),
                        "runs": [r.run_id for r in app.runs.active()], "agent": app.agent.view(),
                        "faults": app.faults.snapshot(), "history": len(app.history.all()),
                        "stalled": app.stalled.all(), "disconnects": app.disconnects.all()})


def post_exit(req):
    body = req.json_body({})
    code = body.get("code", 1) if isinstance(body, dict) else 1
    req.send_json(200, {"ok": True})
    req.wfile.flush()
    sys.stderr.write("standin: exiting with code %s on request\n" % code)
    sys.stderr.flush()
    threading.Timer(0.05, lambda: os._exit(int(code))).start()


def post_pool(req):
    body = req.json_body()
    if not isinstance(body, dict) or not isinstance(body.get("profile_id"), str):
        req.send_json(400, {"error": "profile_id is required"})
        return
    if body.get("remove"):
        req.app.pool.remove(body["profile_id"])
    else:
        req.app.pool.seed(body["profile_id"], headless=body.get("headless", True),
                          runs=body.get("runs", []), browser_type=body.get("browser_type", "cloak"),
                          tabs=body.get("tabs", 1))
    req.send_json(200, {"ok": True, "pool": req.app.pool.dump()})


def post_agent_touch(req):
    body = req.json_body({})
    path = body.get("path") if isinstance(body, dict) and isinstance(body.get("path"), str) else None
    req.app.agent.touch(path or "/__standin/agent-touch")
    req.send_json(200, req.app.agent.view())


def get_faults(req):
    req.send_json(200, req.app.faults.snapshot())


def post_faults(req):
    body = req.json_body()
    if not isinstance(body, dict):
        req.send_json(400, {"error": "body must be a JSON object"})
        return
    if body.pop("reset", False):
        req.app.faults.reset()
    overrides = body.pop("overrides", None)
    problem = req.app.faults.update(body)
    if problem:
        req.send_json(400, {"error": problem})
        return
    if isinstance(overrides, dict):
        req.app.faults.overrides.load(overrides)
    req.send_json(200, req.app.faults.snapshot())


def register_core(router):
    r = router.route
    r("GET", "/worker-status", get_status, token=False)
    r("GET", "/health", get_status, token=False)
    r("GET", "/__journal", get_journal)
    r("DELETE", "/__journal", delete_journal)
    r("GET", "/__standin/env", get_env)
    r("GET", "/__standin/state", get_state)
    r("POST", "/__standin/exit", post_exit)
    r("POST", "/__standin/pool", post_pool)
    r("POST", "/__standin/agent-touch", post_agent_touch)
    r("GET", "/__standin/faults", get_faults)
    r("POST", "/__standin/faults", post_faults)


# Start-up.
def tie_to_parent():
    """Die with the app: kernel parent-death signal, plus a watcher for the parent's pid."""
    parent = os.getppid()
    if parent == 1:
        return  # started by init: no app to follow
    try:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass
    if os.getppid() != parent:
        os._exit(1)  # the parent died before the signal was armed

    def watch():
        while True:
            time.sleep(0.5)
            if os.getppid() != parent:
                os._exit(1)
    threading.Thread(target=watch, name="parent-watch", daemon=True).start()


def _idle_seconds(text):
    """CORVANE_IDLE_TIMEOUT in seconds; "0", empty or unreadable means never."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return 0
    return value if value > 0 else 0


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Stand-in worker (simulated browser automation)")
    parser.add_argument("--host")
    parser.add_argument("--port", type=int)
    parser.add_argument("--token")
    parser.add_argument("--no-parent-tie", action="store_true", help="keep running when the parent exits")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    config = Config(args)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if not args.no_parent_tie and not os.environ.get("STANDIN_NO_PARENT_TIE"):
        tie_to_parent()

    dump_path = os.environ.get("STANDIN_ENV_DUMP")
    if dump_path:
        Path(dump_path).write_text(json.dumps(env_dump(config), indent=2, sort_keys=True), encoding="utf-8")

    print("standin starting pid=%d" % os.getpid(), flush=True)
    sys.stderr.write("standin: stderr is connected\n")
    sys.stderr.flush()

    flood = os.environ.get("STANDIN_STDERR_FLOOD_MIB", "").strip()
    if flood:
        line = "standin: flood " + "x" * 1000 + "\n"
        for _ in range(int(flood) * (1 << 20) // len(line)):
            sys.stderr.write(line)
        sys.stderr.write("standin: flood done\n")
        sys.stderr.flush()

    if os.environ.get("STANDIN_CRASH_ON_START"):
        raise RuntimeError("stand-in crash on start (STANDIN_CRASH_ON_START)")

    delay_ms = os.environ.get("STANDIN_START_DELAY_MS", "").strip()
    if delay_ms:
        time.sleep(max(0, int(delay_ms)) / 1000.0)

    app = App(config)
    die_after = app.faults.get("die_after_s")
    if die_after is not None:
        code = app.faults.get("die_code") or 1
        threading.Timer(float(die_after), lambda: os._exit(code)).start()

    idle = _idle_seconds(config.idle_timeout)
    if idle:
        def idle_watch():
            while True:
                time.sleep(min(idle, 1.0))
                if not app.runs.active() and time.monotonic() - app.last_request > idle:
                    sys.stderr.write("standin: idle for %gs, exiting\n" % idle)
                    os._exit(0)
        threading.Thread(target=idle_watch, name="idle-watch", daemon=True).start()

    if os.environ.get("STANDIN_REFUSE"):
        print("standin refusing connections (not listening)", flush=True)
        while True:
            time.sleep(3600)

    server = StandinServer((config.host, config.port), app)
    host, port = server.server_address[:2]
    print("standin listening on %s:%d instance=%s" % (host, port, config.instance), flush=True)
    port_file = os.environ.get("STANDIN_PORT_FILE")
    if port_file:
        temp = port_file + ".tmp"
        Path(temp).write_text(str(port), encoding="utf-8")
        os.replace(temp, port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
