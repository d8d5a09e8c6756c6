"""The live run view in the real window against the stand-in worker: a built-in flow with a login pause and
screenshots runs from the catalogue, its node states and log fill, the pauses are answered through the window's
dialogs, the output shows, and a node's run-from button sends its signal to the worker; a looping flow shows its
iterations and only the condition branch it took."""
import hashlib
import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from screen import APP, page_shot  # noqa: E402
from test_ui_flows_catalogue import CARD_IDS, CLICK  # noqa: E402

FLOW = "login-and-post"
STATES = ("return Object.fromEntries([...document.querySelectorAll('.runner-canvas .rnv-card, .rnv-card')]"
          ".filter(c => !c.classList.contains('is-preview'))"
          ".map(c => [c.querySelector('.rnv-card-label')?.textContent, c.dataset.state]))")
DIALOG = "return document.querySelector('.runner-dialog')?.getAttribute('aria-label') ?? null"
TAB = ("const t = [...document.querySelectorAll('.runner-tab')].find(b => b.textContent.startsWith(arguments[0]));"
       "if (!t) return false; t.click(); return true")
RUN_TO = ("const c = [...document.querySelectorAll('.rnv-card')].filter(c => !c.classList.contains('is-preview'))"
          ".find(c => c.querySelector('.rnv-card-label')?.textContent === arguments[0]);"
          "const b = c && c.querySelector('.rnv-runto'); if (!b) return false; b.click(); return true")


def worker_of(session):
    base, token = session.invoke("get_worker_base_url"), session.invoke("get_worker_token")
    if "value" in base and "value" in token:
        return base["value"], token["value"]
    with open(session.runtime_file) as f:
        runtime = json.load(f)
    return runtime["worker_url"], runtime["worker_token"]


def journal(base, token):
    request = urllib.request.Request(f"{base}/__journal", headers={"x-corvane-worker-token": token})
    with urllib.request.urlopen(request, timeout=10) as reply:
        answer = json.loads(reply.read())
    if isinstance(answer, dict):
        answer = next((v for v in answer.values() if isinstance(v, list)), [])
    return answer


