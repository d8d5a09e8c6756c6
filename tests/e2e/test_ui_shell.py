"""The window's shell in the real application: sidebar in both themes, a first frame in the chosen theme, a
language choice that survives a restart, and a back-end failure shown as the error notice's plain text."""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import time
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import desktop  # noqa: E402
from harness import AppSession, free_port, wait_until  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.environ.get("CORVANE_APP") or os.path.join(BUILD, "src", "entry", "corvane-app")
ARTEFACTS = os.path.join(os.path.dirname(__file__), "artefacts")

NAV_KEYS = ["dashboard", "runner", "execution", "library", "profiles", "proxies", "store", "api", "account", "settings"]
LABELS = {
    "en": ["Overview", "Workflows", "Runs", "Library", "Browser Profile", "Proxies", "Flow Store", "API", "Account",
           "Settings"],
    "vi": ["Tổng quan", "Workflow", "Lần chạy", "Thư viện", "Hồ sơ trình duyệt", "Proxy", "Kho flow", "API",
           "Tài khoản", "Cài đặt"],
}

# Start-up loads whose failure the shell shows (the flow list and the open browsers fail silently).
LOUD_START_UP_COMMANDS = ["get_profile_settings", "list_library_items", "list_profiles", "list_workflows",
                          "get_rest_api_info", "get_queue_snapshot"]
NOTICES = ("return [...document.querySelectorAll('.toast.is-error')].map(t => ["
           "t.querySelector('.toast-title').textContent, t.querySelector('.toast-detail')?.textContent])")
WAIT_FOR_SHELL = "return !!document.querySelector('.corvane-shell .sidebar')"
NAV_LABELS = "return [...document.querySelectorAll('.nav-btn')].map(b => [b.dataset.nav, b.title])"


def restarted(previous):
    """A second session on the first one's home and folders (its folder must have been kept)."""
    again = AppSession(previous.app)
    shutil.rmtree(again.root, ignore_errors=True)
    again.root, again.home, again.runtime = previous.root, previous.home, previous.runtime
    env = dict(previous.env)
    env["CORVANE_WORKER_PORT"] = str(free_port())
    again.env = env
    return again


def quit_once_stored(session, key):
    """Quits normally (SIGTERM is the application's exit request), as closing the program would, once the page's
    stored value of `key` is on disk, and ends the session."""
    stored = session.execute("return localStorage.getItem(arguments[0])", key)
    wait_until(lambda: session.local_storage_on_disk(key) == stored, 60, what="the choice on disk")
    for pid in session.app_pids():
        os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not session.app_pids(), timeout=30, what="the application to exit")
    session.stop()


def worker_json(base, token, path):
    request = urllib.request.Request(base + path, headers={"x-corvane-worker-token": token})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read())


