"""The whole tool as a player uses it: the real program under Xvfb with a sandbox game folder and the
local mirror (a catalogue of a few thousand records, faults mixed in). The wizard is clicked through
with xdotool; then every available set of the chosen ruleset since the chosen day must be in Songs
with the mirror's exact bytes, the request log must show the expected "since" sequence and never
more than ten package requests at once, and the window must show the end of the job and lead home.

Windows build under Wine: the list goes through WinINet, which trusts only the system's store, so
the mirror's test CA is put into the host store for the run and taken out again afterwards.

Extra options: --save-screenshots DIR writes panel.png (mid-job) and done.png there;
--sets N changes the catalogue's size.
"""
import argparse
import contextlib
import datetime
import fcntl
import os
import shutil
import subprocess
import time
import urllib.request

import harness
from mirror_util import SHARED_CERT_DIR, start_mirror
from sandbox import (MARKER_CORNER, OPTION_CORNER, START_CORNER, is_background, is_button, package_name,
                     sandbox_run, use_build_wineprefix, walk_to_start)

START = datetime.date(2014, 4, 1)
RULESET = 0          # "戳泡泡", the ruleset with most sets
VARIANT = 1          # "无视频": the package word is "novideo"
WORD = "novideo"
PAGE_SIZE = 500      # the local mirror's page when not told otherwise
JOB_PAGE_SIZE = 320  # this test's: pages just over FULL_PAGE, so that a smaller catalogue gives four
FULL_PAGE = 300      # a page of more records than this is followed by another
SLOTS = 10
RETURN_CENTRE = (375, 350)
HOST_CA = "/usr/local/share/ca-certificates/vantor-e2e-mirror.crt"
HOST_CA_LOCK = "/tmp/vantor-e2e-mirror-ca.lock"


def log(message):
    print("[full job] %s" % message, flush=True)


def day_after(text):
    return (datetime.date.fromisoformat(text) + datetime.timedelta(days=1)).isoformat()


def expected_paging(records, start, mode, page_size=PAGE_SIZE):
    """The "since" values the job asks for from `start` (a date or "YYYY-MM-DD"), page by page, and
    every record it walks."""
    mine = [r for r in records if str(r.get("mode")) == str(mode)]
    since = start if isinstance(start, str) else start.isoformat()
    sinces, walked = [], []
    while True:
        sinces.append(since)
        page = [r for r in mine if r["approved_date"][:10] >= since][:page_size]
        walked += page
        if len(page) <= FULL_PAGE:
            return sinces, walked
        following = page[-1]["approved_date"].split(" ")[0]
        since = following if following > since else day_after(since)


def set_id_of_path(path):
    """The set id of a package request path, or None."""
    parts = path.split("/")
    if len(parts) != 5 or parts[1] != "beatmaps":
        return None
    return int(parts[3]) if parts[2] == "0" else int(parts[2]) * 10000 + int(parts[3])


def most_at_once(intervals):
    """The largest number of [start, end] intervals that overlap at one moment."""
    events = sorted([(start, 1) for start, _ in intervals] + [(end, -1) for _, end in intervals],
                    key=lambda e: (e[0], e[1]))
    now = most = 0
    for _, step in events:
        now += step
        most = max(most, now)
    return most


def ink_box(shot, region, predicate):
    return shot.bounding_box(*region, predicate)


def black(rgb):
    return rgb == (0, 0, 0)


