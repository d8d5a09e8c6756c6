#!/usr/bin/env python3
"""Stand-in release feed for the self-updater: a small https server on loopback with a certificate authority
and a minisign key pair made at start, serving the feed and the packages it publishes.

    python3 standins/server/update_feed.py --dir WORK --info-file INFO [--host 127.0.0.1] [--port 0]

WORK receives ca.pem (the authority the app is told to trust), the server's key and certificate, the minisign
key pair (update.pub / update.key, no password) and packages/. INFO is written once the server listens:
{"port", "feed_url", "ca_file", "pubkey"}, where pubkey is the app's form of the key (base64 of update.pub).

Routes:
  GET  /api/config/app-update     the feed (404 until a release is published; see the control routes)
  GET  /packages/NAME             a published package, with Content-Length (or as the package mode says)
  POST /__control/release         {"version", "tree", "notes"?, "pub_date"?, "tamper"?}: packs the folder `tree`
                                  as a .tar.gz of its contents, signs it with minisign, and makes it the feed's
                                  release for "linux-x86_64"; with "tamper" one byte is flipped after signing
  POST /__control/feed            {"raw": TEXT}: the feed answers TEXT as it stands (bad JSON, bad dates, ...)
  POST /__control/package-mode    {"mode": "normal" | "cut" | "nolength" | "hold"}: cut sends half the body and
                                  closes; hold sends half and waits for /__control/go before the rest
  POST /__control/go              lets held downloads finish
  GET  /__control/log             the paths requested so far, in order

Python standard library only, plus the `openssl` and `minisign` programs.
"""
import argparse
import base64
import json
import os
import ssl
import subprocess
import sys
import tarfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

PLATFORM = "linux-x86_64"
FEED_PATH = "/api/config/app-update"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(work):
    """A CA and a server certificate for 127.0.0.1 and localhost, signed by it. Both carry the extensions RFC 5280
    asks of them (the CA's key usage, the key identifiers), which strict verifiers such as Python's since 3.13
    require; the CA's come from a configuration of its own, not from the system's defaults."""
    ca_key, ca_pem, ca_cnf = work / "ca.key", work / "ca.pem", work / "ca.cnf"
    key, csr, cert = work / "server.key", work / "server.csr", work / "server.pem"
    ext = work / "server.ext"
    ca_cnf.write_text("[req]\nprompt = no\ndistinguished_name = dn\nx509_extensions = ca\n"
                      "[dn]\nCN = Update feed test authority\n"
                      "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
                      "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n")
    run("openssl", "req", "-x509", "-config", str(ca_cnf), "-newkey", "ec", "-pkeyopt",
        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(ca_key), "-out", str(ca_pem), "-days", "2")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", str(key), "-out", str(csr), "-subj", "/CN=127.0.0.1")
    ext.write_text("subjectAltName = IP:127.0.0.1, DNS:localhost\nbasicConstraints = CA:FALSE\n"
                   "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n"
                   "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid, issuer\n")
    run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
        "-CAcreateserial", "-out", str(cert), "-days", "2", "-extfile", str(ext))
    return ca_pem, key, cert


def make_signing_key(work):
    pub, sec = work / "update.pub", work / "update.key"
    run("minisign", "-G", "-W", "-f", "-p", str(pub), "-s", str(sec))
    return pub, sec