def worker_post(base, token, path, body):
    request = urllib.request.Request(base + path, method="POST", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json", "x-corvane-worker-token": token})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.loads(reply.read())


def stream_connected(base, token):
    journal = worker_json(base, token, "/__journal")
    entries = journal.get("entries", journal) if isinstance(journal, dict) else journal
    return any(e.get("path") == "/runner/executions/stream" for e in entries)


def _viewable_app_windows():
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in tree.splitlines():
        if '("com.corvane.app"' not in line:
            continue
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue  # GTK's client leader and other unmapped helpers share the class
        size = dict(part.strip().split(":", 1) for part in info.splitlines() if part.strip().startswith(("Width", "Height")))
        found.append((int(size.get("Width", 0)) * int(size.get("Height", 0)), window))
    return [window for _, window in sorted(found, reverse=True)], tree


def capture_window(path):
    """The application window as the X server shows it (WebDriver's own screenshot stalls once the page is idle).
    The picture is a by-product for a person to look at: a display too busy to give it is reported, not failed."""
    deadline = time.monotonic() + 45
    tree = ""
    while time.monotonic() < deadline:
        ids, tree = _viewable_app_windows()
        try:
            if ids and subprocess.run(["import", "-window", ids[0], path], timeout=10).returncode == 0:
                return path
        except subprocess.TimeoutExpired:
            pass
        time.sleep(0.3)
    print(f"no picture of the application window for {path}:\n{tree}", file=sys.stderr)
    return None


def click(session, selector):
    """Clicks the first element `selector` matches once there is one: a screen's code loads on its first opening."""
    wait_until(lambda: session.execute("return !!document.querySelector(arguments[0])", selector), what=selector)
    session.execute("document.querySelector(arguments[0]).click()", selector)


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class ShellWindowTest(unittest.TestCase):
    def start(self, session):
        session.start()
        self.addCleanup(session.stop)
        wait_until(lambda: session.execute(WAIT_FOR_SHELL), timeout=30, what="the shell")
        return session

    def test_sidebar_in_light_and_dark(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        s = self.start(AppSession(APP))
        locale = wait_until(lambda: (lambda lang: lang if lang in LABELS else None)(
            s.execute("return document.documentElement.lang")), what="the page language")
        entries = s.execute(NAV_LABELS)
        self.assertEqual([k for k, _ in entries], NAV_KEYS)
        self.assertEqual([label for _, label in entries], LABELS[locale])
        wait_until(lambda: "active" in s.execute("return document.querySelector('[data-nav=runner]').className"),
                   what="the runner entry marked active")
        # The icon font is loaded from the embedded assets: a ligature draws one glyph, not its name.
        wait_until(lambda: s.execute("return document.fonts.check('19px \"Material Symbols Outlined\"')"
                                     " && document.fonts.status === 'loaded'"), what="the icon font")
        icon_width = s.execute("return document.querySelector('.nav-btn .material-symbols-outlined')"
                               ".getBoundingClientRect().width")
        self.assertLess(icon_width, 30, "the icon shows its ligature name as text")

        sidebar_colour = "return getComputedStyle(document.querySelector('.sidebar')).backgroundColor"
        active_colour = "return getComputedStyle(document.querySelector('.nav-btn.active')).backgroundColor"
        click(s, "[data-nav=settings]")
        click(s, "[data-tab=appearance]")
        click(s, ".theme-option[data-mode=light]")
        s.execute("document.querySelectorAll('.toast .toast-close').forEach(b => b.click())")
        wait_until(lambda: s.execute(sidebar_colour) == "rgb(255, 255, 255)", what="the light sidebar")
        wait_until(lambda: s.execute(active_colour) == "rgb(253, 245, 227)", what="the light active entry")
        time.sleep(0.3)  # the entry left behind fades out too
        capture_window(os.path.join(ARTEFACTS, "ui-sidebar-light.png"))
        click(s, ".theme-option[data-mode=dark]")
        self.assertEqual(s.execute("return document.documentElement.dataset.theme"), "dark")
        # Colours ease over a short transition; the picture is taken once they have settled.
        wait_until(lambda: s.execute(sidebar_colour) == "rgb(30, 27, 21)", what="the dark sidebar")
        wait_until(lambda: s.execute(active_colour) == "rgb(45, 36, 21)", what="the dark active entry")
        time.sleep(0.3)
        capture_window(os.path.join(ARTEFACTS, "ui-sidebar-dark.png"))

    def test_language_choice_survives_a_restart(self):
        first = AppSession(APP, keep_dir=True)
        self.addCleanup(shutil.rmtree, first.root, True)
        self.start(first)
        detected = first.execute("return document.documentElement.lang")
        chosen = "en" if detected == "vi" else "vi"
        click(first, "[data-nav=settings]")
        click(first, "[data-tab=appearance]")
        click(first, f".lang-option[data-locale={chosen}]")
        self.assertEqual([label for _, label in first.execute(NAV_LABELS)], LABELS[chosen])
        self.assertEqual(json.loads(first.execute("return localStorage.getItem('zodedaz.locale')")),
                         {"state": {"locale": chosen}, "version": 0})
        quit_once_stored(first, "zodedaz.locale")

        second = self.start(restarted(first))
        self.assertEqual(second.execute("return document.documentElement.lang"), chosen)
        self.assertEqual([label for _, label in second.execute(NAV_LABELS)], LABELS[chosen])

    def test_first_frame_is_in_the_chosen_theme(self):
        """The window's first frame, the shell's frame painted before the front end has run, is already in the
        theme the user chose: a dark choice on a light system does not flash light at each start."""
        first = AppSession(APP, keep_dir=True)
        self.addCleanup(shutil.rmtree, first.root, True)
        self.start(first)
        click(first, "[data-nav=settings]")
        click(first, "[data-tab=appearance]")
        click(first, ".theme-option[data-mode=dark]")
        quit_once_stored(first, "zodedaz.theme")

        # Started as a person starts it (no driver), on a display of its own (the windows of tests running beside
        # it would cover it on the shared one), watched from its first frame on.
        display = self.enterContext(desktop.private_display())
        env = {k: v for k, v in first.env.items() if k != "CORVANE_AUTOMATION"}
        env["DISPLAY"] = display
        app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(app.wait)
        self.addCleanup(app.kill)
        width, height, pixels = desktop.first_content_frame(app.pid, display)
        at = (height // 2 * width + 8) * 4  # inside the sidebar
        blue, green, red = pixels[at:at + 3]
        self.assertEqual((red, green, blue), (30, 27, 21), "the first frame's sidebar is not the dark one")

    def test_failed_start_up_loads_show_the_back_ends_text(self):
        # The output folder becomes a file: the page's start-up loads, run again by a reload, fail on the library.
        s = self.start(AppSession(APP))
        out_dir = os.path.join(s.home, "outputs")
        os.makedirs(out_dir)
        self.assertNotIn("error", s.invoke("set_output_dir", {"outputDir": out_dir}))
        os.rmdir(out_dir)
        with open(out_dir, "w") as f:
            f.write("not a folder")
        s.navigate(s.url())
        wait_until(lambda: s.execute(WAIT_FOR_SHELL), timeout=30, what="the reloaded shell")
        failures = {}
        for cmd in LOUD_START_UP_COMMANDS:
            answer = s.invoke(cmd)
            if "error" in answer:
                failures[cmd] = answer["error"]
        self.assertIn("list_library_items", failures)
        # At most four notices are shown; the newest survive. Other start-up loads may fail too: each notice
        # must still be the plain text the back end answered for its command.
        expected = min(4, len(set(failures.values())))
        shown = wait_until(lambda: (lambda notices: notices if len(notices) >= expected else None)(
            s.execute(NOTICES)), what="the error notices")
        self.assertLessEqual(len(shown), 4)
        for title, detail in shown:
            self.assertEqual(title, "Có lỗi xảy ra")
            if detail not in failures.values():
                unknown = re.fullmatch(r"Command (\S+) not found", detail or "")
                self.assertIsNotNone(unknown, detail)
                self.assertEqual(s.invoke(unknown.group(1)).get("error"), detail)

    def test_the_window_reaches_the_worker_across_origins(self):
        s = self.start(AppSession(APP))
        base, token = s.invoke("get_worker_base_url")["value"], s.invoke("get_worker_token")["value"]
        wait_until(lambda: stream_connected(base, token), what="the run-notification stream")
        entry = next(e for e in worker_json(base, token, "/__journal")["entries"]
                     if e["path"] == "/runner/executions/stream" and e["method"] == "GET")
        self.assertEqual(entry["headers"].get("origin"), "corvane://localhost")
        self.assertEqual(entry["headers"].get("x-corvane-worker-token"),
                         "sha256:" + hashlib.sha256(token.encode()).hexdigest())

    def test_back_end_failure_is_the_notice_text(self):
        s = self.start(AppSession(APP))
        for cmd in ("get_profile_settings", "list_library_items", "get_worker_base_url", "get_worker_token"):
            self.assertNotIn("error", s.invoke(cmd), cmd)
        # Start from no notices, then make the library listing fail: the output folder becomes a file.
        s.execute("document.querySelectorAll('.toast .toast-close').forEach(b => b.click())")
        # The default output folder lies in the shared resource folder: break a private one instead.
        out_dir = os.path.join(s.home, "outputs")
        os.makedirs(out_dir)
        self.assertNotIn("error", s.invoke("set_output_dir", {"outputDir": out_dir}))
        self.assertEqual(s.invoke("get_profile_settings")["value"]["effectiveOutputDir"], out_dir)
        shutil.rmtree(out_dir)
        with open(out_dir, "w") as f:
            f.write("not a folder")
        failure = s.invoke("list_library_items")
        self.assertEqual(failure.get("type"), "string", failure)
        expected = failure["error"]

        # A finished run makes the shell reload the library.
        base = s.invoke("get_worker_base_url")["value"]
        token = s.invoke("get_worker_token")["value"]
        wait_until(lambda: stream_connected(base, token), what="the run-notification stream")
        worker_post(base, token, "/runner/run-flow/test-browser-search/sync",
                    {"profile_id": None, "vars": {}, "headless": True})

        shown = wait_until(lambda: [n for n in s.execute(NOTICES) if n[1] == expected], timeout=20,
                           what="the error notice")
        self.assertEqual(shown, [["Có lỗi xảy ra", expected]])
        self.assertFalse(expected.startswith("Error:"))


if __name__ == "__main__":
    unittest.main()
