"""Profile browsers: the pool of simulated browsers and remote browser sessions."""

import json
from pathlib import Path

from .images import tiny_jpeg_b64


def register(router):
    r = router.route
    r("GET", "/runner/browsers", get_browsers)
    r("POST", "/runner/agent/open-page", post_open_page)
    r("POST", "/runner/agent/close-browser", post_close_browser)
    r("POST", "/check-remote-browser", post_check_remote)
    r("POST", "/open-remote-browser", post_open_remote)
    r("POST", "/close-remote-browser", post_close_remote)


def saved_profiles(config):
    """Profiles of the settings file by id; None when no settings file was named."""
    if not config.settings_path:
        return None
    try:
        data = json.loads(Path(config.settings_path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    profiles = data.get("profiles") if isinstance(data, dict) else None
    found = {}
    for entry in profiles if isinstance(profiles, list) else []:
        if isinstance(entry, dict) and isinstance(entry.get("id"), str):
            found[entry["id"]] = entry
    return found


def get_browsers(req):
    req.send_json(200, {"browsers": req.app.pool.listing(req.app.config.browsers_camel)})


def post_open_page(req):
    body = req.json_body()
    if not isinstance(body, dict) or not isinstance(body.get("profile_id"), str):
        req.send_json(400, {"error": "profile_id is required"})
        return
    profile_id = body["profile_id"]
    profiles = saved_profiles(req.app.config)
    if profiles is not None and profile_id not in profiles:
        req.send_json(404, {"error": "profile not found"})
        return
    browser_type = (profiles or {}).get(profile_id, {}).get("browserType") or "cloak"
    agent = req.headers.get("x-zodedaz-agent") == "1"
    req.send_json(200, req.app.pool.open_page(profile_id, browser_type, agent))


def post_close_browser(req):
    body = req.json_body()
    if not isinstance(body, dict) or not isinstance(body.get("profile_id"), str):
        req.send_json(400, {"error": "profile_id is required"})
        return
    req.send_json(200, req.app.pool.close(body["profile_id"]))


def post_check_remote(req):
    body = req.json_body()
    endpoint = body.get("ws_endpoint") if isinstance(body, dict) else None
    mode = req.app.faults.get("remote_check")
    if mode == "not-json":
        req.send_text(200, "remote service said no")
        return
    if mode == "no-ok":
        req.send_json(200, {"url": "about:blank"})
        return
    if mode == "long":
        req.send_text(502, "Lỗi dịch vụ trình duyệt từ xa: " + "không kết nối được ✗ " * 12)
        return
    if not isinstance(endpoint, str) or not endpoint:
        req.send_json(200, {"ok": False, "url": None, "title": None, "screenshot": None,
                            "error": "empty ws_endpoint"})
        return
    req.send_json(200, {"ok": True, "url": "about:blank", "title": "Stand-in remote",
                        "screenshot": tiny_jpeg_b64(90), "error": None})


def post_open_remote(req):
    body = req.json_body()
    if not isinstance(body, dict) or not isinstance(body.get("session_id"), str):
        req.send_json(400, {"ok": False, "error": "session_id is required"})
        return
    if not body.get("ws_endpoint"):
        req.send_json(200, {"ok": False, "error": "Missing ws_endpoint"})
        return
    req.app.remotes.open(body)
    req.send_json(200, {"ok": True})


def post_close_remote(req):
    body = req.json_body()
    session_id = body.get("session_id") if isinstance(body, dict) else None
    req.send_json(200, {"ok": bool(session_id) and req.app.remotes.close(session_id)})
