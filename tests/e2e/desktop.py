"""What a person does to the window outside the page: the close button (a WM_DELETE_WINDOW message, through
libX11 with ctypes), what the window shows (its pixels, read back from the X server) and the tray menu (the tray
icon's D-Bus menu, as a tray host would use it)."""
import contextlib
import ctypes
import ctypes.util
import os
import re
import subprocess
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _XImage(ctypes.Structure):  # the leading fields of Xlib's XImage
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_IS_VIEWABLE = 2
_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


# Windows can go away between listing and reading them; such errors are ignored instead of ending the process.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _windows_of_pid(display, pid):
    root = _x11.XDefaultRootWindow(display)
    net_wm_pid = _x11.XInternAtom(display, b"_NET_WM_PID", 0)
    found = []
    r, p = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    if not _x11.XQueryTree(display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(count)):
        return found
    for i in range(count.value):
        window = children[i]
        kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if _x11.XGetWindowProperty(display, window, net_wm_pid, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(fmt),
                                   ctypes.byref(items), ctypes.byref(after), ctypes.byref(data)) == 0 and data.value:
            if items.value == 1 and ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] == pid:
                found.append(window)
            _x11.XFree(data)
    if children:
        _x11.XFree(children)
    return found


def window_image(display, pid):
    """The first viewable top-level window of `pid` as (width, height, pixels), the pixels raw bytes in the X
    server's own format (on Xvfb's default screen 4 bytes a pixel: blue, green, red, unused), or None while it has
    none."""
    for window in _windows_of_pid(display, pid):
        attributes = _XWindowAttributes()
        if not _x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            continue
        if attributes.map_state != _IS_VIEWABLE:
            continue
        image = _x11.XGetImage(display, window, 0, 0, attributes.width, attributes.height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            continue
        try:
            return (attributes.width, attributes.height,
                    ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height))
        finally:
            # what XDestroyImage does for an image XGetImage made
            _x11.XFree(ctypes.c_void_p(image.contents.data))
            _x11.XFree(image)
    return None


def window_pixels(display, pid):
    """The pixels of the first viewable top-level window of `pid` (see window_image), or None while it has none."""
    image = window_image(display, pid)
    return image[2] if image else None


def one_colour(pixels):
    """Whether every pixel is the same: a window not yet painted, or a page before its content."""
    return pixels == pixels[:4] * (len(pixels) // 4)


@contextlib.contextmanager
def private_display():
    """A virtual X server of its own, whose windows no other test's window can cover: yields its display name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    try:
        with os.fdopen(read, "rb") as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield ":" + number.decode()
    finally:
        server.terminate()
        server.wait()


def first_content_frame(pid, display_name=None, timeout=60):
    """(width, height, pixels) of the first frame of `pid`'s window that is not all one colour, read every 10 ms
    from `display_name` (else DISPLAY's)."""
    name = display_name or os.environ.get("DISPLAY", "")
    display = _x11.XOpenDisplay(name.encode() or None)
    if not display:
        raise RuntimeError("no X display")
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            image = window_image(display, pid)
            if image and not one_colour(image[2]):
                return image
            time.sleep(0.01)
        raise TimeoutError(f"the window of {pid} showed no content within {timeout} s")
    finally:
        _x11.XCloseDisplay(display)


def press_close_button(pid):
    """Sends WM_DELETE_WINDOW to each top-level window of `pid`, as the close button does. Answers how many."""
    display = _x11.XOpenDisplay(os.environ.get("DISPLAY", "").encode() or None)
    if not display:
        raise RuntimeError("no X display")
    try:
        protocols = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        windows = _windows_of_pid(display, pid)
        for window in windows:
            event = _Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = delete
            event.xclient.data[1] = 0  # CurrentTime
            _x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(display)
        return len(windows)
    finally:
        _x11.XCloseDisplay(display)


def _gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=20)


def _bus_name_of(pid):
    names = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                   "--method", "org.freedesktop.DBus.ListNames").stdout
    for name in re.findall(r"'(:[0-9.]+)'", names):
        answer = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name).stdout
        match = re.search(r"uint32 (\d+)", answer)
        if match and int(match.group(1)) == pid:
            yield name


def tray_menu(pid, tray_id="main-tray"):
    """The tray menu of `pid` as (bus name, object path, {label: item id}), or None when it has no tray icon."""
    path = "/org/ayatana/NotificationItem/" + tray_id.replace("-", "_") + "/Menu"
    for name in _bus_name_of(pid):
        layout = _gdbus("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.GetLayout",
                        "0", "@i -1", "@as []")
        if layout.returncode != 0:
            continue
        items = {label: int(item) for item, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout.stdout)}
        return name, path, items
    return None


def click_tray_item(pid, label, tray_id="main-tray"):
    """Clicks the tray menu item with `label`, as a tray host does."""
    menu = tray_menu(pid, tray_id)
    if not menu:
        raise AssertionError("the application has no tray menu on the session bus")
    name, path, items = menu
    if label not in items:
        raise AssertionError(f"no tray item {label!r} in {items}")
    answer = _gdbus("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.Event",
                    str(items[label]), "clicked", "<int32 0>", "0")
    if answer.returncode != 0:
        raise AssertionError(answer.stderr)