class HostTrust:
    """The mirror's CA in the host's store for a Windows run (WinINet under Wine reads it there)."""

    def __init__(self, ca_file):
        self.ca_file = ca_file
        self.installed = False

    def __enter__(self):
        with open(self.ca_file, "rb") as f:
            wanted = f.read()
        # Tests of a run may come here at the same moment: one looks and installs at a time.
        with open(HOST_CA_LOCK, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                with open(HOST_CA, "rb") as f:
                    if f.read() == wanted:
                        return self  # put there for the whole run
            except OSError:
                pass
            shutil.copyfile(self.ca_file, HOST_CA)
            # With one CA for the whole run it stays until scripts/test-windows.sh takes it out.
            self.installed = not os.environ.get(SHARED_CERT_DIR)
            subprocess.run(["update-ca-certificates"], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        if self.installed:
            untrust_host()
        return False


def untrust_host():
    """Takes the mirrors' CA out of the host's store again, if it is there."""
    if not os.path.exists(HOST_CA):
        return
    os.remove(HOST_CA)
    # A plain run would leave a dangling link behind.
    subprocess.run(["update-ca-certificates", "--fresh"], check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    keystore = "/etc/ssl/certs/java/cacerts"
    if os.path.exists(keystore) and shutil.which("keytool"):
        subprocess.run(["keytool", "-delete", "-noprompt", "-alias", "debian:vantor-e2e-mirror.pem",
                        "-keystore", keystore, "-storepass", "changeit"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def running_app(args, env, ca_file, cwd=None):
    """The program on a fresh virtual display, its window found; for the Windows build the mirror's CA
    is in the host's store meanwhile. Yields (display, app); on the way out the program is closed
    with Escape and app.result holds (exit code, stdout text)."""
    trust = HostTrust(ca_file) if args.platform == "win32" else None
    with harness.Display() as display:
        if trust:
            trust.__enter__()
        try:
            app = harness.App(args, display, env=env, cwd=cwd)
            try:
                app.wait_for_window()
                yield display, app
            finally:
                app.result = app.close()
        finally:
            if trust:
                trust.__exit__(None, None, None)


def walk_wizard(display):
    """Home page to the start button: 2014, April, the 1st, "√", "戳泡泡", "无视频"."""
    display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                     what="the home page")
    shot = walk_to_start(display, START.year, START.month, START.day, RULESET, VARIANT)
    assert is_button(shot.pixel(*MARKER_CORNER[VARIANT])), "no marker under the chosen variant"


def job_over(shot):
    """The return Button stands where the panel's rows were, and the rows are gone."""
    return (is_button(shot.pixel(*START_CORNER)) and is_button(shot.pixel(472, 397))
            and is_background(shot.pixel(25, 35)) and is_background(shot.pixel(615, 575))
            and shot.count(275, 300, 475, 400, lambda p: p == (255, 255, 255)) > 100)


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--save-screenshots", default="")
    extra.add_argument("--sets", type=int, default=1100)
    own, _ = extra.parse_known_args()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-full-job-") as sandbox:
        work = sandbox.work
        mirror_options = ["--seed", "7", "--sets", str(own.sets), "--package-kb", "16",
                          "--page-size", str(JOB_PAGE_SIZE)]
        with start_mirror(args.tools, os.path.join(work, "mirror"), mirror_options) as mirror:
            records = mirror.catalogue()
            sinces, walked = expected_paging(records, START, RULESET, JOB_PAGE_SIZE)
            available = {}
            for record in walked:
                if record["download_unavailable"] == "0":
                    available.setdefault(int(record["beatmapset_id"]), record)
            unavailable = {int(r["beatmapset_id"]) for r in records if r["download_unavailable"] != "0"}
            ids = sorted(available, key=lambda i: walked.index(available[i]))
            assert len(sinces) >= 4, "the catalogue gives too few pages: %s" % sinces
            assert any(int(r["beatmapset_id"]) in unavailable for r in walked), "no unavailable set on the way"
            log("catalogue: %d records; %d walked over %d pages; %d sets to fetch"
                % (len(records), len(walked), len(sinces), len(ids)))

            # Sets in trouble, and sets the player already has.
            short_names = [i for i in ids[50:] if len(package_name(available[i]).encode()) < 120]
            transient = {ids[5]: {"fault": "status", "status": 503, "retry_after": 1, "times": 1},
                         ids[9]: {"fault": "reset", "after_bytes": 2048, "times": 1},
                         ids[14]: {"fault": "short", "missing_bytes": 100, "times": 1},
                         ids[20]: {"fault": "chunked"},
                         ids[27]: {"fault": "redirect", "to": "port"}}
            refused = {ids[33]: 404, ids[41]: {"fault": "html"}}
            present_file, present_folder = short_names[0], short_names[1]
            # A run of slow transfers keeps every slot busy for a while, so that the limit of ten
            # downloads at once is put to the test.
            slow = {i: {"fault": "throttle", "bytes_per_second": 4096} for i in ids[60:100]}
            rules = list(transient.items()) + list(refused.items()) + list(slow.items())
            faults = {"packages": {str(k): v for k, v in rules},
                      # The second list request fails once; a later page comes back cut off once.
                      "list": [{"fault": "status", "status": 500, "request": 2},
                               {"fault": "cut", "request": 5}]}
            mirror.set_faults(faults)
            expected_sinces = sinces[:1] + sinces[1:2] * 2 + sinces[2:3] + sinces[3:4] * 2 + sinces[4:]

            env, songs = sandbox.setup("osuJob")
            env.update(mirror.env())
            env["HOME"] = os.path.join(work, "home")
            # Only takes effect in a ThreadSanitizer build; see the file for why.
            suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan-mesa.supp")
            env["TSAN_OPTIONS"] = (os.environ.get("TSAN_OPTIONS", "") + " suppressions=" + suppressions).strip()
            old_package = b"an old download the player keeps"
            with open(os.path.join(songs, package_name(available[present_file]) + ".osz"), "wb") as f:
                f.write(old_package)
            os.makedirs(os.path.join(songs, str(present_folder)))
            with open(os.path.join(songs, str(present_folder), "keep.osu"), "w") as f:
                f.write("osu file format v14\n")

            with running_app(args, env, mirror.ca_file) as (display, app):
                walk_wizard(display)
                started = time.time()
                display.click(*RETURN_CENTRE)  # "开始下载！！！"
                if own.save_screenshots:
                    panel = display.wait_for(lambda s: not is_background(s.pixel(25, 35))
                                             and s.count(20, 20, 620, 600, black) > 2000, timeout=120,
                                             what="the panel at work")
                    panel.save_png(os.path.join(own.save_screenshots, "panel.png"))
                done = display.wait_for(job_over, timeout=780, interval=1.0, what="the end of the job")
                elapsed = time.time() - started
                time.sleep(0.5)
                done = display.screenshot()
                if own.save_screenshots:
                    done.save_png(os.path.join(own.save_screenshots, "done.png"))
                check_end_screen(done, names_report=True)
                display.click(*RETURN_CENTRE)
                display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER)
                                 and is_background(s.pixel(*START_CORNER)), timeout=60,
                                 what="the home page again")
            code, out = app.result
            assert code == 0, "exit code %s" % code
            with open(app.stderr_path, encoding="utf-8", errors="replace") as err:
                assert "WARNING: ThreadSanitizer" not in err.read(), \
                    "ThreadSanitizer reported a race (see %s)" % app.stderr_path

            check_failure_report(out, os.path.join(app.workdir, "state", "failures.txt"), refused)
            lines = mirror.read_log()
            check_requests(lines, expected_sinces, ids, transient, refused, unavailable, present_file,
                           present_folder)
            total = check_songs(mirror, songs, available, ids, refused, present_file, present_folder, old_package)
            log("figures: %d sets, %d bytes in %.1f s; %d list requests; at most %d packages at once"
                % (len(ids) - len(refused) - 2, total, elapsed, len([l for l in lines if l["server"] == "https"]),
                   most_at_once([(l["start_ms"], l["end_ms"]) for l in lines if l["server"] != "https"])))
            print("full job test passed")


def check_end_screen(shot, names_report=False):
    # The status line at (20, 670) shows "下载完毕！": five full-width characters, nothing like the
    # waiting line, which runs several times as wide. With sets that failed for good it goes on to
    # name the report file, and is far wider.
    # Left of the colour rows' "-" Buttons, which start at x = 990.
    box = ink_box(shot, (0, 640, 960, 676), black)
    assert box, "no status text"
    width = box[2] - box[0] + 1
    if names_report:
        assert box[0] < 40 and width > 400, "the status line does not name the report: %s" % (box,)
    else:
        assert box[0] < 40 and 90 <= width <= 170, "the status line is not the completion text: %s" % (box,)
    # The tally line below it, and nothing of the panel's rows above.
    tally = ink_box(shot, (0, 678, 900, 720), black)
    assert tally and tally[2] - tally[0] > 300, "no tally line: %s" % (tally,)
    assert shot.count(20, 20, 640, 290, lambda p: not is_background(p)) == 0, "panel rows left on screen"


def check_failure_report(out, report_path, refused):
    """The refused sets, and only they, failed for good: on standard output and in the report."""
    printed = {int(line.split("\t")[0][len("failed: "):]) for line in out.splitlines()
               if line.startswith("failed: ") and "\t" in line}
    assert printed == set(refused), "failures printed for %s, expected %s" % (sorted(printed), sorted(refused))
    # The Windows build names the file in its own form (Z:\\...).
    assert "failed: %d sets, listed in " % len(refused) in out and "failures.txt" in out, out[-2000:]
    with open(report_path, encoding="utf-8") as f:
        report = f.read().splitlines()
    assert report[0].startswith("# "), report[:3]
    assert {int(line.split("\t")[0]) for line in report[1:] if line} == set(refused), report


def check_requests(lines, expected_sinces, ids, transient, refused, unavailable, present_file, present_folder):
    list_queries = [l["query"] for l in lines if l["server"] == "https"]
    expected = ["since=%s&m=%d" % (since, RULESET) for since in expected_sinces]
    assert list_queries == expected, "list requests:\n%s\nexpected:\n%s" % (list_queries, expected)
    packages = [l for l in lines if l["server"] != "https"]
    asked = [set_id_of_path(l["path"]) for l in packages if l["server"] == "http"]
    assert not set(asked) & unavailable, "unavailable sets were asked for: %s" % sorted(set(asked) & unavailable)
    assert present_file not in asked and present_folder not in asked, "a set already present was fetched"
    assert set(asked) == set(ids) - {present_file, present_folder}, \
        "asked for %s; missing %s" % (sorted(set(asked) - set(ids)), sorted(set(ids) - set(asked)))
    for set_id in transient:
        assert asked.count(set_id) >= 2 or transient[set_id].get("times") is None, "no retry of %d" % set_id
    assert all(l["referer"] for l in packages if l["server"] == "http"), "a package request without referer"
    word = "/" + WORD
    assert all(l["path"].endswith(word) for l in packages), "a package of another variant was asked for"
    most = most_at_once([(l["start_ms"], l["end_ms"]) for l in packages])
    assert most <= SLOTS, "%d package requests at once" % most


def served(mirror, set_id):
    """The package as the mirror serves it on its fault-free path."""
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open("%s/d/%d/%s" % (mirror.http_url, set_id, WORD), timeout=30) as response:
        return response.read()


def check_songs(mirror, songs, available, ids, refused, present_file, present_folder, old_package):
    names = os.listdir(songs)
    leftovers = [n for n in names if n.endswith(".tmp") or n.endswith(".part")]
    assert not leftovers, "temporary files left: %s" % leftovers
    packages = {}
    for name in names:
        if name.endswith(".osz"):
            packages.setdefault(int(name.split(" ")[0]), []).append(name)
    total = 0
    for set_id in ids:
        if set_id in refused:
            assert set_id not in packages, "a refused package was kept: %s" % packages.get(set_id)
            continue
        assert set_id in packages or set_id == present_folder, "set %d is missing" % set_id
        if set_id in (present_file, present_folder):
            continue
        assert len(packages[set_id]) == 1, packages[set_id]
        with open(os.path.join(songs, packages[set_id][0]), "rb") as f:
            data = f.read()
        assert data == served(mirror, set_id), "set %d: the bytes differ" % set_id
        total += len(data)
    assert set(packages) <= set(ids), "packages of other sets: %s" % sorted(set(packages) - set(ids))
    # The fault-free path serves what the mirror's own generator makes (checked on a few sets).
    for set_id in ids[:3] + ids[-3:]:
        if set_id not in refused and set_id not in (present_file, present_folder):
            assert served(mirror, set_id) == mirror.expected_package(set_id, WORD), set_id
    with open(os.path.join(songs, package_name(available[present_file]) + ".osz"), "rb") as f:
        assert f.read() == old_package, "the package the player had was touched"
    renamed = os.path.join(songs, package_name(available[present_folder]))
    assert os.path.isfile(os.path.join(renamed, "keep.osu")), "the set's old folder was not renamed"
    assert not os.path.exists(os.path.join(songs, str(present_folder)))
    return total


if __name__ == "__main__":
    harness.run(main)
