"""Account routes: e-mail sign-in, registration, password reset, the Google hand-off and the profile."""
import secrets
import threading

SESSION_COOKIE = "zsid"
SEEDED = [
    {"id": "acc-demo", "email": "demo@zodedaz.test", "password": "demo-pass", "name": "Demo User"},
    {"id": "acc-noname", "email": "noname@zodedaz.test", "password": "noname-pass", "name": None},
]


class Accounts:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_email = {a["email"]: dict(a) for a in SEEDED}
        self.sessions = {}   # session value -> account id
        self.handoffs = {}   # one-time token -> e-mail

    def find_id(self, account_id):
        for account in self.by_email.values():
            if account["id"] == account_id:
                return account
        return None

    def new_session(self, account):
        value = secrets.token_urlsafe(24)
        with self.lock:
            self.sessions[value] = account["id"]
        return "%s=%s; Path=/; HttpOnly; SameSite=Lax" % (SESSION_COOKIE, value)

    def new_handoff(self, email):
        token = secrets.token_urlsafe(18)
        with self.lock:
            self.handoffs[token] = email or SEEDED[0]["email"]
        return token

    def signed_in(self, req):
        value = req.cookie(SESSION_COOKIE)
        with self.lock:
            account_id = self.sessions.get(value) if value else None
        return self.find_id(account_id) if account_id else None


def profile(account):
    return {"id": account["id"], "email": account["email"], "name": account["name"]}


def register(app):
    accounts = Accounts()
    app.accounts = accounts
    r = app.router.add

    def login(req):
        body = req.json_body() or {}
        account = accounts.by_email.get(body.get("email"))
        if account is None or account["password"] != body.get("password"):
            req.send_json(401, {"error": "Sai email hoặc mật khẩu."})
            return
        req.send_json(200, profile(account), headers=[("Set-Cookie", accounts.new_session(account))])

    def register_account(req):
        body = req.json_body() or {}
        email, password = body.get("email"), body.get("password")
        if not isinstance(email, str) or "@" not in email or not isinstance(password, str) or len(password) < 6:
            req.send_json(400, {"error": "Email hoặc mật khẩu không hợp lệ."})
            return
        with accounts.lock:
            if email in accounts.by_email:
                conflict = True
            else:
                conflict = False
                accounts.by_email[email] = {"id": "acc-" + secrets.token_hex(4), "email": email,
                                            "password": password, "name": body.get("name")}
        if conflict:
            req.send_json(409, {"error": "Email đã được đăng ký."})
            return
        account = accounts.by_email[email]
        req.send_json(201, profile(account), headers=[("Set-Cookie", accounts.new_session(account))])

    def forgot(req):
        req.send(204)

    def google_page(req):
        # The real server signs in with Google here; the stand-in hands the seeded account over at once.
        token = accounts.new_handoff(req.query.get("email", ""))
        link = "zodedaz://auth/callback?token=" + token
        page = '<html><body><a href="%s">Mở Zodedaz</a></body></html>' % link
        req.send(302, page.encode("utf-8"), "text/html; charset=utf-8", headers=[("Location", link)])

    def exchange(req):
        body = req.json_body() or {}
        with accounts.lock:
            email = accounts.handoffs.pop(body.get("token"), None) if isinstance(body.get("token"), str) else None
        account = accounts.by_email.get(email) if email else None
        if account is None:
            req.send_json(401, {"error": "Mã đăng nhập không hợp lệ hoặc đã dùng."})
            return
        req.send(204, headers=[("Set-Cookie", accounts.new_session(account))])

    def me(req):
        account = accounts.signed_in(req)
        if account is None:
            req.send_json(401, {"error": "Unauthorized"})
            return
        if req.method == "PUT":
            body = req.json_body()
            if not isinstance(body, dict) or not isinstance(body.get("name"), str):
                req.send_json(400, {"error": "name must be a string"})
                return
            account["name"] = body["name"] or None
        req.send_json(200, profile(account))

    r("POST", "/api/account/auth/login", login)
    r("POST", "/api/account/auth/register", register_account)
    r("POST", "/api/account/auth/forgot-password", forgot)
    r("GET", "/api/account/auth/google", google_page)
    r("POST", "/api/account/auth/desktop-handoff/exchange", exchange)
    r("GET", "/api/account/me", me)
    r("PUT", "/api/account/me", me)
