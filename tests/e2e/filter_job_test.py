"""The player's filter and the disk reserve, as a player meets them: the real program under Xvfb with a
sandbox game folder and the local mirror.

1. A filter preset in VANTOR_FILTER (stars 3.0 to 5.0, at most 4:00 long, ranked, approved and
   qualified): the wizard is clicked through to the start Button, "筛选" opens the filter page (it
   shows the preset), "-》返回-《" leads back, and "开始下载！！！" starts the job. Exactly the sets
   with a difficulty that passes are in Songs, and standard output says how many the filter left out.
2. A reserve larger than the disk's free space (VANTOR_MIN_FREE_MEGABYTES): the job stops with the
   disk-full line before any package byte is written.

Windows build under Wine: the mirror's CA goes into the host store for the run, as in full_job_test.

Extra option: --save-screenshots DIR writes filter-page.png (the filter page over the preset) there.
"""
import argparse
import datetime
import json
import os
import re
import time

import harness
from full_job_test import RETURN_CENTRE, expected_paging, job_over, running_app
from mirror_util import start_mirror
from sandbox import (OPTION_CORNER, START_CORNER, drop_program_settings, is_background, is_button, packages_in,
                     sandbox_run, use_build_wineprefix, walk_to_start)

START = datetime.date(2014, 1, 1)         # the generated catalogue's first day
RULESET, VARIANT = 0, 1                    # "戳泡泡", "无视频"
FILTER = {"starsMin": 3.0, "starsMax": 5.0, "maxLengthSeconds": 240, "statuses": [1, 2, 3]}
FILTER_CENTRE = (600, 350)                 # "筛选", beside the start Button
BACK_CORNER, BACK_CENTRE = (302, 542), (400, 590)  # the filter page's "-》返回-《"
HUGE_RESERVE = "16777216"                  # megabytes: 16 TB, the largest the settings take


def log(message):
    print("[filter job] %s" % message, flush=True)


def number(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if value == value and value not in (float("inf"), float("-inf")) else None


def difficulty_passes(record):
    """The filter over one list record; a field missing or unreadable passes its part."""
    stars = number(record.get("difficultyrating"))
    if stars is not None and stars >= 0:
        if stars < FILTER["starsMin"] or stars > FILTER["starsMax"]:
            return False
    seconds = number(record.get("total_length"))
    if seconds is not None and seconds >= 0 and seconds > FILTER["maxLengthSeconds"]:
        return False
    approved = number(record.get("approved"))
    if approved is not None and approved in (1, 2, 3, 4) and int(approved) not in FILTER["statuses"]:
        return False
    return True


def expected_sets(walked):
    """The available sets the job sees, and those of them with a passing difficulty."""
    seen, taken = set(), set()
    for record in walked:
        if record["download_unavailable"] != "0":
            continue
        set_id = int(record["beatmapset_id"])
        seen.add(set_id)
        if difficulty_passes(record):
            taken.add(set_id)
    return seen, taken


def home_shown(shot):
    return all(is_button(shot.pixel(*c)) for c in OPTION_CORNER)


def run_job(args, env, mirror, through_filter_page=None):
    """The wizard to the start Button (through the filter page and back when asked), the job to its
    end; returns the program's standard output."""
    with running_app(args, env, mirror.ca_file) as (display, app):
        display.wait_for(home_shown, timeout=90, what="the home page")
        walk_to_start(display, START.year, START.month, START.day, RULESET, VARIANT)
        if through_filter_page is not None:
            display.click(*FILTER_CENTRE)
            page = display.wait_for(lambda s: is_button(s.pixel(*BACK_CORNER)), timeout=10,
                                    what="the filter page")
            time.sleep(0.5)
            page = display.screenshot()
            if through_filter_page:
                page.save_png(os.path.join(through_filter_page, "filter-page.png"))
            display.click(*BACK_CENTRE)
            display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)) and is_background(s.pixel(*BACK_CORNER)),
                             timeout=10, what="the start Button again")
        display.click(*RETURN_CENTRE)  # "开始下载！！！"
        display.wait_for(job_over, timeout=600, interval=1.0, what="the end of the job")
    code, out = app.result
    assert code == 0, "exit code %s" % code
    return out


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--save-screenshots", default="")
    own, _ = extra.parse_known_args()
    use_build_wineprefix(args)
    drop_program_settings()
    with sandbox_run(args, "vantor-filter-job-") as sandbox:
        work = sandbox.work
        options = ["--seed", "11", "--sets", "500", "--package-kb", "8", "--page-size", "500"]
        with start_mirror(args.tools, os.path.join(work, "mirror"), options) as mirror:
            _, walked = expected_paging(mirror.catalogue(), START, RULESET)
            seen, taken = expected_sets(walked)
            assert 0 < len(taken) < len(seen), "the filter must take some sets and leave some: %d of %d" % (
                len(taken), len(seen))
            log("%d sets walked, %d pass the filter" % (len(seen), len(taken)))

            env, songs = sandbox.setup("osuFilter")
            env.update(mirror.env())
            env["HOME"] = os.path.join(work, "home")
            env["VANTOR_FILTER"] = json.dumps(FILTER)
            out = run_job(args, env, mirror, through_filter_page=own.save_screenshots)
            fetched, temporary = packages_in(songs)
            assert not temporary, "temporary files left: %s" % temporary
            assert set(fetched) == taken, "fetched %d sets; not passing: %s; passing but missing: %s" % (
                len(fetched), sorted(set(fetched) - taken)[:10], sorted(taken - set(fetched))[:10])
            line = "filter: %d of %d sets left out" % (len(seen) - len(taken), len(seen))
            assert line in out.splitlines(), "no line %r in:\n%s" % (line, out[-3000:])
            log("filtered job: %d sets in Songs; %s" % (len(fetched), line))

            env, songs = sandbox.setup("osuReserve")
            env.update(mirror.env())
            env["HOME"] = os.path.join(work, "home-reserve")
            env["VANTOR_MIN_FREE_MEGABYTES"] = HUGE_RESERVE
            out = run_job(args, env, mirror)
            fetched, temporary = packages_in(songs)
            assert not fetched and not temporary, "written under the reserve: %s %s" % (sorted(fetched), temporary)
            stop = [l for l in out.splitlines()
                    if re.match(r"^job: the songs folder .+ takes no more writes \(no space\)", l.strip())]
            assert stop, "no disk-full stop line in:\n%s" % out[-3000:]
            log("reserve: %s" % stop[0].strip())
            print("filter job test passed")


if __name__ == "__main__":
    harness.run(main)
