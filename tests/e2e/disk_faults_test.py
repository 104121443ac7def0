"""A songs folder that takes no more writes, met by the real program under Xvfb with the local mirror:
the job must stop at the first write the folder refuses for good, hand on no further set, end its
running transfers, name the cause on standard output and in its status, and keep its continue point.

1. full (either build): the game's Songs folder on a 20 MB tmpfs and more packages than fit. Under
   Wine the game lives on a drive T: that the test maps to the tmpfs in the prefix's dosdevices.
   The job must stop with "no space", and the mirror must see no package request start after the
   failing one ended; Songs must hold only whole packages (no .part, every .osz the mirror's bytes),
   fewer than all sets, and state.json a continue point at or before the first set not in place.
2. read-only (Linux): the tmpfs remounted read-only mid-job. A file system with a file open for
   writing refuses to go read-only, so the mirror first answers 503 with a long Retry-After: the
   running transfers end, every slot waits, and the remount goes through while nothing is open.
   After that no package request may start at all: each try opens its file before it asks.
3. gone (Linux): the Songs folder removed mid-job; the program's current folder is that folder, so
   every later write fails with ENOENT: the job must stop with "folder gone".

Mounting needs root: without it, or when the mount fails, the scenarios that need one print SKIP.

Extra option: --only NAME[,NAME] runs only those scenarios (full, readonly, gone).
"""
import argparse
import contextlib
import datetime
import json
import os
import re
import shutil
import subprocess
import time
import urllib.request

import harness
from full_job_test import HostTrust, RETURN_CENTRE, job_over, most_at_once, set_id_of_path
from mirror_util import PACKAGE_SERVERS, start_mirror
from sandbox import (MARKER_CORNER, OPTION_CORNER, drop_program_settings, is_button, packages_in, sandbox_run,
                     use_build_wineprefix, walk_to_start)

START = datetime.date(2014, 1, 1)  # the generated catalogue's first day
RULESET = 0                        # "戳泡泡", the ruleset with most sets
VARIANT = 0                        # "完整版": the package word is "full", --package-kb as it is
WORD = "full"
SLOTS = 10
WINE_DRIVE = "t:"
SCENARIOS = {"posix": ("full", "readonly", "gone"), "win32": ("full",)}
STOP_LINE = re.compile(r"^job: the songs folder (.+) takes no more writes \((.+)\); job stopped at (\S+)$")
KEY_LINE = re.compile(r"^\d+\t\d+\t\d+\t\d+$")
FAULT_LINE = re.compile(r"^songs folder: (.+) while writing set (\d+); the job stops$")


class Skip(Exception):
    """A scenario that cannot run here (no root, no mount)."""


def log(message):
    print("[disk faults] %s" % message, flush=True)


def quiet(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=60)


