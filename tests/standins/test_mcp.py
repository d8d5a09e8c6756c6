"""Stand-in MCP tool: its command line, answers, agent contact and fault modes."""

import json
import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import MCP, Worker


class Mcp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="standin-mcp-")
        self.home = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args, mode="", timeout=10):
        env = {k: v for k, v in os.environ.items() if not k.startswith("STANDIN_")}
        env.update({"HOME": str(self.home), "PYTHONUTF8": "1", "STANDIN_MCP_MODE": mode,
                    "STANDIN_MCP_LOG": str(self.home / "calls.ndjson")})
        return subprocess.run([str(MCP), *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    def answer(self, *args):
        done = self.run_tool(*args)
        return json.loads(done.stdout)

    def test_status_setup_remove(self):
        status = self.answer("agent", "status", "--json")
        names = [a["name"] for a in status["agents"]]
        self.assertEqual(names, ["claude", "claude-desktop", "codex", "gemini", "cursor", "antigravity"])
        self.assertEqual(set(status["agents"][0]), {"name", "installed", "registered", "registrable", "method"})
        self.assertFalse(status["agents"][0]["registered"])

        setup = self.answer("agent", "setup", "--agent", "claude", "--yes", "--json")
        self.assertEqual((setup["ok"], setup["results"][0]["ok"]), (True, True))
        self.assertTrue(self.answer("agent", "status", "--json")["agents"][0]["registered"])
        removed = self.answer("agent", "remove", "--agent", "claude", "--yes", "--json")
        self.assertEqual((removed["ok"], removed["results"][0]["ok"]), (True, True))
        self.assertFalse(self.answer("agent", "status", "--json")["agents"][0]["registered"])

        calls = [json.loads(x) for x in (self.home / "calls.ndjson").read_text().splitlines()]
        self.assertEqual(calls[1]["argv"], ["agent", "setup", "--agent", "claude", "--yes", "--json"])
        self.assertEqual((calls[1]["pythonutf8"], calls[1]["stdin_is_empty"]), ("1", True))

    def test_agent_value_is_taken_as_is(self):
        for name in ("--json", "-x", "claude; rm -rf /"):
            with self.subTest(name=name):
                reply = self.answer("agent", "setup", "--agent", name, "--yes", "--json")
                self.assertEqual(reply["ok"], False)
                self.assertEqual(reply["error"], "Unknown agent: " + name)
                self.assertEqual(reply["results"][0]["ok"], False)

    def test_setup_contacts_the_worker_named_in_the_runtime_file(self):
        with Worker() as w:
            folder = self.home / ".zodedaz"
            folder.mkdir()
            (folder / "runtime.json").write_text(json.dumps(
                {"worker_url": "http://127.0.0.1:%d" % w.port, "worker_token": w.token, "pid": os.getpid()}))
            before = w.json("GET", "/runner/agent/last-seen")[1]["at"]
            reply = self.answer("agent", "setup", "--agent", "codex", "--yes", "--json")
            self.assertNotIn("warning", reply["results"][0])
            self.assertGreater(w.json("GET", "/runner/agent/last-seen")[1]["at"], before)

    def test_fault_modes(self):
        cases = [
            ("stderr-noise", 0, lambda out, err: "agents" in json.loads(out) and b"INFO" in err),
            ("exit3-with-json", 3, lambda out, err: "agents" in json.loads(out)),
            ("silent", 0, lambda out, err: out == b"" and err == b""),
            ("traceback", 1, lambda out, err: out == b"" and
             [line for line in err.decode().splitlines() if line.strip()][-1].strip()
             == "RuntimeError: agent configuration folder is not writable"),
            ("not-json", 0, lambda out, err: out.startswith(b"agents:")),
            ("crlf", 0, lambda out, err: out.endswith(b"}\r\n")),
            ("big-stderr", 0, lambda out, err: len(err) >= 1 << 20 and "agents" in json.loads(out)),
        ]
        for mode, code, check in cases:
            with self.subTest(mode=mode):
                done = self.run_tool("agent", "status", "--json", mode=mode)
                self.assertEqual(done.returncode, code)
                self.assertTrue(check(done.stdout, done.stderr), (done.stdout[:200], done.stderr[-200:]))
        began = time.monotonic()
        with self.assertRaises(subprocess.TimeoutExpired):
            self.run_tool("agent", "status", "--json", mode="sleep=30", timeout=0.5)
        self.assertLess(time.monotonic() - began, 5)

    def test_bad_command_lines(self):
        for args in (["status"], ["agent"], ["agent", "setup", "--json"], ["agent", "status", "--bogus"]):
            with self.subTest(args=args):
                done = self.run_tool(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(json.loads(done.stdout)["ok"], False)


if __name__ == "__main__":
    unittest.main()
