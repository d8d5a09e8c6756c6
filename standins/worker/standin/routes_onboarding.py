"""Routes the onboarding wizard walks: the recommended engine and its install, and the two sample AI flows.

Registered ahead of the general routes, so these paths answer here first.

- `/engine/test-connection` for "cloak" is ok once `/engine/install` has run; other engines as before.
- `/engine/install` streams an indeterminate record, then 25 %, 60 % and 100 %, then `done`. With
  `STANDIN_INSTALL_HOLD=1` it waits after 25 % until `POST /__standin/install-release` (at most 120 s).
- `/runner/run-flow/{chatgpt-ask|dola-ask}/sync`: the first run for a profile answers
  `error_code: "not_authenticated"` (nobody signed in to the site yet); later runs answer a `response`.
"""

import os
import threading
import time

from .http import LineStream
from . import routes_misc

RECOMMENDED_ENGINE = "cloak"
SAMPLE_FLOWS = {"chatgpt-ask": "ChatGPT", "dola-ask": "Dola AI"}
HOLD_LIMIT_S = 120


class OnboardingState:
    def __init__(self):
        self.lock = threading.Lock()
        self.installed = False
        self.release = threading.Event()
        self.signed_in = set()

    def sign_in(self, profile_id, flow_id):
        """True when this profile was already signed in to the flow's site; signs it in either way."""
        key = (profile_id, flow_id)
        with self.lock:
            known = key in self.signed_in
            self.signed_in.add(key)
        return known


def _state(app):
    state = getattr(app, "onboarding", None)
    if state is None:
        state = app.onboarding = OnboardingState()
    return state


def register(router):
    r = router.route
    r("POST", "/engine/test-connection", post_engine_test)
    r("POST", "/engine/install", post_engine_install)
    r("POST", "/__standin/install-release", post_install_release)
    for flow_id in SAMPLE_FLOWS:
        r("POST", f"/runner/run-flow/{flow_id}/sync", post_sample_run)


def post_engine_test(req):
    body = req.json_body({})
    if isinstance(body, dict) and body.get("engine_id") == RECOMMENDED_ENGINE:
        ok = _state(req.app).installed
        req.send_json(200, {"ok": ok, "engine_id": RECOMMENDED_ENGINE,
                            "message": "installed" if ok else "not installed"})
        return
    routes_misc.post_engine_test(req)


def post_engine_install(req):
    state = _state(req.app)
    hold = os.environ.get("STANDIN_INSTALL_HOLD") == "1"
    stream = LineStream(req)
    stream.start()
    started = time.monotonic()

    def elapsed():
        return round(time.monotonic() - started, 3)

    stream.send({"stage": "download", "indeterminate": True, "message_key": "engine.install.downloading",
                 "elapsed_sec": elapsed()})
    for pct, key in ((25, "engine.install.downloading"), (60, "engine.install.downloading"),
                     (100, "engine.install.unpacking")):
        stream.send({"stage": "download", "pct": pct, "indeterminate": False, "message_key": key,
                     "elapsed_sec": elapsed(), "downloaded_mb": pct * 3.5, "total_mb": 350.0})
        if pct == 25 and hold:
            state.release.wait(HOLD_LIMIT_S)
    state.installed = True
    stream.send({"stage": "done", "ok": True, "message": "installed"})
    stream.end()


def post_install_release(req):
    _state(req.app).release.set()
    req.send_json(200, {"ok": True})


def post_sample_run(req):
    body = req.json_body({})
    body = body if isinstance(body, dict) else {}
    flow_id = req.raw_path.split("/")[3]
    profile_id = body.get("profile_id")
    vars_ = body.get("vars") if isinstance(body.get("vars"), dict) else {}
    prompt = vars_.get("prompt")
    if not isinstance(profile_id, str) or not profile_id or not isinstance(prompt, str) or not prompt:
        req.send_json(400, {"ok": False, "output": None, "error": "profile_id and vars.prompt are required"})
        return
    if not _state(req.app).sign_in(profile_id, flow_id):
        req.send_json(200, {"ok": True, "output": {"error_code": "not_authenticated"}, "error": None})
        return
    answer = f"{SAMPLE_FLOWS[flow_id]} (stand-in) answers: {prompt}"
    req.send_json(200, {"ok": True, "output": {"response": answer}, "error": None})