@contextlib.contextmanager
def tmpfs(folder, size):
    """A tmpfs of `size` mounted on `folder` for the block; unmounted on the way out, whatever happened."""
    if os.geteuid() != 0:
        raise Skip("mounting a tmpfs needs root (running as uid %d)" % os.geteuid())
    os.makedirs(folder, exist_ok=True)
    mounted = quiet(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", folder])
    if mounted.returncode != 0:
        raise Skip("mount -t tmpfs on %s failed: %s" % (folder, mounted.stdout.strip()))
    try:
        yield folder
    finally:
        if quiet(["umount", folder]).returncode != 0:
            # Something still holds it (a program that did not exit): let go of it once it is free.
            quiet(["umount", "-l", folder])


def available_ids(records):
    """The available sets of RULESET from START, in the order the job hands them on; and their days."""
    ids, days = [], {}
    for record in records:
        if str(record.get("mode")) != str(RULESET) or record["approved_date"][:10] < START.isoformat():
            continue
        set_id = int(record["beatmapset_id"])
        if record["download_unavailable"] == "0" and set_id not in days:
            ids.append(set_id)
        days.setdefault(set_id, record["approved_date"][:10])
    return ids, days


def package_lines(lines):
    """The program's package requests (not the test's own reads of the fault-free path), by start."""
    mine = [line for line in lines if line["server"] in PACKAGE_SERVERS and line["path"].startswith("/beatmaps/")]
    return sorted(mine, key=lambda line: line["start_ms"])


def settled_log(mirror):
    """The request log once it has stopped growing: cut-off responses are logged when the mirror notices."""
    lines = mirror.read_log()
    for _ in range(50):
        time.sleep(0.3)
        again = mirror.read_log()
        if len(again) == len(lines):
            return again
        lines = again
    return lines


def check_whole_packages(songs, ids, mirror):
    """Only whole packages in Songs: no temporary file, each .osz once with the mirror's exact bytes.
    Returns the set ids in place."""
    packages, temporary = packages_in(songs)
    assert not temporary, "temporary files left: %s" % temporary
    extra = sorted(set(packages) - set(ids))
    assert not extra, "packages of sets outside the job: %s" % extra
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    for set_id, names in packages.items():
        assert len(names) == 1, names
        with open(os.path.join(songs, names[0]), "rb") as f:
            data = f.read()
        # The mirror's fault-free path serves what its own generator makes (checked on the first).
        with direct.open("%s/d/%d/%s" % (mirror.http_url, set_id, WORD), timeout=30) as response:
            served = response.read()
        assert data == served, \
            "%s: %d bytes, not the mirror's package (a complete-looking but incomplete .osz)" % (names[0], len(data))
    if packages:
        first = min(packages)
        with open(os.path.join(songs, packages[first][0]), "rb") as f:
            assert f.read() == mirror.expected_package(first, WORD), "set %d: not the generator's bytes" % first
    return set(packages)


def read_continue_date(state_dir):
    """The continue point state.json keeps for RULESET, or None."""
    try:
        with open(os.path.join(state_dir, "state.json"), encoding="utf-8") as f:
            state = json.load(f)
    except (OSError, ValueError):
        return None
    date = (state.get("continueFrom") or {}).get(str(RULESET))
    return date if isinstance(date, str) else None


def check_continue_point(app, ids, days, in_place):
    """state.json keeps a day from START on, at or before the day of the first set not in place."""
    kept = read_continue_date(os.path.join(app.workdir, "state"))
    assert kept and re.fullmatch(r"\d{4}-\d\d-\d\d", kept), "state.json keeps no continue day: %s" % kept
    first_missing = next(set_id for set_id in ids if set_id not in in_place)
    assert START.isoformat() <= kept <= days[first_missing], \
        "continue point %s, but set %d of %s is not in place" % (kept, first_missing, days[first_missing])
    return kept


def same_folder(printed, folder):
    return printed.rstrip("/\\").lower() == folder.rstrip("/\\").lower()


def check_stop_output(out, fault_word, folder):
    """The stop on standard output: the set whose write failed, then the job's last line naming the
    folder and the cause. Returns the ids of the sets named as failing writes, the stop line and the
    lines of sets reported as failed for good."""
    # The key presses the window echoes (Escape closes it) are not the job's.
    lines = [line.strip() for line in out.splitlines() if line.strip() and not KEY_LINE.match(line.strip())]
    assert lines, "no standard output"
    last = STOP_LINE.match(lines[-1])
    assert last, "the last line is not the stop line: %r\n%s" % (lines[-1], "\n".join(lines[-30:]))
    assert last.group(2) == fault_word, "the job stopped for %r, expected %r" % (last.group(2), fault_word)
    assert same_folder(last.group(1), folder), "the stop line names %r, not %r" % (last.group(1), folder)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", last.group(3)), lines[-1]
    faults = [FAULT_LINE.match(line) for line in lines]
    faults = [m for m in faults if m]
    assert faults, "no 'songs folder: ... the job stops' line:\n%s" % "\n".join(lines[-30:])
    words = {m.group(1) for m in faults}
    assert words == {fault_word}, "the failing writes were put down to %s, expected %r" % (sorted(words), fault_word)
    failed = [line for line in lines if line.startswith("failed: ")]
    return [int(m.group(2)) for m in faults], lines[-1], failed


def check_no_set_blamed(failed):
    """The sets the stop caught are kept for a later job: none is failed for good, for the folder's
    fault is no set's own (checked last, after everything else the scenario checks)."""
    assert not failed, "sets reported as failed for good:\n%s" % "\n".join(failed)


def check_stop_screen(shot):
    """The end of a stopped job: the return Button, the cause and folder on the status line (far wider
    than "下载完毕！"), the tally below it."""
    assert job_over(shot), "not the end screen"
    box = shot.bounding_box(0, 640, 1280, 676, lambda p: p == (0, 0, 0))
    assert box and box[0] < 40 and box[2] - box[0] > 300, "the status line is not a stop's: %s" % (box,)
    tally = shot.bounding_box(0, 678, 900, 720, lambda p: p == (0, 0, 0))
    assert tally and tally[2] - tally[0] > 300, "no tally line: %s" % (tally,)


@contextlib.contextmanager
def program(args, env, ca_file):
    """The program on a fresh virtual display, its window found, the job started from START; for the
    Windows build the mirror's CA is in the host's store meanwhile. Yields (display, app); on the way
    out the program is closed with Escape and app.result holds (exit code, stdout text)."""
    trust = HostTrust(ca_file) if args.platform == "win32" else None
    with harness.Display() as display:
        if trust:
            trust.__enter__()
        try:
            app = harness.App(args, display, env=env)
            try:
                app.wait_for_window()
                display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                                 what="the home page")
                shot = walk_to_start(display, START.year, START.month, START.day, RULESET, VARIANT)
                assert is_button(shot.pixel(*MARKER_CORNER[VARIANT])), "no marker under the chosen variant"
                display.click(*RETURN_CENTRE)  # "开始下载！！！"
                yield display, app
            finally:
                app.result = app.close()
        finally:
            if trust:
                trust.__exit__(None, None, None)


