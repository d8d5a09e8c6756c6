"""The real window under Xvfb, driven through WebKitWebDriver."""
import http.server
import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import click_tray_item, press_close_button, tray_menu  # noqa: E402
from harness import (APP_VERSION, AppSession, descendants, process_environment, process_name,  # noqa: E402
                     temporary_folder, wait_until)
from pointer import element, press  # noqa: E402

APP = os.environ.get("CORVANE_APP") or os.path.join(os.environ.get("CORVANE_BUILD_DIR", "build"),
                                                    "src/entry/corvane-app")
ARTEFACTS = os.path.join(os.environ.get("CORVANE_BUILD_DIR", "/tmp"), "e2e-artefacts")


def is_visible(session):
    return session.invoke("plugin:window|is_visible").get("value")


def assert_content_policy_holds(test, session):
    """No eval, no inline script on the page."""
    test.assertEqual(session.execute("try { window.eval('1'); return 'ran'; } catch (e) { return e.name; }"),
                     "EvalError")
    # The element's effect is on the document, which every script world of the page sees.
    test.assertEqual(session.execute("const el = document.createElement('script'); el.textContent ="
                                     " 'document.documentElement.dataset.inline = 1'; document.head.appendChild(el);"
                                     " return document.documentElement.dataset.inline === undefined;"), True)


