"""Run history in the real window against the stand-in worker: the Runs list pages through a seeded history of
120 runs, a run notice adds a live row, a run's detail replays on the canvas with its screenshots and its re-run
opens the Workflows screen; the Overview shows its figures and reloads when runs are announced."""
import json
import os
import shutil
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from screen import APP, REMOVE_TOASTS, Input, screen_shot, start_in_english  # noqa: E402

KEPT = os.path.join(os.path.dirname(__file__), "artefacts")
ROW_IDS = "return [...document.querySelectorAll('.exec-panel .exec-row')].map(r => r.dataset.runId)"


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class RunHistory(unittest.TestCase):
    def setUp(self):
        s = self.s = AppSession(APP)
        self.addCleanup(s.stop)
        start_in_english(s)
        self.ui = Input(s, before_click=REMOVE_TOASTS)
        self.base = s.invoke("get_worker_base_url")["value"]
        self.token = s.invoke("get_worker_token")["value"]
        wait_until(lambda: self.worker("GET", "/worker-status") is not None, 60, what="the worker")

    def worker(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method, headers={
            "Content-Type": "application/json", "x-corvane-worker-token": self.token})
        try:
            with urllib.request.urlopen(req, timeout=15) as reply:
                return json.loads(reply.read() or b"{}")
        except OSError:
            return None

    def shot(self, name):
        self.s.execute(REMOVE_TOASTS)
        path = screen_shot(name, env=self.s.env)
        if os.path.exists(path):
            os.makedirs(KEPT, exist_ok=True)
            shutil.copy(path, os.path.join(KEPT, name))

    def rows(self):
        return self.s.execute(ROW_IDS) or []

    def test_runs_list_pages_a_live_row_a_replay_and_a_rerun(self):
        s, ui = self.s, self.ui
        ui.click("[data-nav=execution]")
        ui.wait_text(".exec-empty", "No runs yet. Run a flow from the canvas or from an agent — it shows up here "
                                    "right away.")
        ui.wait_text(".exec-conn", "Live")
        self.shot("runs-empty.png")

        self.assertEqual(self.worker("POST", "/__standin/history/seed", {"count": 120}), {"seeded": 120})
        # A fresh Runs screen from the navigation entry reads the seeded history.
        ui.click("[data-nav=execution]")
        wait_until(lambda: len(self.rows()) == 50, 30, what="the first page")
        for expected in (100, 120):
            ui.click(".exec-more")
            wait_until(lambda: len(self.rows()) == expected, 30, what=f"{expected} rows")
        self.assertFalse(s.execute("return !!document.querySelector('.exec-more')"))
        self.assertEqual(len(set(self.rows())), 120)

        self.worker("POST", "/__standin/notify", {"type": "run_created", "run_id": "run_live_e2e", "flow_id": None,
                                                  "flow_name": "Announced run", "source": "agent"})
        wait_until(lambda: self.rows()[:1] == ["run_live_e2e"], 30, what="the live row")
        self.assertEqual(len(self.rows()), 121)
        self.assertTrue(s.execute("return !!document.querySelector('[data-run-id=run_live_e2e] .exec-pulse')"))
        s.execute("document.querySelector('.exec-list').scrollTop = 0")
        self.shot("runs-full.png")

        # The run with history's value markers.
        ui.click("[data-run-id=run_seed_116]")
        ui.find(".exec-replay .rnv-card")
        wait_until(lambda: s.execute("return document.querySelectorAll('.rnv-card [src^=\"blob:\"]').length") == 2,
                   30, what="the replay's two screenshots")
        self.assertEqual(s.execute("return [...document.querySelectorAll('.rnv-card')].map(c => c.dataset.state)"),
                         ["done"] * 6)
        self.assertIn("— ~200KB", ui.text_of(".exec-replay-side"))
        self.shot("run-detail-markers.png")
        s.execute("document.querySelector('.exec-replay-side').scrollIntoView()")
        self.shot("run-detail-markers-panel.png")
        s.execute("document.querySelector('.exec-replay').scrollTop = 0")
        ui.click(".exec-rerun")
        self.assertTrue(s.execute("return document.querySelector('.exec-modal .exec-btn.primary').disabled"))
        ui.click(".exec-modal .exec-btn:not(.primary)")
        ui.click(".exec-back")

        # A failed run re-runs as its current saved flow on the Workflows screen.
        failed = next(r for r in self.worker("GET", "/runner/executions?status=error&limit=50")["executions"]
                      if r["flow_id"] == "test-browser-search")
        detail = self.worker("GET", "/runner/executions/" + failed["run_id"])
        self.assertTrue(detail["vars_complete"] and detail["flow_exists"])
        wait_until(lambda: len(self.rows()) >= 50, 30, what="the list again")
        ui.click(f"[data-run-id={failed['run_id']}]")
        ui.find(".exec-replay .rnv-card[data-state=error]")
        # the failed card may lie outside the canvas's view, out of the pointer's reach
        s.execute("document.querySelector('.exec-replay .rnv-card[data-state=error]').click()")
        wait_until(lambda: "Timeout waiting for selector .price" in (ui.text_of(".exec-node-err") or ""), 30,
                   what="the node's error")
        ui.find(".exec-shot[src^='blob:']")
        s.execute("document.querySelector('.exec-replay-side [data-node-key]').scrollIntoView()")
        self.shot("run-detail.png")
        s.execute("document.querySelector('.exec-replay').scrollTop = 0")
        ui.click(".exec-rerun")
        self.assertTrue(s.execute("return document.querySelector('.exec-choice input[value=current]').checked"))
        ui.click(".exec-modal .exec-btn.primary")
        wait_until(lambda: s.execute("return document.querySelector('[data-nav=runner]')"
                                     ".getAttribute('aria-current') === 'page'"), 30, what="the Workflows screen")
        wait_until(lambda: s.execute("return [...document.querySelectorAll('.rnv-card')]"
                                     ".some(c => c.dataset.state !== 'idle')"), 60, what="the re-run going")
        self.shot("rerun-workflows.png")

    def test_overview_empty_then_full_after_a_burst_of_notices(self):
        s, ui = self.s, self.ui
        ui.click("[data-nav=dashboard]")
        ui.find(".dash-chart")
        self.assertEqual(ui.text_of(".dash-hero-value"), "0sec")
        ui.wait_text(".dash-recent-card .empty-title", "No runs yet")
        self.shot("overview-empty.png")

        # The seed announces 120 runs: the screen reloads once the burst is over.
        self.worker("POST", "/__standin/history/seed", {"count": 120})
        wait_until(lambda: s.execute("return document.querySelectorAll('.dash-run-row').length") == 8, 30,
                   what="the recent runs")
        self.assertEqual(s.execute("return document.querySelectorAll('.dash-bar-col').length"), 30)
        self.assertNotEqual(ui.text_of(".dash-hero-value"), "0sec")
        ui.wait_text(".dash-range-row .chip", "1 running")
        self.assertGreater(s.execute("return document.querySelectorAll('.dash-top-row').length"), 0)
        self.shot("overview-full.png")
        s.execute("document.querySelector('.dash-chart-card').scrollIntoView()")
        self.shot("overview-full-chart.png")
        s.execute("document.querySelector('.dash').scrollTop = 0")

        ui.click(".dash-recent-card .btn-ghost")
        wait_until(lambda: len(self.rows()) == 50, 30, what="the Runs list")


if __name__ == "__main__":
    unittest.main()
