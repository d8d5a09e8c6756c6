"""Stand-in worker: start-up, environment, token check, CORS, journal and process fault modes."""

import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from harness import INSTANCE, TOKEN, WORKER, Worker

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ports import port_for_a_later_listener  # noqa: E402


class SharedWorker(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = Worker()

    @classmethod
    def tearDownClass(cls):
        cls.w.close()


class TokenAndCors(SharedWorker):
    def test_health_needs_no_token_and_echoes_instance(self):
        status, body = self.w.json("GET", "/worker-status", token=False)
        self.assertEqual(status, 200)
        self.assertEqual(body["instance"], INSTANCE)

    def test_every_other_route_refuses_a_missing_or_wrong_token(self):
        routes = [("GET", "/runner/node-types"), ("POST", "/runner/run"), ("GET", "/runner/browsers"),
                  ("POST", "/runner/signal/x"), ("GET", "/runner/executions"), ("GET", "/__journal"),
                  ("POST", "/execute-workflow-batch-stream"), ("GET", "/runner/agent/last-seen")]
        for method, path in routes:
            for headers in ({}, {"x-corvane-worker-token": TOKEN[:-1] + "x"}):
                with self.subTest(path=path, headers=headers):
                    status, body = self.w.json(method, path, {} if method == "POST" else None,
                                               headers=headers, token=False)
                    self.assertEqual(status, 401)
                    self.assertEqual(body, {"error": "invalid worker token"})
        # Unknown routes too: nothing is told to a caller without the token.
        self.assertEqual(self.w.json("GET", "/no/such/route", token=False)[0], 401)
        self.assertEqual(self.w.json("GET", "/no/such/route")[0], 404)

    def test_preflight_answers_each_window_origin_and_refuses_others(self):
        for origin in ("corvane://localhost", "http://corvane.localhost", "https://corvane.localhost"):
            with self.subTest(origin=origin):
                status, headers, _ = self.w.request("OPTIONS", "/runner/executions", token=False, headers={
                    "Origin": origin, "Access-Control-Request-Method": "GET",
                    "Access-Control-Request-Headers": "content-type,x-corvane-worker-token"})
                self.assertEqual(status, 204)
                self.assertEqual(headers["access-control-allow-origin"], origin)
                self.assertIn("x-corvane-worker-token", headers["access-control-allow-headers"])
                self.assertIn("POST", headers["access-control-allow-methods"])
        status, headers, _ = self.w.request("OPTIONS", "/runner/executions", token=False,
                                            headers={"Origin": "https://evil.example"})
        self.assertEqual(status, 403)
        self.assertNotIn("access-control-allow-origin", headers)

    def test_replies_carry_the_origin_for_the_window_only(self):
        _, headers, _ = self.w.request("GET", "/runner/node-types", headers={"Origin": "corvane://localhost"})
        self.assertEqual(headers.get("access-control-allow-origin"), "corvane://localhost")
        _, headers, _ = self.w.request("GET", "/runner/node-types", headers={"Origin": "http://x.example"})
        self.assertNotIn("access-control-allow-origin", headers)

    def test_journal_keeps_exact_bodies_and_headers(self):
        self.w.request("DELETE", "/__journal")
        raw = '{"z":1,"a":"é"}'
        self.w.request("POST", "/runner/validate?x=1", raw.encode("utf-8"))
        self.w.request("GET", "/worker-status", token=False)
        _, body = self.w.json("GET", "/__journal")
        entries = body["entries"]
        self.assertEqual([(e["method"], e["path"]) for e in entries],
                         [("POST", "/runner/validate"), ("GET", "/worker-status")])
        self.assertEqual(entries[0]["body"], raw)
        self.assertEqual(entries[0]["query"], "x=1")
        # The token itself is never written down: only its SHA-256.
        self.assertEqual(entries[0]["headers"]["x-corvane-worker-token"],
                         "sha256:" + hashlib.sha256(TOKEN.encode()).hexdigest())
        self.assertNotIn("x-corvane-worker-token", entries[1]["headers"])


class StartUp(unittest.TestCase):
    def test_env_dump_and_journal_file(self):
        env = {"STANDIN_ENV_DUMP": "{tmp}/env.json", "STANDIN_JOURNAL": "{tmp}/journal.ndjson",
               "CORVANE_SENTRY_DSN": "", "CLOAKBROWSER_CACHE_DIR": "/c", "PYTHONUTF8": "1"}
        with Worker(env=env) as w:
            data = json.loads((w.folder / "env.json").read_text())
            self.assertEqual(data["env"]["CORVANE_WORKER_INSTANCE"], INSTANCE)
            self.assertEqual(data["env"]["CORVANE_WORKER_TOKEN"],
                             "sha256:" + hashlib.sha256(TOKEN.encode()).hexdigest())
            self.assertEqual(data["env"]["CORVANE_SENTRY_DSN"], "")
            self.assertEqual(data["env"]["CLOAKBROWSER_CACHE_DIR"], "/c")
            self.assertEqual(data["env"]["PYTHONUTF8"], "1")
            self.assertNotIn("STANDIN_ENV_DUMP", data["env"])
            self.assertEqual(os.path.realpath(data["cwd"]), os.path.realpath(w.tmp.name))
            self.assertEqual(data["ppid"], os.getpid())
            self.assertEqual(w.json("GET", "/__standin/env")[1]["env"], data["env"])
            w.request("GET", "/runner/node-types")
            lines = [json.loads(x) for x in (w.folder / "journal.ndjson").read_text().splitlines()]
            self.assertEqual(lines[-1]["path"], "/runner/node-types")

    def test_status_modes(self):
        cases = {"stale": (200, lambda b: json.loads(b)["instance"] != INSTANCE),
                 "503": (503, lambda b: json.loads(b)["instance"] == INSTANCE),
                 "text": (200, lambda b: b == b"worker ok"),
                 "number": (200, lambda b: json.loads(b)["instance"] == 5),
                 "array": (200, lambda b: isinstance(json.loads(b), list)),
                 "204": (204, lambda b: b == b"")}
        with Worker() as w:
            for mode, (code, check) in cases.items():
                with self.subTest(mode=mode):
                    w.faults(status_mode=mode)
                    status, _, raw = w.request("GET", "/worker-status", token=False)
                    self.assertEqual(status, code)
                    self.assertTrue(check(raw), raw)

    def test_crash_on_start_exits_1_with_a_traceback(self):
        w = Worker(wait=False, env={"STANDIN_CRASH_ON_START": "1"})
        try:
            self.assertEqual(w.proc.wait(10), 1)
            err = w.proc.stderr.read().decode()
            self.assertIn("Traceback", err)
            self.assertIn("RuntimeError", err.strip().splitlines()[-1])
        finally:
            w.close()

    def test_slow_start_binds_late(self):
        with Worker(wait=False, env={"STANDIN_START_DELAY_MS": "600",
                                     "CORVANE_WORKER_PORT": str(port_for_a_later_listener())}) as w:
            port = int(w.env["CORVANE_WORKER_PORT"])
            time.sleep(0.2)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
            w.wait_port()
            self.assertEqual(w.port, port)

    def test_refuse_keeps_the_process_alive_without_listening(self):
        port = port_for_a_later_listener()
        with Worker(wait=False, env={"STANDIN_REFUSE": "1", "CORVANE_WORKER_PORT": str(port)}) as w:
            time.sleep(0.5)
            self.assertIsNone(w.proc.poll())
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=1).close()

    def test_hang_accepts_and_never_answers(self):
        with Worker(env={"STANDIN_HANG": "accept"}) as w:
            with self.assertRaises(socket.timeout):
                w.request("GET", "/worker-status", token=False, timeout=0.5)
            # Control routes still answer, so a test can lift the hang.
            w.faults(hang="")
            self.assertEqual(w.json("GET", "/worker-status", token=False)[0], 200)

    def test_die_on_route_and_die_after(self):
        with Worker(env={"STANDIN_DIE_ON_ROUTE": "POST /runner/run", "STANDIN_DIE_CODE": "7"}) as w:
            self.assertEqual(w.json("GET", "/runner/node-types")[0], 200)
            with self.assertRaises((ConnectionError, OSError)):
                w.request("POST", "/runner/run", {})
            self.assertEqual(w.proc.wait(5), 7)
        with Worker(env={"STANDIN_DIE_AFTER_S": "0.3"}) as w:
            self.assertEqual(w.proc.wait(5), 1)

    def test_idle_timeout(self):
        with Worker(env={"CORVANE_IDLE_TIMEOUT": "0"}) as w:
            time.sleep(0.3)
            self.assertIsNone(w.proc.poll())
            self.assertEqual(w.json("GET", "/__standin/state")[1]["config"]["idle_timeout"], "0")
        with Worker(env={"CORVANE_IDLE_TIMEOUT": "0.4"}) as w:
            self.assertEqual(w.proc.wait(5), 0)

    def test_exit_route_and_sigterm(self):
        with Worker() as w:
            w.json("POST", "/__standin/exit", {"code": 4})
            self.assertEqual(w.proc.wait(5), 4)
        with Worker() as w:
            w.proc.send_signal(signal.SIGTERM)
            self.assertEqual(w.proc.wait(5), 0)

    def test_canned_reply_for_a_route(self):
        with Worker(env={"STANDIN_OVERRIDES": json.dumps(
                {"POST /runner/run": {"status": 503, "body": "busy", "times": 1}})}) as w:
            status, headers, raw = w.request("POST", "/runner/run", {"run_id": "r", "flow": {"nodes": []}})
            self.assertEqual((status, raw), (503, b"busy"))
            self.assertEqual(w.request("POST", "/runner/run", {"run_id": "r", "flow": {"nodes": []}})[0], 200)

    def test_dies_with_its_parent(self):
        # A parent that starts the stand-in and is then killed outright.
        # The stand-in's first line comes after it has tied itself to the parent; only then is the parent killed.
        # A file, not a pipe, so the stand-in's later lines cannot end it once the parent is gone.
        log = tempfile.NamedTemporaryFile(prefix="standin-out-", delete=False)
        log.close()
        self.addCleanup(os.unlink, log.name)
        script = ("import subprocess,sys,time\n"
                  "p=subprocess.Popen([sys.executable,%r],stdout=open(%r,'w'),stderr=subprocess.DEVNULL)\n"
                  "while b'standin starting' not in open(%r,'rb').read(): time.sleep(0.02)\n"
                  "print(p.pid,flush=True)\ntime.sleep(60)\n" % (str(WORKER), log.name, log.name))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("STANDIN_", "CORVANE_"))}
        env.update({"CORVANE_WORKER_PORT": "0", "CORVANE_WORKER_TOKEN": TOKEN})
        parent = subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE)
        child = int(parent.stdout.readline())
        parent.kill()
        parent.wait()
        parent.stdout.close()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and alive(child):
            time.sleep(0.05)
        self.assertFalse(alive(child))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    unittest.main()