class RunnerLive(unittest.TestCase):
    def click(self, s, selector):
        wait_until(lambda: s.execute(CLICK, selector), 20, what=f"click {selector}")

    def run_from_catalogue(self, flow_id, keep_tab=False):
        """Starts the window, picks the flow in the catalogue and presses Run on its detail with the one profile."""
        s = AppSession(APP)
        s.start()
        self.addCleanup(s.stop)
        wait_until(lambda: s.execute("return !!document.querySelector('.flow-picker-root .fp-toolbar')"), 60,
                   what="the flow catalogue")
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        self.click(s, ".flow-picker-refresh-btn")
        wait_until(lambda: flow_id in (s.execute(CARD_IDS) or []), 30, what="the listed flows")
        self.click(s, f'[data-flow-id="{flow_id}"] .fp-gallery-body')
        wait_until(lambda: s.execute("return document.querySelector('.fp-profile-summary-name')?.textContent") == "Main",
                   20, what="the chosen profile")
        if keep_tab:
            # the worker holds a kept run after its end, so its nodes can be run again
            self.click(s, ".fp-headless-row[title] input")
        self.click(s, ".fp-run-btn")
        wait_until(lambda: s.execute("return !!document.querySelector('.runner-toolbar')"), 20, what="the live view")
        return s

    def log_rows(self, s):
        wait_until(lambda: s.execute(TAB, "Log"), 10, what="the Log tab")
        return wait_until(lambda: s.execute("return [...document.querySelectorAll('.runner-log-row')]"
                                            ".map(r => r.querySelector('.runner-log-msg').textContent)"),
                          10, what="the log rows")

    def test_login_pause_output_and_run_from_signal(self):
        s = self.run_from_catalogue(FLOW, keep_tab=True)

        # the run stops at the login guard: the nodes before it are done, and the window asks
        wait_until(lambda: s.execute(DIALOG) == "Login Required", 60, what="the login dialog")
        body = s.execute("return document.querySelector('.runner-dialog-body').textContent")
        self.assertIn("Social Example", body)
        self.assertIn("Sign in in the browser window", body)
        states = wait_until(lambda: (lambda st: st if st.get("Open the site") == "done" else None)(s.execute(STATES)),
                            10, what="the done nodes")
        self.assertEqual(states.get("Open browser"), "done", states)
        self.assertNotIn(states.get("Sign in by hand"), ("done", "idle"), states)
        self.assertEqual(states.get("Post"), "idle", states)
        wait_until(lambda: s.execute(TAB, "Log"), 10, what="the Log tab")
        logged_at_login = wait_until(
            lambda: (lambda n: n if n >= 2 else 0)(s.execute("return document.querySelectorAll('.runner-log-row').length")),
            10, what="the log rows")
        page_shot(s, "runner-login.png")

        self.click(s, ".runner-dialog .runner-btn.primary")
        wait_until(lambda: s.execute(DIALOG) == "Paused", 30, what="the pause dialog")
        self.assertIn("Check the draft", s.execute("return document.querySelector('.runner-dialog-body').textContent"))
        self.assertEqual(s.execute(STATES).get("Sign in by hand"), "done")
        self.click(s, ".runner-dialog .runner-btn.primary")

        wait_until(lambda: s.execute("return document.querySelector('.runner-status-pill')?.className.includes('is-done')"),
                   60, what="the run to finish")
        self.assertIsNone(s.execute(DIALOG))
        states = s.execute(STATES)
        self.assertTrue(all(v == "done" for v in states.values()), states)
        # the page's screenshots land on the nodes that took them
        thumbs = s.execute("return [...document.querySelectorAll('.rnv-card')].filter(c => "
                           "c.querySelector('.rnv-card-thumb img[src^=\"data:image\"]'))"
                           ".map(c => c.querySelector('.rnv-card-label').textContent)")
        self.assertTrue({"Open the site", "Capture the post"} <= set(thumbs), thumbs)
        # the log kept filling past the pauses
        wait_until(lambda: s.execute(TAB, "Log"), 10, what="the Log tab")
        rows = wait_until(lambda: s.execute("return document.querySelectorAll('.runner-log-row').length"), 10,
                          what="the log rows")
        self.assertGreater(rows, logged_at_login)
        wait_until(lambda: s.execute(TAB, "Output"), 10, what="the Output tab")
        output = wait_until(lambda: s.execute("return document.querySelector('.runner-output')?.textContent"), 10,
                            what="the output")
        self.assertIn("Hello from Zodedaz", output)
        self.assertTrue(s.execute("return !!document.querySelector('.runner-output-status.is-done')"))
        page_shot(s, "runner-done.png")

        # a node's run-from button signals the worker for that node
        base, token = worker_of(s)
        since = len(journal(base, token))
        wait_until(lambda: s.execute(RUN_TO, "Capture the post"), 10, what="the run-from button")

        def signals():
            return [e for e in journal(base, token)[since:]
                    if e.get("method") == "POST" and e.get("path", "").startswith("/runner/signal/")]
        sent = wait_until(signals, 20, what="the signal in the journal")
        # every node is done, so the button re-runs only that node
        self.assertEqual(json.loads(sent[0]["body"])["signal"], "run_from:capture:stop:capture")
        self.assertEqual(sent[0]["headers"].get("x-corvane-worker-token"),
                         "sha256:" + hashlib.sha256(token.encode()).hexdigest())


    def test_loop_iterations_and_the_condition_branch(self):
        s = self.run_from_catalogue("price-watch-loop")
        done = "return document.querySelector('.runner-status-pill')?.className.includes('is-done')"
        wait_until(lambda: s.execute(done), 60, what="the run to finish")
        rows = self.log_rows(s)
        # one iteration per default product, each opening its page
        self.assertEqual(sum(r.startswith("[loop_iter_start] products_loop") for r in rows), 3, rows)
        self.assertEqual(sum(r.startswith("[node_done] open_product") for r in rows), 3, rows)
        # the last price (25) is not under the limit (20): only the false branch ran
        states = s.execute(STATES)
        self.assertEqual([states.get(k) for k in ("Each product", "Price under limit?", "Nothing to report", "Report")],
                         ["done"] * 4, states)
        self.assertEqual(states.get("Flag a drop"), "idle", states)
        self.assertFalse(any("raise_alert" in r for r in rows), rows)
        wait_until(lambda: s.execute(TAB, "Output"), 10, what="the Output tab")
        output = wait_until(lambda: s.execute("return document.querySelector('.runner-output')?.textContent"), 10,
                            what="the output")
        self.assertIn("no change", output)
        self.assertIn("25", output)


if __name__ == "__main__":
    unittest.main()
