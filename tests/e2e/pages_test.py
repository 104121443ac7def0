"""The real program under Xvfb with a sandbox registry: the status line with the detected game
folder, a click walk through the wizard to the start button, and the not-found path.

Linux build: a throw-away Wine prefix (system.reg, dosdevices/c: -> ../drive_c) in WINEPREFIX.
Windows build under Wine: the game's key is imported with `regedit` into the runner's prefix and
removed again afterwards.

Extra option: --save-screenshots DIR writes home.png and day.png there.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import harness

# Window positions of the wizard's elements (the centres are clicked, a corner pixel is tested).
OPTION_CENTRE = [(150 + 150 * k, 150) for k in range(4)]
OPTION_CORNER = [(103 + 150 * k, 103) for k in range(4)]
CONFIRM_CORNER = (252, 277)
START_CORNER = (277, 302)
MARKER_CORNER = [(142 + 150 * k, 227) for k in range(4)]
STATUS_REGION = (0, 635, 1280, 700)  # the status Label at (20, 670), 30 pixels high

GAME_KEYS = [
    r"HKEY_CLASSES_ROOT\discord-367827983903490050",
    r"HKEY_CLASSES_ROOT\osu",
    r"HKEY_CLASSES_ROOT\osu!",
    r"HKEY_LOCAL_MACHINE\SOFTWARE\Classes\osu",
]


def is_button(rgb):
    """The wizard's Button fill: 0.5 grey."""
    return rgb[0] == rgb[1] == rgb[2] and rgb[0] in (127, 128)


def is_background(rgb):
    return rgb == (178, 178, 178)


