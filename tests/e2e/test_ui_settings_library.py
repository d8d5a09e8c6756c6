"""The Settings screen and the media library in the real window: every settings tab renders, the resources tab polls
the stand-in worker every 5 s without disk figures and stops when left, the clean-up frees the old browser data, the
licence notice opens in two parts, and the library shows the output folder's files with a video that plays (from the
local HTTP API with the window's media token, which another local user does not have)."""
import json
import os
import struct
import subprocess
import sys
import time
import unittest
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.environ.get("CORVANE_APP") or os.path.join(BUILD, "src", "entry", "corvane-app")
ARTEFACTS = os.path.join(BUILD, "e2e-artefacts")
TABS = ["general", "appearance", "browser", "resources", "status", "licenses"]
# What each tab must show once rendered.
TAB_MARKS = {
    "general": "[data-group=autostart] .toggle-switch",
    "appearance": ".lang-picker .lang-option.active",
    "browser": "[data-switch=headless] .toggle-switch",
    "resources": ".resources-table [data-category=worker]",
    "status": ".status-figure-value",
    "licenses": ".settings-group[data-group=licenses] button",
}
CARDS = "return [...document.querySelectorAll('.thumb-card .thumb-name')].map(e => e.textContent)"


def png(width, height, rgb):
    """A small solid-colour PNG."""
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_outputs(folder):
    day = os.path.join(folder, "2026-12-15")
    os.makedirs(day, exist_ok=True)
    with open(os.path.join(day, "sunset.png"), "wb") as f:
        f.write(png(64, 48, (230, 120, 40)))
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=90", "!",
                    "video/x-raw,width=320,height=240,framerate=30/1", "!", "vp8enc", "!", "webmmux", "!",
                    "filesink", f"location={os.path.join(day, 'clip.webm')}"], check=True, timeout=60)
    with open(os.path.join(day, "notes.txt"), "w") as f:
        f.write("run notes\n")


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class SettingsAndLibrary(unittest.TestCase):
    def start(self, extra_env=None):
        s = AppSession(APP, extra_env=extra_env)
        s.start()
        self.addCleanup(s.stop)
        wait_until(lambda: s.execute("return !!document.querySelector('.corvane-shell .sidebar')"), 60,
                   what="the shell")
        s.execute("localStorage.setItem('zodedaz.locale', JSON.stringify({state: {locale: 'en'}, version: 0}))")
        s.navigate(s.url())
        wait_until(lambda: s.execute("return document.documentElement.lang === 'en'"
                                     " && !!document.querySelector('.corvane-shell .sidebar .nav-btn')"), 60,
                   what="the English shell")
        return s

    def shot(self, s, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        s.execute("document.querySelectorAll('.toast [title]').forEach(b => b.click())")
        time.sleep(0.3)
        # the whole X screen, as a person sees it
        subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, name)], check=False, timeout=30)

    def click(self, s, selector):
        wait_until(lambda: s.execute("const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false;"
                                     "e.click(); return true", selector), 20, what=selector)

    def click_text(self, s, text):
        wait_until(lambda: s.execute("const e = [...document.querySelectorAll('button')]"
                                     ".find(b => b.textContent.trim() === arguments[0]);"
                                     "if (!e || e.disabled) return false; e.click(); return true", text), 20, what=text)

    def journal(self, s):
        base = s.invoke("get_worker_base_url")["value"]
        token = s.invoke("get_worker_token")["value"]
        request = urllib.request.Request(base + "/__journal", headers={"x-corvane-worker-token": token})
        with urllib.request.urlopen(request, timeout=10) as reply:
            entries = json.loads(reply.read())
        entries = entries.get("entries", entries) if isinstance(entries, dict) else entries
        return [(e["method"], e["path"], e.get("query") or "") for e in entries if e["method"] != "OPTIONS"]

    def resource_calls(self, s):
        return [(m, p, q) for (m, p, q) in self.journal(s) if p.startswith("/system/")]

    def test_every_settings_tab_the_polls_the_clean_up_and_the_licences(self):
        s = self.start()
        self.click(s, "[data-nav=settings]")
        for tab in TABS:
            self.click(s, f"[data-tab={tab}]")
            wait_until(lambda: s.execute("return !!document.querySelector(arguments[0])", TAB_MARKS[tab]), 30,
                       what=f"the {tab} tab")
            if tab == "resources":
                wait_until(lambda: s.execute("return !!document.querySelector('[data-subdir=\"camoufox-profiles\"]')"),
                           30, what="the disk figures")
            self.shot(s, f"ui-settings-{tab}.png")
        self.assertEqual(s.execute("return document.querySelector('.settings-vtab-btn.active').dataset.tab"),
                         "licenses")

        # the licence notice: part one, then the full texts
        self.click(s, ".settings-group[data-group=licenses] button")
        wait_until(lambda: s.execute("return !!document.querySelector('.licenses-part-one')"), 30, what="part one")
        self.assertIn("COMPONENT INDEX", s.execute("return document.querySelector('.licenses-part-one').textContent"))
        self.assertNotIn("PHẦN 2 — NỘI DUNG GIẤY PHÉP",
                         s.execute("return document.querySelector('.licenses-part-one').textContent"))
        self.click(s, ".licenses-toggle")
        self.assertTrue(s.execute("return document.querySelector('.licenses-part-two').textContent"
                                  ".includes('PHẦN 2 — NỘI DUNG GIẤY PHÉP')"))
        self.shot(s, "ui-settings-licenses-full.png")
        self.click(s, ".licenses-modal .modal-close")

        # Resources: one disk read at mount, then memory only every 5 s, nothing once the tab is left (its timer is
        # cleared: the page's interval timers are counted from here on)
        s.execute("window.__polls = new Map(); const set = window.setInterval, clear = window.clearInterval;"
                  "window.setInterval = (f, ms, ...a) => { const id = set(f, ms, ...a); window.__polls.set(id, ms);"
                  " return id; };"
                  "window.clearInterval = id => { window.__polls.delete(id); return clear(id); };")
        self.click(s, "[data-tab=resources]")
        wait_until(lambda: s.execute("return !!document.querySelector('.resources-table')"), 30, what="resources")
        first = len(self.resource_calls(s))
        wait_until(lambda: len(self.resource_calls(s)) >= first + 2, 30, what="two memory polls")
        calls = self.resource_calls(s)[first - 1:]
        self.assertEqual(calls[0], ("GET", "/system/resources", "disk=true"), calls)
        polls = calls[1:]
        self.assertGreaterEqual(len(polls), 2, calls)
        self.assertTrue(all(c == ("GET", "/system/resources", "") for c in polls), calls)

        # the clean-up asks first, then frees the stand-in's 120 MB and reads the folders again (the memory poll
        # goes on beside it)
        before = len(self.resource_calls(s))
        self.click_text(s, "Dọn dữ liệu Camoufox cũ")
        self.click_text(s, "Xác nhận xoá")
        wait_until(lambda: not s.execute("return !!document.querySelector('[data-subdir=\"camoufox-profiles\"]')"),
                   30, what="the freed folder")
        calls = [c for c in self.resource_calls(s)[before:] if c != ("GET", "/system/resources", "")]
        self.assertEqual(calls, [("POST", "/system/cleanup", ""), ("GET", "/system/resources", "disk=true")])

        live_polls = "return [...window.__polls.values()].filter(ms => ms === 5000).length"
        self.assertEqual(s.execute(live_polls), 1)
        self.click(s, "[data-tab=general]")
        wait_until(lambda: s.execute(live_polls) == 0, 10, what="the memory poll's timer cleared")

        # a switch that the back end holds keeps its value across a visit of another tab
        self.click(s, "[data-switch=crash] .toggle-switch")
        wait_until(lambda: s.invoke("get_sentry_enabled").get("value") is True, 20, what="crash reports on")
        self.click(s, "[data-tab=browser]")
        self.click(s, "[data-tab=general]")
        wait_until(lambda: "on" in s.execute("return document.querySelector('[data-switch=crash] .toggle-switch')"
                                              ".className"), 20, what="the stored switch")

    def play_preview_video(self, s):
        """Plays the preview's video muted; answers its position and width, or why it did not play."""
        return s.execute_async(
            "const done = arguments[arguments.length - 1]; const v = document.querySelector('.preview-modal-box video');"
            "v.muted = true; const t0 = Date.now();"
            "v.play().catch(e => done('play failed: ' + e));"
            "(function check() { if (v.currentTime > 0.3) return done({t: v.currentTime, w: v.videoWidth});"
            "  if (v.error) return done('media error ' + v.error.code);"
            "  if (Date.now() - t0 > 20000) return done('stuck at ' + v.currentTime + ' state ' + v.readyState);"
            "  setTimeout(check, 100); })();")

    def open_card(self, s, suffix):
        s.execute("[...document.querySelectorAll('.thumb-card')].find(c => c.dataset.path.endsWith(arguments[0]))"
                  ".querySelector('.thumb-open').click()", suffix)
        wait_until(lambda: s.execute("return !!document.querySelector('.preview-modal-box')"), 10, what="preview")

    def status_as_other_user(self, url):
        """The HTTP status another local user of the machine gets for `url` (tests run as root)."""
        user = "corvane-other"
        if subprocess.run(["id", "-u", user], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user],
                           check=True)
        probe = ("import sys, urllib.request, urllib.error\n"
                 "try:\n    urllib.request.urlopen(sys.argv[1], timeout=10); print(200)\n"
                 "except urllib.error.HTTPError as e:\n    print(e.code)\n")
        done = subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups",
                               "/usr/bin/python3", "-c", probe, url], capture_output=True,
                              text=True, timeout=30, cwd="/")
        return done.stdout.strip() or done.stderr.strip()

    def test_library_shows_the_output_folder_and_a_video_plays(self):
        s = self.start()
        output = os.path.join(s.root, "output")
        write_outputs(output)
        self.assertIn("value", s.invoke("set_output_dir", {"outputDir": output}))
        # with the local HTTP API off the files come through the asset protocol
        self.assertIn("value", s.invoke("set_api_enabled", {"enabled": False}))
        s.navigate(s.url())
        self.click(s, "[data-nav=library]")
        wait_until(lambda: sorted(s.execute(CARDS)) == ["clip.webm", "notes.txt", "sunset.png"], 30,
                   what="the output folder's files")
        wait_until(lambda: s.execute("const i = document.querySelector('.thumb-image');"
                                     "return !!i && i.complete && i.naturalWidth === 64"), 30, what="the thumbnail")
        self.assertEqual(s.execute("return document.querySelector('.library-count').textContent"), "3 files")
        self.shot(s, "ui-library-grid.png")

        s.execute("const i = document.querySelector('.library-search input');"
                  "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'zebra');"
                  "i.dispatchEvent(new Event('input', {bubbles: true}))")
        wait_until(lambda: s.execute("return !!document.querySelector('.library-empty')"), 10, what="no match")
        self.shot(s, "ui-library-no-match.png")
        self.click_text(s, "Clear search")
        self.open_card(s, "sunset.png")
        wait_until(lambda: s.execute("const i = document.querySelector('.preview-modal-image');"
                                     "return !!i && i.complete && i.naturalWidth === 64"), 10, what="the preview")
        self.shot(s, "ui-library-preview.png")
        self.click(s, ".preview-modal-box .modal-close")

        # with the API on, every address is the API's library path, and the video plays from there
        self.assertIn("value", s.invoke("set_api_enabled", {"enabled": True}))
        base = wait_until(lambda: (s.invoke("get_rest_api_info").get("value") or {}).get("running")
                          and s.invoke("get_rest_api_info")["value"]["baseUrl"].rstrip("/"), 30, what="the API")
        s.navigate(s.url())
        self.click(s, "[data-nav=library]")
        # the window's own media elements pass its media token; the picture loads from there
        token = s.invoke("get_library_media_token")["value"]
        self.assertEqual(len(token), 43)
        wait_until(lambda: s.execute("const i = document.querySelector('.thumb-image'); return i && i.getAttribute('src')")
                   == base + "/library/2026-12-15/sunset.png?t=" + token, 30, what="the API address")
        wait_until(lambda: s.execute("const i = document.querySelector('.thumb-image');"
                                     "return !!i && i.complete && i.naturalWidth === 64"), 30, what="the thumbnail")
        # the API itself serves the clip to a caller with the key, and to nobody without it or the token
        key = s.invoke("get_rest_api_info")["value"].get("apiKey") or ""
        probe = urllib.request.Request(base + "/library/2026-12-15/clip.webm", headers={"x-api-key": key})
        with urllib.request.urlopen(probe, timeout=10) as reply:
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.read(4), b"\x1a\x45\xdf\xa3")  # the WebM (EBML) signature
        self.assertEqual(self.status_as_other_user(base + "/library/2026-12-15/clip.webm"), "401")
        self.assertEqual(self.status_as_other_user(base + "/library/2026-12-15/sunset.png?t=guess"), "401")
        self.open_card(s, "clip.webm")
        played = self.play_preview_video(s)
        self.assertIsInstance(played, dict, played)
        self.assertEqual(played["w"], 320)
        self.shot(s, "ui-library-video.png")

    def test_another_user_reads_nothing_the_window_cached(self):
        s = self.start()
        output = os.path.join(s.root, "output")
        day = os.path.join(output, "2026-12-15")
        os.makedirs(day)
        with open(os.path.join(day, "sunset.png"), "wb") as f:
            f.write(png(64, 48, (230, 120, 40)))
        self.assertIn("value", s.invoke("set_output_dir", {"outputDir": output}))
        self.assertIn("value", s.invoke("set_api_enabled", {"enabled": True}))
        wait_until(lambda: (s.invoke("get_rest_api_info").get("value") or {}).get("running"), 30, what="the API")
        s.navigate(s.url())
        self.click(s, "[data-nav=library]")
        token = s.invoke("get_library_media_token")["value"]
        wait_until(lambda: "?t=" + token in (s.execute("const i = document.querySelector('.thumb-image');"
                                                       "return i && i.complete && i.naturalWidth === 64"
                                                       " && i.getAttribute('src')") or ""), 30,
                   what="the thumbnail through the media token")
        cache = os.path.join(s.env["XDG_CACHE_HOME"], "com.corvane.app")

        def cached_token():
            for folder, _, files in os.walk(cache):
                for name in files:
                    with open(os.path.join(folder, name), "rb") as f:
                        if token.encode() in f.read():
                            return True
            return False
        # the web view's disk cache holds the request with its token: what a second user must not reach
        wait_until(cached_token, 60, what="the cache record of the thumbnail")
        # the way down to the XDG folders open to all, as a usual home folder is
        for folder in (s.root, s.home, s.env["XDG_CACHE_HOME"], os.path.dirname(s.env["XDG_DATA_HOME"]),
                       s.env["XDG_DATA_HOME"], s.env["XDG_CONFIG_HOME"]):
            if os.path.isdir(folder):
                os.chmod(folder, 0o755)
        walk = ("import json, os, sys\n"
                "seen = []\n"
                "for top in sys.argv[1:]:\n"
                "    for folder, _, files in os.walk(top):\n"
                "        for name in files:\n"
                "            path = os.path.join(folder, name)\n"
                "            try:\n"
                "                open(path, 'rb').close(); seen.append(path)\n"
                "            except OSError:\n"
                "                pass\n"
                "print(json.dumps(seen))\n")
        user = "corvane-other"
        if subprocess.run(["id", "-u", user], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user],
                           check=True)
        done = subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "/usr/bin/python3",
                               "-c", walk, s.env["XDG_CACHE_HOME"], s.env["XDG_DATA_HOME"], s.env["XDG_CONFIG_HOME"]],
                              capture_output=True, text=True, timeout=60, cwd="/", check=True)
        readable = json.loads(done.stdout)
        # desktop integration (the link handler's entry, the handler list) is public by nature and holds no data
        readable = [path for path in readable if not path.endswith((".desktop", "mimeapps.list"))]
        self.assertEqual(readable, [])

    def test_choosing_the_output_folder_reloads_the_library(self):
        s0 = AppSession(APP)
        chosen = os.path.join(s0.root, "chosen")
        answers = os.path.join(s0.root, "answers.json")
        os.makedirs(os.path.join(chosen, "2026-12-01"))
        with open(os.path.join(chosen, "2026-12-01", "moon.png"), "wb") as f:
            f.write(png(32, 24, (40, 60, 200)))
        with open(answers, "w") as f:
            json.dump([{"open": [chosen]}], f)
        s0.env["CORVANE_TEST_DIALOG_ANSWERS"] = answers
        s0.start()
        self.addCleanup(s0.stop)
        s = s0
        wait_until(lambda: s.execute("return !!document.querySelector('.corvane-shell .sidebar')"), 60, what="shell")
        self.assertIn("value", s.invoke("set_api_enabled", {"enabled": False}))
        s.navigate(s.url())
        self.click(s, "[data-nav=settings]")
        self.click(s, "[data-action=choose-output]")
        wait_until(lambda: s.execute("return document.querySelector('[data-group=output] .path-text')?.textContent")
                   == chosen, 20, what="the chosen folder")
        self.click(s, "[data-nav=library]")
        wait_until(lambda: s.execute(CARDS) == ["moon.png"], 20, what="the new folder's file")
        # the asset protocol follows the output folder
        wait_until(lambda: s.execute("const i = document.querySelector('.thumb-image');"
                                     "return !!i && i.complete && i.naturalWidth === 32"), 30, what="the thumbnail")


if __name__ == "__main__":
    unittest.main()
