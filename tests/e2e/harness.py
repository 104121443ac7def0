"""Shared pieces of the end-to-end tests: a private Xvfb, the real program, xdotool clicks and
screenshots read back as pixels. Python standard library only; needs xvfb, xdotool, imagemagick.

Typical use:
    args = harness.parse_args()
    with harness.Display() as display:
        app = harness.App(args, display, env={...})
        app.wait_for_window()
        display.click(140, 150)
        shot = display.screenshot()
        assert shot.pixel(5, 5) == (178, 178, 178)
        out = app.close()          # Escape, then wait; returns (exit code, stdout text)
"""
import argparse
import os
import sys
import shlex
import signal
import subprocess
import tempfile
import time


def parse_args(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="the program to run")
    parser.add_argument("--tools", default="", help="folder of the Linux build's tools")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    parser.add_argument("--platform", default="posix", choices=["posix", "win32"])
    parser.add_argument("--emulator", default="", help="runner for the Windows build (wine)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args, _ = parser.parse_known_args(argv)
    return args


class Screenshot:
    """An RGB image; pixel(x, y) with the origin at the top-left, as window coordinates."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, x0, y0, x1, y1, predicate):
        """Pixels in [x0, x1) x [y0, y1) for which predicate(rgb) holds."""
        n = 0
        for y in range(y0, y1):
            row = (y * self.width) * 3
            for x in range(x0, x1):
                i = row + x * 3
                if predicate((self.data[i], self.data[i + 1], self.data[i + 2])):
                    n += 1
        return n

    def bounding_box(self, x0, y0, x1, y1, predicate):
        """Smallest (left, top, right, bottom) box of matching pixels in the region, or None."""
        box = None
        for y in range(y0, y1):
            for x in range(x0, x1):
                if predicate(self.pixel(x, y)):
                    if box is None:
                        box = [x, y, x, y]
                    else:
                        box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
        return tuple(box) if box else None

    def save_png(self, path):
        ppm = path + ".ppm"
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(self.data))
        subprocess.run(["convert", ppm, path], check=True)
        os.remove(ppm)


def parse_ppm(blob):
    # P6, width, height, maxval, then one whitespace byte and the pixels.
    fields = []
    i = 0
    while len(fields) < 4:
        while blob[i:i + 1].isspace():
            i += 1
        if blob[i:i + 1] == b"#":
            while blob[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while not blob[j:j + 1].isspace():
            j += 1
        fields.append(blob[i:j])
        i = j
    i += 1
    width, height = int(fields[1]), int(fields[2])
    return Screenshot(width, height, bytearray(blob[i:i + width * height * 3]))


class Display:
    """A private Xvfb on a free display number, stopped by its PID."""

    def __init__(self, width=1600, height=900):
        # Larger than the window: under Wine the window may not sit at the screen's origin.
        self.size = (width, height)
        self.proc = None
        self.name = None
        self.origin = (0, 0)  # the window's client area on the screen, found by App

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.size,
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        return False

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def xdotool(self, *words):
        subprocess.run(["xdotool"] + [str(w) for w in words], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL)

    def click(self, x, y, button=1, settle=0.15):
        """Moves to (x, y) in window coordinates and clicks."""
        self.xdotool("mousemove", x + self.origin[0], y + self.origin[1])
        time.sleep(0.05)
        self.xdotool("click", button)
        time.sleep(settle)

    def key(self, name):
        self.xdotool("key", name)

    def screen(self):
        """The whole screen."""
        blob = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env(), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return parse_ppm(blob)

    def screenshot(self):
        """The window's 1280 x 720 client area, in window coordinates."""
        shot = self.screen()
        ox, oy = self.origin
        data = bytearray()
        for y in range(oy, oy + 720):
            start = (y * shot.width + ox) * 3
            data += shot.data[start:start + 1280 * 3]
        return Screenshot(1280, 720, data)

    def wait_for(self, predicate, timeout=30.0, interval=0.2, what="the screen"):
        """Takes screenshots until predicate(shot) is true; returns that shot."""
        deadline = time.time() + timeout
        shot = None
        while time.time() < deadline:
            shot = self.screenshot()
            if predicate(shot):
                return shot
            time.sleep(interval)
        raise AssertionError("timed out waiting for %s" % what)


# Variables Wine sets from the prefix's registry whenever it starts a program (App passes them
# through cmd instead).
WINE_PROFILE_VARIABLES = ("APPDATA", "LOCALAPPDATA", "USERPROFILE")


def windows_path(path):
    """A host path as the Windows build sees it under Wine: on drive Z:, the host's root."""
    return "Z:" + path.replace("/", "\\")


def runner_prefix(app):
    """The prefix scripts/wine-run.sh picks for a program: "wineprefix" in its build folder."""
    folder = os.path.dirname(os.path.abspath(app))
    while folder != os.path.dirname(folder):
        if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
            return os.path.join(folder, "wineprefix")
        folder = os.path.dirname(folder)
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vantor-wineprefix")


class App:
    """The real program, started on `display` with extra environment; output goes to files."""

    def __init__(self, args, display, env=None, cwd=None, workdir=None):
        self.workdir = workdir or tempfile.mkdtemp(prefix="vantor-e2e-")
        self.stdout_path = os.path.join(self.workdir, "app.stdout")
        self.stderr_path = os.path.join(self.workdir, "app.stderr")
        full_env = display.env()
        # The program's own files stay in the run's folder: no settings file of the machine's user
        # is read and no continue point outlives the test, unless the test names its own.
        state = os.path.join(self.workdir, "state")
        if args.platform == "win32":
            state = windows_path(state)
        full_env["VANTOR_STATE_DIR"] = state
        full_env["VANTOR_SETTINGS_FILE"] = os.path.join(self.workdir, "no-settings.json")
        full_env.update(env or {})
        command = [args.app]
        if args.platform == "win32":
            profile = {name: full_env.pop(name) for name in WINE_PROFILE_VARIABLES if name in full_env}
            if profile:
                command = self._through_cmd(args, profile, full_env)
            if args.emulator:
                command = shlex.split(args.emulator) + command
        self.display = display
        self._start = (command, full_env, cwd or self.workdir)
        # Wine's desktop process is shared by every test that runs in the prefix and belongs to the
        # display it was started on; while it goes down with a finished test's display, a new program
        # may fail to make its first window. That start, and only that one, is tried once more.
        self._restart_left = 1 if args.platform == "win32" else 0
        self._launch()

    def _through_cmd(self, args, profile, env):
        """A command that starts the program from a batch file which sets `profile` first: Wine gives a
        program its prefix's profile folders over the caller's values, but one started by cmd inherits
        cmd's environment."""
        batch = os.path.join(self.workdir, "start-program.bat")
        lines = ["@echo off"]
        lines += ['set "%s=%s"' % (name, value.replace("%", "%%")) for name, value in sorted(profile.items())]
        lines += ['"%s"' % windows_path(os.path.abspath(args.app)), "exit /b %ERRORLEVEL%"]
        with open(batch, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        # The runner picks the prefix from the program's path; here it is given cmd's.
        env.setdefault("VANTOR_WINEPREFIX", os.environ.get("VANTOR_WINEPREFIX") or runner_prefix(args.app))
        return ["cmd", "/c", windows_path(batch)]

    def _launch(self):
        command, env, cwd = self._start
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL)

    def _window_never_made(self):
        with open(self.stdout_path, "rb") as f:
            out = f.read()
        return out.startswith(b"Failed to initialize GLFW") or out.startswith(b"Failed to create GLFW window")

    def wait_for_window(self, timeout=90.0):
        """Waits until the colour rows are drawn and finds the window on the screen: the red
        bar's top-left pixel sits at (1020, 620) of the client area."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                self._out.close()
                self._err.close()
                if self._restart_left and self._window_never_made():
                    self._restart_left -= 1
                    print("the program could not make its window under Wine; starting it again")
                    sys.stdout.flush()
                    self._launch()
                    continue
                raise AssertionError("the program exited early with %s" % self.proc.returncode)
            shot = self.display.screen()
            try:
                first = shot.data.index(bytes((255, 0, 0)))
            except ValueError:
                first = -1
            while first >= 0 and first % 3:
                first = shot.data.find(bytes((255, 0, 0)), first + 1)
            if first >= 0:
                x, y = (first // 3) % shot.width, (first // 3) // shot.width
                if x >= 1020 and y >= 620 and shot.pixel(x + 139, y + 19) == (255, 0, 0):
                    self.display.origin = (x - 1020, y - 620)
                    return self.display.screenshot()
            time.sleep(0.3)
        raise AssertionError("timed out waiting for the window")

    def close(self, timeout=30.0):
        """Presses Escape and waits for the exit; returns (exit code, stdout text)."""
        if self.proc.poll() is None:
            self.display.key("Escape")
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not exit after Escape")
        self._out.close()
        self._err.close()
        with open(self.stdout_path, "rb") as f:
            return code, f.read().decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self._out.close()
        self._err.close()


def grey(value):
    """Background grey as 8-bit: 0.7 -> 178 (truncation by the X server's 24-bit visual)."""
    return lambda rgb: rgb == (value, value, value)


def run(main):
    """Runs a test's main(): a failed check prints its message and exits 1."""
    try:
        main()
    except AssertionError as error:
        print("FAILED:", error)
        sys.exit(1)
