"""Package and list mirrors that hold back, lack sets, fail or ban, run against the real program under
Xvfb with sandbox game folders, one scenario after another:

1. rate limit: a mirror that allows 40 packages a window and a job of more sets than that; the job
   must end complete, byte-exact, without ever being banned (no 418 in the mirror's log);
2. two mirrors: A lacks some sets and its list fails, B is whole; the list must be asked of A, then
   B, and B asked only for the packages A lacks;
3. kill and continue: a slow job killed with SIGKILL, then started again with the continue Button of
   the year page; the two runs together must give every set of the range and leave no .part file;
4. settings file: the mirror named only in the settings file (Linux: $XDG_CONFIG_HOME; Windows:
   VantorMapsDownloader.json beside a copy of the .exe);
5. ban: every package answered 418; the job must stop with the ban's status, get nothing and send
   no package request after the ban but those already under way.

Windows build under Wine: the list goes through WinINet, which trusts only the system's store, so
the mirrors' test CA (one for all of them) is put into the host store while the program runs.

Under Wine only 3 and 4 run by default: the others walk the same code on both builds.

Extra option: --only NAME[,NAME] runs only those scenarios (rate, two, continue, settings, ban).
"""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import time

import harness
from full_job_test import RETURN_CENTRE, check_end_screen, expected_paging, job_over, most_at_once, running_app, set_id_of_path
from mirror_util import PACKAGE_SERVERS, start_mirror
from sandbox import (CONFIRM_CORNER, MARKER_CORNER, OPTION_CENTRE, OPTION_CORNER, START_CORNER, caption_ink,
                     drop_program_settings, is_background, is_button, packages_in, sandbox_run,
                     use_build_wineprefix, walk_to_start, year_or_month_corner)

START = datetime.date(2014, 1, 1)  # the generated catalogues' first day
RULESET = 0                        # "戳泡泡", the ruleset with most sets
VARIANT = 1                        # "无视频": the package word is "novideo"
WORD = "novideo"
SLOTS = 10
CONTINUE_CORNER = (103, 563)       # the continue Button at (100, 560), 600 x 60
CONTINUE_CENTRE = (400, 590)
SCENARIOS = ("rate", "two", "continue", "settings", "ban")
# Under Wine, what differs on Windows: a program killed mid-write and its state file, and the settings
# file beside the .exe. The pace, the list's second source and the ban are the same code on both builds.
WINDOWS_SCENARIOS = ("continue", "settings")


def log(message):
    print("[mirrors] %s" % message, flush=True)


def available_ids(walked):
    """The available sets among the walked records, each once, in the order the job hands them on."""
    ids = []
    for record in walked:
        set_id = int(record["beatmapset_id"])
        if record["download_unavailable"] == "0" and set_id not in ids:
            ids.append(set_id)
    return ids


def ranked_day(records):
    """The day each set was ranked."""
    return {int(r["beatmapset_id"]): r["approved_date"][:10] for r in records}


def windows_path(args, path):
    """A folder as the program names it: the Z: form under Wine."""
    return "Z:" + path.replace("/", "\\") if args.platform == "win32" else path


def package_lines(lines):
    return [line for line in lines if line["server"] in PACKAGE_SERVERS]


def list_lines(lines):
    return sorted((line for line in lines if line["server"] == "https"), key=lambda line: line["start_ms"])


def check_songs(songs, ids, mirror):
    """Every set of `ids` once in Songs with the mirror's exact bytes, nothing else, no temporary file.
    Returns the bytes in all."""
    packages, temporary = packages_in(songs)
    assert not temporary, "temporary files left: %s" % temporary
    missing = sorted(set(ids) - set(packages))
    assert not missing, "%d sets missing from Songs: %s" % (len(missing), missing[:20])
    extra = sorted(set(packages) - set(ids))
    assert not extra, "packages of sets outside the job: %s" % extra
    total = 0
    for set_id in ids:
        assert len(packages[set_id]) == 1, packages[set_id]
        with open(os.path.join(songs, packages[set_id][0]), "rb") as f:
            data = f.read()
        assert data == mirror.expected_package(set_id, WORD), "set %d: the bytes differ" % set_id
        total += len(data)
    return total


