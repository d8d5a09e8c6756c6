"""Google sign-in through the real window: a second start with the callback link completes a sign-in that the
window started, once; the session sits in the real Secret Service and sign-out removes it."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from harness import AppSession, temporary_folder, wait_until

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class StandinServer:
    """The stand-in management server on a free port."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-server-")
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(SOURCE, "standins/server/server.py"),
                                      "--port", "0", "--port-file", port_file],
                                     stdout=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_until(lambda: os.path.exists(port_file) or self.proc.poll() is not None, what="the stand-in server")
            with open(port_file) as f:
                self.base = "http://127.0.0.1:" + f.read().strip()
        except BaseException:
            self.stop()
            raise

    def handoff_token(self):
        request = urllib.request.Request(self.base + "/__control/handoff", data=b"{}", method="POST")
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.load(reply)["token"]

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class AccountWindow(unittest.TestCase):
    def setUp(self):
        self.server = StandinServer()
        self.addCleanup(self.server.stop)
        opener_log = os.path.join(temporary_folder(self, "corvane-opened-"), "opener.log")
        self.session = AppSession(os.environ["CORVANE_APP"], extra_env={
            "ZODEDAZ_SERVER_URL": self.server.base, "CORVANE_TEST_OPENER_LOG": opener_log})
        self.opener_log = opener_log
        self.session.start_keyring()
        self.session.start()
        self.addCleanup(self.session.stop)

    def lookup(self):
        found = subprocess.run(["secret-tool", "lookup", "service", "zodedaz", "username", "account-session"],
                               env=self.session.env, capture_output=True, text=True)
        return found.stdout.strip()

    def handled_in_turn(self):
        """Returns once the window has handled every earlier second start: a later one with the login link, which
        the window handles in turn, has emitted its event."""
        s = self.session
        before = s.execute("return window.__logins")
        self.assertEqual(s.run_app("zodedaz://login").returncode, 0)
        wait_until(lambda: s.execute("return window.__logins") > before, timeout=30, what="zodedaz-open-login")

    def exchanges(self):
        with urllib.request.urlopen(self.server.base + "/__control/log", timeout=10) as reply:
            return [e for e in json.load(reply) if e["path"] == "/api/account/auth/desktop-handoff/exchange"]

    def test_callback_link_completes_a_pending_sign_in_once(self):
        s = self.session
        s.execute("window.__done = 0; window.__errors = []; window.__logins = 0;"
                  " window.__CORVANE__.listen('zodedaz-login-complete', () => { window.__done += 1; });"
                  " window.__CORVANE__.listen('zodedaz-login-error', e => { window.__errors.push(e); });"
                  " window.__CORVANE__.listen('zodedaz-open-login', () => { window.__logins += 1; });")
        # A link with no sign-in pending does nothing.
        stray = "zodedaz://auth/callback?token=" + self.server.handoff_token()
        self.assertEqual(s.run_app(stray).returncode, 0)
        self.handled_in_turn()
        self.assertEqual(s.execute("return [window.__done, window.__errors]"), [0, []])

        self.assertEqual(s.invoke("login_google_start", {}), {"value": None})
        with open(self.opener_log) as f:
            self.assertIn(self.server.base + "/api/account/auth/google?desktop=1", f.read())
        link = "zodedaz://auth/callback?token=" + self.server.handoff_token()
        self.assertEqual(s.run_app(link).returncode, 0)
        wait_until(lambda: s.execute("return window.__done") == 1, timeout=30, what="zodedaz-login-complete")
        self.assertTrue(self.lookup().startswith("zsid="), self.lookup())
        self.assertEqual(s.invoke("get_account_profile", {})["value"]["email"], "demo@zodedaz.test")

        # The same link again: nothing.
        self.assertEqual(s.run_app(link).returncode, 0)
        self.handled_in_turn()
        self.assertEqual(s.execute("return [window.__done, window.__errors]"), [1, []])
        # The stand-in saw one exchange, of the link's token: neither refused link reached it.
        self.assertEqual([json.loads(e["body"])["token"] for e in self.exchanges()], [link.split("token=", 1)[1]])

        self.assertEqual(s.invoke("logout", {}), {"value": None})
        self.assertEqual(self.lookup(), "")


if __name__ == "__main__":
    unittest.main()