def finish(display, timeout=240):
    display.wait_for(job_over, timeout=timeout, interval=0.5, what="the end of the job")
    time.sleep(0.5)
    return display.screenshot()


def wait_for_packages(display, songs, count, timeout=120):
    """Until `count` packages are in Songs; the job must still be running then."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if len(packages_in(songs)[0]) >= count:
            assert not job_over(display.screenshot()), "the job ended before the test could act"
            return
        time.sleep(0.1)
    raise AssertionError("fewer than %d packages in Songs after %d s" % (count, timeout))


def program_env(mirror, work):
    env = mirror.env()
    env["HOME"] = os.path.join(work, "home")
    # The 20 MB tmpfs is far below the default disk reserve: these scenarios are about the disk itself.
    env["VANTOR_MIN_FREE_MEGABYTES"] = "0"
    return env


def full(args, work, sandbox):
    """More packages than the tmpfs holds: the job stops on "no space"."""
    # About 240 sets of 160 KiB for 20 MB, on pages of about 90 sets: the disk fills on the second
    # page, so that the continue point has moved on once and must not move past the first set that
    # is not in place. The pace lets the mirror see a client's abort within a tenth of a second, long
    # after the program has stopped handing on sets.
    options = ["--seed", "5", "--sets", "400", "--package-kb", "160", "--page-size", "320"]
    faults = {"packages": {"*": {"fault": "throttle", "bytes_per_second": 1 << 20}}}
    windows = args.platform == "win32"
    game_name = "osuFull"
    drive = os.path.join(work, "drive-t") if windows else None
    with contextlib.ExitStack() as stack:
        if windows:
            stack.enter_context(tmpfs(drive, "20m"))
            game = os.path.join(drive, game_name)
            songs = os.path.join(game, "Songs")
            os.makedirs(songs)
            sandbox.register_windows_game("T:\\%s\\osu!.exe" % game_name)  # makes the prefix when new
            link = os.path.join(sandbox.env["VANTOR_WINEPREFIX"], "dosdevices", WINE_DRIVE)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(drive, link)
            stack.callback(os.remove, link)
            env, folder = {}, "T:\\%s\\Songs" % game_name
        else:
            env, songs = sandbox.setup(game_name)
            stack.enter_context(tmpfs(songs, "20m"))
            folder = songs
        mirror = stack.enter_context(start_mirror(args.tools, os.path.join(work, "full"), options, faults=faults))
        ids, days = available_ids(mirror.catalogue())
        size = len(mirror.expected_package(ids[0], WORD))
        total = os.statvfs(songs).f_blocks * os.statvfs(songs).f_frsize
        assert len(ids) * size > total + 8 * size, "%d sets of %d bytes fit into %d" % (len(ids), size, total)
        env.update(program_env(mirror, work))
        with program(args, env, mirror.ca_file) as (display, app):
            started = time.time()
            shot = finish(display)
            elapsed = time.time() - started
        code, out = app.result
        assert code == 0, "exit code %s" % code
        check_stop_screen(shot)
        failing, stop_line, failed = check_stop_output(out, "no space", folder)

        in_place = check_whole_packages(songs, ids, mirror)
        assert 0 < len(in_place) < len(ids), "%d of %d sets in Songs" % (len(in_place), len(ids))
        kept = check_continue_point(app, ids, days, in_place)

        lines = package_lines(settled_log(mirror))
        asked = [set_id_of_path(line["path"]) for line in lines]
        assert set(failing) <= set(asked), "sets %s failed, but the mirror saw %s" % (failing, sorted(set(asked)))
        # When the first failing transfer was over on the mirror's side, the job had stopped: no
        # request may start after that; at most the ten slots were still running then.
        ended = min(max(line["end_ms"] for line in lines if set_id_of_path(line["path"]) == i) for i in failing)
        later = [line["path"] for line in lines if line["start_ms"] > ended]
        assert not later, "package requests started after the failing one ended: %s" % later
        running = [line for line in lines if line["start_ms"] <= ended <= line["end_ms"]]
        assert len(running) <= SLOTS, "%d package requests running when the failing one ended" % len(running)
        assert most_at_once([(line["start_ms"], line["end_ms"]) for line in lines]) <= SLOTS
        assert len(set(asked)) < len(ids), "every set was asked for: the job did not stop"
        check_no_set_blamed(failed)
        log("full: %s; %d of %d sets in place, %d asked for, %d still running at the fault; continue point %s; "
            "%.1f s" % (stop_line, len(in_place), len(ids), len(set(asked)), len(running), kept, elapsed))


def gate_faults(mirror, gate):
    slow = {"fault": "throttle", "bytes_per_second": 32 * 1024}
    # Retry-After makes every slot wait (no file open) instead of trying again at once.
    rules = [{"fault": "status", "status": 503, "retry_after": 10}] if gate else [slow]
    mirror.set_faults({"packages": {"*": rules}})


def remount_read_only(songs, timeout=60):
    """Remounts the tmpfs read-only once no package file is open or half made; returns the time."""
    deadline = time.time() + timeout
    tries = 0
    while time.time() < deadline:
        if not packages_in(songs)[1]:
            tries += 1
            if quiet(["mount", "-o", "remount,ro", songs]).returncode == 0:
                if not packages_in(songs)[1]:
                    return time.time(), tries
                # A try's file came between the look and the remount: give it back and look again.
                quiet(["mount", "-o", "remount,rw", songs])
        time.sleep(0.05)
    raise AssertionError("the tmpfs never went read-only (busy %d times): a package file stays open" % tries)


def readonly(args, work, sandbox):
    """The tmpfs remounted read-only once five packages are in: the job stops on "read-only file system"."""
    options = ["--seed", "6", "--sets", "100", "--package-kb", "64"]
    with contextlib.ExitStack() as stack:
        env, songs = sandbox.setup("osuReadOnly")
        stack.enter_context(tmpfs(songs, "64m"))
        mirror = stack.enter_context(start_mirror(args.tools, os.path.join(work, "readonly"), options))
        gate_faults(mirror, False)
        ids, days = available_ids(mirror.catalogue())
        env.update(program_env(mirror, work))
        env["VANTOR_RETRY_TRIES"] = "10"  # the 503s below must not use up a set's tries
        with program(args, env, mirror.ca_file) as (display, app):
            wait_for_packages(display, songs, 5)
            gate_faults(mirror, True)
            read_only_at, tries = remount_read_only(songs)
            gate_faults(mirror, False)
            shot = finish(display)
        code, out = app.result
        assert code == 0, "exit code %s" % code
        check_stop_screen(shot)
        _, stop_line, failed = check_stop_output(out, "read-only file system", songs)

        in_place = check_whole_packages(songs, ids, mirror)
        assert len(in_place) < len(ids), "every set is in Songs"
        kept = check_continue_point(app, ids, days, in_place)
        lines = package_lines(settled_log(mirror))
        later = [line["path"] for line in lines if line["start_ms"] > read_only_at * 1000]
        assert not later, "package requests after the folder went read-only: %s" % later
        assert most_at_once([(line["start_ms"], line["end_ms"]) for line in lines]) <= SLOTS
        check_no_set_blamed(failed)
        log("readonly: %s; %d of %d sets in place, remounted on try %d; continue point %s"
            % (stop_line, len(in_place), len(ids), tries, kept))


def gone(args, work, sandbox):
    """The Songs folder removed once five packages are in: the job stops on "folder gone"."""
    options = ["--seed", "8", "--sets", "100", "--package-kb", "64"]
    with start_mirror(args.tools, os.path.join(work, "gone"), options) as mirror:
        gate_faults(mirror, False)
        ids, days = available_ids(mirror.catalogue())
        env, songs = sandbox.setup("osuGone")
        env.update(program_env(mirror, work))
        with program(args, env, mirror.ca_file) as (display, app):
            wait_for_packages(display, songs, 5)
            while os.path.exists(songs):
                # A file made while the tree goes keeps the folder; the next round takes it.
                shutil.rmtree(songs, ignore_errors=True)
            gone_at = time.time()
            shot = finish(display)
        code, out = app.result
        assert code == 0, "exit code %s" % code
        check_stop_screen(shot)
        _, stop_line, failed = check_stop_output(out, "folder gone", songs)
        assert not os.path.exists(songs), "the Songs folder came back"

        lines = package_lines(settled_log(mirror))
        asked = {set_id_of_path(line["path"]) for line in lines}
        assert len(asked) < len(ids), "every set was asked for: the job did not stop"
        # The tries that had made their file before the folder went may still ask; no set after them.
        later = [line["path"] for line in lines if line["start_ms"] > gone_at * 1000]
        assert len(later) <= SLOTS, "%d package requests after the folder went: %s" % (len(later), later)
        assert most_at_once([(line["start_ms"], line["end_ms"]) for line in lines]) <= SLOTS
        size = len(mirror.expected_package(ids[0], WORD))
        whole = {set_id_of_path(line["path"]) for line in lines if line["status"] == 200 and line["bytes"] == size}
        # Whatever the mirror sent in full may have been in place; the continue point is at or before
        # the first set that cannot have been.
        kept = check_continue_point(app, ids, days, whole)
        check_no_set_blamed(failed)
        log("gone: %s; %d of %d sets asked for, %d sent whole, %d asked after the removal; continue point %s"
            % (stop_line, len(asked), len(ids), len(whole), len(later), kept))


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--only", default="")
    own, _ = extra.parse_known_args()
    scenarios = SCENARIOS[args.platform]
    chosen = own.only.split(",") if own.only else list(scenarios)
    assert set(chosen) <= set(scenarios), "scenarios of this build: %s" % ", ".join(scenarios)
    drop_program_settings()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-disk-faults-") as sandbox:
        work = sandbox.work
        steps = {"full": full, "readonly": readonly, "gone": gone}
        for name in scenarios:
            if name not in chosen:
                continue
            began = time.time()
            log("--- %s" % name)
            try:
                steps[name](args, work, sandbox)
            except Skip as reason:
                log("--- %s SKIPPED: %s" % (name, reason))
                continue
            log("--- %s passed in %.1f s" % (name, time.time() - began))
        print("disk faults test passed")


if __name__ == "__main__":
    harness.run(main)
