"""osu!lazer beside stable: the real program finds both, the home page's Button chooses lazer (the
status line follows it, and the choice is kept for the next run), and a small ranked-date job hands
its packages to a fake lazer that "imports" them into its file store. A set lazer already holds is
not fetched, nothing lands in stable's Songs or lazer's data folder, and the next job deletes the
staged packages lazer has imported. The Linux build is told where lazer is by its settings; the
Windows build finds it where lazer installs itself, under the profile folders the test gives it.
"""
import datetime
import hashlib
import json
import os
import re
import shutil
import time

import harness
from full_job_test import RETURN_CENTRE, job_over, running_app
from mirror_util import start_mirror
from sandbox import (OPTION_CORNER, drop_program_settings, is_button, sandbox_run, status_ink, use_build_wineprefix,
                     walk_to_start)

RULESET = 0
VARIANT = 0
SETS_IN_JOB = 6
TARGET_CORNER = (803, 103)  # the choice's Button at (800, 100), 380 x 100
TARGET_CENTRE = (990, 150)


def log(message):
    print("[lazer job] %s" % message, flush=True)


def beatmap_text(set_id, title):
    return ("osu file format v14\r\n\r\n[General]\r\nAudioFilename: audio.mp3\r\n\r\n[Metadata]\r\n"
            "Title:%s\r\nArtist:A\r\nCreator:Tester\r\nVersion:Hard\r\nBeatmapID:1\r\nBeatmapSetID:%d\r\n"
            "\r\n[HitObjects]\r\n256,192,1000,1,0\r\n" % (title, set_id)).encode()


def store_file(data, content):
    """A file in lazer's store, named by its SHA-256 as lazer names them."""
    name = hashlib.sha256(content).hexdigest()
    folder = os.path.join(data, "files", name[0], name[:2])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def store_sets(data):
    """The set ids the store's beatmap files name."""
    ids = set()
    for where, _, names in os.walk(os.path.join(data, "files")):
        for name in names:
            with open(os.path.join(where, name), "rb") as f:
                head = f.read(4096)
            if head.startswith(b"osu file format v"):
                for line in head.split(b"\r\n"):
                    if line.startswith(b"BeatmapSetID:"):
                        ids.add(int(line.split(b":")[1]))
    return ids


def packages_below(folder):
    return [os.path.join(w, n) for w, _, names in os.walk(folder) for n in names
            if n.endswith(".osz") or n.endswith(".part")]


def host_path(path):
    """A path the program wrote, as this process reads it (the Windows build's are on drive Z:)."""
    return path[2:].replace("\\", "/") if path.startswith("Z:") else path


def lazer_places(args, work):
    """Lazer's data folder and the fake lazer program for this build, and the program's environment
    that makes it find them; the fake is the build's tests/fake_lazer, which the Windows build finds
    copied to lazer's install folder. Returns (data folder, fake as the program names it, env)."""
    built = os.path.join(os.path.dirname(os.path.abspath(args.app)), "tests", "fake_lazer")
    if args.platform != "win32":
        assert os.access(built, os.X_OK), "no fake lazer at %s (build the fake_lazer target)" % built
        data = os.path.join(work, "lazer data")
        return data, built, {"HOME": os.path.join(work, "home"), "VANTOR_LAZER_DATA_FOLDER": data,
                             "VANTOR_LAZER_COMMAND": built}
    built += ".exe"
    assert os.path.isfile(built), "no fake lazer at %s (build the fake_lazer target)" % built
    profile = os.path.join(work, "user profile")
    data = os.path.join(profile, "Roaming", "osu")
    installed = os.path.join(profile, "Local", "osulazer", "current", "osu!.exe")
    os.makedirs(os.path.dirname(installed))
    shutil.copyfile(built, installed)
    return data, harness.windows_path(installed), {
        "APPDATA": harness.windows_path(os.path.join(profile, "Roaming")),
        "LOCALAPPDATA": harness.windows_path(os.path.join(profile, "Local"))}


