"""The English window's texts, driven with the mouse against the stand-in worker: the catalogue's metadata editor
and delete confirmation, an import of a broken file, deleting the user's copy of a built-in flow, the canvas input
panel, and the Overview's recent runs beside the Runs screen's rows of the same runs."""
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, temporary_folder, wait_until  # noqa: E402
from pointer import element, hit_by_press, move_to, press, press_when_there  # noqa: E402
from screen import APP, REMOVE_TOASTS, page_shot, start_in_english  # noqa: E402
from test_ui_flows_catalogue import BANNERS, CARD_IDS  # noqa: E402
from test_ui_window_pointer import worker_call  # noqa: E402

BUILT_IN = "price-watch-loop"
SELECT_FLOW = "texts-select"
DIALOG = ("const d = document.querySelector('.fp-modal'); return d ? {title: d.querySelector('.fp-modal-title')"
          ".textContent, text: d.querySelector('.fp-modal-body').textContent,"
          " buttons: [...d.querySelectorAll('.fp-modal-footer .runner-btn')].map(b => b.textContent.trim()),"
          " close: d.querySelector('.fp-modal-close').getAttribute('aria-label')} : null")
# Toasts come and go on their own: the page keeps every title it showed.
RECORD_TOASTS = ("window.__toastTitles = []; new MutationObserver(() => document.querySelectorAll('.toast-title')"
                 ".forEach(t => { if (!t.dataset.seen) { t.dataset.seen = '1';"
                 " window.__toastTitles.push([t.closest('.toast').className, t.textContent]); } }))"
                 ".observe(document.body, {childList: true, subtree: true})")
STATUS_TEXTS = {"Queued", "Running", "Done", "Failed", "Cancelled", "Interrupted"}


def worker_up(session):
    """Whether the worker answers yet: until it listens, its port refuses the connection."""
    try:
        return worker_call(session, "GET", "/worker-status") is not None
    except OSError:
        return False
AGO = re.compile(r"^(just now|\d+ min ago|\d+ h ago|\d+ d ago)$")


def by_text(selector, text):
    return (f"return [...document.querySelectorAll({json.dumps(selector)})]"
            f".find(e => e.textContent.trim() === {json.dumps(text)}) ?? null")


