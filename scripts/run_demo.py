"""The tool's main job, end to end, for scripts/run.sh.

With a configured mirror (VANTOR_LIST_URL ...) and a game in a Wine prefix, the program simply runs
against them. Otherwise the bundled local mirror is started with a sample catalogue and a sandbox game
folder is made; on a virtual display the wizard is driven by itself (2014-01-10, the first ruleset,
full packages), and when the job is over the script prints where the packages went, the figures, and
saves screenshots. On a real screen you click through the wizard yourself.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "e2e"))
import harness  # noqa: E402
import mirror_util  # noqa: E402
from sandbox import START_CORNER, Sandbox, is_background, is_button, package_name, walk_to_start  # noqa: E402

START = (2014, 1, 10)
RULESET, VARIANT = 0, 0


def game_configured():
    """A game registered in a Wine prefix the program would read."""
    prefixes = [os.environ.get("WINEPREFIX")] if os.environ.get("WINEPREFIX") else [
        os.path.expanduser("~/.wine"), os.path.expanduser("~/.local/share/wineprefixes/osu-wineprefix"),
        os.path.expanduser("~/Games/osu")]
    for prefix in prefixes:
        for name in ("system.reg", "user.reg"):
            try:
                with open(os.path.join(prefix, name), encoding="utf-8", errors="replace") as f:
                    if "\\\\osu\\\\DefaultIcon]" in f.read().replace("\\\\Classes\\\\osu!", ""):
                        return True
            except OSError:
                pass
    return False


def screen_available():
    return bool(os.environ.get("DISPLAY")) and subprocess.run(
        ["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def summarise(songs, mirror, present, started):
    catalogue = mirror.catalogue()
    since = "%04d-%02d-%02d" % START
    chosen = {}
    for record in catalogue:
        if record["approved_date"] >= since and record["mode"] == str(RULESET):
            chosen.setdefault(int(record["beatmapset_id"]), record["download_unavailable"] == "0")
    available = {i for i, ok in chosen.items() if ok}
    packages, folders = {}, set()
    for path in glob.glob(os.path.join(songs, "*")):
        set_id = int(os.path.basename(path).split(" ", 1)[0])
        if path.endswith(".osz"):
            packages[set_id] = path
        elif os.path.isdir(path):
            folders.add(set_id)
    new = [i for i in packages if i not in present]
    exact = sum(1 for i in new if open(packages[i], "rb").read() == mirror.expected_package(i, "full"))
    total = sum(os.path.getsize(packages[i]) for i in new)
    log = mirror.read_log()
    sinces = [line["query"] for line in log if line["path"].startswith("/ppy/")]
    print()
    print("packages went to:   %s" % songs)
    print("sets since %s:  %d of the ruleset, %d available, %d unavailable (not requested)"
          % (since, len(chosen), len(available), len(chosen) - len(available)))
    print("downloaded:         %d new .osz, %.1f MB, %d byte-exact with the mirror" % (len(new), total / 1048576, exact))
    print("skipped (present):  %d" % len(present & available))
    missing = available - set(packages) - folders
    print("missing:            %d" % len(missing))
    print("list requests:      %s" % ", ".join(sinces))
    print("package requests:   %d" % sum(1 for line in log if line["path"].startswith("/beatmaps/")))
    print("time:               %.1f s" % (time.time() - started))
    return not missing and exact == len(new)


def place_present_sets(songs, mirror):
    """Puts three available sets in Songs beforehand, as a player would have them: two as packages
    and one as a folder named by the set id alone (the tool renames it), so the run shows skips."""
    since = "%04d-%02d-%02d" % START
    chosen = []
    for record in mirror.catalogue():
        if (record["approved_date"] >= since and record["mode"] == str(RULESET)
                and record["download_unavailable"] == "0"
                and record["beatmapset_id"] not in [r["beatmapset_id"] for r in chosen]
                and len(package_name(record).encode()) < 200):
            chosen.append(record)
        if len(chosen) == 3:
            break
    for record in chosen[:2]:
        with open(os.path.join(songs, package_name(record) + ".osz"), "wb") as f:
            f.write(b"a package the player already had")
    os.makedirs(os.path.join(songs, chosen[2]["beatmapset_id"]), exist_ok=True)
    return {int(r["beatmapset_id"]) for r in chosen}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Linux build folder")
    parser.add_argument("--work", required=True, help="where the sandbox and screenshots go")
    parser.add_argument("--sets", type=int, default=200)
    options = parser.parse_args()
    app_path = os.path.join(options.build, "VantorMapsDownloader")
    mirror_configured = bool(os.environ.get("VANTOR_LIST_URL"))
    if mirror_configured and game_configured():
        print("Running against the configured mirror and game.")
        command = [app_path] if screen_available() else [os.path.join(here, "with-xvfb.sh"), app_path]
        return subprocess.call(command)

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    args = harness.parse_args(["--app", app_path, "--tools", os.path.join(options.build, "tools")])
    sandbox = Sandbox(args, options.work)
    env, songs = ({}, None) if game_configured() else sandbox.setup("osu!")
    started = time.time()
    mirror = None
    if not mirror_configured:
        mirror = mirror_util.start_mirror(args.tools, os.path.join(options.work, "mirror"),
                                          ["--sets", options.sets, "--package-kb", 512, "--start-date", "2014-01-01"])
        env.update(mirror.env())
        print("local mirror: list %s, packages %s (log %s)" % (mirror.https_url, mirror.http_url, mirror.log_path))
    if songs:
        print("sandbox game: %s" % os.path.dirname(songs))
    present = place_present_sets(songs, mirror) if (songs and mirror) else set()
    try:
        if screen_available():
            print("Click through the wizard in the window; close it when you are done.")
            full = dict(os.environ)
            full.update(sandbox.env)
            full.update(env)
            subprocess.call([app_path], env=full)
            return 0
        with harness.Display() as display:
            app = harness.App(args, display, env=dict(sandbox.env, **env), workdir=options.work)
            app.wait_for_window()
            display.wait_for(lambda s: is_button(s.pixel(103, 103)), timeout=60, what="the home page")
            walk_to_start(display, *START, RULESET, VARIANT)
            display.click(375, 350)  # "开始下载！！！"
            display.wait_for(lambda s: is_background(s.pixel(*START_CORNER)), timeout=10, what="the job")
            time.sleep(3)
            display.screenshot().save_png(os.path.join(options.work, "download-panel.png"))
            # The job is over when its return Button takes the start Button's place.
            final = display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)), timeout=1800, interval=1,
                                     what="the end of the job")
            final.save_png(os.path.join(options.work, "finished.png"))
            app.close()
        ok = summarise(songs, mirror, present, started) if (songs and mirror) else True
        print("screenshots:        %s, %s" % (os.path.join(options.work, "download-panel.png"),
                                              os.path.join(options.work, "finished.png")))
        return 0 if ok else 1
    finally:
        if mirror:
            mirror.stop()


if __name__ == "__main__":
    sys.exit(main())
