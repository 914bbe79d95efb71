#!/usr/bin/python3
"""The window as a screen reader sees it on the desktop's accessibility bus (AT-SPI).

Starts a session of its own (a session bus, and at-spi2-core's bus launcher and registry on it),
runs the program there on the X display it is given, and reads the window's tree with pyatspi:
the names and descriptions, the picture in front after a fly-to chosen in the list, and a
plane's press action moving the camera. Exits 77 (skipped) only where it cannot run at all.

    accessibility_bus.py PROGRAM SAMPLES_DIR
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
DROP_CAPTION = "上の矢印に*.jpgファイルをドラッグ（最大10枚まで）"
VIEW_NAME = "画像の3D表示"
LIST_NAME = "画像の一覧"
LAUNCHERS = ["/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher",
             "/usr/lib/x86_64-linux-gnu/at-spi2-core/at-spi-bus-launcher"]


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIPPED)


def front(name, place):
    return "正面の画像: %s（3枚中%d枚目）" % (name, place)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok: " + what)


def start_session():
    """A session bus with the accessibility bus launched on it; returns the processes."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise Failure("the session bus did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    launcher = next(path for path in LAUNCHERS if os.access(path, os.X_OK))
    accessibility = subprocess.Popen([launcher, "--launch-immediately"])
    for _ in range(100):
        asked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True)
        if asked.returncode == 0:
            return [bus, accessibility]
        time.sleep(0.1)
    raise Failure("the accessibility bus did not come up")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, samples = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        skip("no X display to run the window on")
    if not any(os.access(path, os.X_OK) for path in LAUNCHERS):
        skip("at-spi2-core is not installed")
    if not shutil.which("dbus-daemon") or not shutil.which("dbus-send"):
        skip("dbus is not installed")
    if importlib.util.find_spec("pyatspi") is None:
        skip("python3-pyatspi is not installed")

    processes = []
    with tempfile.TemporaryDirectory() as folder:
        try:
            processes = start_session()
            run(program, samples, folder, processes)
        except Failure as failure:
            print("FAIL: %s" % failure)
            return 1
        finally:
            # The program first; the launcher ends, with its own bus, when the session bus goes.
            for process in reversed(processes):
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
    return 0


def run(program, samples, folder, processes):
    pictures = []
    for name, sample in (("a.jpg", "sample-01.jpg"), ("b.jpg", "sample-02.jpg"), ("c.jpg", "sample-03.jpg")):
        pictures.append(os.path.join(folder, name))
        shutil.copyfile(os.path.join(samples, sample), pictures[-1])

    import pyatspi  # only now: it finds the accessibility bus through the session bus
    from gi.repository import GLib

    told = []  # descriptions told by the 3D view, in order

    def listen(event):
        if event.source.get_role_name() == "canvas":
            told.append(event.source.description)

    pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-description")

    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    processes.append(subprocess.Popen([program] + pictures, env=env))

    def pump(seconds, until=lambda: False):
        """Runs the event loop for events from the bus, until the condition holds or time is up."""
        end = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while time.monotonic() < end:
            while context.pending():
                context.iteration(False)
            if until():
                return True
            time.sleep(0.02)
        return until()

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "glimmerdeck":
                return app
        return None

    def find(root, role, name=None):
        return pyatspi.findDescendant(
            root, lambda o: o is not None and o.getRoleName() == role and (name is None or o.name == name))

    def fresh(obj):
        obj.clear_cache()
        return obj

    check(pump(30, lambda: application() is not None and find(application(), "canvas") is not None),
          "the program is on the accessibility bus")
    app = application()
    view = find(app, "canvas")
    check(view.name == VIEW_NAME, "the 3D view is a canvas named %s" % VIEW_NAME)
    check(pump(10, lambda: fresh(view).description == front("a.jpg", 1)),
          "its description names the picture in front: %s" % fresh(view).description)
    planes = [view.getChildAtIndex(i) for i in range(view.childCount)]
    check([p.name for p in planes] == ["a.jpg", "b.jpg", "c.jpg"], "one picture for each plane, named by its file")
    check(all(p.getRoleName() == "image" for p in planes), "each plane is an image")
    actions = [p.queryAction() for p in planes]
    check(all(a.nActions == 1 and a.getName(0) == "Press" for a in actions), "each plane has a Press action")

    pictureList = find(app, "list", LIST_NAME)
    check(pictureList is not None, "the list is named %s" % LIST_NAME)
    entries = [pictureList.getChildAtIndex(i).name for i in range(pictureList.childCount)]
    check(entries == pictures, "its entries are the pictures' paths")
    drop = find(app, "panel", DROP_CAPTION)
    check(drop is not None, "the drop area is a panel named by its caption")
    check("*.jpg" in drop.description, "its description tells what it takes: %s" % drop.description)

    # Choosing the last entry flies the camera to it in one second; told once, when it is there.
    pump(1)
    del told[:]
    choose = pictureList.getChildAtIndex(2).queryAction()
    check(choose.getName(0) == "Toggle", "an entry is chosen by its Toggle action")
    choose.doAction(0)
    check(pump(10, lambda: fresh(view).description == front("c.jpg", 3)),
          "after the fly-to the view names the picture in front: %s" % fresh(view).description)
    pump(1)
    check(told == [front("c.jpg", 3)], "the fly-to was told once, at its end: %s" % told)

    # A plane's press action glides the camera until the plane is straight ahead.
    del told[:]
    actions[0].doAction(0)
    check(pump(10, lambda: fresh(view).description == front("a.jpg", 1)),
          "after pressing a.jpg the view names it: %s" % fresh(view).description)
    pump(1)
    check(told == [front("a.jpg", 1)], "the glide was told once: %s" % told)


if __name__ == "__main__":
    sys.exit(main())
