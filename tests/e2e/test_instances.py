"""One running instance per home, whether or not a start has a runtime folder; a later start tells the user when the
running one does not respond."""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, temporary_folder, wait_until  # noqa: E402

APP = os.environ.get("CORVANE_APP") or os.path.join(os.environ.get("CORVANE_BUILD_DIR", "build"),
                                                    "src/entry/corvane-app")


class Instances(unittest.TestCase):
    def setUp(self):
        self.session = AppSession(APP)
        self.session.env.pop("XDG_RUNTIME_DIR", None)
        self.session.start()
        self.addCleanup(self.session.stop)
        self.first = wait_until(lambda: self.session.app_pids(), what="the application process")

    def test_later_starts_without_a_runtime_folder_hand_over_to_the_first(self):
        s = self.session
        s.execute("window.__logins = 0; window.__CORVANE__.listen('zodedaz-open-login', () => { window.__logins += 1; });")
        other_runtime = temporary_folder(self, "corvane-run-")
        starts = [
            ("without a runtime folder", dict(s.env)),
            ("with a runtime folder the first did not have", dict(s.env, XDG_RUNTIME_DIR=other_runtime)),
        ]
        for what, env in starts:
            with self.subTest(what):
                started = time.monotonic()
                second = subprocess.run([s.app, "zodedaz://login"], env=env, capture_output=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertLess(time.monotonic() - started, 15)
                self.assertEqual(s.app_pids(), self.first)
        # Each later start reached the first one: its link arrived twice.
        wait_until(lambda: s.execute("return window.__logins") == 2, what="both hand-overs")
        lock = os.path.join(s.app_data, "com.corvane.app.lock")
        self.assertTrue(os.path.isfile(lock))
        # With no runtime folder the tray's icon file goes to the user's cache, not to a folder all users share.
        icon = os.path.join(s.env["XDG_CACHE_HOME"], "com.corvane.app", "icons", "main-tray.png")
        self.assertTrue(os.path.isfile(icon), icon)

    def test_a_later_start_tells_the_user_when_the_first_does_not_respond(self):
        s = self.session
        first = self.first[0]
        answers = os.path.join(s.root, "dialog-answers.json")
        with open(answers, "w") as f:
            json.dump([{"message": 0}], f)
        os.kill(first, signal.SIGSTOP)
        self.addCleanup(os.kill, first, signal.SIGCONT)
        started = time.monotonic()
        second = subprocess.run([s.app], env=dict(s.env, CORVANE_TEST_DIALOG_ANSWERS=answers), capture_output=True,
                                text=True, timeout=60)
        waited = time.monotonic() - started
        self.assertNotEqual(second.returncode, 0, second.stderr)
        self.assertIn(f"Zodedaz (process {first}) is already running but not responding", second.stderr)
        self.assertGreaterEqual(waited, 5)
        # The message dialog was shown (and answered through the test seam).
        with open(answers) as f:
            self.assertEqual(json.load(f), [])
        # Stopped, the first has not become a second window's owner, and runs on once continued.
        os.kill(first, signal.SIGCONT)
        self.assertEqual(s.app_pids(), self.first)
        self.assertEqual(s.invoke("get_platform"), {"value": "linux"})


if __name__ == "__main__":
    unittest.main()
