"""scripts/sign-release with Debian's minisign: the package, its signature and the feed answer, checked by minisign
itself and by the application's own verifier with the key in the form the build writes into its configuration."""
import base64
import json
import os
import subprocess
import tarfile
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "sign-release")
KEY_FORM = os.path.join(ROOT, "cmake", "update_key.cmake")
VERIFY = os.environ.get("UPDATE_VERIFY", "")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=120, **kw)


class SignRelease(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory(prefix="sign-release-")
        self.addCleanup(work.cleanup)
        self.work = work.name
        self.pub = os.path.join(self.work, "release.pub")
        self.key = os.path.join(self.work, "release.key")
        made = run("minisign", "-G", "-W", "-p", self.pub, "-s", self.key)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.tree = os.path.join(self.work, "app")
        os.makedirs(os.path.join(self.tree, "resources", "marlix-worker"))
        with open(os.path.join(self.tree, "corvane-app"), "w") as f:
            f.write("#!/bin/sh\necho 0.4.0\n")
        os.chmod(os.path.join(self.tree, "corvane-app"), 0o755)
        with open(os.path.join(self.tree, "resources", "marlix-worker", "worker.py"), "w") as f:
            f.write("print('worker')\n")

    def sign(self, *extra, url="https://downloads.example/releases/"):
        return run(SCRIPT, "--tree", self.tree, "--version", "0.4.0", "--key", self.key, "--url-base", url,
                   "--out", os.path.join(self.work, "out"), *extra)

    def test_the_package_and_feed_entry_verify_with_minisign_and_the_apps_verifier(self):
        signed = self.sign("--notes", "Faster runs.")
        self.assertEqual(signed.returncode, 0, signed.stderr)
        out = os.path.join(self.work, "out")
        package = os.path.join(out, "corvane-app-0.4.0.tar.gz")
        with tarfile.open(package) as tar:
            self.assertEqual(sorted(tar.getnames()), ["corvane-app", "resources", "resources/marlix-worker",
                                                      "resources/marlix-worker/worker.py"])
            self.assertTrue(tar.getmember("corvane-app").mode & 0o100)
        with open(os.path.join(out, "feed.json")) as f:
            feed = json.load(f)
        self.assertEqual(sorted(feed), ["notes", "platforms", "pub_date", "version"])
        self.assertEqual((feed["version"], feed["notes"]), ("0.4.0", "Faster runs."))
        self.assertRegex(feed["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        entry = feed["platforms"]["linux-x86_64"]
        self.assertEqual(entry["url"], "https://downloads.example/releases/corvane-app-0.4.0.tar.gz")
        with open(package + ".minisig", "rb") as f:
            self.assertEqual(base64.b64decode(entry["signature"]), f.read())

        checked = run("minisign", "-V", "-p", self.pub, "-m", package)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("corvane-app 0.4.0", checked.stdout)

        # The key as the build carries it, from the public-key file cmake is given.
        form = run("cmake", f"-DCORVANE_UPDATE_KEY={self.pub}", "-P", KEY_FORM)
        self.assertEqual(form.returncode, 0, form.stderr)
        key = form.stdout.strip()
        with open(self.pub, "rb") as f:
            self.assertEqual(base64.b64decode(key), f.read())
        if VERIFY:
            verified = run(VERIFY, key, package)
            self.assertEqual((verified.returncode, verified.stdout.strip()), (0, "ok"))
            with open(package, "r+b") as f:
                f.seek(100)
                byte = f.read(1)
                f.seek(100)
                f.write(bytes([byte[0] ^ 1]))
            self.assertEqual(run(VERIFY, key, package).returncode, 1)

    def test_refusals_leave_nothing_behind(self):
        plain = self.sign(url="http://downloads.example")
        self.assertNotEqual(plain.returncode, 0)
        self.assertIn("must be https", plain.stderr)
        os.remove(os.path.join(self.tree, "corvane-app"))
        missing = self.sign()
        self.assertNotEqual(missing.returncode, 0)
        self.assertIn("holds no executable corvane-app", missing.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out")))


if __name__ == "__main__":
    unittest.main()
