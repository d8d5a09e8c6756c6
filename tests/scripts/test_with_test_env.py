"""scripts/with-test-env --own-display: a virtual X server for the command alone, closed to clients without its
cookie, and gone with the command."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "with-test-env")
# Prints the display, the cookie file, and whether a client without the cookie was let in.
REPORT = ('echo "$DISPLAY $XAUTHORITY"; if XAUTHORITY=/dev/null xwininfo -root >/dev/null 2>&1; '
          'then echo open; else echo closed; fi; xwininfo -root >/dev/null && echo reachable')


def running(pid):
    """Whether process `pid` runs and has not ended as a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def servers_for(folder):
    """The processes whose command line names `folder` (the X server started with its cookie file)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if folder.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            continue
    return found


def inner_stage(session_pid):
    """The script's stage that the D-Bus session `session_pid` started."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if parent == session_pid and b"--inner" in f.read().split(b"\0"):
                    return int(pid)
        except (OSError, IndexError, ValueError):
            continue
    raise AssertionError(f"no second stage under {session_pid}")


class OwnDisplay(unittest.TestCase):
    def start(self, command):
        run = subprocess.Popen([SCRIPT, "--own-display", "bash", "-c", command], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(run.stdout.close)
        return run

    def test_side_by_side_commands_get_displays_of_their_own_closed_to_others(self):
        runs = [self.start(REPORT + "; sleep 1") for _ in range(3)]
        reports = [run.communicate(timeout=60)[0].split("\n") for run in runs]
        self.assertEqual([run.returncode for run in runs], [0, 0, 0], reports)
        displays = {report[0].split()[0] for report in reports}
        self.assertEqual(len(displays), 3, reports)
        self.assertNotIn(os.environ.get("DISPLAY"), displays)
        self.assertEqual({tuple(report[1:3]) for report in reports}, {("closed", "reachable")}, reports)
        for report in reports:
            folder = os.path.dirname(report[0].split()[1])
            self.assertFalse(os.path.exists(folder), report)
            self.assertEqual(servers_for(folder), [], report)

    def test_the_exit_status_passes_through_and_a_stop_takes_the_server_with_it(self):
        self.assertEqual(self.start("exit 7").wait(timeout=60), 7)
        run = self.start('echo "$DISPLAY $XAUTHORITY"; exec sleep 60')
        folder = os.path.dirname(run.stdout.readline().split()[1])
        self.assertEqual(len(servers_for(folder)), 1)
        self.assertIsNone(run.poll())
        # the D-Bus session runs the script's second stage, which owns the server: a TERM to it ends all
        os.kill(inner_stage(run.pid), signal.SIGTERM)
        run.wait(timeout=30)
        deadline = time.monotonic() + 10
        while (servers_for(folder) or os.path.exists(folder)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(servers_for(folder), [])
        self.assertFalse(os.path.exists(folder))


class SessionServices(unittest.TestCase):
    def test_a_service_the_session_bus_started_ends_with_the_command(self):
        # A service that ignores its bus going away and holds the output it inherited, as an accessibility bus
        # launcher may: the script's output must close once the command ends, and the service must be gone.
        fixture = tempfile.mkdtemp(prefix="with-test-env-")
        self.addCleanup(shutil.rmtree, fixture, True)
        pid_file = os.path.join(fixture, "service.pid")
        service = os.path.join(fixture, "lingering-service")
        with open(service, "w") as f:
            f.write(f'#!/bin/sh\necho $$ > "{pid_file}.part" && mv "{pid_file}.part" "{pid_file}"\nexec sleep 600\n')
        os.chmod(service, 0o755)
        os.makedirs(os.path.join(fixture, "dbus-1", "services"))
        with open(os.path.join(fixture, "dbus-1", "services", "com.corvane.TestLingers.service"), "w") as f:
            f.write(f"[D-BUS Service]\nName=com.corvane.TestLingers\nExec={service}\n")
        command = ("gdbus call --session --dest com.corvane.TestLingers --object-path / --method x.y >/dev/null 2>&1 &"
                   f' while [ ! -s "{pid_file}" ]; do sleep 0.1; done; echo started')
        env = dict(os.environ, XDG_DATA_DIRS=f"{fixture}:{os.environ.get('XDG_DATA_DIRS', '/usr/share')}")
        for own in ([], ["--own-display"]):
            with self.subTest(own=own):
                run = subprocess.Popen([SCRIPT, *own, "sh", "-c", command], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, env=env)
                out, _ = run.communicate(timeout=120)
                self.assertEqual((run.returncode, out.strip()), (0, "started"))
                with open(pid_file) as f:
                    pid = int(f.read())
                os.remove(pid_file)
                self.assertFalse(os.path.exists(f"/proc/{pid}") and running(pid), pid)


if __name__ == "__main__":
    unittest.main()