class Feed:
    def __init__(self, work, secret_key):
        self.lock = threading.Lock()
        self.work = work
        self.secret_key = secret_key
        self.packages = work / "packages"
        self.packages.mkdir(exist_ok=True)
        self.body = None  # bytes of the feed, None: 404
        self.mode = "normal"
        self.go = threading.Event()
        self.log = []
        self.base_url = ""

    def publish(self, spec):
        version = str(spec["version"])
        tree = Path(spec["tree"])
        name = f"corvane-app-{version}.tar.gz"
        package = self.packages / name
        with tarfile.open(package, "w:gz") as tar:
            for entry in sorted(tree.iterdir()):
                tar.add(entry, arcname=entry.name)
        signature = Path(str(package) + ".minisig")
        if signature.exists():
            signature.unlink()
        run("minisign", "-S", "-s", str(self.secret_key), "-m", str(package), "-t", f"corvane-app {version}")
        if spec.get("tamper"):
            data = bytearray(package.read_bytes())
            data[len(data) // 2] ^= 0x01
            package.write_bytes(bytes(data))
        feed = {
            "version": version,
            "platforms": {PLATFORM: {
                "url": f"{self.base_url}/packages/{name}",
                "signature": base64.b64encode(signature.read_bytes()).decode("ascii"),
            }},
        }
        if "notes" in spec:
            feed["notes"] = spec["notes"]
        if "pub_date" in spec:
            feed["pub_date"] = spec["pub_date"]
        with self.lock:
            self.body = json.dumps(feed).encode("utf-8")
        return {"package": str(package), "size": package.stat().st_size}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    feed = None

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="application/json", length=True):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def read_json(self):
        size = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(size) or b"{}")

    def do_GET(self):
        feed = self.feed
        if self.path == "/__control/log":
            with feed.lock:
                return self.answer(200, json.dumps(feed.log).encode())
        with feed.lock:
            feed.log.append(self.path)
            body, mode = feed.body, feed.mode
        if self.path == FEED_PATH:
            if body is None:
                return self.answer(404, b'{"error":"no release"}')
            return self.answer(200, body)
        if self.path.startswith("/packages/"):
            name = self.path[len("/packages/"):]
            package = feed.packages / name
            if "/" in name or not name.endswith(".tar.gz") or not package.is_file():
                return self.answer(404, b'{"error":"no package"}')
            data = package.read_bytes()
            if mode == "nolength":
                self.close_connection = True
                self.answer(200, data, "application/gzip", length=False)
                self.wfile.flush()
                # The body ends with the connection: TLS's close_notify tells the client that end is meant, not a cut.
                self.connection.unwrap()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/gzip")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if mode in ("cut", "hold"):
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                if mode == "cut":
                    self.close_connection = True
                    return
                feed.go.wait(timeout=120)
                self.wfile.write(data[len(data) // 2:])
                return
            self.wfile.write(data)
            return
        self.answer(404, b'{"error":"not found"}')

    def do_POST(self):
        feed = self.feed
        try:
            spec = self.read_json()
            if self.path == "/__control/release":
                return self.answer(200, json.dumps(feed.publish(spec)).encode())
            if self.path == "/__control/feed":
                with feed.lock:
                    feed.body = str(spec["raw"]).encode("utf-8")
                return self.answer(200, b"{}")
            if self.path == "/__control/package-mode":
                with feed.lock:
                    feed.mode = spec["mode"]
                    feed.go.clear()
                return self.answer(200, b"{}")
            if self.path == "/__control/go":
                feed.go.set()
                return self.answer(200, b"{}")
        except (KeyError, ValueError, OSError, subprocess.CalledProcessError) as error:
            return self.answer(400, json.dumps({"error": str(error)}).encode())
        self.answer(404, b'{"error":"not found"}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--info-file", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()

    work = Path(options.dir)
    work.mkdir(parents=True, exist_ok=True)
    ca_pem, key, cert = make_authority(work)
    pub, sec = make_signing_key(work)

    feed = Feed(work, sec)
    Handler.feed = feed
    server = ThreadingHTTPServer((options.host, options.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    feed.base_url = f"https://{options.host}:{port}"
    info = {
        "port": port,
        "feed_url": feed.base_url + FEED_PATH,
        "ca_file": str(ca_pem),
        "pubkey": base64.b64encode(pub.read_bytes()).decode("ascii"),
    }
    tmp = options.info_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        json.dump(info, out)
    os.replace(tmp, options.info_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
