"""The API screen in the real window: switching the HTTP API on shows its live address and badge, and the cURL
example copied from the screen works when pasted into a shell."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, free_port, wait_until  # noqa: E402
from screen import APP, REMOVE_TOASTS, Input, screen_shot, start_in_english  # noqa: E402


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class ApiScreen(unittest.TestCase):
    def setUp(self):
        # A private API port, so no other test's window meets this one's server.
        self.api_port = free_port()
        s = self.s = AppSession(APP, extra_env={"CORVANE_API_PORT": str(self.api_port)})
        self.addCleanup(s.stop)
        start_in_english(s)
        self.ui = Input(s, before_click=REMOVE_TOASTS)
        self.click, self.text_of = self.ui.click, self.ui.text_of

    def shot(self, name):
        screen_shot(name, env=self.s.env)

    def test_switch_on_and_the_curl_example_answers(self):
        s = self.s
        self.click("[data-nav=api]")
        self.ui.find(".api-badge")
        if self.text_of(".api-badge") != "Disabled":
            self.click(".api-header .toggle-switch")
            wait_until(lambda: self.text_of(".api-badge") == "Disabled", 60, what="the API off")
        self.assertEqual(s.execute("return [...document.querySelectorAll('.settings-vtab-btn')].map(b => b.dataset.tab)"),
                         ["agent"])
        # The coding agents tab on the MCP tool stand-in finishes its first look.
        wait_until(lambda: "Đang dò…" not in (self.text_of(".agents-tab") or "Đang dò…"), 90, what="agents")
        self.shot("api-off-agents.png")
        self.click(".api-header .toggle-switch")
        # The badge shows the status as the switch's reload found it, which is not polled: "Starting / error" when
        # the server had not bound yet (on a busy machine), else "Running".
        badge = wait_until(lambda: (shown := self.text_of(".api-badge")) != "Disabled" and shown, 60, what="the API on")
        self.assertIn(badge, ("Running", "Starting / error"))
        wait_until(lambda: s.invoke("get_rest_api_info", {})["value"]["running"], 30, what="the server bound")
        if badge != "Running":
            # The status's next load, the page's, shows it running.
            s.navigate(s.url())
            self.click("[data-nav=api]")
            wait_until(lambda: self.text_of(".api-badge") == "Running", 60, what="the badge after a reload")
        info = s.invoke("get_rest_api_info", {})["value"]
        wait_until(lambda: (self.text_of(".api-base-url") or "").startswith("http://127.0.0.1:"), 30, what="address")
        self.assertEqual(self.text_of(".api-base-url"), info["baseUrl"])
        self.assertEqual(info["baseUrl"], "http://127.0.0.1:%d" % self.api_port)
        # The examples show with the AI API on.
        self.click("[data-tab=models]")
        if "BẬT" not in (self.text_of(".settings-vtabs-content strong") or ""):
            self.click(".settings-vtabs-content .toggle-switch")
            wait_until(lambda: "BẬT" in (self.text_of(".settings-vtabs-content strong") or ""), 30, what="AI API on")
        self.click("[data-tab=keys]")
        self.click(".api-key-toggle")
        curl = self.text_of(".api-example-curl")
        self.assertIn(info["baseUrl"] + "/v1/chat/completions", curl)
        self.assertIn("Bearer " + info["apiKey"], curl)
        self.shot("api-keys.png")
        reply = subprocess.run(["bash", "-c", curl + " -sS -w '\\n%{http_code}'"], capture_output=True, text=True,
                               timeout=120)
        self.assertEqual(reply.returncode, 0, reply.stderr)
        body, _, status = reply.stdout.rpartition("\n")
        # The example reaches the running API and its key is accepted.
        self.assertNotIn(status, ("401", "403", "000"), reply.stdout)
        print("curl example answered", status, body[:200])


if __name__ == "__main__":
    unittest.main()
