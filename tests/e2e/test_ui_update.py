"""Self-update in the real window against the stand-in https feed: the prompt offers the release, "Update now"
shows the download's percent, the program tree is swapped in one step and the new executable starts; a tampered
package shows "Update failed: …" and the running program and its tree stay as they were."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import APP_VERSION, AppSession, wait_until  # noqa: E402
from screen import APP, Input, screen_shot, start_in_english  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FEED = os.path.join(HERE, "..", "..", "standins", "server", "update_feed.py")
RESOURCES = os.path.join(os.path.dirname(APP), "resources")
WEB_EXTENSIONS = os.path.join(os.path.dirname(APP), "web-extensions")
KEEPER = os.path.join(os.path.dirname(APP), "corvane-keeper")


class UpdateFeed:
    """The stand-in feed on an ephemeral loopback port, with its authority and key made at start."""

    def __init__(self, work):
        self.work = work
        info_file = os.path.join(work, "info.json")
        self.log = open(os.path.join(work, "feed.log"), "wb")
        self.process = subprocess.Popen([sys.executable, FEED, "--dir", os.path.join(work, "feed"),
                                         "--info-file", info_file], stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        try:
            wait_until(lambda: os.path.exists(info_file) or self.process.poll() is not None, 60, what="the feed")
            with open(info_file) as f:
                self.info = json.load(f)
        except BaseException:
            self.stop()
            raise
        self.context = ssl.create_default_context(cafile=self.info["ca_file"])

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)
        self.log.close()

    def control(self, path, body):
        request = urllib.request.Request(f"https://127.0.0.1:{self.info['port']}{path}",
                                         data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120, context=self.context) as reply:
            return json.loads(reply.read() or b"{}")

    def env(self):
        return {"CORVANE_TEST_UPDATE_ENDPOINT": self.info["feed_url"],
                "CORVANE_TEST_UPDATE_PUBKEY": self.info["pubkey"],
                "CORVANE_TEST_UPDATE_CA_FILE": self.info["ca_file"]}


def program_tree(path, marker=None):
    """The program tree as a release holds it: the executable (without its debug sections), the page processes'
    extension, the worker's keeper and the resources."""
    os.makedirs(path)
    subprocess.run(["strip", "--strip-debug", "-o", os.path.join(path, "corvane-app"), APP], check=True)
    shutil.copytree(WEB_EXTENSIONS, os.path.join(path, "web-extensions"))
    shutil.copy2(KEEPER, os.path.join(path, "corvane-keeper"))
    shutil.copytree(RESOURCES, os.path.join(path, "resources"), symlinks=True)
    if marker:
        with open(os.path.join(path, "release.txt"), "w") as f:
            f.write(marker)
    return path