def descendants(root):
    """The PIDs of every process below `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def kill_program(args, app):
    """Ends the program with SIGKILL, as a crash or a pulled plug would. Under Wine the process started is
    the runner script; the program is the Wine process below it that runs the .exe."""
    if args.platform != "win32":
        app.kill()
        return
    name = os.path.basename(args.app).encode()
    victims = [pid for pid in descendants(app.proc.pid) if name in command_line(pid)]
    assert victims, "no process of %s below the runner %d" % (name, app.proc.pid)
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    app.proc.wait(timeout=60)
    app.kill()


def start_job(display):
    """Home page to the running job from START: year, month, day, "√", ruleset, variant, start."""
    display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                     what="the home page")
    shot = walk_to_start(display, START.year, START.month, START.day, RULESET, VARIANT)
    assert is_button(shot.pixel(*MARKER_CORNER[VARIANT])), "no marker under the chosen variant"
    display.click(*RETURN_CENTRE)  # "开始下载！！！"
    return time.time()


def finish_job(display, timeout, what):
    """Waits for the end of the job; returns the end screen."""
    display.wait_for(job_over, timeout=timeout, interval=1.0, what="the end of the job (%s)" % what)
    time.sleep(0.5)
    return display.screenshot()


def game_env(sandbox, work, game_name):
    env, songs = sandbox.setup(game_name)
    env["HOME"] = os.path.join(work, "home")
    return env, songs


def rate_limit(args, work, sandbox, certs):
    """A mirror allowing 40 packages a window, a job of more sets than that. The window is 8 s, not
    the minute real mirrors keep: the program reads its length from the answers, and a short one
    walks the same code in a fraction of the time."""
    options = ["--seed", "3", "--sets", "130", "--package-kb", "8", "--packages-per-minute", "40",
               "--rate-window-seconds", "8"]
    with start_mirror(args.tools, os.path.join(work, "rate"), options, cert_dir=certs) as mirror:
        sinces, walked = expected_paging(mirror.catalogue(), START.isoformat(), RULESET)
        ids = available_ids(walked)
        assert 70 <= len(ids) <= 95, "the job should need a second window: %d sets" % len(ids)
        log("rate limit: %d sets over %d pages, 40 a window of 8 s allowed" % (len(ids), len(sinces)))
        env, songs = game_env(sandbox, work, "osuRate")
        env.update(mirror.env())
        with running_app(args, env, mirror.ca_file) as (display, app):
            started = start_job(display)
            done = finish_job(display, 420, "rate limit")
            elapsed = time.time() - started
            check_end_screen(done)
        code, out = app.result
        assert code == 0, "exit code %s" % code
        assert "failed:" not in out, "sets failed:\n%s" % out

        lines = mirror.read_log(wait_for=lambda ls: sum(1 for l in package_lines(ls) if l["status"] == 200)
                                >= len(ids))
        counts = mirror.status_counts(lines, servers=PACKAGE_SERVERS)
        assert 418 not in counts, "the mirror banned the program: %s" % dict(counts)
        assert set(counts) <= {200, 429}, "unexpected answers: %s" % dict(counts)
        got = [set_id_of_path(l["path"]) for l in package_lines(lines) if l["status"] == 200]
        assert sorted(got) == sorted(ids), "sets delivered more than once or not at all"
        total = check_songs(songs, ids, mirror)
        first, last = (min(l["start_ms"] for l in package_lines(lines)),
                       max(l["start_ms"] for l in package_lines(lines)))
        log("rate limit: %d sets, %d bytes in %.1f s; %d answers 429, %d 418; package requests over %.1f s"
            % (len(ids), total, elapsed, counts.get(429, 0), counts.get(418, 0), (last - first) / 1000.0))


def two_mirrors(args, work, sandbox, certs):
    """A lacks a tenth of the sets and fails every list request; B is whole."""
    folder = os.path.join(work, "two")
    options = ["--seed", "5", "--sets", "140", "--package-kb", "8"]
    list_fault = {"list": [{"fault": "status", "status": 503}]}
    with start_mirror(args.tools, folder, options + ["--missing-percent", "10", "--missing-seed", "4"],
                      faults=list_fault, cert_dir=certs, name="a") as a, \
            start_mirror(args.tools, folder, options, cert_dir=certs, name="b") as b:
        assert a.ca_file == b.ca_file
        sinces, walked = expected_paging(b.catalogue(), START.isoformat(), RULESET)
        ids = available_ids(walked)
        lacking = a.missing_ids() & set(ids)
        assert len(lacking) >= 3, "A lacks too few sets of the job: %s" % sorted(lacking)
        log("two mirrors: %d sets, %d of them lacking on A: %s" % (len(ids), len(lacking), sorted(lacking)))
        env, songs = game_env(sandbox, work, "osuTwo")
        env.update({"VANTOR_LIST_URL": "%s %s" % (a.https_url, b.https_url),
                    "VANTOR_PACKAGE_URL": "%s %s" % (a.http_url, b.http_url),
                    "VANTOR_REFERER_URL": a.https_url, "VANTOR_CA_FILE": a.ca_file,
                    "VANTOR_RETRY_TRIES": "2", "VANTOR_RETRY_WAIT_MS": "100"})
        with running_app(args, env, a.ca_file) as (display, app):
            started = start_job(display)
            done = finish_job(display, 300, "two mirrors")
            elapsed = time.time() - started
            check_end_screen(done)
        code, out = app.result
        assert code == 0, "exit code %s" % code
        assert "failed:" not in out, "sets failed:\n%s" % out
        switch = "list: %s could not give the page of %s; asking %s" % (a.https_url, sinces[0], b.https_url)
        assert switch in out, "no line saying the list went on with B:\n%s" % out

        a_lines = a.read_log(wait_for=lambda ls: len(package_lines(ls)) >= len(ids))
        b_lines = b.read_log(wait_for=lambda ls: len(package_lines(ls)) >= len(lacking))
        a_list, b_list = list_lines(a_lines), list_lines(b_lines)
        assert [l["status"] for l in a_list] == [503, 503], "A's list answers: %s" % a_list
        assert all(l["query"] == "since=%s&m=%d" % (sinces[0], RULESET) for l in a_list), a_list
        assert b_list and b_list[0]["start_ms"] >= a_list[-1]["end_ms"], "B was asked for the list before A gave up"
        assert [l["query"] for l in b_list] == ["since=%s&m=%d" % (s, RULESET) for s in sinces], \
            "B's list requests: %s" % [l["query"] for l in b_list]

        from_a = {}
        for line in package_lines(a_lines):
            from_a.setdefault(set_id_of_path(line["path"]), []).append(line["status"])
        assert set(from_a) == set(ids), "A was not asked for every set first"
        for set_id, statuses in from_a.items():
            wanted = [404] if set_id in lacking else [200]
            assert statuses == wanted, "set %d on A: %s" % (set_id, statuses)
        missing_faults = {l["fault"] for l in package_lines(a_lines) if l["status"] == 404}
        assert missing_faults == {"missing"}, missing_faults
        from_b = [set_id_of_path(l["path"]) for l in package_lines(b_lines)]
        assert sorted(from_b) == sorted(lacking), "B was asked for %s, A lacks %s" % (sorted(from_b), sorted(lacking))
        assert all(l["status"] == 200 for l in package_lines(b_lines))
        total = check_songs(songs, ids, b)
        log("two mirrors: %d sets, %d bytes in %.1f s; A: %d list requests (503), %d packages, %d 404; "
            "B: %d list requests, %d packages"
            % (len(ids), total, elapsed, len(a_list), len(from_a), len(lacking), len(b_list), len(from_b)))


def read_continue_date(state_dir):
    """The continue point state.json keeps for RULESET, or None."""
    try:
        with open(os.path.join(state_dir, "state.json"), encoding="utf-8") as f:
            state = json.load(f)
    except (OSError, ValueError):
        return None
    date = (state.get("continueFrom") or {}).get(str(RULESET))
    return date if isinstance(date, str) else None


def continue_to_start(display):
    """Home page to the start Button by way of the continue Button of the year page."""
    display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                     what="the home page")
    display.click(*OPTION_CENTRE[0])  # "Ranked日期"
    display.wait_for(lambda s: is_button(s.pixel(*year_or_month_corner(0))) and is_button(s.pixel(*CONTINUE_CORNER)),
                     timeout=10, what="the year page with the continue Button")
    display.click(*CONTINUE_CENTRE)
    display.wait_for(lambda s: is_button(s.pixel(*CONFIRM_CORNER)) and is_background(s.pixel(*CONTINUE_CORNER))
                     and is_background(s.pixel(*year_or_month_corner(0))), timeout=10,
                     what="the confirm Button after the continue Button")
    display.click(270, 295)  # "√"
    shot = display.wait_for(lambda s: is_background(s.pixel(*CONFIRM_CORNER))
                            and is_button(s.pixel(*OPTION_CORNER[0])), timeout=10, what="the ruleset page")
    marked = [k for k in range(4) if is_button(shot.pixel(*MARKER_CORNER[k]))]
    assert marked == [RULESET], "the marker stands under rulesets %s, not %d" % (marked, RULESET)
    before = display.screenshot()
    display.click(*OPTION_CENTRE[RULESET])
    display.wait_for(lambda s: caption_ink(s, 0) != caption_ink(before, 0), timeout=10, what="the variant page")
    display.click(*OPTION_CENTRE[VARIANT])
    display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)) and is_button(s.pixel(*MARKER_CORNER[VARIANT])),
                     timeout=10, what="the start Button")
    display.click(*RETURN_CENTRE)
    return time.time()


def kill_and_continue(args, work, sandbox, certs):
    """A slow job killed once it has gone on to its second page, then continued from the kept date."""
    page_size = 320
    options = ["--seed", "3", "--sets", "300", "--package-kb", "8", "--page-size", str(page_size)]
    state_dir = os.path.join(work, "continue-state")
    with start_mirror(args.tools, os.path.join(work, "continue"), options, cert_dir=certs) as mirror:
        records = mirror.catalogue()
        sinces, walked = expected_paging(records, START.isoformat(), RULESET, page_size)
        ids = available_ids(walked)
        days = ranked_day(records)
        assert len(sinces) >= 2, "the job should span pages: %s" % sinces
        # The first page's sets come at once; from the second page's day on they come slowly, so that
        # the kill finds transfers under way once the continue point has moved.
        slow = {"fault": "throttle", "bytes_per_second": 3072}
        mirror.set_faults({"packages": {str(i): slow for i in ids if days[i] >= sinces[1]}})
        log("kill and continue: %d sets over pages %s" % (len(ids), sinces))
        env, songs = game_env(sandbox, work, "osuContinue")
        env.update(mirror.env())
        env["VANTOR_STATE_DIR"] = windows_path(args, state_dir)

        with running_app(args, env, mirror.ca_file) as (display, app):
            start_job(display)
            deadline = time.time() + 300
            while True:
                assert app.proc.poll() is None, "the program ended before it was killed"
                have, _ = packages_in(songs)
                kept = read_continue_date(state_dir)
                if len(have) >= 15 and kept and kept > START.isoformat():
                    break
                assert time.time() < deadline, "no continue point past %s with 15 packages in Songs " \
                    "(%d packages, point %s)" % (START, len(have), kept)
                time.sleep(0.2)
            kill_program(args, app)
        have, temporary = packages_in(songs)
        kept = read_continue_date(state_dir)
        assert kept and kept > START.isoformat(), "state.json after the kill: %s" % kept
        log("kill and continue: killed with %d packages and %d temporary files in Songs; continue from %s"
            % (len(have), len(temporary), kept))
        # The point's promise: every set ranked before it is whole in Songs already.
        before = [i for i in ids if days[i] < kept]
        lost = sorted(set(before) - set(have))
        assert not lost, "sets ranked before %s are not in Songs: %s" % (kept, lost)
        for set_id in have:
            with open(os.path.join(songs, have[set_id][0]), "rb") as f:
                assert f.read() == mirror.expected_package(set_id, WORD), "set %d: the bytes differ" % set_id

        mirror.set_faults({})
        second_ms = int(time.time() * 1000)
        with running_app(args, env, mirror.ca_file) as (display, app):
            started = continue_to_start(display)
            done = finish_job(display, 420, "the continued job")
            elapsed = time.time() - started
            check_end_screen(done)
        code, out = app.result
        assert code == 0, "exit code %s" % code
        assert "failed:" not in out, "sets failed:\n%s" % out

        rest_sinces, rest_walked = expected_paging(records, kept, RULESET, page_size)
        rest = available_ids(rest_walked)
        lines = [l for l in mirror.read_log() if l["start_ms"] >= second_ms]
        queries = [l["query"] for l in list_lines(lines)]
        assert queries == ["since=%s&m=%d" % (s, RULESET) for s in rest_sinces], \
            "the continued job asked for %s" % queries
        asked = [set_id_of_path(l["path"]) for l in package_lines(lines)]
        again = sorted(set(asked) & set(have))
        assert not again, "sets already whole were fetched again: %s" % again
        early = sorted(set(asked) - set(rest))
        assert not early, "sets before the continue point were fetched: %s" % early
        total = check_songs(songs, ids, mirror)
        after = read_continue_date(state_dir)
        assert after and after >= kept, "the continue point after the job: %s" % after
        log("kill and continue: second run from %s in %.1f s, %d packages fetched; all %d sets, %d bytes, in Songs; "
            "next point %s" % (kept, elapsed, len(asked), len(ids), total, after))


def settings_file(args, work, sandbox, certs):
    """The mirror named only in the settings file where the program looks for it."""
    options = ["--seed", "9", "--sets", "40", "--package-kb", "8"]
    with start_mirror(args.tools, os.path.join(work, "settings"), options, cert_dir=certs) as mirror:
        ids = available_ids(expected_paging(mirror.catalogue(), START.isoformat(), RULESET)[1])
        settings = {"listUrls": [mirror.https_url], "packageUrls": [mirror.http_url + "/"],
                    "refererUrl": mirror.https_url}
        env, songs = game_env(sandbox, work, "osuSettings")
        env["VANTOR_SETTINGS_FILE"] = ""  # the real lookup
        run_args, cwd = args, None
        if args.platform == "win32":
            # A copy of the program with its file beside it; the CA is in the host's store.
            cwd = os.path.join(work, "portable")
            os.makedirs(cwd)
            run_args = argparse.Namespace(**vars(args))
            run_args.app = os.path.join(cwd, os.path.basename(args.app))
            shutil.copyfile(args.app, run_args.app)
            path = os.path.join(cwd, "VantorMapsDownloader.json")
            expected_path = windows_path(args, path)
        else:
            config = os.path.join(work, "config")
            path = os.path.join(config, "vantor-maps-downloader", "settings.json")
            os.makedirs(os.path.dirname(path))
            settings["caFile"] = mirror.ca_file
            env["XDG_CONFIG_HOME"] = config
            expected_path = path
        with open(path, "w", encoding="utf-8") as f:
            f.write("// written by the end-to-end test\n" + json.dumps(settings, indent=2) + "\n")
        log("settings file: %d sets, mirror named in %s" % (len(ids), path))
        with running_app(run_args, env, mirror.ca_file, cwd=cwd) as (display, app):
            start_job(display)
            check_end_screen(finish_job(display, 300, "settings file"))
        code, out = app.result
        assert code == 0, "exit code %s" % code
        said = [line for line in out.splitlines() if line.startswith("settings: ")]
        read = [m.group(1) for m in (re.match(r"settings: (.*) read$", line) for line in said) if m]
        assert len(read) == 1 and read[0].lower() == expected_path.lower(), \
            "settings lines: %s (expected %s read)" % (said, expected_path)
        assert said == ["settings: %s read" % read[0]], "the settings file had complaints: %s" % said
        lines = mirror.read_log(wait_for=lambda ls: len(package_lines(ls)) >= len(ids))
        assert list_lines(lines), "the list was not asked of the mirror"
        referers = {l["referer"] for l in package_lines(lines)}
        assert referers == {mirror.https_url + "/VantorMapsDownloader.exe"}, "referers: %s" % referers
        total = check_songs(songs, ids, mirror)
        log("settings file: %s; %d sets, %d bytes" % (said[0], len(ids), total))


def ban(args, work, sandbox, certs):
    """Every package answered 418."""
    options = ["--seed", "9", "--sets", "40", "--package-kb", "8"]
    with start_mirror(args.tools, os.path.join(work, "ban"), options, faults={"packages": {"*": 418}},
                      cert_dir=certs) as mirror:
        env, songs = game_env(sandbox, work, "osuBan")
        env.update(mirror.env())
        with running_app(args, env, mirror.ca_file) as (display, app):
            start_job(display)
            done = finish_job(display, 300, "ban")
        code, out = app.result
        assert code == 0, "exit code %s" % code
        stopped = [line for line in out.splitlines()
                   if line.startswith("job: every package mirror has banned this client")]
        assert stopped, "no ban line on stdout:\n%s" % out
        # The ban's status is far wider than "下载完毕！".
        box = done.bounding_box(0, 640, 960, 676, lambda p: p == (0, 0, 0))  # left of the colour rows
        assert box and box[0] < 40 and box[2] - box[0] > 300, "the status line is not the ban's: %s" % (box,)
        packages, temporary = packages_in(songs)
        assert not packages and not temporary, "Songs got %s %s" % (sorted(packages), temporary)

        lines = package_lines(mirror.read_log(wait_for=lambda ls: package_lines(ls)))
        assert lines and all(l["status"] == 418 for l in lines), "package answers: %s" % lines
        first_answer = min(l["end_ms"] for l in lines)
        later = [l for l in lines if l["start_ms"] > first_answer]
        assert len(lines) <= SLOTS and len(later) <= SLOTS - 1, \
            "%d package requests, %d started after the first 418 went out" % (len(lines), len(later))
        assert most_at_once([(l["start_ms"], l["end_ms"]) for l in lines]) <= SLOTS

        # The sets handed on before the stop are not the sets' failures: none is reported, and a later
        # job continues from the day the walk stood on.
        failed = [line for line in out.splitlines() if line.startswith("failed: ")]
        assert not failed, "sets reported failed: %s" % failed
        with open(os.path.join(app.workdir, "state", "state.json"), encoding="utf-8") as f:
            kept = json.load(f)["continueFrom"].get(str(RULESET))
        assert kept == START.isoformat(), "continue point %s, expected %s" % (kept, START.isoformat())
        log("ban: %s; %d package requests (%d started after the first 418 went out); continue from %s"
            % (stopped[0], len(lines), len(later), kept))


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--only", default="")
    own, _ = extra.parse_known_args()
    chosen = own.only.split(",") if own.only else list(WINDOWS_SCENARIOS if args.platform == "win32" else SCENARIOS)
    assert set(chosen) <= set(SCENARIOS), "scenarios: %s" % ", ".join(SCENARIOS)
    drop_program_settings()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-mirrors-") as sandbox:
        work = sandbox.work
        certs = os.path.join(work, "certs")
        steps = {"rate": rate_limit, "two": two_mirrors, "continue": kill_and_continue, "settings": settings_file,
                 "ban": ban}
        for name in SCENARIOS:
            if name in chosen:
                began = time.time()
                log("--- %s" % name)
                steps[name](args, work, sandbox, certs)
                log("--- %s passed in %.1f s" % (name, time.time() - began))
        print("mirrors test passed")


if __name__ == "__main__":
    harness.run(main)
