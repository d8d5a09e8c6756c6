"""Real-window test harness: starts the application under WebKitWebDriver with a private home, and speaks the W3C
WebDriver protocol with the standard library only.

    with AppSession(app_binary) as s:
        s.execute("return document.title")
        s.invoke("get_platform")          # window.__CORVANE__.invoke, answer or {"error": text}
        s.screenshot("/tmp/shot.png")

Every session gets its own HOME, XDG folders, runtime folder, WebDriver, worker and HTTP API ports; the driver and the
application are killed when the block ends, and a start that fails stops what it had started before it raises. A
session that was never stopped is stopped when the test process exits. The display and the D-Bus session come from
scripts/with-test-env.
"""
import atexit
import base64
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ports import port_for_a_later_listener as free_port  # noqa: E402

# The application's version, from its one home.
APP_VERSION = json.loads(
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "app.json"),
         encoding="utf-8").read())["version"]
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
START_TIMEOUT = 60
STOP_TIMEOUT = 10
SCRIPT_TIMEOUT_MS = 60000
# What a finished onboarding leaves in local storage; sessions start onboarded unless told otherwise.
ONBOARDING_KEY = "onboarding_v1"
ONBOARDING_DONE = json.dumps({"state": {"completed": True, "profileId": None}, "version": 0})
PAGE_READY = "return !!(window.__CORVANE__ && document.readyState === 'complete')"


# Sessions made and not stopped yet: the process's exit stops them, whatever the test did.
_open_sessions = set()
atexit.register(lambda: [session.stop() for session in list(_open_sessions)])


def temporary_folder(test, prefix="corvane-e2e-"):
    """A new folder in the temporary folder, removed when `test` (a unittest.TestCase) ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def wait_until(predicate, timeout=30.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def running(pid):
    """Whether process `pid` still runs: it exists and has not ended as a zombie. A process that ends while this reads
    it counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def children(pid):
    """The processes `pid`'s threads started."""
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(child) for child in f.read().split()]
    except OSError:
        pass
    return out


def descendants(pid):
    """Every process below `pid`."""
    out, todo = [], [pid]
    while todo:
        below = children(todo.pop())
        out += below
        todo += below
    return out


def process_name(pid):
    """The (shortened) name of process `pid`, empty once it has gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_environment(pid):
    """The environment process `pid` started with, as bytes."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)


def _parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class WebDriverError(Exception):
    pass


