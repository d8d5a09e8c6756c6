"""The onboarding wizard in the real window: a first start walks its eight steps against the back end and the
stand-in worker and MCP tool, with the mouse, and what it stores survives a restart of the application."""
import json
import os
import shutil
import signal
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import ONBOARDING_KEY, AppSession, free_port, wait_until  # noqa: E402
from pointer import element, press_reachable  # noqa: E402
from test_ui_shell import capture_window  # noqa: E402
from screen import APP, ARTEFACTS  # noqa: E402

# Starts the application with the stand-in world's names (scripts/standin-names).
STANDIN_NAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "standin-names")
STEP = "return Number(document.querySelector('.ob-shell')?.dataset.step ?? 0)"
TEXT = "return document.querySelector(arguments[0])?.textContent ?? null"


def worker_post(base, token, path, body=None):
    request = urllib.request.Request(base + path, method="POST", data=json.dumps(body or {}).encode(),
                                     headers={"Content-Type": "application/json", "x-corvane-worker-token": token})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class OnboardingWizard(unittest.TestCase):
    def press(self, selector, what=None):
        s = self.s
        ref = wait_until(lambda: element(s, "return document.querySelector(arguments[0])", selector), 60,
                         what=what or selector)
        wait_until(lambda: s.execute("return !arguments[0].disabled", ref), 60, what=f"{what or selector} enabled")
        s.execute("arguments[0].scrollIntoView({block: 'center'})", ref)
        press_reachable(s, ref, timeout=30, what=what or selector)

    def type_into(self, selector, text):
        s = self.s
        ref = wait_until(lambda: element(s, "return document.querySelector(arguments[0])", selector), 60, what=selector)
        s.execute("arguments[0].scrollIntoView({block: 'center'})", ref)
        press_reachable(s, ref, timeout=30, what=selector)
        eid = next(iter(ref.values()))
        s.request("POST", f"/session/{s.session}/element/{eid}/value", {"text": text})

    def wait(self, predicate, what, timeout=90):
        """wait_until, with the step's text in the failure."""
        try:
            return wait_until(predicate, timeout, what=what)
        except AssertionError as error:
            shown = self.s.execute("return document.querySelector('.ob-wizard-step')?.innerText ?? null")
            raise AssertionError(f"{error}; the step shows: {shown!r}") from None

    def text(self, selector):
        return self.s.execute(TEXT, selector)

    def wait_step(self, n):
        wait_until(lambda: self.s.execute(STEP) == n, 120, what=f"step {n}")

    def shot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        capture_window(os.path.join(ARTEFACTS, name))

    def test_a_first_start_walks_the_eight_steps_and_a_restart_keeps_them(self):
        # The demo opens the search home page and the back end checks where its name points: the app runs with the
        # stand-in world's names, as `make run` starts it, since no name service answers here.
        s = self.s = AppSession(APP, keep_dir=True, onboarded=False, extra_env={"STANDIN_INSTALL_HOLD": "1"},
                                launcher=STANDIN_NAMES)
        self.addCleanup(shutil.rmtree, s.root, True)
        self.addCleanup(s.stop)
        s.start()
        self.assertIsNone(s.execute("return localStorage.getItem(arguments[0])", ONBOARDING_KEY))

        # 1: language and worker.
        self.wait_step(1)
        self.press(".ob-locale-btn[data-locale=en]")
        self.wait(lambda: s.execute("return document.documentElement.lang") == "en", "English", 30)
        self.wait(lambda: self.text(".ob-status-row") == "check_circleWorker is ready", "the worker", 90)
        self.assertEqual(self.text(".ob-step-indicator"), "Step 1 of 8")
        self.shot("onboarding-1-worker.png")
        self.press(".ob-btn-primary", "Get started")

        # 2: the engine is not there yet; its install shows progress and the time left while the stand-in holds it.
        self.wait_step(2)
        self.wait(lambda: self.text(".ob-btn-primary") == "Download and install enginearrow_forward", "the install button", 90)
        self.press(".ob-btn-primary", "Download and install engine")
        self.wait(lambda: (self.text(".ob-install-time") or "").endswith("left"), "the time left", 60)
        self.assertEqual(self.text(".ob-btn-primary"), "Downloading… 25%arrow_forward")
        self.assertEqual(self.text(".ob-install-size"), "87.5 / 350 MB · Keep the app open while it downloads.")
        self.assertEqual(self.text(".ob-engine-chip"), "Installing…")
        self.shot("onboarding-2-install.png")
        base, token = s.invoke("get_worker_base_url")["value"], s.invoke("get_worker_token")["value"]
        worker_post(base, token, "/__standin/install-release")

        # 3: the first profile.
        self.wait_step(3)
        self.type_into(".ob-profile-name", "first-profile")
        self.press(".ob-create-profile")

        # 4: the browser opens for it and the demo search fills the result box.
        self.wait_step(4)
        self.press(".ob-demo-run")
        self.wait(lambda: self.text(".ob-result-title") == "Results for zodedaz", "the demo result", 90)
        self.shot("onboarding-4-demo.png")
        self.press(".ob-btn-primary", "Next")

        # 5: the first sample run meets a site nobody is signed in to; the second, after signing in, answers.
        self.wait_step(5)
        self.press(".ob-engine-card[data-flow=chatgpt-ask]")
        self.type_into(".ob-sample-prompt", "What is new today?")
        self.press(".ob-sample-run")
        self.wait(lambda: self.text(".ob-not-signed-in"), "the sign-in warning", 90)
        self.assertIn("Not signed in to chatgpt.com", self.text(".ob-not-signed-in"))
        self.assertTrue(s.execute("return document.querySelector('.ob-btn-primary').disabled"))
        self.shot("onboarding-5-not-signed-in.png")
        self.press(".ob-sample-run")
        self.wait(lambda: self.text(".ob-answer-text"), "the answer", 90)
        self.assertIsNone(self.text(".ob-not-signed-in"))
        self.press(".ob-btn-primary", "Next")

        # 6: connecting an agent, then its first call reaches the worker.
        self.wait_step(6)
        self.press(".ob-agent-row[data-agent=claude] .ob-agent-connect", "Connect")
        self.wait(lambda: "Waiting for the first call" in (self.text(".ob-agent-verify") or ""), "the wait for the agent", 90)
        self.assertEqual(self.text(".ob-agent-row[data-agent=claude] .chip"), "Connected")
        worker_post(base, token, "/__standin/agent-touch")
        self.wait(lambda: self.text(".ob-agent-verified"), "the verified agent", 60)
        self.shot("onboarding-6-agent.png")
        self.press(".ob-btn-primary", "Next")

        # 7: the policy cannot be confirmed before the box is ticked.
        self.wait_step(7)
        self.assertTrue(s.execute("return document.querySelector('.ob-btn-primary').disabled"))
        self.press(".ob-consent-checkbox input")
        self.press(".ob-btn-primary", "Confirm and continue")

        # 8: done.
        self.wait_step(8)
        self.assertEqual(self.text(".ob-section-sub"), "You just successfully ran a sample automation in the previous step.")
        self.shot("onboarding-8-done.png")
        self.press(".ob-btn-finish")
        self.wait(lambda: s.execute("return !document.querySelector('.ob-shell')"), "the wizard to close", 30)
        self.assertEqual(s.execute("return document.querySelector('.nav-btn.active')?.dataset.nav"), "runner")
        stored = json.loads(s.execute("return localStorage.getItem(arguments[0])", ONBOARDING_KEY))
        profile_id = stored["state"]["profileId"]
        self.assertEqual(stored, {"state": {"completed": True, "profileId": profile_id}, "version": 0})
        self.assertIn(profile_id, [p["id"] for p in s.invoke("list_profiles")["value"]])
        self.assertTrue(s.invoke("get_policy_consent_status")["value"]["accepted"])

        # A normal exit and a new start on the same folders: the wizard stays away, its record is as it was.
        # The web view writes local storage to disk a moment after the page does; an exit before that loses the
        # write, so the exit waits until the record is on disk.
        self.wait(lambda: s.local_storage_on_disk(ONBOARDING_KEY) == json.dumps(stored, separators=(",", ":")),
                  "the record on disk", 60)
        for pid in s.app_pids():
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not s.app_pids(), 30, what="the application to exit")
        s.stop()
        again = self.s = AppSession(APP, onboarded=False)
        shutil.rmtree(again.root, ignore_errors=True)
        again.root, again.home, again.runtime = s.root, s.home, s.runtime
        again.env = dict(s.env, CORVANE_WORKER_PORT=str(free_port()))
        self.addCleanup(again.stop)
        again.start()
        wait_until(lambda: again.execute("return !!document.querySelector('.corvane-shell .sidebar')"), 60,
                   what="the shell")
        self.assertEqual(json.loads(again.execute("return localStorage.getItem(arguments[0])", ONBOARDING_KEY)), stored)
        self.assertFalse(again.execute("return !!document.querySelector('.ob-shell, .ob-reconsent')"))


if __name__ == "__main__":
    unittest.main()