# The element a press at the centre of arguments[0] would reach: its tag and classes.
TOPMOST_AT = ("const r = arguments[0].getBoundingClientRect();"
              "const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
              "return e ? e.tagName + '.' + [...e.classList].join('.') + ' at ' + [r.left, r.top] : 'nothing'")


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class EnglishTexts(unittest.TestCase):
    def start(self, extra_env=None):
        s = AppSession(APP, extra_env=extra_env)
        self.addCleanup(s.stop)
        start_in_english(s)
        return s

    def press(self, s, script, what):
        s.execute(REMOVE_TOASTS)
        return press_when_there(s, script, timeout=30, what=what)

    def card_action(self, s, flow_id, label):
        """Hovers the card (its actions take the mouse only then) and presses the action once a press would reach
        it; the hover is made again on each try, since a layout change can move the card from under the mouse."""
        card_script = f"return document.querySelector('[data-flow-id=\"{flow_id}\"]')"
        action_script = f"return document.querySelector('[data-flow-id=\"{flow_id}\"] [aria-label=\"{label}\"]')"

        covered = []

        def hovered_action():
            s.execute(REMOVE_TOASTS)  # a notice can stand over the card's actions
            card = element(s, card_script)
            if card is None:
                return None
            s.execute("arguments[0].scrollIntoView({block: 'center'})", card)  # as a user scrolls to it
            # a move to where the pointer already is makes no event: the page would keep a hover it lost meanwhile
            move_to(s, card, dx=-8, dy=-8)
            move_to(s, card)
            action = element(s, action_script)
            if action is None:
                return None
            first = hit_by_press(s, action)
            if first is None:
                covered[:] = [s.execute(TOPMOST_AT, action)]
            time.sleep(0.15)
            return action if first is not None and hit_by_press(s, action) == first else None
        try:
            ref = wait_until(hovered_action, 60, interval=0.3, what=f"{label} under the pointer")
        except AssertionError as missed:
            raise AssertionError(f"{missed}; what stood over it: {covered}") from None
        press(s, ref)

    def dialog(self, s, title):
        return wait_until(lambda: (lambda d: d if d and d["title"] == title else None)(s.execute(DIALOG)), 30,
                          what=f"the dialog {title!r}")

    def test_catalogue_dialogs_the_input_panel_and_a_built_in_delete(self):
        folder = temporary_folder(self, "corvane-texts-e2e-")
        broken = os.path.join(folder, "broken.json")
        with open(broken, "w") as f:
            f.write('{"id": "half"')
        answers = os.path.join(folder, "answers.json")
        with open(answers, "w") as f:
            json.dump([{"open": [broken]}], f)
        s = self.start({"CORVANE_TEST_DIALOG_ANSWERS": answers})
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        # a flow of the user's own with a drop-down whose empty option is the default
        with open(os.path.join(s.app_data, "flows", "test-browser-search.json")) as f:
            flow = json.load(f)
        flow.update(id=SELECT_FLOW, title="Texts select")
        flow["inputs"].append({"name": "size", "typeName": "select", "options": ["", "big"], "required": False})
        with open(os.path.join(s.app_data, "flows", SELECT_FLOW + ".json"), "w") as f:
            json.dump(flow, f)
        self.press(s, "return document.querySelector('[data-nav=runner]')", "the Workflows entry")
        self.press(s, "return document.querySelector('.flow-picker-refresh-btn')", "the refresh button")
        wait_until(lambda: {BUILT_IN, SELECT_FLOW} <= set(s.execute(CARD_IDS) or []), 30, what="the listed flows")

        # the metadata editor: its title and close label in English, the labels that exist only in Vietnamese kept
        self.card_action(s, SELECT_FLOW, "Edit workflow info")
        meta = self.dialog(s, "Edit workflow info")
        self.assertEqual(meta["close"], "Close")
        self.assertEqual(meta["buttons"], ["Cancel", "Save"])
        for kept in ("ID (không sửa được)", "Tên hiển thị", "Chụp từ lần chạy gần nhất", "Chọn từ thư viện"):
            self.assertIn(kept, meta["text"])
        page_shot(s, "texts-meta-editor.png")
        self.press(s, by_text(".fp-modal .runner-btn", "Cancel"), "Cancel")
        wait_until(lambda: s.execute(DIALOG) is None, 30, what="the editor closed")

        # the delete confirmation: title and buttons in English, the question and its note as they are
        self.card_action(s, SELECT_FLOW, "Delete workflow")
        confirm = self.dialog(s, "Delete workflow")
        self.assertEqual(confirm["buttons"], ["Cancel", "Delete"])
        self.assertIn("Xoá “Texts select”?", confirm["text"])
        self.assertIn("File flow bị xoá khỏi đĩa, không khôi phục được.", confirm["text"])
        self.assertNotIn("Huỷ", confirm["text"])
        page_shot(s, "texts-delete-confirm.png")
        self.press(s, by_text(".fp-modal .runner-btn", "Cancel"), "Cancel")
        wait_until(lambda: s.execute(DIALOG) is None, 30, what="the confirmation closed")
        self.assertIn(SELECT_FLOW, s.execute(CARD_IDS))

        # a broken file: the back end's text in the error banner, no notice
        self.press(s, "return document.querySelector('.fp-import-btn')", "the Import button")
        notice, error = wait_until(lambda: (lambda b: b if b[1] else None)(s.execute(BANNERS)), 30,
                                   what="the import error")
        self.assertIsNone(notice)
        self.assertTrue(error.startswith("File không phải JSON hợp lệ: "), error)
        page_shot(s, "texts-import-error.png")

        # deleting the user's copy of a built-in flow: a success toast, no error banner, the flow still listed
        s.execute(REMOVE_TOASTS)
        s.execute(RECORD_TOASTS)
        self.card_action(s, BUILT_IN, "Delete workflow")
        self.dialog(s, "Delete workflow")
        press_when_there(s, by_text(".fp-modal .runner-btn.danger", "Delete"), timeout=30, what="Delete")
        toasts = wait_until(lambda: s.execute("return window.__toastTitles.length ? window.__toastTitles : null"),
                            30, what="the delete toast")
        page_shot(s, "texts-built-in-deleted.png")
        self.assertEqual(len(toasts), 1, toasts)
        self.assertIn("is-ok", toasts[0][0])
        self.assertEqual(toasts[0][1], 'Đã xoá bản chỉnh sửa của "Price watch". Flow gốc đi kèm app vẫn còn.')
        self.assertEqual(s.execute(BANNERS), [None, None])
        wait_until(lambda: BUILT_IN in (s.execute(CARD_IDS) or []), 30, what="the built-in flow listed again")
        self.assertFalse(os.path.exists(os.path.join(s.app_data, "flows", BUILT_IN + ".json")))

        # the canvas input panel after a run: the texts that have an English form read in English
        self.press(s, f"return document.querySelector('[data-flow-id=\"{SELECT_FLOW}\"] .fp-gallery-body')",
                   "the flow card")
        wait_until(lambda: s.execute("return document.querySelector('.fp-profile-summary-name')?.textContent")
                   == "Main", 30, what="the chosen profile")
        self.press(s, "return document.querySelector('.fp-run-btn')", "the Run button")
        wait_until(lambda: "is-done" in (s.execute("return document.querySelector('.runner-status-pill')?.className")
                                         or ""), 90, what="the run to finish")
        self.press(s, "return document.querySelector('.runner-toolbar .runner-btn.primary')", "Run all")
        panel = wait_until(lambda: s.execute(
            "const p = document.querySelector('.runner-left-panel:not(.hidden)');"
            "if (!p) return null;"
            "const rows = [...p.querySelectorAll('.fp-headless-row')];"
            "return rows.length === 2 ? {rows: rows.map(r => [r.lastElementChild.textContent, r.title]),"
            " empty: p.querySelector('#lip-size option[value=\"\"]')?.textContent,"
            " labels: [...p.querySelectorAll('.fp-section-label')].map(l => l.textContent.trim()),"
            " run: p.querySelector('.runner-left-run-btn').textContent} : null"), 30, what="the panel's rows")
        self.assertEqual(panel["rows"], [
            ["Run headless", ""],
            ["Keep the tab after the run",
             "Keep the tab open after the run for testing or manual steps. Closed by default to save RAM."]])
        self.assertEqual(panel["empty"], "— default —")
        self.assertEqual(panel["labels"], ["Browser Profile *", "Flow Inputs"])
        self.assertIn("Run All", panel["run"])
        page_shot(s, "texts-input-panel.png")

    def test_overview_recent_runs_read_as_the_runs_screen(self):
        s = self.start()
        wait_until(lambda: worker_up(s), 60, what="the worker")
        # ten runs over 45 days: the eight newest reach from just now to five weeks back
        self.assertEqual(worker_call(s, "POST", "/__standin/history/seed", {"count": 10, "reset": True}),
                         {"seeded": 10})
        self.press(s, "return document.querySelector('[data-nav=execution]')", "the Runs entry")
        listed = wait_until(lambda: s.execute(
            "const rows = [...document.querySelectorAll('.exec-panel .exec-row')];"
            "return rows.length === 10 ? Object.fromEntries(rows.map(r => [r.dataset.runId, ["
            " r.querySelector('.exec-status').textContent, r.querySelector('.exec-time').textContent,"
            " r.querySelector('.exec-duration').textContent]])) : null"), 60, what="the seeded Runs list")
        self.press(s, "return document.querySelector('[data-nav=dashboard]')", "the Overview entry")
        recent = wait_until(lambda: s.execute(
            "const rows = [...document.querySelectorAll('.dash-run-row')];"
            "return rows.length === 8 ? rows.map(r => [r.dataset.runId, ...[...r.cells].map(c => c.textContent)])"
            " : null"), 60, what="the recent runs")
        s.execute("document.querySelector('.dash-recent-card').scrollIntoView()")
        page_shot(s, "texts-overview-recent.png")
        for run_id, status, _name, _source, when, took in recent:
            self.assertIn(status, STATUS_TEXTS, recent)
            self.assertEqual(status, listed[run_id][0])
            if status in ("Running", "Queued"):
                continue
            # finished runs are days old: their time and duration read as on the Runs screen
            self.assertEqual([when, took], listed[run_id][1:], run_id)
            self.assertNotRegex(took, r"\d+ms$")
        dated = [r for r in recent if not AGO.match(r[4])]
        self.assertGreaterEqual(len(dated), 4, recent)  # from seven days on, a date instead of "d ago"


if __name__ == "__main__":
    unittest.main()
