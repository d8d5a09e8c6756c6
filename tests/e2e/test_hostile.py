"""Hostile input through the real window: each call answers its error text and the app stays alive."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession  # noqa: E402

APP = os.environ.get("CORVANE_APP") or os.path.join(os.environ.get("CORVANE_BUILD_DIR", "build"),
                                                    "src/entry/corvane-app")

# Posts `text` straight to the bridge's address, as a frame without the bridge script would.
RAW_POST = ("const done = arguments[arguments.length - 1];"
            "fetch('corvane://localhost/__bridge/invoke', {method: 'POST', body: arguments[0]}).then(r => r.text())"
            ".then(r => done(JSON.parse(r)), e => done({rejected: String(e)}));")

# A sandboxed srcdoc frame that asks for the worker token at the bridge's address.
SRCDOC_FRAME = """
const done = arguments[arguments.length - 1];
window.addEventListener('message', e => done(e.data), {once: true});
// Under the content policy the frame's inline script does not run at all: it stays silent.
setTimeout(() => done({silent: true}), 3000);
const frame = document.createElement('iframe');
frame.setAttribute('sandbox', 'allow-scripts');
frame.srcdoc = `<script>
  const ask = fetch('corvane://localhost/__bridge/invoke', {method: 'POST',
    body: JSON.stringify({cmd: 'get_worker_token', args: {}, origin: 'corvane://localhost'})}).then(r => r.text());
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
        # a plain load of the bridge's address (an image, a link) runs nothing
        fetched = s.execute_async("const done = arguments[0]; fetch('corvane://localhost/__bridge/invoke')"
                                  ".then(r => r.text()).then(t => done(JSON.parse(t)), e => done({rejected: String(e)}))")
        self.assertEqual(fetched, {"ok": False, "error": "malformed bridge message"})
        framed = s.execute_async(SRCDOC_FRAME)
        self.assertNotIn("token", json.dumps(framed).lower().replace("get_worker_token", ""))
        self.assertTrue(framed.get("silent") or framed.get("rejected") or "own pages only" in framed.get("answer", ""),
                        framed)
        self.assert_alive()


class HostilePaths(unittest.TestCase):
    """Paths the page names: only those a dialog returned, and then only regular files of a usable size."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="corvane-hostile-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.fifo = os.path.join(cls.dir, "prompts.fifo")
        os.mkfifo(cls.fifo)
        cls.big = os.path.join(cls.dir, "big.txt")
        with open(cls.big, "wb") as out:
            out.truncate(17 << 20)
        cls.answers = os.path.join(cls.dir, "dialog-answers.json")
        picks = [cls.fifo, "/dev/zero", cls.big, cls.fifo]
        with open(cls.answers, "w") as out:
            json.dump([{"open": [p]} for p in picks], out)
        cls.session = AppSession(APP, extra_env={"CORVANE_TEST_DIALOG_ANSWERS": cls.answers})
        cls.session.start()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_paths_not_granted_by_a_dialog_are_refused(self):
        s = self.session
        bashrc = os.path.join(s.home, ".bashrc")
        with open(bashrc, "w") as out:
            out.write("# untouched\n")
        cases = [
            ("load_prompts_from_txt", {"filePath": "/etc/passwd"}, "/etc/passwd"),
            ("read_feedback_screenshot", {"filePath": "/etc/passwd"}, "/etc/passwd"),
            ("import_flow_file", {"path": "/etc/passwd"}, "/etc/passwd"),
            ("import_workflow", {"path": bashrc}, bashrc),
            ("export_flow_file", {"flowId": "example", "path": bashrc}, bashrc),
            ("export_workflow", {"id": "any", "path": bashrc}, bashrc),
        ]
        for cmd, args, path in cases:
            with self.subTest(cmd):
                got = s.invoke(cmd, args)
                self.assertEqual(got.get("error"), "The path was not chosen in a dialog: " + path, got)
        with open(bashrc) as back:
            self.assertEqual(back.read(), "# untouched\n")
        self.assertEqual(s.invoke("get_platform"), {"value": "linux"})

    def test_special_and_huge_files_chosen_in_a_dialog_answer_at_once(self):
        s = self.session
        cases = [
            ("load_prompts_from_txt", "filePath", self.fifo, "Not a regular file: " + self.fifo),
            ("load_prompts_from_txt", "filePath", "/dev/zero", "Not a regular file: /dev/zero"),
            ("load_prompts_from_txt", "filePath", self.big, "The file is larger than 16 MiB"),
            ("import_flow_file", "path", self.fifo, "Not a regular file: " + self.fifo),
        ]
        for cmd, key, path, expected in cases:
            with self.subTest(f"{cmd} {path}"):
                self.assertEqual(s.invoke("plugin:dialog|open", {"options": {}}), {"value": path})
                started = time.monotonic()
                got = s.invoke(cmd, {key: path})
                self.assertLess(time.monotonic() - started, 5)
                self.assertIn(expected, got.get("error", ""), got)
                self.assertEqual(s.invoke("get_platform"), {"value": "linux"})


# Fetches an asset address through the page; reads the body chunk by chunk without keeping it.
FETCH_ASSET = """
const done = arguments[arguments.length - 1];
fetch(window.__CORVANE__.convertFileSrc(arguments[0])).then(async r => {
  if (!r.ok) return done({status: r.status});
  const reader = r.body.getReader();
  let size = 0, nonzero = 0;
  for (;;) {
    const {done: end, value} = await reader.read();
    if (end) break;
    size += value.length;
    if (value.some(b => b !== 0)) nonzero++;
  }
  done({status: r.status, size, nonzero});
}, e => done({failed: String(e)}));
"""


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for " + str(pid))


class HostileAssets(unittest.TestCase):
    """The asset protocol streams files from disk and never serves the app's own data."""

    @classmethod
    def setUpClass(cls):
        cls.session = AppSession(APP)
        cls.session.start()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def test_a_large_file_streams_without_growing_the_app(self):
        s = self.session
        media = os.path.join(s.app_data, "media")
        os.makedirs(media, exist_ok=True)
        big = os.path.join(media, "big.bin")
        size = 200 << 20
        with open(big, "wb") as out:
            out.truncate(size)  # sparse: no disk space, all zero bytes
        pids = s.app_pids()
        self.assertEqual(len(pids), 1, pids)
        before = peak_rss_kib(pids[0])
        got = s.execute_async(FETCH_ASSET, big)
        self.assertEqual(got, {"status": 200, "size": size, "nonzero": 0})
        grown = peak_rss_kib(pids[0]) - before
        # A fault check, not a speed figure: a read into memory grows the app by the whole file at least.
        self.assertLess(grown * 1024, size // 2, f"the app's peak memory grew by {grown} KiB")
        self.assertEqual(s.invoke("get_platform"), {"value": "linux"})

    def test_the_output_folder_never_reaches_app_data_or_profiles(self):
        s = self.session
        picture = os.path.join(s.home, "picture.png")
        with open(picture, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
        cookies = os.path.join(s.app_data, "profiles", "p1", "Cookies")
        os.makedirs(os.path.dirname(cookies), exist_ok=True)
        with open(cookies, "w") as out:
            out.write("session=secret")
        self.assertIn("value", s.invoke("set_output_dir", {"outputDir": s.home}))
        settings = os.path.join(s.app_data, "corvane-settings.json")
        self.assertTrue(os.path.exists(settings))
        cases = [
            ("a file of the output folder", picture, 200),
            ("the settings file", settings, 403),
            ("a profile's cookies", cookies, 403),
        ]
        for what, path, status in cases:
            with self.subTest(what):
                self.assertEqual(s.execute_async(FETCH_ASSET, path).get("status"), status)


if __name__ == "__main__":
    unittest.main()
