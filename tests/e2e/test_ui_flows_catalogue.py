"""The Workflows screen in the real window against the stand-in worker: find a flow, pick a profile, run it and
watch it, run it again from the live view, and manage flow files through the native dialogs' test answers."""
import json
import os
import sys
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, temporary_folder, wait_until  # noqa: E402
from screen import APP, screen_shot  # noqa: E402
FLOW = "test-browser-search"

CARD_IDS = "return [...document.querySelectorAll('.fp-gallery-card')].map(c => c.dataset.flowId)"
BANNERS = ("return [document.querySelector('.flow-picker-notice')?.textContent ?? null, "
           "document.querySelector('.flow-picker-error')?.textContent ?? null]")
CLICK = "const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true"


def runs_of(session, flow_id):
    """The worker's recorded runs of a flow, or None while the back end hands out neither address nor token."""
    base, token = session.invoke("get_worker_base_url"), session.invoke("get_worker_token")
    if "value" in base and "value" in token:
        base, token = base["value"], token["value"]
    elif os.path.exists(session.runtime_file):
        with open(session.runtime_file) as f:
            runtime = json.load(f)
        base, token = runtime["worker_url"], runtime["worker_token"]
    else:
        return None
    query = urllib.parse.urlencode({"limit": 50, "flow_id": flow_id})
    request = urllib.request.Request(f"{base}/runner/executions?{query}", headers={"x-corvane-worker-token": token})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return [(e["run_id"], e["status"]) for e in json.loads(reply.read())["executions"]]


class FlowsScreen(unittest.TestCase):
    def start(self, extra_env=None):
        s = AppSession(APP, extra_env=extra_env)
        s.start()
        self.addCleanup(s.stop)
        wait_until(lambda: s.execute("return !!document.querySelector('.flow-picker-root .fp-toolbar')"), 60,
                   what="the flow catalogue")
        return s

    def click(self, s, selector):
        wait_until(lambda: s.execute(CLICK, selector), 20, what=f"click {selector}")

    def test_catalogue_to_run_form_to_live_view_and_a_rerun(self):
        s = self.start()
        created = s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"})
        self.assertIn("value", created, created)
        self.click(s, ".flow-picker-refresh-btn")
        wait_until(lambda: FLOW in (s.execute(CARD_IDS) or []), 30, what="the listed flows")

        # search narrows the gallery to one group without heading
        s.execute("const i = document.querySelector('.fp-search');"
                  "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'browser search');"
                  "i.dispatchEvent(new Event('input', {bubbles: true}))")
        wait_until(lambda: s.execute(CARD_IDS) == [FLOW], 10, what="the search result")
        self.assertFalse(s.execute("return !!document.querySelector('.fp-group-head')"))

        self.click(s, f'[data-flow-id="{FLOW}"] .fp-gallery-body')
        wait_until(lambda: s.execute("return document.querySelectorAll('.fp-preview-canvas .react-flow__node').length"),
                   20, what="the diagram")
        # the only profile is chosen, so Run is enabled
        wait_until(lambda: s.execute("return document.querySelector('.fp-profile-summary-name')?.textContent") == "Main",
                   10, what="the chosen profile")
        self.assertFalse(s.execute("return document.querySelector('.fp-run-btn').disabled"))
        screen_shot("flows-detail.png")

        self.click(s, ".fp-run-btn")
        wait_until(lambda: s.execute("return !!document.querySelector('.runner-toolbar')"), 20, what="the live view")
        self.assertTrue(s.execute("return document.querySelector('.runner-left-panel').classList.contains('hidden')"))
        wait_until(lambda: s.execute("return document.querySelector('.runner-status-pill')?.className.includes('is-done')"),
                   90, what="the run to finish")
        screen_shot("flows-live-done.png")
        runs = runs_of(s, FLOW)
        if runs is not None:
            self.assertEqual(len(runs), 1, runs)

        # the toolbar's Run all opens the input panel; its Run All runs again
        self.click(s, ".runner-toolbar .runner-btn.primary")
        wait_until(lambda: not s.execute("return document.querySelector('.runner-left-panel').classList.contains('hidden')"),
                   10, what="the input panel")
        self.assertEqual(s.execute("return document.getElementById('lip-query').value"), "zodedaz")
        self.click(s, ".runner-left-run-btn")
        wait_until(lambda: s.execute("return document.querySelector('.runner-left-panel').classList.contains('hidden')"),
                   10, what="the panel to close")
        if runs is not None:
            wait_until(lambda: len(runs_of(s, FLOW)) == 2, 60, what="the second run")
            self.assertEqual(len({r[0] for r in runs_of(s, FLOW)}), 2)
        wait_until(lambda: s.execute("return document.querySelector('.runner-status-pill')?.className.includes('is-done')"),
                   90, what="the second run to finish")

        # Back returns to a freshly loaded catalogue
        self.click(s, '.runner-toolbar [title="Back to flow list"]')
        wait_until(lambda: FLOW in (s.execute(CARD_IDS) or []), 30, what="the catalogue again")

    def test_export_import_and_delete_through_the_dialogs(self):
        folder = temporary_folder(self, "corvane-flows-e2e-")
        exported = os.path.join(folder, "exported.json")
        answers = os.path.join(folder, "answers.json")
        with open(answers, "w") as f:
            json.dump([{"save": exported}, {"open": [exported]}, {"open": []}], f)
        s = self.start({"CORVANE_TEST_DIALOG_ANSWERS": answers})
        wait_until(lambda: FLOW in (s.execute(CARD_IDS) or []), 30, what="the listed flows")
        before = s.execute(CARD_IDS)

        self.click(s, f'[data-flow-id="{FLOW}"] .fp-card-act[aria-label]:nth-child(3)')
        wait_until(lambda: (s.execute(BANNERS)[0] or "").find(exported) >= 0, 20, what="the export notice")
        with open(exported) as f:
            self.assertEqual(json.load(f)["id"], FLOW)

        self.click(s, ".fp-import-btn")
        wait_until(lambda: len(s.execute(CARD_IDS)) == len(before) + 1, 30, what="the imported copy")
        notice = s.execute(BANNERS)[0]
        copy_id = next(i for i in s.execute(CARD_IDS) if i not in before)
        self.assertIn(f'"{copy_id}"', notice)
        screen_shot("flows-imported.png")

        # a cancelled import shows no banner and changes nothing: the dialog took its answer, and the import button,
        # held while the import runs, is free again
        self.click(s, ".fp-import-btn")
        wait_until(lambda: open(answers).read() == "[]", 10, what="the cancelled dialog")
        wait_until(lambda: s.execute("return !document.querySelector('.fp-import-btn').disabled"), 10,
                   what="the import finished")
        self.assertEqual(s.execute(BANNERS), [None, None])
        self.assertEqual(len(s.execute(CARD_IDS)), len(before) + 1)

        self.click(s, f'[data-flow-id="{copy_id}"] .fp-card-act.danger')
        wait_until(lambda: s.execute("return !!document.querySelector('.fp-modal .runner-btn.danger')"), 10,
                   what="the delete confirmation")
        self.click(s, ".fp-modal .runner-btn.danger")
        # the list reloads after the delete: wait for the reloaded list, not for a moment with no cards
        wait_until(lambda: sorted(s.execute(CARD_IDS) or []) == sorted(before), 20, what="the copy gone")
        self.assertFalse(os.path.exists(os.path.join(s.app_data, "flows", copy_id + ".json")))


if __name__ == "__main__":
    unittest.main()