def holds_instance_lock(session, pid):
    """Whether `pid` holds the single-instance lock of the session's app-data folder (/proc/locks)."""
    try:
        inode = os.stat(os.path.join(session.app_data, "com.corvane.app.lock")).st_ino
        with open("/proc/locks") as f:
            for line in f:
                fields = line.split()
                if "FLOCK" in fields and str(pid) in fields and any(
                        field.endswith(f":{inode}") for field in fields):
                    return True
    except OSError:
        pass
    return False


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="corvane-update-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.feed = UpdateFeed(self.work)
        self.addCleanup(self.feed.stop)
        self.tree = program_tree(os.path.join(self.work, "install", "app"))
        self.release = program_tree(os.path.join(self.work, "release"), marker="0.4.0")
        self.app = os.path.join(self.tree, "corvane-app")

    def start(self, tamper, mode="normal"):
        self.feed.control("/__control/release", {"version": "0.4.0", "tree": self.release,
                                                 "notes": "Faster runs and fixes.", "tamper": tamper})
        self.feed.control("/__control/package-mode", {"mode": mode})
        s = self.s = AppSession(self.app, extra_env=self.feed.env())
        self.addCleanup(self.kill_session_apps)
        self.addCleanup(s.stop)
        start_in_english(s)
        self.ui = Input(s)
        wait_until(lambda: self.ui.text_of(".update-title") == "Update available: Zodedaz 0.4.0", 60,
                   what="the update prompt")
        self.assertEqual(self.ui.text_of(".update-notes"), "Faster runs and fixes.")
        return s

    def kill_session_apps(self):
        for pid in self.s.app_pids():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def downloads(self):
        folder = os.path.join(self.s.env["XDG_CACHE_HOME"], "com.corvane.app", "updates")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_update_now_shows_progress_swaps_the_tree_and_starts_the_new_program(self):
        s = self.start(tamper=False, mode="hold")
        screen_shot("update-prompt.png", env=s.env)
        old_pids = s.app_pids()
        self.assertEqual(len(old_pids), 1)
        old_inode = os.stat(self.app).st_ino

        self.ui.click(".update-now")
        # The feed holds the package at half its length: the prompt shows the percent so far.
        wait_until(lambda: (self.ui.text_of(".update-progress") or "").startswith("Downloading update… "), 60,
                   what="a percent")
        percent = int(self.ui.text_of(".update-progress").rsplit(" ", 1)[1].rstrip("%"))
        self.assertTrue(0 < percent < 100, percent)
        screen_shot("update-downloading.png", env=s.env)
        self.assertEqual(self.s.execute("return document.querySelectorAll('.update-box button').length"), 0)
        self.feed.control("/__control/go", {})

        # The old process ends; a new one runs the executable of the new tree at the same path.
        def restarted():
            pids = [p for p in s.app_pids() if p not in old_pids]
            return pids if pids and all(p not in s.app_pids() for p in old_pids) else None
        new_pids = wait_until(restarted, 120, what="the restarted program")
        self.assertEqual(exe_of(new_pids[0]), self.app)
        with open(os.path.join(self.tree, "release.txt")) as f:
            self.assertEqual(f.read(), "0.4.0")
        self.assertNotEqual(os.stat(self.app).st_ino, old_inode)
        # Only the tree is beside it: the old copy and the unpacked folder are gone, and so is the package.
        self.assertEqual(os.listdir(os.path.dirname(self.tree)), ["app"])
        self.assertEqual(self.downloads(), [])
        # Once the restarted program owns the single instance, a second start hands over to it and ends.
        wait_until(lambda: holds_instance_lock(s, new_pids[0]), 120, what="the restarted program's instance lock")
        second = s.run_app(timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual([p for p in s.app_pids() if p not in old_pids], new_pids)

    def test_a_tampered_package_is_refused_and_the_old_program_keeps_running(self):
        s = self.start(tamper=True)
        old_pids = s.app_pids()
        before = sorted(os.listdir(self.tree))
        self.ui.click(".update-now")
        wait_until(lambda: self.ui.text_of(".update-error") is not None, 120, what="the failure")
        self.assertEqual(self.ui.text_of(".update-error"), "Update failed: the signature does not verify")
        self.assertEqual(self.ui.text_of(".update-title"), "Could not check for updates")
        screen_shot("update-failed.png", env=s.env)
        self.assertEqual(s.app_pids(), old_pids)
        self.assertEqual(sorted(os.listdir(self.tree)), before)
        self.assertEqual(os.listdir(os.path.dirname(self.tree)), ["app"])
        self.assertEqual(self.downloads(), [])
        self.ui.click(".update-close")
        wait_until(lambda: self.s.execute("return !document.querySelector('.update-box')"), 30, what="closed")
        self.assertEqual(s.invoke("plugin:app|version"), {"value": APP_VERSION})


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def built_update_key():
    """The update key this build carries (empty: a build without updates)."""
    build = os.environ.get("CORVANE_BUILD_DIR") or os.path.join(os.path.dirname(APP), "..", "..")
    with open(os.path.join(build, "generated", "app.json")) as f:
        return json.load(f)["updater"]["pubkey"]


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class UpdateCheck(unittest.TestCase):
    """The Settings screen's check as a person meets it: a failure is never shown as "up to date"."""

    def start(self, env):
        s = AppSession(APP, extra_env=env)
        self.addCleanup(s.stop)
        start_in_english(s)
        self.ui = Input(s)
        self.ui.click("[data-nav=settings]")
        self.ui.click("[data-tab=general]")
        self.ui.find(".settings-group[data-group=version] .update-check")
        return s

    def check_from_settings(self, s):
        """Presses "Check for updates" until a check runs (the start's own check may still be in flight)."""
        def answered():
            if s.execute("return document.querySelector('.update-check')?.disabled"):
                return None
            self.ui.click(".update-check")
            return wait_until(lambda: s.execute(
                "const b = document.querySelector('.update-check');"
                "return b && !b.disabled && (document.querySelector('.update-version-result')?.textContent ?? '')"),
                30, what="the check's answer")
        return wait_until(answered, 60, what="a check from Settings")

    def test_an_unreachable_feed_is_a_failed_check_and_the_start_check_keeps_quiet(self):
        work = tempfile.mkdtemp(prefix="corvane-update-")
        self.addCleanup(shutil.rmtree, work, True)
        feed = UpdateFeed(work)
        self.addCleanup(feed.stop)
        env = feed.env()
        env["CORVANE_TEST_UPDATE_ENDPOINT"] = f"https://127.0.0.1:{closed_port()}/api/config/app-update"
        s = self.start(env)
        self.assertEqual(self.check_from_settings(s), "Check failed. Try again or download the installer manually.")
        screen_shot("update-check-failed.png", env=s.env)
        # The start's check met the same failure and opened nothing.
        self.assertFalse(s.execute("return !!document.querySelector('.update-box')"))

        # A feed that answers with no newer release is the only "up to date".
        feed.control("/__control/feed", {"raw": json.dumps({"version": "0.3.5", "url": "https://x/p", "signature": "s"})})
        s.stop()
        s = self.start(feed.env())
        self.assertEqual(self.check_from_settings(s), "You are on the latest version.")
        self.assertFalse(s.execute("return !!document.querySelector('.update-box')"))

    def test_a_build_without_an_update_key_says_updates_are_not_set_up(self):
        if built_update_key():
            self.skipTest("this build was configured with an update key")
        s = self.start({})
        self.assertEqual(self.check_from_settings(s),
                         "Updates are not set up for this build. Download the installer manually.")
        self.assertFalse(s.execute("return !!document.querySelector('.update-box')"))
        screen_shot("update-not-set-up.png", env=s.env)


if __name__ == "__main__":
    unittest.main()
