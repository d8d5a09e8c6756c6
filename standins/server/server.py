#!/usr/bin/env python3
"""Stand-in for the management server: account sign-in and profile, the flow store, the crash-report
configuration, telemetry and feedback, with a control route for faults and a JSONL request log.

    python3 standins/server/server.py [--host H] [--port P] [--port-file F] [--log F]

Python standard library only. See README.md for the routes, the seeded data and the control route.
"""
import argparse
import importlib.util
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from routes import Router  # noqa: E402

MAX_BODY = 8 * 1024 * 1024
CONTROL_PREFIX = "/__control"


class RequestLog:
    """Every request but the control routes, in memory and appended as JSON lines to a file."""

    def __init__(self, path=""):
        self._lock = threading.Lock()
        self._entries = []
        self._path = path

    def add(self, entry):
        with self._lock:
            entry = {"seq": len(self._entries) + 1, **entry}
            self._entries.append(entry)
            if self._path:
                with open(self._path, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def entries(self, since=0):
        with self._lock:
            return [e for e in self._entries if e["seq"] > since]

    def clear(self):
        with self._lock:
            self._entries.clear()


class Faults:
    """Replies injected per route ("METHOD /path"), each used `times` times (unlimited when absent)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._by_route = {}

    def set(self, route, fault):
        with self._lock:
            self._by_route[route] = dict(fault)

    def reset(self):
        with self._lock:
            self._by_route.clear()

    def take(self, route):
        with self._lock:
            fault = self._by_route.get(route)
            if fault is None:
                return None
            if "times" in fault:
                fault["times"] -= 1
                if fault["times"] <= 0:
                    del self._by_route[route]
            return fault

    def view(self):
        with self._lock:
            return dict(self._by_route)


class Request:
    """What a route handler sees of one request, and how it answers."""

    def __init__(self, handler, method, path, query, params, body):
        self.handler = handler
        self.app = handler.server.app
        self.method = method
        self.path = path
        self.query = query
        self.params = params
        self.body = body
        self.headers = {k.lower(): v for k, v in handler.headers.items()}

    def json_body(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None

    def cookie(self, name):
        for part in self.headers.get("cookie", "").split(";"):
            key, _, value = part.strip().partition("=")
            if key == name:
                return value
        return None

    def send(self, status, body=b"", content_type="application/json", headers=()):
        h = self.handler
        h.send_response(status)
        if body or status not in (204, 304):
            h.send_header("Content-Type", content_type)
        for name, value in headers:
            h.send_header(name, value)
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        if body:
            h.wfile.write(body)

    def send_json(self, status, value, headers=()):
        self.send(status, json.dumps(value, ensure_ascii=False).encode("utf-8"), headers=headers)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin-server"

    def log_message(self, *args):
        if os.environ.get("STANDIN_VERBOSE"):
            super().log_message(*args)

    def _handle(self):
        parts = urlsplit(self.path)
        path, raw_query = parts.path, parts.query
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.send_error(413)
            return
        body = self.rfile.read(length) if length else b""
        app = self.server.app
        if path.startswith(CONTROL_PREFIX):
            app.control(Request(self, self.command, path, dict(parse_qsl(raw_query)), {}, body))
            return
        app.log.add({
            "time": time.time(),
            "method": self.command,
            "path": path,
            "query": raw_query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        })
        route_key = "%s %s" % (self.command, path)
        fault = app.faults.take(route_key)
        if fault is not None and app.apply_fault(self, fault):
            return
        found = app.router.match(self.command, path)
        if found is None:
            Request(self, self.command, path, {}, {}, body).send_json(404, {"statusMessage": "Not Found"})
            return
        handler, params = found
        query = {k: v for k, v in parse_qsl(raw_query, keep_blank_values=True)}
        query["__raw__"] = raw_query
        handler(Request(self, self.command, path, query, params, body))

    do_GET = do_POST = do_PUT = do_DELETE = _handle


class App:
    def __init__(self, log_path=""):
        self.log = RequestLog(log_path)
        self.faults = Faults()
        self.router = Router()
        self.lock = threading.Lock()
        self.stop = threading.Event()
        for module in load_route_modules():
            module.register(self)

    def apply_fault(self, handler, fault):
        """Answers as the fault says; False when the fault only delays the normal answer."""
        if fault.get("delay_ms"):
            time.sleep(fault["delay_ms"] / 1000.0)
        if fault.get("stall"):
            self.stop.wait(float(fault.get("stall_s", 60)))
            handler.close_connection = True
            return True
        if "status" not in fault:
            return False
        if "json" in fault:
            body = json.dumps(fault["json"], ensure_ascii=False).encode("utf-8")
        else:
            body = fault.get("body", "").encode("utf-8")
        content_type = fault.get("content_type", "application/json" if "json" in fault else "text/html")
        handler.send_response(int(fault["status"]))
        handler.send_header("Content-Type", content_type)
        headers = fault.get("headers", [])
        for name, value in (headers.items() if isinstance(headers, dict) else headers):
            handler.send_header(name, value)
        if "retry_after" in fault:
            handler.send_header("Retry-After", fault["retry_after"])
        if fault.get("cut_body"):
            # Promise more than is sent, then close: the reader fails after the status.
            handler.send_header("Content-Length", str(len(body) + 1000))
            handler.end_headers()
            handler.wfile.write(body)
            handler.wfile.flush()
            handler.close_connection = True
            return True
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
        return True

    def control(self, req):
        """POST /__control {"route": "METHOD /path", fault...} or {"reset": true}; GET /__control/log."""
        if req.method == "GET" and req.path == CONTROL_PREFIX + "/log":
            req.send_json(200, self.log.entries(int(req.query.get("since", "0") or 0)))
            return
        if req.method == "DELETE" and req.path == CONTROL_PREFIX + "/log":
            self.log.clear()
            req.send(204)
            return
        if req.method == "GET" and req.path == CONTROL_PREFIX:
            req.send_json(200, self.faults.view())
            return
        body = req.json_body()
        if req.path == CONTROL_PREFIX + "/handoff" and isinstance(body, dict):
            req.send_json(200, {"token": self.accounts.new_handoff(body.get("email", ""))})
            return
        if not isinstance(body, dict):
            req.send_json(400, {"error": "control body must be an object"})
            return
        if body.get("reset"):
            self.faults.reset()
        if "route" in body:
            self.faults.set(body["route"], {k: v for k, v in body.items() if k not in ("route", "reset")})
        req.send_json(200, {"ok": True})


def load_route_modules():
    """Every module of this folder that offers register(app): the built-in routes and any added file."""
    modules = []
    for path in sorted(HERE.glob("*.py")):
        if path.name in ("server.py", "routes.py"):
            continue
        spec = importlib.util.spec_from_file_location("standin_server_" + path.stem, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        if hasattr(module, "register"):
            modules.append(module)
    return modules


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.environ.get("STANDIN_SERVER_HOST", "127.0.0.1"))
    parser.add_argument("--port", type=int, default=int(os.environ.get("STANDIN_SERVER_PORT", "0")))
    parser.add_argument("--port-file", default=os.environ.get("STANDIN_SERVER_PORT_FILE", ""))
    parser.add_argument("--log", default=os.environ.get("STANDIN_SERVER_LOG", ""))
    args = parser.parse_args()
    app = App(args.log)
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.app = app
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        Path(tmp).write_text(str(port))
        os.replace(tmp, args.port_file)
    print("standin server listening on %s:%d" % (args.host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        app.stop.set()


if __name__ == "__main__":
    main()
