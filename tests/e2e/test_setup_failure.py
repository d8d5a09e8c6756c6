"""A start that fails in setup: the line on standard error and the failure status stay, a desktop user reads the
same text in a message dialog, and the settings file is left as it was."""
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession  # noqa: E402

APP = os.environ.get("CORVANE_APP") or os.path.join(os.environ.get("CORVANE_BUILD_DIR", "build"),
                                                    "src/entry/corvane-app")
BROKEN = b"{ not json"


class SetupFailure(unittest.TestCase):
    def setUp(self):
        self.session = AppSession(APP)
        self.addCleanup(self.session.stop)
        os.makedirs(self.session.app_data, exist_ok=True)
        self.settings = os.path.join(self.session.app_data, "corvane-settings.json")
        with open(self.settings, "wb") as f:
            f.write(BROKEN)
        self.answers = os.path.join(self.session.root, "dialog-answers.json")
        with open(self.answers, "w") as f:
            json.dump([{"message": 0}], f)
        self.log = os.path.join(self.session.root, "dialog-log.txt")
        self.env = dict(self.session.env, CORVANE_TEST_DIALOG_ANSWERS=self.answers, CORVANE_TEST_DIALOG_LOG=self.log)

    def start(self, env):
        return subprocess.run([self.session.app], env=env, capture_output=True, text=True, timeout=60)

    def assert_file_untouched(self):
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), BROKEN)
        self.assertEqual(sorted(os.listdir(self.session.app_data)).count("corvane-settings.json"), 1)

    def test_with_a_display_the_user_reads_the_failure_in_a_dialog(self):
        done = self.start(self.env)
        self.assertEqual(done.returncode, 1, done.stderr)
        line = done.stderr.splitlines()[0]
        self.assertTrue(line.startswith("Failed to setup app: Failed to parse settings file "), done.stderr)
        # The dialog was shown with the same text, and answered through the test seam.
        with open(self.log) as f:
            self.assertEqual(f.read().splitlines(), ["Zodedaz\t" + line])
        with open(self.answers) as f:
            self.assertEqual(json.load(f), [])
        self.assert_file_untouched()
        self.assertNotIn("app exiting", self.session.read_worker_log())

    def test_a_stop_signal_ends_the_dialog_nobody_answers(self):
        env = {k: v for k, v in self.env.items() if k != "CORVANE_TEST_DIALOG_ANSWERS"}
        app = subprocess.Popen([self.session.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
        self.addCleanup(lambda: app.poll() is None and app.kill())
        self.addCleanup(app.stderr.close)
        # the line comes just before the dialog shows and waits
        line = app.stderr.readline()
        self.assertTrue(line.startswith("Failed to setup app: "), line)
        app.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(timeout=60), 1)
        self.assert_file_untouched()

    def test_without_a_display_the_start_fails_as_before_and_shows_nothing(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = self.start(env)
        self.assertNotEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "error while running application: cannot open the display\n")
        self.assertFalse(os.path.exists(self.log))
        with open(self.answers) as f:
            self.assertEqual(json.load(f), [{"message": 0}])
        self.assert_file_untouched()


if __name__ == "__main__":
    unittest.main()
