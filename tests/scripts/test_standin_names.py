"""scripts/standin-names: the command it runs resolves the stand-in pages' hosts, keeps its user and process id,
and the machine's own hosts file is left as it was."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "standin-names")
NOBODY = 65534


def run(*args, env=None, cwd=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60, env=env, cwd=cwd)


def stand_in_hosts():
    with open(os.path.join(ROOT, "standins", "hosts")) as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


class StandinNames(unittest.TestCase):
    def check_names(self, *as_user, env=None, cwd=None):
        # The shell prints its pid and uid, then execs getent for each stand-in host.
        names = " ".join(f"'{host}'" for _, host in stand_in_hosts())
        answer = run(*as_user, "bash", "-c", f'echo "$$ $(id -u)"; exec getent hosts {names}', env=env, cwd=cwd)
        self.assertEqual(answer.returncode, 0, answer.stderr)
        first, *rest = answer.stdout.splitlines()
        self.assertEqual(sorted(line.split() for line in rest), sorted(stand_in_hosts()))
        return first.split()

    def test_the_command_resolves_the_hosts_and_keeps_its_ids(self):
        before = open("/etc/hosts").read()
        probe = ("import os,subprocess,sys; p=subprocess.Popen([sys.argv[1], 'bash', '-c', 'echo $$ $(id -u)'],"
                 " stdout=subprocess.PIPE, text=True); print(p.pid, p.communicate()[0].strip())")
        answer = run("python3", "-c", probe, SCRIPT)
        self.assertEqual(answer.returncode, 0, answer.stderr)
        started, pid, uid = answer.stdout.split()
        self.assertEqual((pid, uid), (started, str(os.getuid())))
        self.check_names(SCRIPT)
        self.assertEqual(open("/etc/hosts").read(), before)

    @unittest.skipUnless(os.getuid() == 0, "needs root to run the script as another user")
    def test_another_user_gets_the_names_under_its_own_id(self):
        # The other user must reach its temporary folder (the run's own may be closed to it) and the script with the
        # hosts it reads: the checkout may lie in a folder closed to that user, so they are copied where it reads.
        scratch = tempfile.TemporaryDirectory(prefix="standin-names-", dir="/tmp")
        self.addCleanup(scratch.cleanup)
        script = os.path.join(scratch.name, "scripts", "standin-names")
        for source, copy in ((SCRIPT, script), (os.path.join(ROOT, "standins", "hosts"),
                                                os.path.join(scratch.name, "standins", "hosts"))):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(source, copy)
        for folder, _, files in os.walk(scratch.name):
            os.chown(folder, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(folder, name), NOBODY, NOBODY)
        env = dict(os.environ, TMPDIR=scratch.name)
        _, uid = self.check_names("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", script,
                                  env=env, cwd=scratch.name)
        self.assertEqual(uid, str(NOBODY))


if __name__ == "__main__":
    unittest.main()
