"""Start-up settings from the environment, and the fault switches tests may change at run time."""

import json
import os
import threading
from pathlib import Path

WINDOW_ORIGINS = ("corvane://localhost", "http://corvane.localhost", "https://corvane.localhost")


def _int_env(name, default=None):
    text = os.environ.get(name, "").strip()
    if not text:
        return default
    try:
        return int(text)
    except ValueError:
        return default


def _float_env(name, default=None):
    text = os.environ.get(name, "").strip()
    if not text:
        return default
    try:
        return float(text)
    except ValueError:
        return default


class Config:
    """What the app tells the worker at launch (read once)."""

    def __init__(self, args):
        env = os.environ
        self.host = args.host or env.get("CORVANE_WORKER_HOST") or "127.0.0.1"
        port = args.port if args.port is not None else _int_env("CORVANE_WORKER_PORT", 3838)
        self.port = 3838 if port is None else port
        self.token = args.token if args.token is not None else env.get("CORVANE_WORKER_TOKEN", "")
        self.instance = env.get("CORVANE_WORKER_INSTANCE", "")
        self.media_dir = env.get("CORVANE_MEDIA_DIR", "")
        self.flows_dir = env.get("CORVANE_FLOWS_DIR", "")
        self.settings_path = env.get("CORVANE_SETTINGS_PATH", "")
        self.rest_api_port = env.get("CORVANE_REST_API_PORT", "")
        self.public_url = env.get("CORVANE_PUBLIC_URL", "")
        self.idle_timeout = env.get("CORVANE_IDLE_TIMEOUT", "")
        self.cloak_cache_dir = env.get("CLOAKBROWSER_CACHE_DIR", "")
        self.sentry_dsn = env.get("CORVANE_SENTRY_DSN", "")
        self.sentry_release = env.get("CORVANE_SENTRY_RELEASE", "")
        self.customer_id = env.get("CORVANE_CUSTOMER_ID")
        self.customer_email = env.get("CORVANE_CUSTOMER_EMAIL")
        self.builtin_flows_dir = str(Path(__file__).resolve().parent.parent / "flows")
        extra = [o.strip() for o in env.get("STANDIN_CORS_ORIGINS", "").split(",") if o.strip()]
        self.origins = set(WINDOW_ORIGINS) | set(extra)
        self.any_origin = "*" in extra
        self.journal_path = env.get("STANDIN_JOURNAL", "")
        self.browsers_camel = env.get("STANDIN_BROWSERS_CAMEL", "") == "1"

    @property
    def covers_dir(self):
        """No variable names the covers folder: it sits beside the settings file."""
        if self.settings_path:
            return str(Path(self.settings_path).parent / "flow-covers")
        return str(Path.cwd() / "flow-covers")


# Fault switches: name -> (environment variable, parser).
FAULT_ENV = {
    "die_after_s": ("STANDIN_DIE_AFTER_S", _float_env),
    "die_on_route": ("STANDIN_DIE_ON_ROUTE", None),
    "die_code": ("STANDIN_DIE_CODE", _int_env),
    "hang": ("STANDIN_HANG", None),
    "hang_route": ("STANDIN_HANG_ROUTE", None),
    "status_mode": ("STANDIN_STATUS_MODE", None),
    "stream_fault": ("STANDIN_STREAM_FAULT", None),
    "stream_fault_after": ("STANDIN_STREAM_FAULT_AFTER", _int_env),
    "stream_routes": ("STANDIN_STREAM_ROUTES", None),
    "stall_s": ("STANDIN_STALL_S", _float_env),
    "split_delay_ms": ("STANDIN_SPLIT_DELAY_MS", _int_env),
    "fast_events": ("STANDIN_FAST_EVENTS", _int_env),
    "fast_event": ("STANDIN_FAST_EVENT", None),
    "node_delay_ms": ("STANDIN_NODE_DELAY_MS", _int_env),
    "batch_mode": ("STANDIN_BATCH_MODE", None),
    "item_delay_ms": ("STANDIN_ITEM_DELAY_MS", _int_env),
    "remote_check": ("STANDIN_REMOTE_CHECK", None),
}

FAULT_DEFAULTS = {
    "die_after_s": None, "die_on_route": "", "die_code": 1, "hang": "", "hang_route": "",
    "status_mode": "ok", "stream_fault": "", "stream_fault_after": 2, "stream_routes": "",
    "stall_s": None, "split_delay_ms": 40, "fast_events": 0, "fast_event": "log", "node_delay_ms": 0,
    "batch_mode": "normal", "item_delay_ms": 0, "remote_check": "ok",
}


class Faults:
    """Thread-safe fault switches: environment at start, then POST /__standin/faults."""

    def __init__(self):
        self._lock = threading.Lock()
        self._values = dict(FAULT_DEFAULTS)
        for name, (var, parse) in FAULT_ENV.items():
            if var not in os.environ:
                continue
            value = parse(var, FAULT_DEFAULTS[name]) if parse else os.environ[var]
            self._values[name] = value
        self.overrides = Overrides()
        text = os.environ.get("STANDIN_OVERRIDES", "").strip()
        if text:
            self.overrides.load(json.loads(text))

    def get(self, name):
        with self._lock:
            return self._values[name]

    def snapshot(self):
        with self._lock:
            return dict(self._values)

    def update(self, changes):
        unknown = [k for k in changes if k not in FAULT_DEFAULTS]
        if unknown:
            return "unknown fault switch: " + ", ".join(sorted(unknown))
        with self._lock:
            self._values.update(changes)
        return None

    def reset(self):
        with self._lock:
            self._values = dict(FAULT_DEFAULTS)
        self.overrides.clear()

    def stream_fault_for(self, path):
        """The stream fault names that apply to a stream on this path."""
        with self._lock:
            fault = self._values["stream_fault"] or ""
            routes = self._values["stream_routes"] or ""
        if not fault:
            return set()
        if routes and not any(path.startswith(r.strip()) for r in routes.split(",") if r.strip()):
            return set()
        return {f.strip() for f in fault.split(",") if f.strip()}


class Overrides:
    """Canned replies per "METHOD /path": {status, body, content_type, times, delay_ms}."""

    def __init__(self):
        self._lock = threading.Lock()
        self._table = {}

    def load(self, table):
        with self._lock:
            for key, reply in table.items():
                self._table[_norm_key(key)] = dict(reply)

    def set(self, key, reply):
        with self._lock:
            self._table[_norm_key(key)] = dict(reply)

    def clear(self):
        with self._lock:
            self._table.clear()

    def take(self, method, path):
        """The reply for this request, counting down a limited override."""
        with self._lock:
            for key in (method + " " + path, path):
                reply = self._table.get(key)
                if reply is None:
                    continue
                times = reply.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    reply["times"] = times - 1
                return dict(reply)
        return None


def _norm_key(key):
    key = key.strip()
    if " " in key:
        method, path = key.split(None, 1)
        return method.upper() + " " + path.strip()
    return key
