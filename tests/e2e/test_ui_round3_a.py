"""The window at 800 x 600 as a new user meets it, driven with the mouse and the keyboard: image thumbnails in the
run form's picker (from the library over the HTTP API, and a picture chosen on disk), the Account screen after another
account signs in, a restored store backup, the API screen's frame and tabs beside Settings', running to a node inside
a finished loop, and closing dialogs and menus with Escape."""
import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, temporary_folder, wait_until  # noqa: E402
from pointer import element, move_to, press, press_reachable, press_when_there  # noqa: E402
from screen import APP, REMOVE_TOASTS, STORE_PANEL_GONE, page_shot, screen_shot, start_in_english  # noqa: E402
from test_account_window import StandinServer  # noqa: E402
from test_ui_flows_catalogue import CARD_IDS, CLICK  # noqa: E402
from test_ui_window_pointer import (CARD, IN_CARD, PILL, STATES, WindowByPointer,  # noqa: E402
                                    wait_view_still, worker_call)

# 2 x 2 PNG.
PICTURE = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==")
BY_TEXT = ("return [...document.querySelectorAll(arguments[0])]"
           ".find(e => e.textContent.trim() === arguments[1]) ?? null")
# An image that has loaded and decoded (a refused address leaves it broken: complete with no size).
LOADED = "const i = arguments[0]; return !!i && i.complete && i.naturalWidth > 0"
ESCAPE = "\uE00C"


def set_size(s, width=800, height=600):
    s.request("POST", f"/session/{s.session}/window/rect", {"width": width, "height": height})
    wait_until(lambda: s.execute("return [innerWidth, innerHeight]") == [width, height], 20,
               what=f"the window at {width} x {height}")


def set_language(s, locale):
    """Chooses the language as a returning user has it stored, and waits for the shell in it."""
    s.execute("localStorage.setItem('zodedaz.locale', JSON.stringify({state: {locale: arguments[0]}, version: 0}))",
              locale)
    s.navigate(s.url())
    wait_until(lambda: s.execute("return document.documentElement.lang === arguments[0]"
                                 " && !!document.querySelector('.corvane-shell .sidebar .nav-btn')", locale), 60,
               what=f"the shell in {locale}")


