"""Crash-report configuration, daily telemetry and feedback."""
import secrets


def register(app):
    r = app.router.add

    def crash_config(req):
        req.send_json(200, {"dsn": app.crash_dsn})

    def telemetry(req):
        if not isinstance(req.json_body(), dict):
            req.send_json(400, {"statusMessage": "body must be an object"})
            return
        req.send(204)

    def feedback(req):
        body = req.json_body()
        if not isinstance(body, dict) or not isinstance(body.get("description"), str):
            req.send_json(400, {"statusMessage": "description is required"})
            return
        req.send_json(201, {"id": "fb-" + secrets.token_hex(4)})

    app.crash_dsn = None
    r("GET", "/api/config/crash-reporting", crash_config)
    r("POST", "/api/telemetry/daily", telemetry)
    r("POST", "/api/feedback", feedback)