def year_or_month_corner(i):
    return (103 + 100 * (i % 10), 363 + 100 * (i // 10))


def day_corner(d):
    return (103 + 100 * (d % 10), 363 + 60 * (d // 10))


def status_ink(shot):
    """Positions of black text pixels on the status line."""
    x0, y0, x1, y1 = STATUS_REGION
    return frozenset((x, y) for y in range(y0, y1) for x in range(x0, x1) if shot.pixel(x, y) == (0, 0, 0))


def caption_ink(shot, k):
    """White caption pixels inside option button k."""
    x, y = 100 + 150 * k, 100
    return frozenset((px, py) for py in range(y, y + 100) for px in range(x, x + 100)
                     if shot.pixel(px, py) == (255, 255, 255))


def runner_prefix(app):
    """The prefix scripts/wine-run.sh picks for a program: "wineprefix" in its build folder."""
    folder = os.path.dirname(os.path.abspath(app))
    while folder != os.path.dirname(folder):
        if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
            return os.path.join(folder, "wineprefix")
        folder = os.path.dirname(folder)
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vantor-wineprefix")


class Sandbox:
    """Where the game 'lives' for one run, and how the registry is made to point there."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.env = {"HOME": os.path.join(work, "home")}
        if args.platform == "win32":
            # regedit must write into the prefix the program runs in: name it for both.
            self.env = {"VANTOR_WINEPREFIX": os.environ.get("VANTOR_WINEPREFIX") or runner_prefix(args.app)}

    def emulator(self):
        return shlex.split(self.args.emulator) if self.args.emulator else ["wine"]

    def wine(self, *words):
        env = dict(os.environ)
        env.update(self.env)
        subprocess.run(self.emulator() + list(words), cwd=self.work, env=env, check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)

    def clear_registry(self):
        if self.args.platform == "win32":
            for key in GAME_KEYS:
                self.wine("reg", "delete", key, "/f")

    def setup(self, game_name):
        """Registers a game in a folder called game_name; returns (environment, Songs folder)."""
        if self.args.platform == "win32":
            game = os.path.join(self.work, game_name)
            os.makedirs(os.path.join(game, "Songs"), exist_ok=True)
            windows_exe = "Z:" + os.path.join(game, "osu!.exe").replace("/", "\\")
            value = '"%s",1' % windows_exe
            reg = ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\osu\\DefaultIcon]\r\n"
                   "@=\"%s\"\r\n" % value.replace("\\", "\\\\").replace('"', '\\"'))
            with open(os.path.join(self.work, "game.reg"), "wb") as f:
                f.write(reg.encode("utf-16"))  # regedit reads UTF-16 with its BOM reliably
            self.clear_registry()
            self.wine("regedit", "/S", "game.reg")
            return {}, os.path.join(game, "Songs")
        prefix = os.path.join(self.work, "prefix-" + game_name)
        songs = os.path.join(prefix, "drive_c", "Games", game_name, "Songs")
        os.makedirs(songs)
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
        with open(os.path.join(prefix, "system.reg"), "w") as f:
            f.write("WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
                    "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1797227874\n#time=1dd8b900f70b1ba\n"
                    "@=\"\\\"C:\\\\Games\\\\%s\\\\osu!.exe\\\",1\"\n" % game_name)
        return {"WINEPREFIX": prefix}, songs

    def setup_nothing(self):
        if self.args.platform == "win32":
            self.clear_registry()
            return {}
        return {"WINEPREFIX": os.path.join(self.work, "no-prefix")}


def start(args, display, sandbox, env):
    full = dict(sandbox.env)
    full.update(env)
    app = harness.App(args, display, env=full)
    app.wait_for_window()
    return app


def wait_status(display):
    """Waits for a long status message: the short "查找osu路径……" ends far left of x 500."""
    return display.wait_for(lambda s: any(x > 500 for x, _ in status_ink(s)), timeout=60,
                            what="the status line")


def not_found_run(args, display, sandbox):
    app = start(args, display, sandbox, sandbox.setup_nothing())
    try:
        wait_status(display)
        # Discovery is over once the message is up; no home page follows.
        time.sleep(0.5)
        shot = display.screenshot()
        for corner in OPTION_CORNER:
            assert is_background(shot.pixel(*corner)), "a home button exists: %s" % (shot.pixel(*corner),)
        display.click(*OPTION_CENTRE[0])
        shot = display.screenshot()
        assert is_background(shot.pixel(*MARKER_CORNER[0])), "a click reached a home page"
        ink = status_ink(shot)
    finally:
        app.close()
    return ink


def found_run(args, display, sandbox, game_name, walk, screenshots=None):
    env, songs = sandbox.setup(game_name)
    app = start(args, display, sandbox, env)
    try:
        shot = display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=60,
                                what="the home page")
        shot = wait_status(display)
        ink = status_ink(shot)
        for k in range(4):
            assert len(caption_ink(shot, k)) > 20, "no caption on home button %d" % k
        if screenshots:
            shot.save_png(os.path.join(screenshots, "home.png"))
        if walk:
            walk_wizard(display, screenshots)
    finally:
        code, out = app.close()
    assert code == 0, "exit code %s" % code
    return ink


def walk_wizard(display, screenshots):
    years = []
    display.click(*OPTION_CENTRE[0])  # "Ranked日期"
    shot = display.wait_for(lambda s: is_button(s.pixel(*year_or_month_corner(0))), timeout=10,
                            what="the year page")
    assert is_button(shot.pixel(*MARKER_CORNER[0])), "no marker under the first mode"
    years = [i for i in range(20) if is_button(shot.pixel(*year_or_month_corner(i)))]
    assert years == list(range(len(years))) and 17 <= len(years) <= 20, years

    display.click(140 + 100 * 2, 400)  # 2010
    # The month page: twelve buttons, so the second row ends after two.
    shot = display.wait_for(lambda s: is_background(s.pixel(*year_or_month_corner(12)))
                            and is_button(s.pixel(*year_or_month_corner(11))), timeout=10, what="the month page")

    display.click(140 + 100 * 2, 400)  # March
    shot = display.wait_for(lambda s: is_button(s.pixel(*day_corner(30))) and is_button(s.pixel(*day_corner(10))),
                            timeout=10, what="the day page")
    assert all(is_button(shot.pixel(*day_corner(d))) for d in range(31))
    assert is_background(shot.pixel(*day_corner(31)))
    if screenshots:
        shot.save_png(os.path.join(screenshots, "day.png"))

    display.click(140 + 100 * 6, 380)  # the 7th
    shot = display.wait_for(lambda s: is_button(s.pixel(*CONFIRM_CORNER)), timeout=10, what="the confirm button")
    assert is_background(shot.pixel(*day_corner(0))), "day buttons left behind"
    # The prompt now shows the date: black text left of the "√".
    assert shot.count(100, 270, 245, 310, lambda p: p == (0, 0, 0)) > 50, "no date in the prompt"

    home_captions = [caption_ink(shot, k) for k in range(4)]
    display.click(270, 295)  # "√"
    shot = display.wait_for(lambda s: is_background(s.pixel(*CONFIRM_CORNER)), timeout=10,
                            what="the ruleset page")
    assert all(is_button(shot.pixel(*c)) for c in OPTION_CORNER)
    assert is_background(shot.pixel(*MARKER_CORNER[0]))
    assert shot.count(100, 270, 245, 310, lambda p: p == (0, 0, 0)) == 0, "the prompt is still there"
    rulesets = [caption_ink(shot, k) for k in range(4)]
    assert rulesets != home_captions, "the option captions did not change"

    display.click(*OPTION_CENTRE[1])  # "太鼓"
    shot = display.wait_for(lambda s: [caption_ink(s, k) for k in range(4)] != rulesets, timeout=10,
                            what="the variant page")
    assert is_background(shot.pixel(*START_CORNER))

    display.click(*OPTION_CENTRE[1])  # "无视频"
    shot = display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)), timeout=10, what="the start button")
    assert is_button(shot.pixel(*MARKER_CORNER[1]))
    display.click(*OPTION_CENTRE[3])  # "没了" is a choice too: the marker moves, one start button stays
    shot = display.wait_for(lambda s: is_button(s.pixel(*MARKER_CORNER[3])), timeout=10, what="the marker")
    assert is_background(shot.pixel(*MARKER_CORNER[1]))
    assert is_button(shot.pixel(*START_CORNER))
    # The start caption is drawn in white inside the start button.
    assert shot.count(275, 300, 475, 400, lambda p: p == (255, 255, 255)) > 100, "no start caption"


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--save-screenshots", default="")
    own, _ = extra.parse_known_args()
    work = tempfile.mkdtemp(prefix="vantor-pages-")
    sandbox = Sandbox(args, work)
    try:
        with harness.Display() as display:
            missing = not_found_run(args, display, sandbox)
            first = found_run(args, display, sandbox, "osuA", walk=True,
                              screenshots=own.save_screenshots or None)
            second = found_run(args, display, sandbox, "osuB", walk=False)
        # The status line shows the folder: another folder, other text; no folder, the other message.
        assert first != missing, "the status line is the same with and without the game"
        assert first != second, "the status line does not depend on the game folder"
        # The folders differ in one letter far into the line: the start of the message is the same.
        left = lambda ink: frozenset(p for p in ink if p[0] < 200)
        assert left(first) == left(second), "the start of the detection message differs"
        print("pages test passed")
    finally:
        sandbox.clear_registry()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as error:
        print("FAILED:", error)
        sys.exit(1)
