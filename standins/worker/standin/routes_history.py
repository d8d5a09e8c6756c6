"""A seeded run history for looking at the history screens full, and a route that sends run notices."""

import os
import random
import time

from .images import tiny_jpeg
from .routes_runner import flow_path, load_flow

SEED_FLOWS = ("test-browser-search", "price-watch-loop", "login-and-post")
SOURCES = ("canvas", "canvas", "agent", "api", "rest")
# Finished statuses, weighted towards what a working machine shows.
STATUSES = ("done",) * 6 + ("error",) * 2 + ("cancelled", "interrupted")
ADHOC_FLOW = {"title": "Quick check", "nodes": [
    {"id": "open_page", "type": "goto", "label": "Open page", "params": {"url": "https://example.com"}},
    {"id": "read_heading", "type": "extract", "label": "Read heading", "params": {"var": "heading"}}]}
LONG_TEXT = ("The product page listed three sellers with different delivery times; the cheapest one ships "
             "from abroad and takes two weeks, the fastest one costs a little more but arrives tomorrow. ") * 2


def register(router, app=None):
    r = router.route
    r("POST", "/__standin/history/seed", post_seed)
    r("POST", "/__standin/notify", post_notify)
    count = os.environ.get("STANDIN_SEED_HISTORY", "")
    if app is not None and count.isdigit() and int(count) > 0:
        seed_history(app, int(count))


def _events(run_id, flow, status, rng):
    """Per node a start, a screenshot for page nodes, then done; a failed run stops with an error."""
    events, shots = [], {}
    nodes = [n for n in flow.get("nodes", []) if isinstance(n, dict) and isinstance(n.get("id"), str)]
    stop_at = rng.randrange(1, len(nodes)) if status in ("error", "cancelled", "interrupted") and len(nodes) > 1 \
        else len(nodes)
    for index, node in enumerate(nodes[:stop_at + (1 if status == "error" else 0)]):
        node_id = node["id"]
        events.append({"type": "node_start", "node_id": node_id})
        if node.get("type") in ("goto", "screenshot") or (status == "error" and index == stop_at):
            name = node_id + ".jpg"
            shots[name] = tiny_jpeg(60 + 40 * (index % 4), 32)
            events.append({"type": "screenshot", "node_id": node_id,
                           "path": "C:\\Users\\me\\zodedaz\\runs\\%s\\shots\\%s" % (run_id, name)})
        if status == "error" and index == stop_at:
            events.append({"type": "node_error", "node_id": node_id, "message": "Timeout waiting for selector .price",
                           "error_code": "E_TIMEOUT"})
        else:
            events.append({"type": "node_done", "node_id": node_id, "duration_ms": rng.randrange(40, 4000),
                           "output": {"title": "Example Domain"} if node.get("type") == "extract" else {}})
    return events, shots


def _record(app, run_id, created, flow_id, flow, status, source, rng):
    duration = None if status in ("running", "queued") else rng.randrange(800, 240_000)
    events, shots = _events(run_id, flow, status, rng) if status != "queued" else ([], {})
    return {"run_id": run_id, "flow_id": flow_id, "flow_name": flow.get("title") or flow_id, "source": source,
            "status": status, "created_at": created, "started_at": created,
            "finished_at": None if duration is None else created + duration / 1000.0, "duration_ms": duration,
            "error": "Timeout waiting for selector .price" if status == "error" else None,
            "profile_id": "profile-main" if rng.random() < 0.6 else None, "events": events, "shots": shots,
            "flow_snapshot": flow, "flow_changed": rng.random() < 0.2,
            "flow_exists": flow_id is not None and flow_path(app, flow_id) is not None,
            "vars_json": {"query": "zodedaz"} if rng.random() < 0.7 else {}, "vars_complete": True,
            "output_json": {"title": "Example Domain", "url": "https://example.com/"} if status == "done" else None,
            "output_paths": ["/home/me/Zodedaz/output/%s/result.png" % run_id,
                             "/home/me/Zodedaz/output/%s/prices.csv" % run_id] if status == "done" and rng.random() < 0.3
            else []}


def seed_history(app, count=120, now=None):
    """`count` runs over the last 45 days, oldest first: mixed statuses and sources, one ad hoc run, one with
    history's value markers, and a running and a queued run as the newest."""
    rng = random.Random(26)
    now = time.time() if now is None else now
    flows = {fid: load_flow(app, fid) for fid in SEED_FLOWS}
    flows = {fid: f for fid, f in flows.items() if isinstance(f, dict)}
    ids = sorted(flows) or [None]
    span = 45 * 86400.0
    for i in range(count):
        age = span * (count - 1 - i) / max(1, count - 1) + rng.random() * 30
        created = now - max(age, 30.0 + (count - i))
        run_id = "run_seed_%03d" % i
        flow_id = ids[i % len(ids)]
        flow = flows.get(flow_id, ADHOC_FLOW)
        newest = count - 1 - i
        status = "running" if newest == 0 else "queued" if newest == 1 else rng.choice(STATUSES)
        source = rng.choice(SOURCES)
        if i == count - 5:
            flow_id, flow, status, source = None, ADHOC_FLOW, "done", "agent"
        record = _record(app, run_id, created, flow_id, flow, status, source, rng)
        if i == count - 4:
            record.update({"status": "done", "flow_changed": True, "vars_complete": False,
                           "finished_at": created + 61.0, "duration_ms": 61000, "error": None,
                           "vars_json": {"prompt": {"truncated": LONG_TEXT[:120], "total_chars": 5000},
                                         "photo": {"omitted": "binary", "bytes": 204800}, "note": LONG_TEXT,
                                         "enabled": True, "pages": 3},
                           "output_json": {"items": {"list_truncated": [1, 2, 3], "total_items": 50},
                                           "link": "https://example.com/report", "summary": None}})
        if i == count - 6:
            record["source"] = "cli"
        app.history.created(record)
    return count


def post_seed(req):
    body = req.json_body({})
    body = body if isinstance(body, dict) else {}
    count = body.get("count", 120)
    if not isinstance(count, int) or count < 1 or count > 400:
        req.send_json(400, {"error": "count must be 1 to 400"})
        return
    if body.get("reset"):
        for record in req.app.history.all():
            req.app.history.delete(record["run_id"])
    req.send_json(200, {"seeded": seed_history(req.app, count)})


def post_notify(req):
    """Publishes the body (one notice, or {"notices": [...]}) on the execution stream as it is."""
    body = req.json_body()
    notices = body.get("notices") if isinstance(body, dict) and "notices" in body else [body]
    if not isinstance(notices, list) or not all(isinstance(n, dict) for n in notices):
        req.send_json(400, {"error": "a notice must be a JSON object"})
        return
    for notice in notices:
        req.app.notices.publish(notice)
    req.send_json(200, {"sent": len(notices)})
