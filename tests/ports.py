"""Ports for the tests' servers that bind them only once started (a stand-in worker asked to start slowly, the app's
worker and HTTP API, WebDriver): below the range the system hands out to connections and to binds of port 0, so that
no client connecting meanwhile, in this test or one beside it, takes the port as its own and the later bind fails."""
import random
import socket


def port_for_a_later_listener():
    """A port that is free now and that no connection is given meanwhile."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            system_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        system_low = 32768
    highest = system_low - 1 if system_low > 21000 else 65535
    for _ in range(100):
        port = random.randint(20000, highest)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free port below the system's range for connections")
