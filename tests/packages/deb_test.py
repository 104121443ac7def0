"""The Linux release package as a player gets it: installed with apt-get from the file, the program
started from /usr/bin under Xvfb finds a sandbox game and shows its home page, the menu entry and
icons fit the installed files, and a purge leaves /usr as it was. Run as root (scripts/test-packages.sh).

    python3 tests/packages/deb_test.py --deb dist/vantor-maps-downloader_3.1.0_amd64.deb
"""
import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import harness  # noqa: E402
from sandbox import (OPTION_CENTRE, OPTION_CORNER, Sandbox, caption_ink, is_button, status_ink,  # noqa: E402
                     year_or_month_corner)

PACKAGE = "vantor-maps-downloader"
PROGRAM = "/usr/bin/" + PACKAGE
DESKTOP = "/usr/share/applications/%s.desktop" % PACKAGE
DOC = "/usr/share/doc/" + PACKAGE
WINDOW_CLASS = "VantorMapsDownloader b3.1"


def log(message):
    print("[deb] %s" % message, flush=True)


def run(*command, **options):
    return subprocess.run(list(command), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **options).stdout


def apt(*words):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    result = subprocess.run(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"] + list(words), env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert result.returncode == 0, "apt-get %s failed:\n%s" % (" ".join(words), result.stdout)
    return result.stdout


def installed_packages():
    out = run("dpkg-query", "-W", "-f", "${Package}:${Architecture} ${db:Status-Status}\n")
    return {line.split()[0] for line in out.splitlines() if line.endswith(" installed")}


def known_to_dpkg():
    """True while dpkg knows the package, installed or with its configuration files left."""
    return subprocess.run(["dpkg", "-s", PACKAGE], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def usr_tree():
    """Every path under /usr (files, folders and links), without following links. /usr/local is left
    out: packages never install there, and it is where tests put their CA for Wine meanwhile."""
    paths = set()
    for folder, dirs, files in os.walk("/usr"):
        if folder == "/usr":
            dirs[:] = [d for d in dirs if d != "local"]
        # Python caches the byte code of modules it imports for the first time, apt's hooks included;
        # the package holds no Python.
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in dirs + files:
            paths.add(os.path.join(folder, name))
    return paths


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path
    return struct.unpack(">II", head[16:24])


def check_control(deb):
    fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Depends")
    log("control:\n" + fields.rstrip())
    depends = [part.split()[0] for part in fields.split("Depends:")[1].split(",") if part.strip()]
    # dpkg-shlibdeps found the shared libraries; the font the text needs is named by hand.
    for needed in ("fonts-wqy-microhei", "libglfw3", "libcurl4", "libjsoncpp25", "libfontconfig1", "libc6"):
        assert needed in depends, "Depends lacks %s: %s" % (needed, depends)


def check_installed_files(source):
    assert os.access(PROGRAM, os.X_OK), "%s is not installed as a program" % PROGRAM
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    with open(DESKTOP, encoding="utf-8") as f:
        entry.read_file(f)
    desktop = entry["Desktop Entry"]
    assert desktop["Type"] == "Application", desktop["Type"]
    assert shutil.which(desktop["Exec"].split()[0], path="/usr/bin") == PROGRAM, \
        "the menu entry runs %r, not %s" % (desktop["Exec"], PROGRAM)
    assert desktop["StartupWMClass"] == WINDOW_CLASS, desktop["StartupWMClass"]
    icon = desktop["Icon"]
    for size in (64, 256):
        path = "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, icon)
        assert png_size(path) == (size, size), "%s is %s" % (path, png_size(path))
    assert os.path.isfile("/usr/share/icons/hicolor/scalable/apps/%s.svg" % icon)
    with open(os.path.join(DOC, "settings.example.json"), "rb") as installed, \
            open(os.path.join(source, "docs", "settings.example.json"), "rb") as original:
        assert installed.read() == original.read(), "the installed example settings differ from docs/"
    with open(os.path.join(DOC, "copyright"), encoding="utf-8") as f:
        assert f.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/")
    owned = run("dpkg", "-L", PACKAGE).split()
    for path in (PROGRAM, DESKTOP, os.path.join(DOC, "copyright")):
        assert path in owned, "%s is not listed as the package's" % path


def window_class(display):
    found = subprocess.run(["xdotool", "search", "--name", "^VantorMapsDownloader b3.1$"], env=display.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
    assert found, "no window named %r" % WINDOW_CLASS
    return run("xprop", "-id", found[0], "WM_CLASS", env=display.env()).strip()


def check_program_runs(source):
    """The installed program finds a sandbox game: the home page's four Buttons with their Chinese
    captions, the status line naming the folder; a click opens the year page."""
    work = tempfile.mkdtemp(prefix="vantor-deb-")
    args = harness.parse_args(["--app", PROGRAM, "--source", source, "--platform", "posix"])
    ok = False
    try:
        sandbox = Sandbox(args, work)
        env, _ = sandbox.setup("osu!")
        env.update(sandbox.env)
        with harness.Display() as display:
            app = harness.App(args, display, env=env, workdir=work)
            try:
                app.wait_for_window()
                shot = display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=60,
                                        what="the home page")
                shot = display.wait_for(lambda s: any(x > 500 for x, _ in status_ink(s)), timeout=60,
                                        what="the status line naming the game folder")
                for k in range(4):
                    assert len(caption_ink(shot, k)) > 20, "no caption on home Button %d" % k
                wm_class = window_class(display)
                assert '"%s"' % WINDOW_CLASS in wm_class, "the window's class is %s" % wm_class
                display.click(*OPTION_CENTRE[0])  # "Ranked日期"
                display.wait_for(lambda s: is_button(s.pixel(*year_or_month_corner(0))), timeout=10,
                                 what="the year page")
            finally:
                code, out = app.close()
        assert code == 0, "exit code %s; output:\n%s" % (code, out)
        log("the installed program found the sandbox game and opened the year page")
        ok = True
    finally:
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work folder kept: %s" % work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    options = parser.parse_args()
    deb = os.path.abspath(options.deb)
    assert os.geteuid() == 0, "installing the package needs root"
    check_control(deb)

    # A copy left by an earlier run would hide what this install adds.
    if known_to_dpkg():
        apt("purge", PACKAGE)
    packages_before = installed_packages()
    usr_before = usr_tree()
    log("installing %s (%d paths under /usr)" % (os.path.basename(deb), len(usr_before)))
    apt("install", deb)
    added_packages = sorted(installed_packages() - packages_before)
    try:
        check_installed_files(options.source)
        check_program_runs(options.source)
    finally:
        # What this install brought in goes again: the package and any dependency it pulled.
        extra = [p for p in added_packages if not p.startswith(PACKAGE + ":")]
        if extra:
            log("dependencies installed with it: %s" % " ".join(extra))
        apt("purge", PACKAGE, *extra)
    assert not known_to_dpkg(), "the package is still known to dpkg after the purge"
    usr_after = usr_tree()
    left = sorted(usr_after - usr_before)
    gone = sorted(usr_before - usr_after)
    assert not left, "left behind in /usr after the purge: %s" % left[:20]
    assert not gone, "missing from /usr after the purge: %s" % gone[:20]
    log("purged: /usr holds the same %d paths as before the install" % len(usr_after))
    print("deb package test passed")


if __name__ == "__main__":
    harness.run(main)
