"""The feedback dialog in the real window against the back end and the stand-in management server: a burst refusal
shows the back end's text, then a report with a screenshot chosen in the native dialog reaches the server."""
import base64
import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, temporary_folder, wait_until  # noqa: E402
from test_account_window import StandinServer  # noqa: E402
from screen import APP, Input, screen_shot, start_in_english  # noqa: E402

# 1x1 PNG.
PIXEL = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class FeedbackDialog(unittest.TestCase):
    def setUp(self):
        self.server = StandinServer()
        self.addCleanup(self.server.stop)
        work = temporary_folder(self, "corvane-feedback-")
        self.shot_file = os.path.join(work, "screen.png")
        with open(self.shot_file, "wb") as f:
            f.write(PIXEL)
        answers = os.path.join(work, "dialogs.json")
        with open(answers, "w") as f:
            json.dump([{"open": [self.shot_file]}], f)
        s = self.s = AppSession(APP, extra_env={"ZODEDAZ_SERVER_URL": self.server.base,
                                                "CORVANE_TEST_DIALOG_ANSWERS": answers})
        self.addCleanup(s.stop)
        start_in_english(s)
        self.ui = Input(s)
        self.click, self.text_of = self.ui.click, self.ui.text_of

    def control(self, body, path="/__control", method="POST"):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.server.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def test_refusal_then_a_report_with_a_screenshot_reaches_the_server(self):
        s = self.s
        self.click(".feedback-fab")
        wait_until(lambda: self.text_of(".feedback-os") == "linux", 30, what="the context")
        self.ui.type(".feedback-description", "  Nút Chạy không phản hồi  ")
        self.click(".feedback-attach")
        wait_until(lambda: s.execute("return !!document.querySelector('.feedback-thumb')"), 30, what="thumbnail")
        screen_shot("feedback-dialog.png", env=s.env)

        self.control({"route": "POST /api/feedback", "status": 429, "json": {"statusMessage": "slow down"},
                      "retry_after": 5, "times": 1})
        self.click(".feedback-send")
        wait_until(lambda: self.text_of(".feedback-error") == "Gửi quá nhanh, thử lại sau 5s", 30, what="refusal")
        self.click(".feedback-send")
        wait_until(lambda: s.execute("return !document.querySelector('.feedback-box')"), 30, what="dialog closed")
        sent = [e for e in self.control(None, "/__control/log", "GET") if e["path"] == "/api/feedback"]
        body = sent[-1]["body"]
        body = json.loads(body) if isinstance(body, str) else body
        self.assertEqual(body["description"], "Nút Chạy không phản hồi")
        self.assertEqual(base64.b64decode(body["screenshot_base64"]), PIXEL)
        self.assertEqual(body.get("os"), "linux")


if __name__ == "__main__":
    unittest.main()
