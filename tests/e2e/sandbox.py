"""The sandbox game and the wizard's screen positions, shared by the end-to-end tests and the demo.

A Sandbox registers a game folder the way the platform's build reads it: Wine prefix files for the
Linux build, the real registry of the Wine prefix (imported with regedit) for the Windows build.
walk_to_start clicks through year, month, day, "√", ruleset and variant up to the start Button.
"""
import contextlib
import os
import shlex
import shutil
import subprocess
import tempfile

from harness import runner_prefix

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


def use_build_wineprefix(args):
    """For the Windows build: the registry edits and the program must meet in one prefix, and the
    runner's default for the program is its build folder's: name that one for both."""
    if args.platform != "win32" or os.environ.get("VANTOR_WINEPREFIX"):
        return
    folder = os.path.dirname(os.path.abspath(args.app))
    while folder != "/" and not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        folder = os.path.dirname(folder)
    if folder != "/":
        os.environ["VANTOR_WINEPREFIX"] = os.path.join(folder, "wineprefix")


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

    def register_windows_game(self, windows_exe):
        """Windows build: the game's registry entry names windows_exe (any drive of the prefix)."""
        value = '"%s",1' % windows_exe
        reg = ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\osu\\DefaultIcon]\r\n"
               "@=\"%s\"\r\n" % value.replace("\\", "\\\\").replace('"', '\\"'))
        with open(os.path.join(self.work, "game.reg"), "wb") as f:
            f.write(reg.encode("utf-16"))  # regedit reads UTF-16 with its BOM reliably
        self.clear_registry()
        self.wine("regedit", "/S", "game.reg")

    def setup(self, game_name):
        """Registers a game in a folder called game_name; returns (environment, Songs folder)."""
        if self.args.platform == "win32":
            game = os.path.join(self.work, game_name)
            os.makedirs(os.path.join(game, "Songs"), exist_ok=True)
            self.register_windows_game("Z:" + os.path.join(game, "osu!.exe").replace("/", "\\"))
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


@contextlib.contextmanager
def sandbox_run(args, prefix):
    """A run's work folder (tempfile prefix `prefix`) and its Sandbox. Afterwards the game's registry
    entries are cleared, and the folder is removed unless --keep was given, or kept and named when
    the run failed."""
    work = tempfile.mkdtemp(prefix=prefix)
    sandbox = Sandbox(args, work)
    ok = False
    try:
        yield sandbox
        ok = True
    finally:
        sandbox.clear_registry()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        elif not ok:
            print("work folder kept: %s" % work)


def drop_program_settings():
    """The program's settings come from the test alone: its VANTOR_ variables, all but the Wine
    prefix's, leave this process's environment."""
    for name in list(os.environ):
        if name.startswith("VANTOR_") and name != "VANTOR_WINEPREFIX":
            del os.environ[name]


FORBIDDEN = set(b'\\/|:*?"<>.') | set(range(32))


def packages_in(songs):
    """The set ids of the .osz files in Songs (each with its file names), and the temporary files there."""
    ids, temporary = {}, []
    for name in os.listdir(songs):
        if name.endswith(".part") or name.endswith(".tmp"):
            temporary.append(name)
        elif name.endswith(".osz"):
            ids.setdefault(int(name.split(" ")[0]), []).append(name)
    return ids, temporary


def package_name(record):
    """A set's package name in Songs as the tool forms it (no length cut: for short names)."""
    text = (record["artist"] or "") + " - " + (record["title"] or "")
    kept = bytes(b for b in text.encode("utf-8") if b not in FORBIDDEN).decode("utf-8")
    return "%s %s" % (record["beatmapset_id"], kept)


def year_or_month_centre(i):
    return (140 + 100 * (i % 10), 400 + 100 * (i // 10))


def day_centre(d):
    return (140 + 100 * (d % 10), 380 + 60 * (d // 10))


def walk_to_start(display, year, month, day, ruleset, variant, first_year=2008):
    """From the home page to the start Button, checking each page has appeared before clicking."""
    display.click(*OPTION_CENTRE[0])  # "Ranked日期"
    display.wait_for(lambda s: is_button(s.pixel(*year_or_month_corner(0))), timeout=10, what="the year page")
    display.click(*year_or_month_centre(year - first_year))
    display.wait_for(lambda s: is_button(s.pixel(*year_or_month_corner(11)))
                     and is_background(s.pixel(*year_or_month_corner(12))), timeout=10, what="the month page")
    display.click(*year_or_month_centre(month - 1))
    display.wait_for(lambda s: is_button(s.pixel(*day_corner(30))), timeout=10, what="the day page")
    display.click(*day_centre(day - 1))
    display.wait_for(lambda s: is_button(s.pixel(*CONFIRM_CORNER)), timeout=10, what="the confirm button")
    display.click(270, 295)  # "√"
    display.wait_for(lambda s: is_background(s.pixel(*CONFIRM_CORNER))
                     and is_button(s.pixel(*OPTION_CORNER[0])), timeout=10, what="the ruleset page")
    before = display.screenshot()
    display.click(*OPTION_CENTRE[ruleset])
    display.wait_for(lambda s: caption_ink(s, 0) != caption_ink(before, 0), timeout=10, what="the variant page")
    display.click(*OPTION_CENTRE[variant])
    return display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)), timeout=10, what="the start button")
