"""Flow store routes: catalogue, flow page, update check, download, and the cover images."""
import base64
import copy

UPDATED = "2025-03-01T08:00:00Z"
# 1x1 PNG.
PIXEL = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def flow_doc(slug, title, version, nodes):
    return {"id": slug, "title": title, "description": "Flow %s từ kho, bản %s." % (title, version),
            "tags": ["store"], "version": version, "nodes": nodes, "edges": []}


def goto(node_id, url):
    return {"id": node_id, "type": "goto", "label": "Mở trang", "params": {"url": url}}


CATALOGUE = [
    {
        "slug": "gmail-cleaner", "name": "Dọn hộp thư Gmail", "description": "Lưu trữ thư cũ theo nhãn.",
        "category": "data", "cover": "/covers/gmail-cleaner.png",
        "versions": [
            {"version": "1.1.0", "changelog": "Thêm bộ lọc theo nhãn.", "published_at": "2025-02-20T10:00:00Z",
             "flow": flow_doc("gmail-cleaner", "Dọn hộp thư Gmail", "1.1.0",
                              [goto("open", "https://mail.google.com/"),
                               {"id": "wait", "type": "wait", "params": {"ms": 100}}])},
            {"version": "1.0.0", "changelog": None, "published_at": "2025-01-05T10:00:00Z",
             "flow": flow_doc("gmail-cleaner", "Dọn hộp thư Gmail", "1.0.0",
                              [goto("open", "https://mail.google.com/")])},
        ],
    },
    {
        "slug": "tiktok-poster", "name": "Đăng video TikTok", "description": None,
        "category": "social", "cover": "ABSOLUTE",
        "versions": [
            {"version": "2.0.0", "changelog": "Giao diện đăng mới.", "published_at": "2025-02-28T09:30:00Z",
             "flow": flow_doc("tiktok-poster", "Đăng video TikTok", "2.0.0",
                              [goto("open", "https://www.tiktok.com/upload")])},
            {"version": "1.4.2", "changelog": "Sửa lỗi chọn tệp.", "published_at": "2024-12-11T09:30:00Z",
             "flow": flow_doc("tiktok-poster", "Đăng video TikTok", "1.4.2",
                              [goto("open", "https://www.tiktok.com/upload")])},
        ],
    },
    {
        "slug": "chatgpt-ask", "name": "Hỏi ChatGPT", "description": "Gửi câu hỏi và lấy câu trả lời.",
        "category": "ai-chat", "cover": None,
        "versions": [
            {"version": "0.2.0", "changelog": "Đọc câu trả lời bằng script.", "published_at": "2025-03-01T08:00:00Z",
             "flow": flow_doc("chatgpt-ask", "Hỏi ChatGPT", "0.2.0",
                              [goto("open", "https://chatgpt.com/"),
                               {"id": "read", "type": "run_js", "params": {"code": "document.body.innerText"}}])},
            {"version": "0.1.0", "changelog": None, "published_at": "2025-01-15T08:00:00Z",
             "flow": flow_doc("chatgpt-ask", "Hỏi ChatGPT", "0.1.0", [goto("open", "https://chatgpt.com/")])},
        ],
    },
]
BY_SLUG = {f["slug"]: f for f in CATALOGUE}


def cover_of(req, flow):
    if flow["cover"] == "ABSOLUTE":
        return "http://%s/covers/%s.png" % (req.headers.get("host", "127.0.0.1"), flow["slug"])
    return flow["cover"]


def summary(req, flow):
    return {"slug": flow["slug"], "name": flow["name"], "description": flow["description"],
            "category": flow["category"], "latest_version": flow["versions"][0]["version"],
            "updated_at": UPDATED, "cover_image_url": cover_of(req, flow), "downloads": 42}


def register(app):
    r = app.router.add

    def need_session(req):
        if app.accounts.signed_in(req) is None:
            req.send_json(401, {"statusMessage": "Unauthorized"})
            return False
        return True

    def list_flows(req):
        req.send_json(200, {"flows": [summary(req, f) for f in CATALOGUE]})

    def get_flow(req):
        flow = BY_SLUG.get(req.params["slug"])
        if flow is None:
            req.send_json(404, {"statusMessage": "Flow not found"})
            return
        versions = [{"version": v["version"], "changelog": v["changelog"], "published_at": v["published_at"]}
                    for v in flow["versions"]]
        req.send_json(200, {"slug": flow["slug"], "name": flow["name"], "description": flow["description"],
                            "category": flow["category"], "updated_at": UPDATED, "versions": versions,
                            "cover_image_url": cover_of(req, flow)})

    def check_updates(req):
        if not need_session(req):
            return
        body = req.json_body()
        if not isinstance(body, dict) or not isinstance(body.get("flows"), list):
            req.send_json(400, {"statusMessage": "flows must be a list"})
            return
        updates = []
        for item in body["flows"]:
            flow = BY_SLUG.get(item.get("slug")) if isinstance(item, dict) else None
            if flow and flow["versions"][0]["version"] != item.get("version"):
                latest = flow["versions"][0]
                updates.append({"slug": flow["slug"], "latest_version": latest["version"],
                                "changelog": latest["changelog"], "published_at": latest["published_at"]})
        req.send_json(200, {"updates": updates})

    def download(req):
        if not need_session(req):
            return
        flow = BY_SLUG.get(req.params["slug"])
        if flow is None:
            req.send_json(404, {"statusMessage": "Flow not found"})
            return
        if "version" in req.query:
            wanted = [v for v in flow["versions"] if v["version"] == req.query["version"]]
        else:
            wanted = flow["versions"][:1]
        if not wanted:
            req.send_json(404, {"statusMessage": "Version not found"})
            return
        req.send_json(200, {"version": wanted[0]["version"], "flow": copy.deepcopy(wanted[0]["flow"])})

    def cover(req):
        req.send(200, PIXEL, "image/png")

    r("GET", "/api/store/flows", list_flows)
    r("POST", "/api/store/flows/check-updates", check_updates)
    r("GET", "/api/store/flows/{slug}", get_flow)
    r("GET", "/api/store/flows/{slug}/download", download)
    r("GET", "/covers/{name}", cover)