def wait_until(test, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for %s" % what)


def main():
    args = harness.parse_args()
    use_build_wineprefix(args)
    drop_program_settings()
    program_path = harness.windows_path if args.platform == "win32" else (lambda path: path)
    with sandbox_run(args, "vantor-lazer-") as sandbox:
        work = sandbox.work
        with start_mirror(args.tools, os.path.join(work, "mirror"),
                          ["--seed", "23", "--sets", "120", "--package-kb", "8", "--page-size", "500"]) as mirror:
            records = sorted((r for r in mirror.catalogue() if str(r.get("mode")) == str(RULESET)),
                             key=lambda r: r["approved_date"])
            available = []
            for r in reversed(records):
                set_id = int(r["beatmapset_id"])
                if r["download_unavailable"] == "0" and set_id not in available:
                    available.append(set_id)
                if len(available) == SETS_IN_JOB:
                    start = datetime.date.fromisoformat(r["approved_date"][:10])
                    break
            walked = [r for r in records if r["approved_date"][:10] >= start.isoformat()]
            ids = {int(r["beatmapset_id"]) for r in walked if r["download_unavailable"] == "0"}
            held = min(ids)

            env, songs = sandbox.setup("osuStableToo")
            data, fake, lazer_env = lazer_places(args, work)
            state = os.path.join(work, "state")
            record = os.path.join(work, "lazer-record.txt")
            os.makedirs(data)
            with open(os.path.join(data, "client.realm"), "wb") as f:
                f.write(b"realm")
            store_file(data, beatmap_text(held, "held"))
            store_file(data, b"\x89PNG\r\n\x1a\n" + b"\x11" * 300)
            env.update(mirror.env())
            env.update(lazer_env)
            env.update({"VANTOR_STATE_DIR": program_path(state), "FAKE_LAZER_DATA": program_path(data),
                        "FAKE_LAZER_RECORD": program_path(record)})
            staging = os.path.join(state, "lazer-staging")
            log("job from %s: %d sets, %d already in lazer" % (start, len(ids), held))

            with running_app(args, env, mirror.ca_file) as (display, app):
                home = display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER)
                                        and is_button(s.pixel(*TARGET_CORNER)), timeout=90,
                                        what="the home page with the game's choice")
                stable_line = status_ink(home)
                display.click(*TARGET_CENTRE)
                chosen = display.wait_for(lambda s: status_ink(s) != stable_line, timeout=10,
                                          what="the status line for lazer")
                lazer_line = status_ink(chosen)
                walk_to_start(display, start.year, start.month, start.day, RULESET, VARIANT)
                display.click(*RETURN_CENTRE)  # "开始下载！！！"
                display.wait_for(job_over, timeout=300, interval=1.0, what="the end of the job")
            code, out = app.result
            assert code == 0, "exit code %s\n%s" % (code, out)

            with open(os.path.join(state, "state.json")) as f:
                assert json.load(f).get("game") == "lazer", "the choice was not kept"
            wait_until(lambda: os.path.exists(record), 60, "the fake lazer's record")
            with open(record) as f:
                handed = [host_path(line) for line in f.read().split("\n") if line]
            handed_ids = {int(os.path.basename(p).split(" ")[0]) for p in handed}
            assert handed_ids == ids - {held}, "handed %s; expected %s\n%s" % (
                sorted(handed_ids), sorted(ids - {held}), out)
            assert all(os.path.dirname(p) == staging for p in handed), handed
            for p in handed:
                set_id = int(os.path.basename(p).split(" ")[0])
                # The copy the fake game kept: the job's end may already have deleted the staged
                # file it imported.
                with open(os.path.join(record + ".packages", os.path.basename(p)), "rb") as f:
                    assert f.read() == mirror.expected_package(set_id, "full"), "set %d: the bytes differ" % set_id
            assert not packages_below(songs), "packages in stable's Songs: %s" % packages_below(songs)
            assert not packages_below(data), "packages in lazer's folder: %s" % packages_below(data)
            assert "lazer: handed %d packages to %s" % (len(handed), fake) in out, out
            # The end scan may come before or after the fake's import: what waits is counted either way.
            assert re.search(r"lazer: %d packages handed on in 1 batches, 0 not handed on" % len(handed), out), out
            assert store_sets(data) >= ids, "the fake lazer did not import every package"
            log("%d packages staged and handed to lazer in one batch" % len(handed))

            # The next run: lazer is still chosen, and the job finds everything imported.
            with running_app(args, env, mirror.ca_file) as (display, app):
                again = display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER)
                                         and is_button(s.pixel(*TARGET_CORNER)), timeout=90,
                                         what="the home page again")
                assert status_ink(again) == lazer_line, "lazer was not kept as the choice"
                walk_to_start(display, start.year, start.month, start.day, RULESET, VARIANT)
                display.click(*RETURN_CENTRE)
                display.wait_for(job_over, timeout=300, interval=1.0, what="the end of the second job")
            code, out = app.result
            assert code == 0, "exit code %s\n%s" % (code, out)
            left = packages_below(staging)
            assert not left, "staged packages lazer imported are still there: %s\n%s" % (left, out)
            assert "lazer: handed" not in out, "the second job handed something on:\n%s" % out
            log("the second job fetched nothing and deleted the %d imported packages" % len(handed))
            print("lazer job test passed")


if __name__ == "__main__":
    harness.run(main)