def press_key(s, key):
    """Presses and releases one key, as the keyboard sends it to the focused page."""
    s.request("POST", f"/session/{s.session}/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
    s.request("DELETE", f"/session/{s.session}/actions")


def wait_for_value(read, expected, timeout, test):
    """Waits until `read()` answers `expected`; when it never does, fails showing what it answered last."""
    try:
        wait_until(lambda: read() == expected, timeout, what=repr(expected))
    except AssertionError:
        test.assertEqual(read(), expected)


def nav(s, key):
    press_when_there(s, f"return document.querySelector('[data-nav=\"{key}\"]')", what=f"the {key} entry")


def text(s, selector):
    return s.execute("return document.querySelector(arguments[0])?.textContent ?? null", selector)


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class RoundThreeWindow(unittest.TestCase):
    def session(self, extra_env=None, keyring=False):
        s = AppSession(APP, extra_env=extra_env)
        if keyring:
            s.start_keyring()
        self.addCleanup(s.stop)
        start_in_english(s)
        set_size(s)
        return s

    def test_picker_thumbnails_from_the_library_and_from_disk(self):
        work = temporary_folder(self, "corvane-picker-")
        picked = os.path.join(work, "Holiday photo.PNG")
        with open(picked, "wb") as f:
            f.write(PICTURE)
        answers = os.path.join(work, "dialogs.json")
        with open(answers, "w") as f:
            json.dump([{"open": [picked]}], f)
        s = self.session({"CORVANE_TEST_DIALOG_ANSWERS": answers})
        # The HTTP API serving; an image in the output library; a flow that takes images.
        self.assertIn("value", s.invoke("set_api_enabled", {"enabled": True}))
        info = wait_until(lambda: (i := s.invoke("get_rest_api_info")["value"]) and i["running"] and i, 30,
                          what="the API serving")
        out = s.invoke("get_profile_settings")["value"]["effectiveOutputDir"]
        os.makedirs(os.path.join(out, "2026-12-15"), exist_ok=True)
        with open(os.path.join(out, "2026-12-15", "cat.png"), "wb") as f:
            f.write(PICTURE)
        flow = {"id": "image-input", "title": "Image input", "inputs": [
            {"name": "photos", "typeName": "image", "required": False, "description": "Pictures to post"}],
            "nodes": [{"id": "done", "type": "return"}], "edges": []}
        with open(os.path.join(s.app_data, "flows", "image-input.json"), "w") as f:
            json.dump(flow, f)
        wait_until(lambda: s.execute(CLICK, ".flow-picker-refresh-btn"), 20, what="the refresh button")
        wait_until(lambda: "image-input" in (s.execute(CARD_IDS) or []), 30, what="the flow listed")
        press_when_there(s, "return document.querySelector('[data-flow-id=\"image-input\"] .fp-gallery-body')",
                         what="the flow card")
        press_when_there(s, "return document.querySelector('.fp-browse-btn')", what="Add image")

        # The library's picture loads through the API with the window's token.
        thumb = wait_until(lambda: element(s, "return document.querySelector('.fpk-thumb')"), 30, what="a thumbnail")
        wait_until(lambda: s.execute(LOADED, thumb), 30, what="the library thumbnail loaded")
        src = s.execute("return arguments[0].src", thumb)
        self.assertTrue(src.startswith(info["baseUrl"] + "/library/2026-12-15/cat.png?t="), src)
        screen_shot("round3-picker-library.png", env=s.env)

        # A picture chosen on disk shows its thumbnail in the input's list.
        press_when_there(s, BY_TEXT, ".fpk-tab", "upload_file Upload", what="the Upload tab")
        press_when_there(s, "return document.querySelector('.fpk-upload .fpk-primary')", what="Browse files")
        row = wait_until(lambda: element(s, "return document.querySelector('.fp-image-item .fp-image-thumb')"), 30,
                         what="the chosen picture's row")
        wait_until(lambda: s.execute(LOADED, row), 30, what="the chosen picture's thumbnail loaded")
        self.assertEqual(text(s, ".fp-image-item-label"), "…" + picked[-38:] if len(picked) > 40 else picked)
        size = s.execute("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height]", row)
        self.assertEqual(size, [32, 32])
        screen_shot("round3-picker-disk.png", env=s.env)

    # ---- the Account screen ----
    def fill(self, s, selector, value):
        """Empties a field and types into it with the keyboard."""
        ref = wait_until(lambda: element(s, "return document.querySelector(arguments[0])", selector), 20,
                         what=selector)
        path = f"/session/{s.session}/element/{ref['element-6066-11e4-a52e-4f735466cecf']}"
        s.request("POST", path + "/clear", {})
        s.request("POST", path + "/value", {"text": value})

    def sign_in_through_the_dialog(self, s, email, password):
        press_when_there(s, "return document.querySelector('.account-login-btn')", what="Sign in")
        self.fill(s, ".auth-gate input[name=email]", email)
        self.fill(s, ".auth-gate input[name=password]", password)
        press_when_there(s, "return document.querySelector('.auth-gate-submit')", what="the submit button")
        wait_until(lambda: s.execute("return !document.querySelector('.auth-gate')"), 30, what="the dialog closed")

    def test_another_account_starts_without_the_last_accounts_messages(self):
        server = StandinServer()
        self.addCleanup(server.stop)
        s = self.session({"ZODEDAZ_SERVER_URL": server.base}, keyring=True)
        messages = ("return [...document.querySelectorAll('.account-name-message')].map(m => m.textContent)")
        texts = (("en", "Saved.", "Link sent to {}. Check your inbox."),
                 ("vi", "Đã lưu.", "Đã gửi liên kết tới {}. Hãy kiểm tra hộp thư."))
        for locale, saved, sent in texts:
            set_language(s, locale)
            set_size(s)
            nav(s, "account")
            if locale == "en":
                self.sign_in_through_the_dialog(s, "demo@zodedaz.test", "demo-pass")
            wait_until(lambda: text(s, ".account-hero-name"), 30, what="the signed-in account")
            first = s.invoke("get_account_profile")["value"]["email"]
            self.fill(s, "#account-name", "Name " + locale)
            s.execute(REMOVE_TOASTS)  # a toast in the corner would take the presses meant for the buttons below it
            press_when_there(s, "return document.querySelector('.account-save-btn:not(:disabled)')", what="Save")
            # the message moves the rows below it: press on once it shows, as a user does
            wait_for_value(lambda: s.execute(messages), [saved], 30, self)
            press_when_there(s, "return document.querySelector('.account-password-btn')", what="Change password")
            both = [saved, sent.format(first)]
            wait_for_value(lambda: s.execute(messages), both, 30, self)
            screen_shot(f"round3-account-messages-{locale}.png", env=s.env)
            s.execute(REMOVE_TOASTS)
            press_when_there(s, "return document.querySelector('.account-logout-btn')", what="Log out")
            wait_until(lambda: element(s, "return document.querySelector('.account-login-btn')"), 30,
                       what="signed out")
            if locale == "en":
                # a new account, registered through the dialog
                press_when_there(s, "return document.querySelector('.account-login-btn')", what="Sign in")
                press_when_there(s, "return document.querySelector('.auth-gate-switch')", what="Create an account")
                self.fill(s, ".auth-gate input[name=name]", "New Person")
                self.fill(s, ".auth-gate input[name=email]", "new.person@zodedaz.test")
                self.fill(s, ".auth-gate input[name=password]", "a-long-password")
                self.fill(s, ".auth-gate input[name=confirm]", "a-long-password")
                press_when_there(s, "return document.querySelector('.auth-gate-submit')", what="Register")
                wait_until(lambda: s.execute("return !document.querySelector('.auth-gate')"), 30,
                           what="the dialog closed")
                wait_until(lambda: text(s, ".account-hero-name") == "New Person", 30, what="the new account")
            else:
                self.sign_in_through_the_dialog(s, "demo@zodedaz.test", "demo-pass")
                wait_until(lambda: text(s, ".account-hero-name") == "Name en", 30, what="the first account again")
            self.assertEqual(s.execute(messages), [])
            screen_shot(f"round3-account-after-{locale}.png", env=s.env)

    # ---- a restored store backup ----
    def test_a_restored_backup_reads_as_the_installed_version(self):
        server = StandinServer()
        self.addCleanup(server.stop)
        s = self.session({"ZODEDAZ_SERVER_URL": server.base}, keyring=True)
        self.assertIn("value", s.invoke("login_email", {"email": "demo@zodedaz.test", "password": "demo-pass"}))
        # 1.0.0 installed and edited here, then updated to 1.1.0 through the overwrite dialog: 1.0.0 is kept
        self.assertIn("value", s.invoke("store_install_flow", {"slug": "gmail-cleaner", "version": "1.0.0",
                                                                "overwrite": True}))
        self.assertEqual(s.invoke("save_flow_meta", {"flowId": "gmail-cleaner", "title": "My own edit",
                                                     "description": None, "tags": [], "coverImage": None}),
                         {"value": None})
        card = "return document.querySelector('.store-card[data-slug=\"gmail-cleaner\"]')"
        install = "return document.querySelector('.store-install-btn')"
        nav(s, "store")
        press_when_there(s, card, what="the store card")
        wait_until(lambda: text(s, ".store-install-btn") == "Update", 30, what="Update")
        press_when_there(s, install + "?.disabled ? null : document.querySelector('.store-install-btn')",
                         what="the install button")
        press_when_there(s, "return document.querySelector('.store-overwrite-btn')", what="Overwrite")
        wait_until(lambda: text(s, ".store-installed-version") == "Installed 1.1.0", 30, what="1.1.0 installed")
        press_when_there(s, "return document.querySelector('.store-detail-head .btn')", what="Back")
        wait_until(lambda: s.execute(STORE_PANEL_GONE), 30, what="the panel closed")
        texts = (("en", "Installed 1.0.0", "Update", "Backup restored."),
                 ("vi", "Đã cài 1.0.0", "Cập nhật", "Đã khôi phục bản sao lưu."))
        for locale, installed, update, restored in texts:
            if locale == "vi":
                set_language(s, "vi")
                set_size(s)
                nav(s, "store")
            s.execute(REMOVE_TOASTS)
            press_when_there(s, card, what="the store card")
            if locale == "vi":
                # the restore is still known after the page loaded again
                wait_until(lambda: text(s, ".store-installed-version") == installed, 30, what="the restored version")
            # the backup of 1.0.0 (the restore keeps the file it replaces as a backup too)
            press_when_there(s, "return [...document.querySelectorAll('.store-backup-row')]"
                                ".find(r => r.querySelector('.store-version-tag').textContent === '1.0.0')"
                                "?.querySelector('.store-backup-restore-btn:not(:disabled)') ?? null",
                             what="Restore 1.0.0")
            wait_until(lambda: text(s, ".store-restore-done") == restored, 30, what="the restore confirmed")
            self.assertEqual(text(s, ".store-installed-version"), installed)
            self.assertEqual(s.execute("const b = document.querySelector('.store-install-btn');"
                                       "return [b.textContent, b.disabled]"), [update, False])
            # the toast says it too, above the panel
            toast = wait_until(lambda: element(s, "return document.querySelector('.toast')"), 10, what="the toast")
            self.assertIn(restored, s.execute("return arguments[0].textContent", toast))
            hit = s.execute("const r = arguments[0].getBoundingClientRect();"
                            "const at = document.elementFromPoint(r.left + 20, r.top + r.height / 2);"
                            "return arguments[0].contains(at)", toast)
            self.assertTrue(hit, "the toast is drawn over the panel")
            screen_shot(f"round3-store-restored-{locale}.png", env=s.env)
            press_when_there(s, "return document.querySelector('.store-detail-head .btn')", what="Back")
            wait_until(lambda: s.execute(STORE_PANEL_GONE), 30, what="the panel closed")
        self.assertEqual(s.invoke("load_flow_file", {"flowId": "gmail-cleaner"})["value"]["title"], "My own edit")

    # ---- the API screen beside Settings ----
    def tabs_geometry(self, s, frame):
        return s.execute("""
            const frame = document.querySelector(arguments[0]).getBoundingClientRect();
            const nav = document.querySelector(arguments[0] + ' .settings-vtabs-nav');
            const n = nav.getBoundingClientRect();
            const btn = nav.querySelector('.settings-vtab-btn');
            return {navWidth: n.width, navGap: frame.bottom - n.bottom,
                    font: getComputedStyle(btn).fontSize, direction: getComputedStyle(btn).flexDirection,
                    labelLines: [...nav.querySelectorAll('.settings-vtab-label')].map(l => {
                      const r = document.createRange(); r.selectNodeContents(l);
                      return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size; })}""", frame)

    def test_the_api_screen_has_settings_tabs_and_its_texts_clear_of_the_frame(self):
        s = self.session()
        # the same text inside the frame as Settings' tabs
        inset = """
            const frame = document.querySelector('.api-page').getBoundingClientRect();
            return [...document.querySelectorAll(arguments[0])].map(el => {
              const r = document.createRange(); r.selectNodeContents(el); const t = r.getBoundingClientRect();
              return Math.min(t.left - frame.left, t.top - frame.top); })"""
        for locale in ("en", "vi"):
            if locale == "vi":
                set_language(s, "vi")
                set_size(s)
            nav(s, "settings")
            wait_until(lambda: element(s, "return document.querySelector('.settings-vtab-btn')"), 30, what="Settings")
            settings = self.tabs_geometry(s, ".settings-page .settings-vtabs")
            nav(s, "api")
            wait_until(lambda: element(s, "return document.querySelector('.api-badge')"), 30, what="the API screen")
            if s.execute("return !!document.querySelector('.api-header .toggle-switch.on')"):
                press_when_there(s, "return document.querySelector('.api-header .toggle-switch')", what="API off")
                wait_until(lambda: element(s, "return document.querySelector('.api-explain')"), 60, what="API off")
            # no card inside a card: the page's frame is the only one around the header
            self.assertIsNone(s.execute("return document.querySelector('.api-page').closest('.content-card')"))
            off = self.tabs_geometry(s, ".api-page")
            self.assertGreaterEqual(min(s.execute(inset, ".api-header-row, .api-explain p")), 14)
            screen_shot(f"round3-api-off-{locale}.png", env=s.env)
            press_when_there(s, "return document.querySelector('.api-header .toggle-switch')", what="API on")
            wait_until(lambda: len(s.execute("return document.querySelectorAll('.settings-vtab-btn')")) == 3, 60,
                       what="three tabs")
            wait_until(lambda: element(s, "return document.querySelector('.api-base-url')"), 60, what="the address")
            on = self.tabs_geometry(s, ".api-page")
            self.assertGreaterEqual(min(s.execute(inset, ".api-header-row")), 14)
            screen_shot(f"round3-api-on-{locale}.png", env=s.env)
            for shown in (off, on):
                self.assertEqual(shown["navWidth"], settings["navWidth"], (shown, settings))
                self.assertEqual(shown["navWidth"], 120)
                self.assertEqual((shown["font"], shown["direction"]), (settings["font"], settings["direction"]))
                self.assertEqual(shown["font"], "11px")
                # the column runs to the frame's bottom, as Settings' does
                self.assertLessEqual(abs(shown["navGap"] - settings["navGap"]), 1, (shown, settings))
                self.assertEqual(set(shown["labelLines"]), {1}, shown)
            press_when_there(s, "return document.querySelector('.api-header .toggle-switch')", what="API off")
            wait_until(lambda: element(s, "return document.querySelector('.api-explain')"), 60, what="API off")

    # ---- dialogs and menus close with Escape; the feedback dialog's close reads x ----
    def test_escape_closes_menus_and_dialogs_and_feedback_closes_with_x(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        for locale in ("en", "vi"):
            set_language(s, locale)  # the page loads again, with the profile
            set_size(s)
            nav(s, "profiles")
            more = wait_until(lambda: element(s, "return document.querySelector('.overflow-menu .btn-icon')"), 30,
                              what="the row's menu button")
            press(s, more)
            wait_until(lambda: element(s, "return document.querySelector('.overflow-menu-panel')"), 10, what="menu")
            press_key(s, ESCAPE)
            wait_until(lambda: not element(s, "return document.querySelector('.overflow-menu-panel')"), 10,
                       what="the menu closed by Escape")

            nav(s, "runner")
            press_when_there(s, "return document.querySelector('.fp-create-ai-btn')", what="Create workflow with AI")
            wait_until(lambda: element(s, "return document.querySelector('.fp-modal')"), 10, what="the AI dialog")
            press_key(s, ESCAPE)
            wait_until(lambda: not element(s, "return document.querySelector('.fp-modal')"), 10,
                       what="the AI dialog closed by Escape")

            nav(s, "settings")
            press_when_there(s, "return document.querySelector('[data-tab=licenses]')", what="the licences tab")
            press_when_there(s, "return document.querySelector('.settings-vtabs-content .settings-actions .btn')",
                             what="View licenses")
            wait_until(lambda: element(s, "return document.querySelector('.licenses-modal')"), 10, what="licences")
            press_key(s, ESCAPE)
            wait_until(lambda: not element(s, "return document.querySelector('.licenses-modal')"), 10,
                       what="the licences dialog closed by Escape")

            press_when_there(s, "return document.querySelector('.feedback-fab')", what="the feedback button")
            close = wait_until(lambda: element(s, "return document.querySelector('.feedback-modal-close')"), 10,
                               what="the feedback dialog")
            self.assertEqual(s.execute("return arguments[0].textContent.trim()", close), "x")
            screen_shot(f"round3-feedback-{locale}.png", env=s.env)
            press(s, close)
            wait_until(lambda: not element(s, "return document.querySelector('.feedback-box')"), 10,
                       what="the feedback dialog closed")

    # ---- run to a node inside a finished loop; a flow opened from the API screen ----
    def test_run_to_a_loop_node_and_a_flow_opened_from_the_api_screen(self):
        s = WindowByPointer.open_flow(self, "price-watch-loop", keep_tab=True)
        set_size(s)
        WindowByPointer.start_run(self, s)
        wait_until(lambda: "is-done" in s.execute(PILL), 90, what="the run to finish")
        self.assertEqual(s.execute(STATES).get("Read price"), "done")
        # The worker lets the run go: it refuses a run-to, so nothing but the window changes the card.
        journal = worker_call(s, "GET", "/__journal")
        entries = journal if isinstance(journal, list) else next(v for v in journal.values() if isinstance(v, list))
        run_id = next(json.loads(e["body"])["run_id"] for e in entries
                      if e.get("method") == "POST" and e.get("path") == "/runner/run")
        worker_call(s, "POST", f"/runner/signal/{run_id}", {"signal": "close"})
        press(s, element(s, "return document.querySelector('.react-flow__controls-fitview')"))
        wait_view_still(s)
        card = wait_until(lambda: element(s, IN_CARD, "Read price", ".rnv-card-row"), 30, what="the card")
        move_to(s, card)
        press_reachable(s, element(s, IN_CARD, "Read price", ".rnv-runto"), what="the run-to button")
        # the card of the loop's last iteration goes back to idle when the window sends the run-to; the worker's
        # refusal of a signal for a run it let go is no failure of the command
        wait_until(lambda: s.execute(STATES).get("Read price") == "idle", 20, what="the card back to idle")
        states = s.execute(STATES)
        self.assertIsNone(s.execute("return document.querySelector('.toast.is-error')?.textContent"))
        self.assertEqual(states.get("Open product page"), "done", states)
        page_shot(s, "round3-runto-loop.png")

        # An arrangement saved for the flow in the catalogue's diagram: a flow the API screen opens does not use it.
        s.execute("localStorage.setItem('ov:preview-layout:price-watch-loop', JSON.stringify("
                  "{open_browser: {x: 4000, y: 4000}}))")
        worker_call(s, "POST", "/__standin/faults", {"overrides": {"GET /v1/models": {"json": {"data": [
            {"id": "price-watch", "surface": "chat", "zodedaz_flow": "price-watch-loop"}]}}}})
        self.assertIn("value", s.invoke("set_api_enabled", {"enabled": True}))
        self.assertIn("value", s.invoke("set_ai_api_enabled", {"enabled": True}))
        s.navigate(s.url())
        wait_until(lambda: s.execute("return !!document.querySelector('.corvane-shell .sidebar .nav-btn')"), 60,
                   what="the shell")
        nav(s, "api")
        press_when_there(s, "return document.querySelector('[data-tab=models]')", what="the AI API tab")
        press_when_there(s, "return [...document.querySelectorAll('.profiles-table button')]"
                            ".find(b => b.textContent === 'price-watch-loop') ?? null", what="the model's flow")
        wait_until(lambda: element(s, CARD, "Open browser"), 30, what="the flow's cards")
        self.assertIsNone(element(s, "return document.querySelector('.runner-toolbar [title=\"Back to flow list\"]')"))
        at = s.execute("return document.querySelector('.react-flow__node[data-id=\"open_browser\"]').style.transform")
        self.assertNotIn("4000", at)
        page_shot(s, "round3-api-flow.png")


if __name__ == "__main__":
    unittest.main()
