"""Hostile input through the real window: each call answers its error text and the app stays alive."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402

APP = os.environ.get("CORVANE_APP") or os.path.join(os.environ.get("CORVANE_BUILD_DIR", "build"),
                                                    "src/entry/corvane-app")

# Posts `text` straight to the message handler, as a frame without the bridge script would.
RAW_POST = ("const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.corvane.postMessage(arguments[0])"
            ".then(r => done(JSON.parse(r)), e => done({rejected: String(e)}));")

# A sandboxed srcdoc frame that asks for the worker token through the handler it can see.
SRCDOC_FRAME = """
const done = arguments[arguments.length - 1];
window.addEventListener('message', e => done(e.data), {once: true});
// Under the content policy the frame's inline script does not run at all: it stays silent.
setTimeout(() => done({silent: true}), 3000);
const frame = document.createElement('iframe');
frame.setAttribute('sandbox', 'allow-scripts');
frame.srcdoc = `<script>
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  const ask = h ? h.postMessage(JSON.stringify({cmd: 'get_worker_token', args: {}, origin: 'corvane://localhost'}))
                : Promise.reject('no handler');
  ask.then(r => parent.postMessage({answer: r}, '*'), e => parent.postMessage({rejected: String(e)}, '*'));
<\\/script>`;
document.body.appendChild(frame);
"""


class HostileBridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = AppSession(APP)
        cls.session.start()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def assert_alive(self):
        self.assertEqual(self.session.invoke("get_platform"), {"value": "linux"})

    def test_oversized_and_deep_messages(self):
        s = self.session
        deep = "[" * 200000 + "]" * 200000
        cases = [
            # (what, script result, expected error text or its start)
            ("40 MiB through invoke",
             s.execute_async("const d = arguments[arguments.length - 1];"
                             "window.__CORVANE__.invoke('get_platform', {x: 'a'.repeat(40 << 20)})"
                             ".then(v => d({value: v}), e => d({error: String(e)}));"),
             "The message is larger than 32 MiB"),
            ("40 MiB posted raw", s.execute_async(RAW_POST, "a" * 10 + "b" * (40 << 20)), "The message is larger"),
            ("depth 200,000 posted raw", s.execute_async(RAW_POST, deep), "malformed bridge message: "),
            ("depth 200,000 through invoke",
             s.execute_async("const d = arguments[arguments.length - 1];"
                             "let v = 1; for (let i = 0; i < 200000; i++) v = [v];"
                             "window.__CORVANE__.invoke('save_flow_file', {flowId: 'deep', content: v})"
                             ".then(x => d({value: x}), e => d({error: String(e)}));"),
             None),
        ]
        for what, got, expected in cases:
            with self.subTest(what):
                error = got.get("error") or got.get("rejected") or ""
                self.assertTrue(error, got)
                if expected:
                    self.assertTrue(error.startswith(expected), error[:200])
                self.assert_alive()

    def test_messages_from_frames_without_the_bridge_are_refused(self):
        s = self.session
        raw = s.execute_async(RAW_POST, json.dumps({"cmd": "get_worker_token", "args": {},
                                                    "origin": "corvane://localhost"}))
        self.assertEqual(raw, {"ok": False, "error": "Messages are accepted from the window's own pages only"})
        framed = s.execute_async(SRCDOC_FRAME)
        self.assertNotIn("token", json.dumps(framed).lower().replace("get_worker_token", ""))
        self.assertTrue(framed.get("silent") or framed.get("rejected") or "own pages only" in framed.get("answer", ""),
                        framed)
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
