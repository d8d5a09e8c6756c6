"""The worker token in the real window: after the worker is killed and another local user takes its port, the page
reconnects its run-notification stream without ever sending that listener the token, and finds the relaunched
worker by asking the back end again."""
import json
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, descendants, wait_until  # noqa: E402

APP = os.environ.get("CORVANE_APP") or os.path.join(os.environ.get("CORVANE_BUILD_DIR", "build"),
                                                    "src/entry/corvane-app")
OTHER_USER = "corvane-other"
TOKEN_HEADER = "x-corvane-worker-token"
SENTINEL = "/__foreign_sentinel"
SYSTEM_PYTHON = "/usr/bin/python3"

# Listens on 127.0.0.1:<argv[1]>; prints "ready", then one line per request: its path and whether it carried the
# token header. Answers every request with an empty event stream that closes at once.
LISTENER = r"""
import socket, sys, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(64)
print("ready", flush=True)
lock = threading.Lock()
def serve(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        piece = conn.recv(4096)
        if not piece:
            break
        head += piece
    text = head.decode("latin-1")
    lines = text.split("\r\n")
    path = lines[0].split(" ")[1] if lines and len(lines[0].split(" ")) > 1 else "-"
    token = any(l.lower().startswith(sys.argv[2] + ":") for l in lines[1:])
    try:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 0\r\n"
                     b"Connection: close\r\n\r\n")
    except OSError:
        pass
    conn.close()
    with lock:
        print(("TOKEN " if token else "plain ") + path, flush=True)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
"""


def other_user():
    for _ in range(20):
        try:
            entry = pwd.getpwnam(OTHER_USER)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", OTHER_USER],
                           capture_output=True)
            time.sleep(0.1)
    raise RuntimeError("could not make the second account")


class ForeignListener:
    """The other user's program on the freed port, with the lines it printed."""

    def __init__(self, port):
        uid, gid = other_user()
        self.port = port
        self.lines = []
        self.cond = threading.Condition()
        # The system interpreter: the other account may not reach this one's.
        self.proc = subprocess.Popen([SYSTEM_PYTHON, "-c", LISTENER, str(port), TOKEN_HEADER], user=uid, group=gid,
                                     extra_groups=[], cwd="/", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.ready = self.proc.stdout.readline().strip() == "ready"
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.strip())
                self.cond.notify_all()

    def requests_so_far(self):
        """Sends a request of its own and answers every line printed before its one."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as conn:
            conn.sendall(f"GET {SENTINEL} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            conn.recv(4096)
        with self.cond:
            self.cond.wait_for(lambda: f"plain {SENTINEL}" in self.lines, timeout=10)
            return [line for line in self.lines if not line.endswith(SENTINEL)]

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class WorkerToken(unittest.TestCase):
    def setUp(self):
        self.session = AppSession(APP)
        # The app picks the worker's port itself: a port pinned by the user is trusted as it is.
        self.session.env.pop("CORVANE_WORKER_PORT", None)
        self.session.start()

    def tearDown(self):
        self.session.stop()

    def worker_address(self):
        """The worker's address once the worker there answers as healthy, else None (the address itself is always
        answered, also before a launched worker listens on it)."""
        status = self.session.invoke("worker_status").get("value") or {}
        if not status.get("ok"):
            return None
        answer = self.session.invoke("get_worker_base_url")
        return answer.get("value")

    def journal_paths(self, base):
        token = self.session.invoke("get_worker_token").get("value")
        request = urllib.request.Request(base + "/__journal", headers={TOKEN_HEADER: token or ""})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return [entry.get("path") for entry in json.loads(reply.read()).get("entries", [])]

    def worker_pid(self):
        app = self.session.app_pids()[0]
        for pid in descendants(app):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"worker.py" in f.read():
                        return pid
            except OSError:
                continue
        return None

    def test_a_listener_on_the_killed_workers_port_never_gets_the_token(self):
        wait_until(lambda: self.worker_address(), timeout=60, what="the worker")
        first = self.worker_address()
        port = int(re.search(r":(\d+)$", first).group(1))
        # The page's own stream is open on the first worker.
        wait_until(lambda: "/runner/executions/stream" in self.journal_paths(first), timeout=60,
                   what="the page's stream on the worker")
        worker = self.worker_pid()
        self.assertIsNotNone(worker)

        os.kill(worker, signal.SIGKILL)
        foreign = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            foreign = ForeignListener(port)
            if foreign.ready:
                break
            foreign.stop()
            foreign = None
        self.assertIsNotNone(foreign, "the freed port could not be taken")
        try:
            # The supervisor relaunches the worker elsewhere; the page asks again and reconnects there.
            wait_until(lambda: (self.worker_address() or first) != first, timeout=60, what="the relaunched worker")
            second = self.worker_address()
            wait_until(lambda: "/runner/executions/stream" in self.journal_paths(second), timeout=90,
                       what="the page's stream on the relaunched worker")
            seen = foreign.requests_so_far()
            self.assertEqual([line for line in seen if line.startswith("TOKEN")], [], seen)
        finally:
            foreign.stop()


if __name__ == "__main__":
    unittest.main()
