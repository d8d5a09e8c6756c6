"""Ports for the tests' servers that bind them only once started (a stand-in asked to start slowly, the app's
worker and HTTP API, WebDriver). Each port stays reserved on every address until the test process ends: a socket
bound to it on the IPv6 wildcard (IPv4 too), with SO_REUSEADDR and never listening, so that no other test's listener
and no connection takes it meanwhile, while the server, which binds it with SO_REUSEADDR, still can."""
import socket

_held = []


def port_for_a_later_listener():
    """A port no one else is given until this process ends."""
    try:
        reservation = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        reservation.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        wildcard = "::"
    except OSError:  # a system without IPv6
        reservation = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        wildcard = "0.0.0.0"
    reservation.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    reservation.bind((wildcard, 0))
    _held.append(reservation)
    return reservation.getsockname()[1]