class Window(unittest.TestCase):
    def setUp(self):
        self.opener_log = os.path.join(temporary_folder(self), "opener.log")
        self.session = AppSession(APP, extra_env={"CORVANE_TEST_OPENER_LOG": self.opener_log})
        self.session.start()
        self.addCleanup(self.session.stop)
        self.pid = wait_until(lambda: self.session.app_pids(), what="the application process")[0]

    def screenshot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        return self.session.screenshot(os.path.join(ARTEFACTS, name + ".png"))

    def test_window_shows_the_embedded_page(self):
        s = self.session
        self.assertEqual(s.url(), "corvane://localhost/index.html")
        self.assertEqual(s.invoke("plugin:window|title"), {"value": "Zodedaz"})
        self.assertEqual(s.invoke("plugin:window|inner_size"), {"value": {"width": 800, "height": 600}})
        wait_until(lambda: s.execute("return !!document.querySelector('#root > .corvane-shell')"),
                   what="the front end to mount")
        # Every script and style of the page came from the embedded table.
        loaded = s.execute("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(all(name.startswith("corvane://localhost/") for name in loaded), loaded)
        answers = s.execute_async(
            "const done = arguments[0];"
            "Promise.all(['/', '/index.html', '/no-such-screen'].map(p => fetch(p).then(r =>"
            " ({status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy')}))))"
            ".then(done, e => done(String(e)));")
        self.assertEqual(answers[0]["status"], 200)
        self.assertEqual(answers[0]["type"], "text/html")
        self.assertIn("script-src 'self';", answers[0]["csp"])
        # The policy holds on the page, loaded again through the URL scheme once onboarding was stored.
        assert_content_policy_holds(self, s)
        self.assertEqual(answers[1], answers[0])
        self.assertEqual(answers[2]["status"], 404)
        # Evidence for a person to look at. Windows of parallel tests share one display without a window manager,
        # and a page whose window is fully covered does not render, so a capture that cannot be had is only noted.
        try:
            self.assertGreater(os.path.getsize(self.screenshot("window")), 1000)
        except (TimeoutError, OSError) as error:
            print(f"screenshot skipped: {error}", file=sys.stderr)

    def test_children_start_with_the_environment_the_application_was_given(self):
        # Nothing in the program writes its environment: WebKit's processes and the worker see what it was given.
        def worker():
            for pid in descendants(self.pid):
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"worker.py" in f.read():
                        return pid
            return None

        worker_pid = wait_until(worker, what="the worker's process")
        webkit = [pid for pid in descendants(self.pid) if process_name(pid) in ("WebKitWebProces", "WebKitNetworkPr")]
        self.assertEqual(len(webkit), 2)
        own = process_environment(self.pid)
        for pid in webkit + [worker_pid]:
            theirs = process_environment(pid)
            for name in (b"LD_PRELOAD", b"AT_SPI_BUS_ADDRESS", b"HOME", b"DISPLAY"):
                self.assertEqual(theirs.get(name), own.get(name), (process_name(pid), name))

    def test_invoke_answers_and_errors_reach_the_page_as_plain_text(self):
        s = self.session
        self.assertEqual(s.invoke("get_platform"), {"value": "linux"})
        self.assertEqual(s.invoke("Get_platform"), {"error": "Command Get_platform not found", "type": "string"})
        self.assertEqual(s.invoke("plugin:window|set_focus"),
                         {"error": "Command plugin:window|set_focus not allowed by ACL", "type": "string"})
        self.assertEqual(s.invoke("plugin:app|version"), {"value": APP_VERSION})
        self.assertEqual(s.invoke("plugin:app|name"), {"value": "Zodedaz"})

    def test_events_emitted_from_another_thread_arrive_in_order(self):
        s = self.session
        s.execute("window.__burst = []; window.__CORVANE__.listen('burst', p => window.__burst.push(p.seq));")
        self.assertEqual(s.invoke("plugin:automation|emit_burst", {"event": "burst", "count": 1000}), {"value": None})
        wait_until(lambda: s.execute("return window.__burst.length") >= 1000, what="1000 events")
        self.assertEqual(s.execute("return window.__burst"), list(range(1000)))
        # Text that a script would have to escape, and a key that a script's object literal would take as the
        # prototype, arrive as they were sent.
        odd = {"text": "quote ' \" back \\ line\u2028sep\nnew \u00e9 \U0001f600 </script>", "__proto__": {"polluted": True}}
        s.execute("window.__odd = null; window.__CORVANE__.listen('odd', p => { window.__odd = p; });")
        self.assertEqual(s.invoke("plugin:event|emit", {"event": "odd", "payload": odd}), {"value": None})
        wait_until(lambda: s.execute("return window.__odd !== null"), what="the odd event")
        self.assertEqual(s.execute("const p = window.__odd; return [p.text, Object.getPrototypeOf(p) === Object.prototype,"
                                   " Object.keys(p).sort(), p.polluted, ({}).polluted];"),
                         [odd["text"], True, ["__proto__", "text"], None, None])

    def test_bursts_larger_than_the_pages_socket_and_events_after_a_reload_arrive_whole(self):
        s = self.session
        listen = ("window.__burst = {next: 0, inOrder: true}; window.__CORVANE__.listen('burst', p => {"
                  " if (p.seq !== window.__burst.next) window.__burst.inOrder = false; window.__burst.next = p.seq + 1; });"
                  " window.__big = null; window.__CORVANE__.listen('big', p => { window.__big = p; });")
        big = "é" + "x" * (3 * 1024 * 1024) + "\U0001f600"  # one event far larger than a batch
        for count in (200_000, 1_000):  # the first fills the socket many times over
            with self.subTest(count=count):
                s.execute(listen)
                self.assertEqual(s.invoke("plugin:automation|emit_burst", {"event": "burst", "count": count}),
                                 {"value": None})
                self.assertEqual(s.invoke("plugin:event|emit", {"event": "big", "payload": {"text": big}}),
                                 {"value": None})
                wait_until(lambda: s.execute("return window.__big !== null"), what="the large event")
                self.assertEqual(s.execute("return [window.__burst.next, window.__burst.inOrder]"), [count, True])
                self.assertTrue(s.execute("return window.__big.text === arguments[0]", big))
                # The same page's process, a new document: the events still come.
                s.navigate(s.url())
                wait_until(lambda: s.execute("return !!window.__CORVANE__ && !window.__burst"), what="the reload")

    def test_promise_callbacks_a_handler_starts_run_when_its_delivery_ends(self):
        # Events come from outside the page's tasks: a handler's promise callback must still run before the page's next
        # task (here a timer set by the handler), not whenever some later task happens to come.
        s = self.session
        s.execute("window.__order = []; window.__CORVANE__.listen('later', () => {"
                  " setTimeout(() => window.__order.push('timer'), 0);"
                  " Promise.resolve().then(() => window.__order.push('promise')); });")
        self.assertEqual(s.invoke("plugin:event|emit", {"event": "later", "payload": None}), {"value": None})
        wait_until(lambda: s.execute("return window.__order.length") >= 2, what="the handler's callbacks")
        self.assertEqual(s.execute("return window.__order"), ["promise", "timer"])

    def test_closing_hides_the_window_and_a_second_start_raises_it(self):
        s = self.session
        self.assertTrue(is_visible(s))
        self.assertGreaterEqual(press_close_button(self.pid), 1)
        wait_until(lambda: is_visible(s) is False, what="the window to hide")
        # The process lives on and still answers.
        self.assertEqual(s.invoke("get_platform"), {"value": "linux"})
        os.kill(self.pid, 0)
        second = s.run_app()
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_until(lambda: is_visible(s) is True, what="the window to come back")
        self.assertEqual(len(s.app_pids()), 1)

    def test_second_start_with_the_login_link_emits_open_login_once(self):
        s = self.session
        s.execute("window.__logins = 0; window.__CORVANE__.listen('zodedaz-open-login', p => {"
                  " window.__logins += 1; window.__loginPayload = p; });")
        # Three arguments: no link is handled, the window is only shown.
        self.assertEqual(s.run_app("zodedaz://login", "extra").returncode, 0)
        self.assertEqual(s.run_app("https://login").returncode, 0)
        second = s.run_app("zodedaz://login")
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_until(lambda: s.execute("return window.__logins") >= 1, what="zodedaz-open-login")
        # Second starts are handled in turn: once a fourth one's event is in, the first three have made theirs.
        self.assertEqual(s.run_app("zodedaz://login").returncode, 0)
        wait_until(lambda: s.execute("return window.__logins") >= 2, what="the next zodedaz-open-login")
        self.assertEqual(s.execute("return [window.__logins, window.__loginPayload]"), [2, None])

    def test_quit_from_the_tray_runs_the_exit_hook_once(self):
        s = self.session
        wait_until(lambda: "worker healthy" in s.read_worker_log(), timeout=60, what="the worker")
        menu = wait_until(lambda: tray_menu(self.pid), what="the tray menu")
        self.assertEqual(sorted(menu[2]), sorted(["Mở Zodedaz", "Thoát"]))
        os.makedirs(os.path.dirname(s.runtime_file), exist_ok=True)
        with open(s.runtime_file, "w") as f:
            f.write("{}\n")
        click_tray_item(self.pid, "Thoát")
        wait_until(lambda: not s.app_pids(), timeout=30, what="the application to exit")
        self.assertFalse(os.path.exists(s.runtime_file))
        app_lines = [line for line in s.read_worker_log().splitlines() if "] [zodedaz] " in line]
        self.assertTrue(app_lines[-1].endswith("] [zodedaz] app exiting: terminating worker"), app_lines[-1:])
        self.assertEqual(sum(line.endswith("app exiting: terminating worker") for line in app_lines), 1)
        wait_until(lambda: not processes_with_home(s.home, exclude=s.driver.pid), timeout=30,
                   what="no process of the application left")

    def test_the_page_reaches_the_worker_across_origins(self):
        s = self.session
        wait_until(lambda: "worker healthy" in s.read_worker_log(), timeout=60, what="the worker")
        self.assertEqual(s.execute("return [window.isSecureContext, location.origin]"), [True, "corvane://localhost"])
        # The token header makes this a preflighted cross-origin request from the app's own scheme.
        answer = s.execute_async(
            "const done = arguments[1];"
            "fetch('http://127.0.0.1:' + arguments[0] + '/worker-status', {headers: {'x-corvane-worker-token': 'x'}})"
            ".then(r => done({status: r.status}), e => done({error: String(e)}));", s.env["CORVANE_WORKER_PORT"])
        self.assertIn("status", answer, answer)

    def test_a_page_of_another_origin_is_never_loaded(self):
        s = self.session
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<script>fetch('corvane://localhost/__bridge/invoke', {method: 'POST', body: '{}'})</script>")

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}/foreign"
        # A frame of it: the page's content policy refuses it and reports the refusal.
        s.execute("window.__refused = [];"
                  "document.addEventListener('securitypolicyviolation', e => window.__refused.push(e.blockedURI));"
                  "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);", url)
        wait_until(lambda: s.execute("return window.__refused.length") > 0, what="the frame refused")
        # A script's navigation to it, then a person's click on a link to it: the window decides on one after the
        # other, and hands the clicked link to the system's browser, so once that is logged both were decided.
        s.execute("window.location.href = arguments[0];", url)
        clicked = url + "?clicked"
        link = element(s, "const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'out';"
                          "a.style = 'position: fixed; top: 0; left: 0; z-index: 2147483647; padding: 24px;"
                          " background: #fff'; document.body.appendChild(a); return a;", clicked)
        press(s, link)
        def handed_over():
            try:
                with open(self.opener_log) as f:
                    return f"open_url\t{clicked}\n" in f.read()
            except FileNotFoundError:
                return False
        wait_until(handed_over, what="the clicked link handed to the system's browser")
        self.assertEqual(hits, [])
        self.assertEqual(s.url(), "corvane://localhost/index.html")
        self.assertEqual(s.invoke("get_platform"), {"value": "linux"})


