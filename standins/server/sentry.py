"""Crash-report sink: the envelope endpoint of a Sentry-protocol DSN such as http://pubkey@127.0.0.1:PORT/42.

Each envelope is checked (header line and item header are JSON, the item is an event, `length` equals the
payload's bytes, the payload's event_id matches the header's, the auth key and project match the DSN, LF only)
and recorded in memory and, with STANDIN_SENTRY_LOG, as JSON lines. GET /__sentry/events answers the records.
"""
import json
import os
import threading


def check_envelope(body, auth, project, want_key, want_project):
    """The event of a well-formed envelope, or raises ValueError with the reason."""
    if project != want_project:
        raise ValueError("unknown project %r" % project)
    fields = {}
    for part in auth.replace("Sentry ", "", 1).split(","):
        key, _, value = part.strip().partition("=")
        fields[key] = value
    if fields.get("sentry_key") != want_key:
        raise ValueError("bad sentry_key")
    if fields.get("sentry_version") != "7":
        raise ValueError("bad sentry_version")
    if b"\r\n" in body:
        raise ValueError("CR LF in envelope")
    first, sep, rest = body.partition(b"\n")
    if not sep:
        raise ValueError("no envelope header line")
    header = json.loads(first.decode("utf-8"))
    item_line, sep, rest = rest.partition(b"\n")
    if not sep:
        raise ValueError("no item header line")
    item = json.loads(item_line.decode("utf-8"))
    if item.get("type") != "event":
        raise ValueError("item is not an event")
    length = item.get("length")
    if not isinstance(length, int):
        raise ValueError("item without length")
    payload = rest[:length]
    if len(payload) != length or rest[length:] not in (b"", b"\n"):
        raise ValueError("length %d does not match the payload" % length)
    event = json.loads(payload.decode("utf-8"))
    if not isinstance(event, dict) or event.get("event_id") != header.get("event_id"):
        raise ValueError("event_id differs from the envelope header")
    return header, event


def register(app):
    lock = threading.Lock()
    records = []
    log_path = os.environ.get("STANDIN_SENTRY_LOG", "")
    want_key = os.environ.get("STANDIN_SENTRY_KEY", "pubkey")
    want_project = os.environ.get("STANDIN_SENTRY_PROJECT", "42")

    def record(entry):
        with lock:
            records.append(entry)
            if log_path:
                with open(log_path, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def envelope(req):
        try:
            header, event = check_envelope(req.body, req.headers.get("x-sentry-auth", ""),
                                           req.params["project"], want_key, want_project)
        except (ValueError, UnicodeDecodeError) as error:
            record({"ok": False, "error": str(error)})
            req.send_json(400, {"detail": str(error)})
            return
        record({"ok": True, "header": header, "event": event,
                "content_type": req.headers.get("content-type", "")})
        req.send_json(200, {"id": event["event_id"]})

    def events(req):
        with lock:
            req.send_json(200, list(records))

    app.router.add("POST", "/api/{project}/envelope", envelope)
    app.router.add("GET", "/__sentry/events", events)
