"""The media library in the real window with 10,000 files in the output folder: `list_library_items` through the
bridge, and the first paint of the grid after a click on the Library entry, against a walk of the same folder in this
process with one stat per entry (links followed), as the listing takes, in the same run. Targets: listing under
200 ms, first paint under 500 ms."""
import os
import stat
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import AppSession, wait_until  # noqa: E402
from test_ui_settings_library import png  # noqa: E402

FOLDERS, PER_FOLDER, ROUNDS = 100, 100, 5
BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
APP = os.path.abspath(os.path.join(BUILD, "src", "entry", "corvane-app"))

LIST_MS = ("const done = arguments[arguments.length - 1]; const t0 = performance.now();"
           "window.__CORVANE__.invoke('list_library_items', {}).then(l => done([performance.now() - t0, l.length]))")
# From the click on Library to the frame after the grid holds every card.
# The grid renders its first page of cards; the rest follow as the view scrolls towards them.
PAINT_MS = ("const done = arguments[arguments.length - 1];"
            "document.querySelector('[data-nav=runner]').click();"
            "requestAnimationFrame(() => { const t0 = performance.now();"
            "  document.querySelector('[data-nav=library]').click();"
            "  (function wait() { const g = document.querySelector('.gallery-grid');"
            "    if (g && Number(g.dataset.shown) > 0 && g.querySelectorAll('.thumb-card').length === Number(g.dataset.shown))"
            "      requestAnimationFrame(() => requestAnimationFrame(() => done([performance.now() - t0,"
            "        Number(g.dataset.shown)])));"
            "    else setTimeout(wait, 5); })(); })")


def fill(root):
    image = png(8, 6, (200, 120, 40))
    for d in range(FOLDERS):
        day = os.path.join(root, f"2026-12-{d:03d}")
        os.makedirs(day)
        for f in range(PER_FOLDER):
            name = f"result-{f}" + (".png", ".mp4", ".txt", ".png")[f % 4]
            with open(os.path.join(day, name), "wb") as out:
                out.write(image if name.endswith(".png") else b"x")


def walk(folder):
    """The regular files below `folder`, each entry stat'ed once with links followed."""
    files = 0
    with os.scandir(folder) as entries:
        for entry in entries:
            mode = entry.stat().st_mode
            if stat.S_ISDIR(mode):
                files += walk(entry.path)
            elif stat.S_ISREG(mode):
                files += 1
    return files


def main():
    s = AppSession(APP)
    s.start()
    try:
        output = os.path.join(s.root, "output")
        fill(output)
        s.invoke("set_output_dir", {"outputDir": output})
        s.navigate(s.url())
        wait_until(lambda: s.execute("return !!document.querySelector('.corvane-shell .sidebar')"), 60, what="shell")
        total = FOLDERS * PER_FOLDER
        walk_ms, list_ms, paint_ms = [], [], []
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            files = walk(output)
            walk_ms.append((time.perf_counter() - t0) * 1000)
            assert files == total, files
            ms, count = s.execute_async(LIST_MS)
            assert count == total, count
            list_ms.append(ms)
        for _ in range(ROUNDS):
            ms, shown = s.execute_async(PAINT_MS)
            paint_ms.append(ms)
        w, li, p = (statistics.median(x) for x in (walk_ms, list_ms, paint_ms))
        print(f"library of {total} files (median of {ROUNDS}): walk with one stat per entry {w:.1f} ms; "
              f"list_library_items through the bridge {li:.1f} ms (target under 200 ms: {'met' if li < 200 else 'missed'}, "
              f"ratio to the walk {li / w:.2f}); first grid paint ({shown} cards) {p:.1f} ms (target under 500 ms: "
              f"{'met' if p < 500 else 'missed'}, ratio to the walk {p / w:.2f})")
    finally:
        s.stop()


if __name__ == "__main__":
    main()
