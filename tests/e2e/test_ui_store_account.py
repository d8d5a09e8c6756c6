"""The Flow Store and the Account screen in the real window against the back end, the stand-in management server and
the stand-in worker: sign in through the dialog, install a store flow, edit it locally, update it through the overwrite
dialog and restore the backup that the update kept."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from screen import APP, REMOVE_TOASTS, STORE_PANEL_GONE, Input, screen_shot, start_in_english  # noqa: E402
from test_account_window import StandinServer  # noqa: E402

CARD_BADGES = ("return [...document.querySelectorAll('.store-card[data-slug=\"gmail-cleaner\"] .store-status-badge')]"
               ".map(b => b.textContent)")


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class StoreAndAccount(unittest.TestCase):
    def setUp(self):
        self.server = StandinServer()
        self.addCleanup(self.server.stop)
        s = self.s = AppSession(APP, extra_env={"ZODEDAZ_SERVER_URL": self.server.base})
        s.start_keyring()
        self.addCleanup(s.stop)
        start_in_english(s)
        self.ui = Input(s, before_click=REMOVE_TOASTS)
        self.find, self.click, self.type = self.ui.find, self.ui.click, self.ui.type
        self.text_of, self.wait_text = self.ui.text_of, self.ui.wait_text

    def shot(self, name):
        screen_shot(name, env=self.s.env)

    def close_panel(self):
        """Back, and the panel gone from over the screen: the next click goes to what lies beneath it."""
        self.click(".store-detail-head .btn")
        wait_until(lambda: self.s.execute(STORE_PANEL_GONE), 30, what="the detail panel closed")

    def test_sign_in_install_edit_update_and_restore(self):
        s = self.s
        # Signed out, the store shows the back end's refusal.
        self.click("[data-nav=store]")
        wait_until(lambda: "Chưa đăng nhập." in (self.text_of(".store-error") or ""), 30, what="signed-out store")
        self.shot("store-signed-out.png")

        self.click("[data-nav=account]")
        self.click(".account-login-btn")
        self.type(".auth-gate input[name=email]", "demo@zodedaz.test")
        self.type(".auth-gate input[name=password]", "demo-pass")
        self.shot("sign-in-dialog.png")
        self.click(".auth-gate-submit")
        wait_until(lambda: s.execute("return !document.querySelector('.auth-gate')"), 30, what="the dialog closed")
        self.wait_text(".account-hero-name", "Demo User")
        self.assertEqual(self.text_of(".account-avatar"), "DU")
        self.shot("account-signed-in.png")

        # Install the latest version from the detail panel.
        self.click("[data-nav=store]")
        self.find(".store-card[data-slug='gmail-cleaner']")
        self.shot("store-catalogue.png")
        self.click(".store-card[data-slug='gmail-cleaner']")
        self.wait_text(".store-install-btn", "Install")
        self.click(".store-install-btn")
        self.wait_text(".store-installed-version", "Installed 1.1.0")
        self.assertEqual(self.text_of(".store-install-btn"), "Installed")
        self.close_panel()
        wait_until(lambda: s.execute(CARD_BADGES) == ["Installed"], 30, what="the Installed badge")

        # An older version edited on this machine: the card shows both badges.
        self.assertIn("value", s.invoke("store_install_flow", {"slug": "gmail-cleaner", "version": "1.0.0",
                                                                "overwrite": True}))
        self.assertEqual(s.invoke("save_flow_meta", {"flowId": "gmail-cleaner", "title": "My own edit",
                                                     "description": None, "tags": [], "coverImage": None}),
                         {"value": None})
        self.click(".store-refresh-btn")
        wait_until(lambda: s.execute(CARD_BADGES) == ["Update available", "Modified locally"], 30, what="badges")
        self.shot("store-badges.png")

        # The update goes through the overwrite dialog.
        self.click(".store-card[data-slug='gmail-cleaner']")
        self.wait_text(".store-install-btn", "Update")
        self.click(".store-install-btn")
        self.find(".store-overwrite-dialog")
        self.shot("store-overwrite-dialog.png")
        self.click(".store-overwrite-btn")
        self.wait_text(".store-installed-version", "Installed 1.1.0")
        title = s.invoke("load_flow_file", {"flowId": "gmail-cleaner"})["value"]["title"]
        self.assertEqual(title, "Dọn hộp thư Gmail")

        # The backup kept by the update is listed when the panel opens again; restoring brings the edit back.
        self.close_panel()
        self.click(".store-card[data-slug='gmail-cleaner']")
        self.find(".store-backup-restore-btn")
        self.shot("store-detail-backups.png")
        self.click(".store-backup-restore-btn")
        wait_until(lambda: s.invoke("load_flow_file", {"flowId": "gmail-cleaner"})["value"]["title"] == "My own edit",
                   30, what="the restored edit")
        # the file is back before the panel has said so
        self.wait_text(".store-restore-done", "Backup restored.")
        self.close_panel()
        wait_until(lambda: s.execute(CARD_BADGES) == ["Modified locally"], 30, what="the restored file's badge")

        # Sign-out from the Account screen, once it shows the signed-in profile.
        self.click("[data-nav=account]")
        self.find(".account-hero-name")
        self.click(".account-logout-btn")
        self.find(".account-login-btn")


if __name__ == "__main__":
    unittest.main()