def processes_with_home(home, exclude):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == exclude:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


class Start(unittest.TestCase):
    def test_the_first_load_is_the_embedded_page_under_its_content_policy(self):
        # Not onboarded: the page is the one the start loaded, with its document handed over with the load.
        session = AppSession(APP, onboarded=False)
        session.start()
        self.addCleanup(session.stop)
        self.assertEqual(session.url(), "corvane://localhost/index.html")
        self.assertEqual(session.execute("return self.origin"), "corvane://localhost")
        assert_content_policy_holds(self, session)
        self.assertEqual(session.invoke("get_platform"), {"value": "linux"})
        # A reload comes through the URL scheme, and the policy comes with it there.
        session.navigate(session.url())
        wait_until(lambda: session.execute("return !!document.querySelector('#root > .corvane-shell')"),
                   what="the reloaded page")
        assert_content_policy_holds(self, session)

    def test_commands_and_a_second_start_that_come_before_setup_wait_for_it(self):
        # Setup starts 6 s late here, while the loop already serves the page.
        session = AppSession(APP, extra_env={"CORVANE_TEST_SETUP_DELAY_MS": "6000"}, onboarded=False)
        started = time.monotonic()
        session.start()
        self.addCleanup(session.stop)
        session.execute("window.__logins = 0;"
                        "window.__CORVANE__.listen('zodedaz-open-login', () => { window.__logins += 1; });")
        second = session.run_app("zodedaz://login")
        self.assertEqual(second.returncode, 0, second.stderr)
        if time.monotonic() - started > 4.5:
            self.skipTest("the page came up too late to send a command before setup")
        sent = time.monotonic()
        answer = session.invoke("get_worker_base_url")
        # Held until setup had registered the state it reads, then answered.
        self.assertGreater(time.monotonic() - sent, 1.0)
        self.assertTrue(str(answer.get("value", "")).startswith("http://127.0.0.1:"), answer)
        wait_until(lambda: session.execute("return window.__logins") == 1, what="the second start's link")

    def test_sigterm_is_a_normal_exit(self):
        session = AppSession(APP)
        session.start()
        self.addCleanup(session.stop)
        pid = wait_until(lambda: session.app_pids(), what="the application")[0]
        wait_until(lambda: session.read_worker_log(), timeout=60, what="the worker log")
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not session.app_pids(), timeout=30, what="the application to exit")
        self.assertIn("app exiting: terminating worker", session.read_worker_log())


if __name__ == "__main__":
    unittest.main()
