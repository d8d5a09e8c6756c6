"""HTTP plumbing: routing, token check, CORS, journal, canned replies and line streams."""

import base64
import hashlib
import hmac
import json
import os
import re
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

TOKEN_HEADER = "x-corvane-worker-token"
ALLOW_HEADERS = "content-type, x-corvane-worker-token"
ALLOW_METHODS = "GET, POST, DELETE, OPTIONS"
NO_TOKEN_PATHS = {"/worker-status", "/health"}
QUIET_PREFIXES = ("/__journal", "/__standin/")


def redact(secret):
    """What the journal and the dumps show of a secret: its SHA-256, never the text."""
    return "sha256:" + hashlib.sha256(secret.encode("utf-8", "surrogateescape")).hexdigest()


class ClientGone(Exception):
    """The peer closed its side while we were writing."""


class StreamAborted(Exception):
    """We cut the connection on purpose (fault mode)."""


class Journal:
    """Every request as one JSON line, in memory and optionally appended to a file."""

    def __init__(self, path=""):
        self._lock = threading.Lock()
        self._entries = []
        self._seq = 0
        self._path = path

    def add(self, entry):
        with self._lock:
            self._seq += 1
            entry = {"seq": self._seq, **entry}
            self._entries.append(entry)
            if len(self._entries) > 20000:
                del self._entries[:10000]
            if self._path:
                try:
                    with open(self._path, "a", encoding="utf-8") as out:
                        out.write(json.dumps(entry, ensure_ascii=False) + "\n")
                except OSError:
                    pass

    def entries(self, since=0):
        with self._lock:
            return [e for e in self._entries if e["seq"] > since]

    def clear(self):
        with self._lock:
            self._entries.clear()


class Router:
    def __init__(self):
        self._routes = []

    def add(self, method, pattern, func, token=True):
        names = re.findall(r"\{(\w+)\}", pattern)
        regex = "^" + re.sub(r"\\\{(\w+)\\\}", r"([^/]+)", re.escape(pattern)) + "$"
        self._routes.append((method, re.compile(regex), names, func, token))

    def route(self, method, path, func=None, token=True):
        if func is not None:
            self.add(method, path, func, token)
            return func
        def wrap(f):
            self.add(method, path, f, token)
            return f
        return wrap

    def match(self, method, raw_path):
        """(func, params, token_needed) or (None, None, allowed_methods)."""
        methods = set()
        for m, regex, names, func, token in self._routes:
            found = regex.match(raw_path)
            if not found:
                continue
            if m != method:
                methods.add(m)
                continue
            params = {n: unquote(v) for n, v in zip(names, found.groups())}
            return func, params, token
        return None, None, methods


class StandinServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, app):
        self.app = app
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        """A peer that leaves early is normal; anything else is printed."""
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "corvane-standin/0"

    def log_message(self, fmt, *args):
        if os.environ.get("STANDIN_VERBOSE"):
            sys.stderr.write("standin: " + (fmt % args) + "\n")

    # Every method goes through one dispatcher.
    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def do_DELETE(self):
        self._dispatch()

    def do_PUT(self):
        self._dispatch()

    def do_PATCH(self):
        self._dispatch()

    def do_OPTIONS(self):
        self._dispatch()

    @property
    def app(self):
        return self.server.app

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return bytes(data)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        app = self.app
        split = urlsplit(self.path)
        self.raw_path = split.path
        self.query = dict(parse_qsl(split.query, keep_blank_values=True))
        self.origin = self.headers.get("Origin")
        self.started_stream = False
        self.extra_headers = []
        try:
            self.body_bytes = self._read_body()
        except (ValueError, OSError):
            self.body_bytes = b""
        method = self.command
        app.last_request = time.monotonic()
        quiet = self.raw_path.startswith(QUIET_PREFIXES)
        if not quiet:
            app.journal.add(self._journal_entry(split.query))

        faults = app.faults
        die_route = faults.get("die_on_route")
        if die_route and self._route_matches(die_route):
            sys.stderr.write("standin: dying on " + method + " " + self.raw_path + "\n")
            sys.stderr.flush()
            os._exit(faults.get("die_code") or 1)
        hang = faults.get("hang")
        hang_route = faults.get("hang_route")
        if (hang == "accept" and not quiet) or (hang_route and self._route_matches(hang_route)):
            self._hang()
            return

        if method == "OPTIONS":
            self._preflight()
            return

        func, params, token = app.router.match(method, self.raw_path)
        if (func is None or token) and self.raw_path not in NO_TOKEN_PATHS:
            if not self._token_ok():
                self.send_json(401, {"error": "invalid worker token"})
                return
            if self.headers.get("x-zodedaz-agent") == "1":
                app.agent.touch(self.raw_path)
        if func is None:
            if token:
                self.send_json(405, {"error": "method not allowed"})
            else:
                self.send_json(404, {"error": "not found", "path": self.raw_path})
            return
        canned = None if quiet else faults.overrides.take(method, self.raw_path)
        if canned is not None:
            self._send_canned(canned)
            return
        self.params = params
        try:
            func(self)
        except (ClientGone, StreamAborted, BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception as exc:  # a stand-in bug must not kill the connection silently
            import traceback
            traceback.print_exc()
            if not self.started_stream:
                try:
                    self.send_json(500, {"error": "standin failure: " + str(exc)})
                except OSError:
                    pass
            self.close_connection = True

    def _route_matches(self, spec):
        for item in spec.split(","):
            item = item.strip()
            if not item:
                continue
            if " " in item:
                method, path = item.split(None, 1)
                if method.upper() == self.command and self.raw_path.startswith(path.strip()):
                    return True
            elif self.raw_path.startswith(item):
                return True
        return False

    def _journal_entry(self, query):
        try:
            body = self.body_bytes.decode("utf-8")
            extra = {}
        except UnicodeDecodeError:
            body = self.body_bytes.decode("utf-8", "replace")
            extra = {"body_b64": base64.b64encode(self.body_bytes).decode("ascii")}
        headers = {}
        for name, value in self.headers.items():
            headers[name.lower()] = redact(value) if name.lower() == TOKEN_HEADER else value
        return {"time": time.time(), "method": self.command, "path": self.raw_path,
                "query": query, "headers": headers, "body": body, **extra}

    def _token_ok(self):
        expected = self.app.config.token
        given = self.headers.get(TOKEN_HEADER)
        if not expected or given is None:
            return False
        return hmac.compare_digest(given.encode("utf-8", "replace"), expected.encode("utf-8", "replace"))

    def _origin_allowed(self):
        if getattr(self, "origin", None) is None:
            return False
        cfg = self.app.config
        return cfg.any_origin or self.origin in cfg.origins

    def _preflight(self):
        if self.origin is not None and not self._origin_allowed():
            self.send_json(403, {"error": "origin not allowed"})
            return
        self.send_response(204)
        self.send_header("Access-Control-Allow-Methods", ALLOW_METHODS)
        self.send_header("Access-Control-Allow-Headers", ALLOW_HEADERS)
        self.send_header("Access-Control-Max-Age", "600")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def end_headers(self):
        if self._origin_allowed():
            self.send_header("Access-Control-Allow-Origin", self.origin)
            self.send_header("Vary", "Origin")
        for name, value in getattr(self, "extra_headers", []):
            self.send_header(name, value)
        super().end_headers()

    def _hang(self):
        """Accepted, read, and never answered."""
        self.close_connection = True
        while True:
            time.sleep(3600)

    def _send_canned(self, canned):
        delay = canned.get("delay_ms")
        if delay:
            time.sleep(delay / 1000.0)
        if canned.get("hang"):
            self._hang()
        status = int(canned.get("status", 200))
        if "json" in canned:
            self.send_json(status, canned["json"])
            return
        body = canned.get("body", "")
        if "body_b64" in canned:
            raw = base64.b64decode(canned["body_b64"])
        else:
            raw = body.encode("utf-8") if isinstance(body, str) else json.dumps(body).encode("utf-8")
        self.send_bytes(status, raw, canned.get("content_type", "text/plain; charset=utf-8"))

    # Replies.
    def send_bytes(self, status, raw, content_type):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(raw) if status != 204 else 0))
        self.end_headers()
        if raw and status != 204 and self.command != "HEAD":
            self.wfile.write(raw)

    def send_json(self, status, value):
        raw = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_bytes(status, raw, "application/json")

    def send_text(self, status, text):
        self.send_bytes(status, text.encode("utf-8"), "text/plain; charset=utf-8")

    def json_body(self, default=None):
        """The body as JSON, or `default` when it is empty or not JSON."""
        if not self.body_bytes:
            return default
        try:
            return json.loads(self.body_bytes.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return default


class LineStream:
    """A chunked reply of one JSON value per line, with the stream faults applied.

    Faults (names): bad_line, stall, early_close, no_final_lf, split_utf8, crlf, blank_lines.
    `after` is how many lines go out before a positional fault fires.
    """

    def __init__(self, req, faults=(), after=2, stall_s=None, split_delay_ms=40, stop_event=None,
                 content_type="application/x-ndjson"):
        self.req = req
        self.faults = set(faults)
        self.after = max(0, after if after is not None else 2)
        self.stall_s = stall_s
        self.split_delay = (split_delay_ms if split_delay_ms is not None else 40) / 1000.0
        self.stop_event = stop_event
        self.lines = 0
        self.pending = None
        self.fired = set()
        self.content_type = content_type
        self.closed = False

    def start(self, status=200):
        req = self.req
        try:
            req.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        req.send_response(status)
        req.send_header("Content-Type", self.content_type)
        req.send_header("Cache-Control", "no-cache")
        req.send_header("Transfer-Encoding", "chunked")
        req.end_headers()
        req.started_stream = True
        req.wfile.flush()
        if "stall" in self.faults and self.after == 0:
            self._stall()

    def chunk(self, raw):
        if not raw:
            return
        try:
            self.req.wfile.write(b"%x\r\n" % len(raw) + raw + b"\r\n")
            self.req.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, OSError) as exc:
            raise ClientGone() from exc

    def _end_of_line(self):
        return b"\r\n" if "crlf" in self.faults else b"\n"

    def _flush_pending(self):
        if self.pending is None:
            return
        line, self.pending = self.pending, None
        self._write_line_bytes(line + self._end_of_line())

    def _write_line_bytes(self, data):
        if "split_utf8" in self.faults and "split_utf8" not in self.fired:
            cut = _multibyte_cut(data)
            if cut is not None:
                self.fired.add("split_utf8")
                self.chunk(data[:cut])
                time.sleep(self.split_delay)
                self.chunk(data[cut:])
                return
        self.chunk(data)

    def send(self, value):
        """One event line (a JSON value, or raw bytes/str already encoded)."""
        if isinstance(value, (bytes, bytearray)):
            data = bytes(value)
        elif isinstance(value, str):
            data = value.encode("utf-8")
        else:
            data = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self._flush_pending()
        self.lines += 1
        if "blank_lines" in self.faults and self.lines == 1:
            self.chunk(b"\n   \n" + (b"\r\n" if "crlf" in self.faults else b""))
        self.pending = data
        # Only a stream whose last line must lack its line feed holds a line back; every other line goes out
        # at once, so an event that asks the user something is seen before the run waits for the answer.
        if "no_final_lf" not in self.faults:
            self._flush_pending()
        if self.lines == self.after:
            self._positional_faults()

    def _positional_faults(self):
        if "bad_line" in self.faults and "bad_line" not in self.fired:
            self.fired.add("bad_line")
            self._flush_pending()
            self.chunk(b"this line is not json {" + self._end_of_line())
        if "early_close" in self.faults:
            self._flush_pending()
            self.abort()
        if "stall" in self.faults and "stall" not in self.fired:
            self._flush_pending()
            self._stall()

    def _stall(self):
        self.fired.add("stall")
        deadline = None if self.stall_s is None else time.monotonic() + self.stall_s
        while deadline is None or time.monotonic() < deadline:
            if self.stop_event is not None and self.stop_event.is_set():
                return
            if self._peer_closed():
                raise ClientGone()
            time.sleep(0.05)

    def _peer_closed(self):
        try:
            readable, _, _ = select.select([self.req.connection], [], [], 0)
            return bool(readable) and self.req.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def raw_block(self, data):
        """Bytes already framed as lines (used by the fast mode)."""
        self._flush_pending()
        self.chunk(data)

    def abort(self):
        """Close the connection without the final chunk."""
        req = self.req
        self.closed = True
        req.close_connection = True
        try:
            req.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        raise StreamAborted()

    def end(self):
        if self.closed:
            return
        if self.pending is not None:
            line, self.pending = self.pending, None
            tail = b"" if "no_final_lf" in self.faults else self._end_of_line()
            self._write_line_bytes(line + tail)
        try:
            self.req.wfile.write(b"0\r\n\r\n")
            self.req.wfile.flush()
        except OSError as exc:
            raise ClientGone() from exc
        self.closed = True


def _multibyte_cut(data):
    """An index inside the first multi-byte UTF-8 character, or None."""
    for index, byte in enumerate(data):
        if byte >= 0xC0:
            return index + 1
    return None
