"""scripts/run-tests on a small CTest folder: it fails a run whose tests left a process or a file behind, in their
TMPDIR or in /tmp beside it, and never blames a file another program made in /tmp meanwhile."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run-tests")
# The folder that holds the small CTest folders: outside /tmp, as a build folder is.
FIXTURES = os.path.join(os.environ.get("CORVANE_BUILD_DIR", os.path.join(os.path.dirname(SCRIPT), "..", "build")),
                        "Testing")


def cmake_string(text):
    return "[==[" + text + "]==]"


class RunTests(unittest.TestCase):
    def run_suite(self, test_body):
        """Runs run-tests on a folder with one test, `test_body` (sh); meanwhile, once the test has started, another
        program makes files under the app's names in this process's /tmp. Answers (status, output, those files)."""
        os.makedirs(FIXTURES, exist_ok=True)
        build = tempfile.mkdtemp(prefix="run-tests-fixture.", dir=FIXTURES)
        self.addCleanup(shutil.rmtree, build, True)
        started, go = os.path.join(build, "started"), os.path.join(build, "go")
        body = f'touch "{started}"; while [ ! -e "{go}" ]; do sleep 0.1; done; {test_body}'
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            f.write(f"add_test(one /bin/sh -c {cmake_string(body)})\n")
        run = subprocess.Popen([SCRIPT, build, "1"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        deadline = time.monotonic() + 120
        while not os.path.exists(started) and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        others = []
        for prefix in ("corvane-", "zodedaz-"):
            handle, path = tempfile.mkstemp(prefix=prefix, dir="/tmp")
            os.close(handle)
            self.addCleanup(os.remove, path)
            others.append(os.path.basename(path))
        open(go, "w").close()
        output, _ = run.communicate(timeout=240)
        return run.returncode, output, others

    def test_leftovers_of_the_run_fail_it_and_other_programs_files_never_do(self):
        cases = [
            # (what the test does, status, a line of the report)
            ('f=$(mktemp); echo x > "$f"; rm "$f"', 0, None),
            ("echo x > /tmp/corvane-left-outside", 1, "outside their TMPDIR:\n  corvane-left-outside\n"),
            ('mkdir "$TMPDIR/zodedaz-left"', 1, "in their TMPDIR:\n  zodedaz-left\n"),
            ("setsid sleep 600 </dev/null >/dev/null 2>&1 &", 1, "processes left behind by the tests:\n"),
        ]
        for body, status, report in cases:
            with self.subTest(body=body):
                code, output, others = self.run_suite(body)
                self.assertEqual(code, status, output)
                if report:
                    self.assertIn(report, output)
                for name in others:
                    self.assertNotIn(name, output)
                self.assertNotIn("go unchecked", output)


if __name__ == "__main__":
    unittest.main()