class AppSession:
    """One application under WebKitWebDriver, with its own folders."""

    def __init__(self, app, extra_env=None, keep_dir=False, onboarded=True, launcher=None):
        self.app = os.path.abspath(app)
        # A program the driver starts in the application's place, which execs the application: its one argument is
        # the application binary.
        self.launcher = launcher
        self.onboarded = onboarded
        self.root = tempfile.mkdtemp(prefix="corvane-e2e-")
        _open_sessions.add(self)
        self.keep_dir = keep_dir
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "CORVANE_AUTOMATION": "1",
            "CORVANE_WORKER_PORT": str(free_port()),
            # the local HTTP API's own port: windows running side by side never take each other's
            "CORVANE_API_PORT": str(free_port()),
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        })
        self.env.update(extra_env or {})
        self.port = free_port()
        self.driver = None
        self.session = None

    # ---- paths of the application's own files ----
    @property
    def app_data(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.corvane.app")

    @property
    def worker_log(self):
        return os.path.join(self.app_data, "logs", "worker.log")

    @property
    def runtime_file(self):
        return os.path.join(self.home, ".zodedaz", "runtime.json")

    def start_keyring(self):
        """Starts a real Secret Service for this home, unlocked, in the test's D-Bus session; call before start."""
        env = dict(self.env)
        env.pop("XDG_RUNTIME_DIR", None)
        subprocess.run(["gnome-keyring-daemon", "--daemonize", "--unlock", "--components=secrets"], input=b"pw",
                       env=env, stdout=subprocess.DEVNULL, check=True)
        # The daemon takes the service's name only after it went to the background; a call made before would start
        # another keyring through the bus's activation, locked and in another home.
        owner = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]
        wait_until(lambda: subprocess.run(owner, env=env, capture_output=True, text=True).stdout.strip() == "(true,)",
                   timeout=START_TIMEOUT, interval=0.05, what="the keyring on the session bus")

    # ---- lifecycle ----
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        """Starts the driver and the application and waits for the page; when any of it fails, what was started is
        stopped (and the session's folder removed unless kept) before the failure is raised."""
        try:
            self._start()
        except BaseException:
            self._report_failed_start()
            self.stop()
            raise

    def _report_failed_start(self):
        """What a start that failed left to look at, on standard error: the driver's log and the stacks of the
        session's processes, so that a start that hangs is seen where it hangs."""
        try:
            self._driver_log.flush()
            with open(os.path.join(self.root, "driver.log"), "rb") as f:
                tail = f.read()[-4000:].decode(errors="replace")
            print(f"--- WebKitWebDriver log (end) ---\n{tail}", file=sys.stderr)
        except (AttributeError, OSError):
            pass
        gdb = shutil.which("gdb")
        for pid in self.session_pids():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            print(f"--- process {pid}: {command}", file=sys.stderr)
            if gdb:
                stacks = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60, check=False)
                print(stacks.stdout.decode(errors="replace")[-12000:], file=sys.stderr)

    def _start(self):
        self._driver_log = open(os.path.join(self.root, "driver.log"), "wb")
        self.driver = subprocess.Popen([DRIVER, f"--port={self.port}", "--host=127.0.0.1"], env=self.env,
                                       stdout=self._driver_log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(self._driver_ready, timeout=START_TIMEOUT, what="WebKitWebDriver")
        binary, args = (self.launcher, [self.app]) if self.launcher else (self.app, [])
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        answer = self.request("POST", "/session", caps, timeout=START_TIMEOUT)
        self.session = answer["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": SCRIPT_TIMEOUT_MS})
        # The page loads once setup is done; wait for the bridge and the mounted front end.
        wait_until(lambda: self.execute(PAGE_READY), timeout=START_TIMEOUT, what="the page")
        if self.onboarded:
            self._mark_onboarded()

    def _mark_onboarded(self):
        """A user who went through onboarding and accepted the usage policy: the wizard and the re-consent
        dialog stay away. Nothing changes when onboarding was already stored (a restarted session)."""
        if self.execute("return localStorage.getItem(arguments[0])", ONBOARDING_KEY) is not None:
            return
        status = self.invoke("get_policy_consent_status").get("value")
        if isinstance(status, dict) and not status.get("accepted") and status.get("currentVersion"):
            self.invoke("record_policy_consent", {"version": status["currentVersion"]})
        self.execute("localStorage.setItem(arguments[0], arguments[1])", ONBOARDING_KEY, ONBOARDING_DONE)
        self.navigate(self.url())
        wait_until(lambda: self.execute(PAGE_READY), timeout=START_TIMEOUT, what="the page after onboarding")

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None
        if self.driver:
            try:
                os.killpg(self.driver.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.driver.wait(timeout=10)
            self.driver = None
            self._driver_log.close()
        # Everything that runs with the session's home goes: the application, WebKit's processes, the worker and
        # its keeper, a keyring daemon of the test; the folder is removed once none of them can write to it.
        deadline = time.monotonic() + STOP_TIMEOUT
        while left := [pid for pid in self.session_pids() if running(pid)]:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if time.monotonic() > deadline:
                raise AssertionError(f"processes of the session still run after SIGKILL: {left}")
            time.sleep(0.05)
        if not self.keep_dir:
            shutil.rmtree(self.root, ignore_errors=True)
        _open_sessions.discard(self)

    def session_pids(self):
        """Every process (but this one) started with this session's home."""
        mine = f"HOME={self.home}".encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mine in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                continue
        return pids

    def app_pids(self):
        """Processes running the application binary with this session's home, without any started by one of
        them."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") != self.app:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if f"HOME={self.home}".encode() in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                continue
        return [pid for pid in pids if _parent_of(pid) not in pids]

    def read_worker_log(self):
        """The worker log's text, empty while it does not exist."""
        try:
            with open(self.worker_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def local_storage_on_disk(self, key):
        """The value the web view's local-storage database holds for the window's origin, or None. The web view
        writes it a moment after the page does, and an exit before that loses the write: a test that restarts
        the application waits for the value here first."""
        path = os.path.join(self.app_data, "webview", "localstorage", "corvane_localhost_0.localstorage")
        if not os.path.exists(path):
            return None
        try:
            with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
                row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
        except sqlite3.Error:
            return None
        if row is None:
            return None
        return row[0].decode("utf-16-le") if isinstance(row[0], bytes) else row[0]

    def run_app(self, *args, timeout=30):
        """Starts the application binary once more (a second launch) and answers its completed process."""
        return subprocess.run([self.app, *args], env=self.env, capture_output=True, timeout=timeout)

    # ---- WebDriver ----
    def _driver_ready(self):
        try:
            return self.request("GET", "/status", timeout=2).get("ready", False)
        except Exception:
            return False

    def request(self, method, path, body=None, timeout=SCRIPT_TIMEOUT_MS / 1000 + 10):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.code} {error.read()[:500]!r}") from None

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its result."""
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """window.__CORVANE__.invoke: {"value": answer} or {"error": text, "type": typeof the rejection}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CORVANE__.invoke(arguments[0], arguments[1])"
            ".then(v => done({value: v}), e => done({error: e, type: typeof e}));",
            cmd, args if args is not None else {})

    def url(self):
        return self.request("GET", f"/session/{self.session}/url")

    def navigate(self, url):
        return self.request("POST", f"/session/{self.session}/url", {"url": url})

    def screenshot(self, path, attempts=2):
        """Saves the page as PNG; a busy machine can stall one capture, so it is tried again."""
        for attempt in range(attempts):
            try:
                png = base64.b64decode(self.request("GET", f"/session/{self.session}/screenshot", timeout=30))
                break
            except (TimeoutError, OSError):
                if attempt == attempts - 1:
                    raise
        with open(path, "wb") as f:
            f.write(png)
        return path
