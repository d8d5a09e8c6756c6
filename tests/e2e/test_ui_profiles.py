"""The Profiles and Proxies screens in the real window against the back end and the stand-in worker: a profile with a
new proxy typed in through real key events, a rename, its browser opened and closed, and a proxy used by two
profiles deleted."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from screen import APP, CLOSE_TOASTS, Input, screen_shot, start_in_english  # noqa: E402

ROWS = ("return [...document.querySelectorAll('.profiles-table tbody tr[data-profile-id]')].map(r => "
        "[r.querySelector('.profile-name')?.firstChild?.textContent ?? null, "
        "r.querySelector('.profile-proxy-link')?.textContent ?? null, "
        "r.querySelector('.profile-action-cell > .btn')?.textContent ?? null])")


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class ProfilesScreen(unittest.TestCase):
    def start(self):
        s = AppSession(APP)
        self.addCleanup(s.stop)
        start_in_english(s)
        # toasts of unrelated start-up loads sit over the dialogs' footers
        self.ui = Input(s, before_click=CLOSE_TOASTS, timeout=20)
        return s

    def click_text(self, s, selector, text):
        """Clicks the element matching `selector` whose text is `text` (a script click: buttons share classes)."""
        wait_until(lambda: s.execute(
            "const el = [...document.querySelectorAll(arguments[0])].find(e => e.textContent.trim() === arguments[1]);"
            "if (!el || el.disabled) return false; el.click(); return true", selector, text), 20,
            what=f"{selector} {text!r}")

    def rows(self, s):
        return s.execute(ROWS)

    def test_profile_with_a_new_proxy_rename_browser_and_a_shared_proxy_deleted(self):
        s = self.start()
        self.ui.click("[data-nav=profiles]")
        self.ui.click(".profiles-header .btn-primary")
        self.ui.type(".create-profile-modal input.modal-input", "Shop 1")
        self.ui.click(".create-profile-modal .small-btn")

        # the proxy dialog over the create dialog: typed values enable its button
        self.ui.type(".proxy-modal input[name=proxy-name]", "US 1")
        self.ui.type(".proxy-modal input[name=proxy-server]", "127.0.0.1:9")
        self.assertTrue(s.execute("return !document.querySelector('.proxy-modal .btn-create-profile').disabled"),
                        s.execute("return [...document.querySelectorAll('.proxy-modal input')].map(i => i.value)"))
        screen_shot("ui-profiles-proxy-dialog.png")
        self.ui.click(".proxy-modal .btn-create-profile")
        wait_until(lambda: not s.execute("return !!document.querySelector('.proxy-modal')"), 20,
                   what="the proxy dialog to close")
        self.assertEqual(s.execute("return document.querySelector('.create-profile-modal select').selectedOptions[0]"
                                   ".textContent"), "US 1 (127.0.0.1:9)")
        self.ui.click(".create-profile-modal .btn-create-profile")
        wait_until(lambda: self.rows(s) == [["Shop 1", "US 1", "Open"]], 30, what="the new profile's row")

        # rename in place: the edit button, new text, Enter
        self.ui.hover(".profile-row .profile-name")
        self.ui.click(".profile-name-edit-btn")
        # the field opens with the old name selected, so typing replaces it
        wait_until(lambda: s.execute("const i = document.querySelector('.profile-name-input');"
                                     "return !!i && i.selectionStart === 0 && i.selectionEnd === i.value.length"),
                   10, what="the selected old name")
        self.ui.type(".profile-name-input", "Shop A\ue007")
        wait_until(lambda: self.rows(s) == [["Shop A", "US 1", "Open"]], 20, what="the renamed row")
        listed = s.invoke("list_profiles")
        self.assertEqual([p["name"] for p in listed["value"]], ["Shop A"], listed)

        # open the browser on the stand-in worker, then close it
        self.click_text(s, ".profile-action-cell > .btn", "Open")
        wait_until(lambda: self.rows(s)[0][2] == "Close", 60, what="the open browser")
        self.click_text(s, ".profile-action-cell > .btn", "Close")
        wait_until(lambda: self.rows(s)[0][2] == "Open", 60, what="the stopped browser")

        # a second profile on the same proxy, then the proxy deleted from the Proxies screen
        proxy_id = s.execute("return document.querySelector('.create-profile-modal select')?.value") or \
            s.invoke("list_proxies")["value"][0]["id"]
        second = s.invoke("create_profile", {"name": "Shop B", "browserType": "chrome-cdp", "proxyId": proxy_id})
        self.assertIn("value", second, second)
        s.navigate(s.url())
        self.ui.click("[data-nav=profiles]")
        wait_until(lambda: sorted(self.rows(s)) == [["Shop A", "US 1", "Open"], ["Shop B", "US 1", "Open"]], 30,
                   what="two profiles on the proxy")
        screen_shot("ui-profiles-two.png")

        self.ui.click("[data-nav=proxies]")
        wait_until(lambda: s.execute("return document.querySelector('.proxies-table .chip-accent')?.textContent"),
                   20, what="the proxy's use count")
        self.ui.click(".proxies-table .btn-icon")
        self.ui.click(".btn-delete-proxy")
        wait_until(lambda: s.execute("return !document.querySelector('.proxies-table')"), 20,
                   what="the deleted proxy")
        self.ui.click("[data-nav=profiles]")
        wait_until(lambda: sorted(self.rows(s)) == [["Shop A", "+ Assign proxy", "Open"],
                                                    ["Shop B", "+ Assign proxy", "Open"]], 30,
                   what="both profiles without proxy")
        screen_shot("ui-profiles-proxy-deleted.png")


if __name__ == "__main__":
    unittest.main()
