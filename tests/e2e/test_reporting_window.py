"""Crash reports, telemetry and feedback from the running app against the stand-in management server and its
crash-report sink: a test panic reaches the sink at the next start; a telemetry pass at start posts the upload;
feedback with a dialog-chosen screenshot arrives at the server."""
import base64
import json
import os
import shutil
import struct
import unittest
import urllib.request
import zlib

from harness import APP_VERSION, AppSession, WebDriverError, running, temporary_folder, wait_until
from test_account_window import StandinServer


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"\x00\xff\x00\x00"
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def get_json(url):
    with urllib.request.urlopen(url, timeout=10) as reply:
        return json.load(reply)


class ReportingWindow(unittest.TestCase):
    def setUp(self):
        self.server = StandinServer()
        self.addCleanup(self.server.stop)
        self.dsn = "http://pubkey@" + self.server.base[len("http://"):] + "/42"
        # The server hands out the sink's address, so each start keeps it for the next.
        control = json.dumps({"route": "GET /api/config/crash-reporting", "status": 200, "json": {"dsn": self.dsn}})
        urllib.request.urlopen(urllib.request.Request(self.server.base + "/__control", data=control.encode(),
                                                      method="POST"), timeout=10).close()

    def session(self, settings, extra_env=None):
        env = {"ZODEDAZ_SERVER_URL": self.server.base}
        env.update(extra_env or {})
        session = AppSession(os.environ["CORVANE_APP"], extra_env=env, keep_dir=True)
        self.addCleanup(shutil.rmtree, session.root, True)
        os.makedirs(session.app_data, exist_ok=True)
        with open(os.path.join(session.app_data, "corvane-settings.json"), "w") as f:
            json.dump(settings, f)
        return session

    def requests_to(self, path):
        return [e for e in get_json(self.server.base + "/__control/log") if e["path"] == path]

    def test_a_test_panic_reaches_the_sink_at_the_next_start(self):
        s = self.session({"sentry_enabled": True, "cached_sentry_dsn": self.dsn, "telemetry_enabled": False},
                         {"CORVANE_SENTRY_TEST": "1"})
        self.addCleanup(s.stop)
        s.start()
        pids = s.app_pids()
        try:  # the app may end before WebDriver has its answer
            s.execute("window.__CORVANE__.invoke('trigger_test_panic', {}).catch(() => {}); return 1")
        except WebDriverError:
            pass
        wait_until(lambda: not any(running(p) for p in pids), timeout=30, what="the app to end")
        pending = os.path.join(s.app_data, "crash-reports", "pending")
        files = os.listdir(pending)
        self.assertEqual(len(files), 1, files)
        self.assertEqual(get_json(self.server.base + "/__sentry/events"), [])
        s.stop()

        s.start()
        wait_until(lambda: get_json(self.server.base + "/__sentry/events"), timeout=30, what="the crash report")
        record = get_json(self.server.base + "/__sentry/events")[0]
        self.assertTrue(record["ok"], record)
        event = record["event"]
        self.assertEqual(event["event_id"] + ".envelope", files[0])
        self.assertEqual(event["exception"]["values"][0]["value"], "zodedaz crash-report smoke test (deliberate)")
        self.assertEqual(event["release"], "corvane-app@" + APP_VERSION)
        wait_until(lambda: not os.listdir(pending), timeout=10, what="the pending file to go")
        self.assertEqual(len(self.requests_to("/api/config/crash-reporting")), 2)

    def test_telemetry_at_start_and_feedback_with_a_screenshot(self):
        folder = temporary_folder(self, "corvane-shot-")
        shot = os.path.join(folder, "shot.png")
        with open(shot, "wb") as f:
            f.write(tiny_png())
        answers = os.path.join(folder, "dialogs.json")
        with open(answers, "w") as f:
            json.dump([{"open": [shot]}], f)
        s = self.session({"telemetry_enabled": True, "device_id": "e2e-device"},
                         {"CORVANE_TEST_DIALOG_ANSWERS": answers})
        self.addCleanup(s.stop)
        s.start()

        wait_until(lambda: self.requests_to("/api/telemetry/daily"), timeout=90, what="the telemetry upload")
        upload = json.loads(self.requests_to("/api/telemetry/daily")[0]["body"])
        self.assertEqual([upload[k] for k in ("schema", "device_id", "app_version", "os")],
                         [1, "e2e-device", APP_VERSION, "linux"])
        self.assertEqual(len(upload["days"]), 7)
        self.assertNotEqual(upload["worker_version"], "")

        # A path the page names without a dialog is refused; the dialog's choice is read.
        refused = s.invoke("read_feedback_screenshot", {"filePath": shot})
        self.assertIn("not chosen in a dialog", refused.get("error", ""))
        chosen = s.invoke("plugin:dialog|open", {"options": {"directory": False}})["value"]
        chosen = chosen[0] if isinstance(chosen, list) else chosen
        self.assertEqual(chosen, shot)
        image = s.invoke("read_feedback_screenshot", {"filePath": shot})["value"]
        self.assertEqual(base64.b64decode(image), tiny_png())
        context = s.invoke("get_feedback_context", {})["value"]
        self.assertEqual(context["os"], "linux")
        sent = s.invoke("submit_feedback", {"description": "Lỗi khi chạy flow", "screenshotBase64": image,
                                            "appVersion": context["appVersion"], "os": context["os"],
                                            "workerLogTail": context["workerLogTail"]})
        self.assertEqual(sent, {"value": None})
        body = json.loads(self.requests_to("/api/feedback")[0]["body"])
        self.assertEqual(body["screenshot_base64"], image)
        self.assertEqual(body["description"], "Lỗi khi chạy flow")
        self.assertNotIn("cookie", self.requests_to("/api/feedback")[0]["headers"])


if __name__ == "__main__":
    unittest.main()
