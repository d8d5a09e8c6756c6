"""Starting the stand-in worker on an ephemeral loopback port, and talking to it."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(os.environ.get("CORVANE_SOURCE_DIR") or Path(__file__).resolve().parents[2])
WORKER = ROOT / "standins" / "worker" / "worker.py"
MCP = ROOT / "standins" / "mcp" / "zodedaz-mcp"
FLOWS = ROOT / "standins" / "worker" / "flows"
TOKEN = "t" * 43
INSTANCE = "i" * 43


class Worker:
    """One stand-in worker process. Use as a context manager."""

    def __init__(self, env=None, args=(), wait=True, token=TOKEN):
        self.tmp = tempfile.TemporaryDirectory(prefix="standin-test-")
        base = {k: v for k, v in os.environ.items() if not k.startswith(("STANDIN_", "CORVANE_"))}
        base.update({"CORVANE_WORKER_HOST": "127.0.0.1", "CORVANE_WORKER_PORT": "0",
                     "CORVANE_WORKER_TOKEN": token, "CORVANE_WORKER_INSTANCE": INSTANCE,
                     "CORVANE_FLOWS_DIR": os.path.join(self.tmp.name, "flows"),
                     "STANDIN_PORT_FILE": os.path.join(self.tmp.name, "port")})
        # "{tmp}" in a value stands for this worker's private folder.
        base.update({k: v.replace("{tmp}", self.tmp.name) for k, v in (env or {}).items()})
        self.env = base
        self.token = token
        self.proc = subprocess.Popen([sys.executable, str(WORKER), *args], env=base, cwd=self.tmp.name,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.port = None
        if wait:
            self.wait_port()

    @property
    def folder(self):
        return Path(self.tmp.name)

    def wait_port(self, timeout=10.0):
        port_file = Path(self.env["STANDIN_PORT_FILE"])
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if port_file.exists():
                self.port = int(port_file.read_text())
                return self.port
            if self.proc.poll() is not None:
                raise RuntimeError("stand-in exited: " + self.proc.stderr.read().decode(errors="replace"))
            time.sleep(0.01)
        raise RuntimeError("stand-in did not start")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Requests.
    def request(self, method, path, body=None, headers=None, token=True, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        sent = dict(headers or {})
        if token:
            sent["x-corvane-worker-token"] = self.token
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            sent.setdefault("Content-Type", "application/json")
        try:
            conn.request(method, path, body=data, headers=sent)
            reply = conn.getresponse()
            raw = reply.read()
        finally:
            conn.close()
        return reply.status, dict((k.lower(), v) for k, v in reply.getheaders()), raw

    def json(self, method, path, body=None, **kw):
        status, _, raw = self.request(method, path, body, **kw)
        return status, json.loads(raw) if raw else None

    def events(self, path, body, timeout=10):
        """A whole NDJSON reply as a list of decoded lines."""
        status, _, raw = self.request("POST", path, body, timeout=timeout)
        if status != 200:
            raise AssertionError("status %d: %r" % (status, raw))
        return [json.loads(line) for line in raw.decode("utf-8").splitlines() if line.strip()]

    def faults(self, **changes):
        status, value = self.json("POST", "/__standin/faults", changes)
        assert status == 200, value
        return value


class RawStream:
    """A POST read straight off the socket, so chunk boundaries stay visible."""

    def __init__(self, port, path, body, token=TOKEN, timeout=5):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        data = json.dumps(body).encode()
        head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "x-corvane-worker-token: %s\r\nContent-Length: %d\r\n\r\n" % (path, token, len(data)))
        self.sock.sendall(head.encode() + data)
        self.buffer = b""
        self.headers = self._read_until(b"\r\n\r\n")

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError()
        self.buffer += data

    def _read_until(self, marker):
        while marker not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def chunks(self):
        """Chunk payloads until the final chunk; raises EOFError when the peer closes first."""
        self.got = []
        while True:
            size = int(self._read_until(b"\r\n"), 16)
            if size == 0:
                self._read_until(b"\r\n")
                return self.got
            while len(self.buffer) < size + 2:
                self._fill()
            self.got.append(self.buffer[:size])
            self.buffer = self.buffer[size + 2:]

    def close(self):
        self.sock.close()


def flow_body(nodes, run_id="r1", **extra):
    body = {"run_id": run_id, "source": "canvas", "keep_tab": False,
            "flow": {"id": "f", "title": "F", "nodes": nodes}}
    body.update(extra)
    return body


def types(events):
    return [e.get("type") for e in events]
