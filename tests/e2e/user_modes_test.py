"""The two home modes that start from a typed user, as a player uses them: the real program under Xvfb
with a sandbox game folder and the local mirror, one window for four jobs in a row, each begun by
clicking the mode, typing into the field (xdotool, through GLFW's character callback), Enter, the
ruleset, the variant and "开始下载！！！", and each ended with the return Button:

1. "指定麻婆" with a name nobody has, typed with characters the field refuses and a Backspace: the
   field shows what it took, the job ends at once with the return Button, and nothing is asked of the
   package endpoint;
2. "bp列表" with an id nobody has: the same end;
3. "bp列表" with a player's numeric id in taiko: the best list, then one beatmap request after another
   in pp order, and exactly the available sets of the beatmaps the catalogue knows in Songs;
4. "指定麻婆" with a mapper of more than one page in osu!, typed by name in another letter case: the
   mapper's pages with their "since" sequence, every listed (ranked, approved, qualified, loved) and
   available set of the mapper once in Songs with the mirror's exact bytes, nothing else.

The catalogue is a generated one of 1500 sets in which a few of the mapper's sets are turned pending,
graveyard or work in progress, and one qualified, so that the mapper job's choice of states is seen.

Windows build under Wine: the list goes through WinINet, which trusts only the system's store, so the
mirror's CA is put into the host store for the run and taken out again afterwards. Only jobs 1 and 2
run there: the typing and the list are what differs; jobs 3 and 4 walk the same code on both builds.

Extra option: --save-screenshots DIR writes mapper-name.png (the name page, a name typed) and
best-panel.png (the best-performance job at work) there.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import time
import urllib.parse

import harness
from full_job_test import RETURN_CENTRE, day_after, job_over, running_app, set_id_of_path
from mirror_util import PACKAGE_SERVERS, start_mirror
from sandbox import (MARKER_CORNER, OPTION_CENTRE, OPTION_CORNER, START_CORNER, caption_ink,
                     drop_program_settings, is_background, is_button, packages_in, sandbox_run,
                     use_build_wineprefix)

SEED, SETS, PACKAGE_KB, PAGE_SIZE = 7, 1500, 16, 500
FULL_PAGE = 300                      # a page of more records than this is followed by another
MAPPER, MAPPER_TYPED = "Sotarks [Mod]", "sotarks [MOD]"
MAPPER_RULESET, MAPPER_VARIANT, MAPPER_WORD = 0, 1, "novideo"   # "戳泡泡", "无视频"
PLAYER_RULESET, PLAYER_VARIANT, PLAYER_WORD = 1, 2, "mini"       # "太鼓", "mini"
UNKNOWN_ID = "987654321"
BEST_MODE, MAPPER_MODE = 1, 2        # "bp列表" and "指定麻婆" among the home options
FIELD_REGION = (95, 318, 1100, 376)  # the field's Label at (100, 360), 30 pixels high, text and caret
# Pending, work in progress and graveyard are not handed on; qualified is.
UNLISTED_STATES = ("0", "-1", "-2")


def log(message):
    print("[user modes] %s" % message, flush=True)


def encoded(text):
    """The text as the program puts it into a query."""
    return urllib.parse.quote(text, safe="-._~")


def black(rgb):
    return rgb == (0, 0, 0)


def field_ink(shot):
    x0, y0, x1, y1 = FIELD_REGION
    return frozenset((x, y) for y in range(y0, y1) for x in range(x0, x1) if black(shot.pixel(x, y)))


def settled_field(display, timeout=20):
    """The field's ink once two screenshots a little apart agree (the typing has been drawn)."""
    last = field_ink(display.screenshot())
    deadline = time.time() + timeout
    while time.time() < deadline:
        time.sleep(0.4)
        now = field_ink(display.screenshot())
        if now == last:
            return now
        last = now
    raise AssertionError("the field did not settle")


def type_text(display, text):
    # A short pause between keys: Wine turns each into messages of its own.
    display.xdotool("type", "--delay", "90", "--", text)


def home_shown(shot):
    return all(is_button(shot.pixel(*c)) for c in OPTION_CORNER) and is_background(shot.pixel(*START_CORNER))


def open_name_page(display, mode):
    """Clicks a user mode on the home page; returns the empty field's ink (the caret alone)."""
    display.click(*OPTION_CENTRE[mode])
    shot = display.wait_for(lambda s: is_button(s.pixel(*MARKER_CORNER[mode])) and field_ink(s), timeout=15,
                            what="the name field")
    caret = settled_field(display)
    box = shot.bounding_box(*FIELD_REGION, black)
    assert box and box[2] - box[0] < 12 and box[0] < 130, "the empty field is not a caret: %s" % (box,)
    return caret


def enter_and_choose(display, home, ruleset, variant):
    """Enter on a typed field, then the ruleset and the variant; returns the start page."""
    display.key("Return")
    display.wait_for(lambda s: is_button(s.pixel(*OPTION_CORNER[0])) and caption_ink(s, 0) != caption_ink(home, 0)
                     and not field_ink(s) and is_background(s.pixel(*MARKER_CORNER[BEST_MODE]))
                     and is_background(s.pixel(*MARKER_CORNER[MAPPER_MODE])), timeout=15,
                     what="the ruleset page")
    before = display.screenshot()
    display.click(*OPTION_CENTRE[ruleset])
    display.wait_for(lambda s: caption_ink(s, 0) != caption_ink(before, 0), timeout=10, what="the variant page")
    display.click(*OPTION_CENTRE[variant])
    shot = display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)), timeout=10, what="the start button")
    assert is_button(shot.pixel(*MARKER_CORNER[variant])), "no marker under the chosen variant"
    return shot


def start_job(display):
    """Clicks "开始下载！！！"; returns the moment in the mirror log's milliseconds, taken just before."""
    mark = int(time.time() * 1000)
    display.click(*RETURN_CENTRE)
    return mark


def back_home(display):
    display.click(*RETURN_CENTRE)  # "-》返回主页-《"
    return display.wait_for(home_shown, timeout=60, what="the home page again")


def status_width(shot):
    """The width of the status line's text at (20, 670), left of the colour rows' black "-" and "+"."""
    box = shot.bounding_box(0, 640, 980, 676, black)
    assert box and box[0] < 40, "no status text: %s" % (box,)
    return box[2] - box[0] + 1


def check_end_screen(shot, widths, what):
    """The status line's text as wide as `widths` allows (30-pixel characters), the tally line below
    it, and nothing of the panel's rows above."""
    width = status_width(shot)
    assert widths[0] <= width <= widths[1], "the status line is not %s: %d pixels wide" % (what, width)
    tally = shot.bounding_box(0, 678, 900, 720, black)
    assert tally and tally[2] - tally[0] > 300, "no tally line: %s" % (tally,)
    assert shot.count(20, 20, 640, 290, lambda p: not is_background(p)) == 0, "panel rows left on screen"


NOT_FOUND_WIDTHS = (180, 260)  # "没有找到这个谱师", "没有找到这个玩家": eight characters
DONE_WIDTHS = (90, 170)        # "下载完毕！"; the waiting line and the failure texts run far wider


def mapper_walk(records):
    """The "since" values the mapper job asks for (the first page without one) and every record it
    walks, for `records` the mapper's in one ruleset, oldest first."""
    since, sinces, walked, seen = "", [], [], set()
    while True:
        sinces.append(since)
        page = [r for r in records if r["approved_date"][:10] >= since][:PAGE_SIZE]
        new = [r for r in page if r["beatmap_id"] not in seen]
        seen.update(r["beatmap_id"] for r in page)
        walked += page
        if not page or not new or len(page) <= FULL_PAGE:
            return sinces, walked
        following = page[-1]["approved_date"].split(" ")[0]
        since = following if following > since else day_after(since)


def handed_on(records, listed_only):
    """The set ids the job hands on from `records`, in order, each once."""
    ids = []
    for record in records:
        set_id = int(record["beatmapset_id"])
        if record["download_unavailable"] != "0" or set_id in ids:
            continue
        if listed_only and record["approved"] not in ("1", "2", "3", "4"):
            continue
        ids.append(set_id)
    return ids


def make_catalogue(tools, work):
    """A generated catalogue with some of the mapper's osu! sets put in other states; returns its path
    and {set id: state} of the changed sets."""
    generated = os.path.join(work, "generated.json")
    subprocess.run([os.path.join(tools, "vantor-mirror"), "--seed", str(SEED), "--sets", str(SETS), "--no-serve",
                    "--write-catalogue", generated], check=True, stdout=subprocess.DEVNULL)
    with open(generated, encoding="utf-8") as f:
        records = json.load(f)
    mine = []
    for record in records:
        if (record["creator"] == MAPPER and record["mode"] == str(MAPPER_RULESET)
                and record["download_unavailable"] == "0" and int(record["beatmapset_id"]) not in mine):
            mine.append(int(record["beatmapset_id"]))
    # Early, middle and late (the last on the second page), and one qualified.
    changed = {mine[3]: "0", mine[len(mine) // 2]: "-2", mine[-4]: "-1", mine[len(mine) // 4]: "3"}
    for record in records:
        state = changed.get(int(record["beatmapset_id"]))
        if state is not None:
            record["approved"] = state
    path = os.path.join(work, "catalogue.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(records, f)
    return path, changed


def generated_package(tools, work, set_id, word):
    """A package's bytes as the mirror makes them, from the generated catalogue's options (quicker than
    loading the catalogue file for each set; a package depends only on the set, the word and the size)."""
    path = os.path.join(work, "expected-%d-%s.osz" % (set_id, word))
    subprocess.run([os.path.join(tools, "vantor-mirror"), "--seed", str(SEED), "--sets", str(SETS), "--package-kb",
                    str(PACKAGE_KB), "--write-package", str(set_id), word, path], check=True,
                   stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def check_songs(tools, work, songs, expected):
    """Songs holds exactly the sets of `expected` ({set id: word}), once each, with the mirror's bytes."""
    packages, temporary = packages_in(songs)
    assert not temporary, "temporary files left: %s" % temporary
    missing = sorted(set(expected) - set(packages))
    assert not missing, "%d sets missing from Songs: %s" % (len(missing), missing[:20])
    extra = sorted(set(packages) - set(expected))
    assert not extra, "packages of sets outside the jobs: %s" % extra
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        wanted = dict(zip(expected, pool.map(lambda i: generated_package(tools, work, i, expected[i]), expected)))
    total = 0
    for set_id, word in expected.items():
        assert len(packages[set_id]) == 1, packages[set_id]
        with open(os.path.join(songs, packages[set_id][0]), "rb") as f:
            data = f.read()
        assert data == wanted[set_id], "set %d (%s): the bytes differ" % (set_id, word)
        total += len(data)
    return total


def phase_lines(lines, marks, name):
    """The log's lines of one job: from its start click to the next job's, by start_ms, in order."""
    names = list(marks)
    later = names.index(name) + 1
    end = marks[names[later]] if later < len(names) else None
    return sorted((l for l in lines if l["start_ms"] >= marks[name] and (end is None or l["start_ms"] < end)),
                  key=lambda l: l["start_ms"])


def list_queries(lines):
    return [(l["path"], l["query"]) for l in lines if l["server"] == "https"]


def package_ids(lines):
    return [set_id_of_path(l["path"]) for l in lines if l["server"] in PACKAGE_SERVERS]


def unknown_mapper(display, home):
    """A name nobody has, typed with refused characters and a Backspace; returns the start mark."""
    caret = open_name_page(display, MAPPER_MODE)
    type_text(display, "No Body")
    display.wait_for(lambda s: field_ink(s) != caret, timeout=15, what="the typed name")
    shorter = settled_field(display)
    type_text(display, "x")
    display.wait_for(lambda s: field_ink(s) != shorter, timeout=15, what="one more character")
    longer = settled_field(display)
    type_text(display, "!\u00e9")
    time.sleep(1.0)
    assert settled_field(display) == longer, "the field took '!' or 'é'"
    display.key("BackSpace")
    display.wait_for(lambda s: field_ink(s) == shorter, timeout=15, what="the field after Backspace")
    type_text(display, "-1")
    display.wait_for(lambda s: field_ink(s) != shorter, timeout=15, what="the name's end")
    settled_field(display)
    enter_and_choose(display, home, MAPPER_RULESET, MAPPER_VARIANT)
    mark = start_job(display)
    display.wait_for(job_over, timeout=60, interval=0.5, what="the end of the unknown mapper's job")
    time.sleep(0.5)
    check_end_screen(display.screenshot(), NOT_FOUND_WIDTHS, "没有找到这个谱师")
    back_home(display)
    return mark


def unknown_player(display, home):
    open_name_page(display, BEST_MODE)
    type_text(display, UNKNOWN_ID)
    settled_field(display)
    enter_and_choose(display, home, 0, 0)
    mark = start_job(display)
    display.wait_for(job_over, timeout=60, interval=0.5, what="the end of the unknown player's job")
    time.sleep(0.5)
    check_end_screen(display.screenshot(), NOT_FOUND_WIDTHS, "没有找到这个玩家")
    back_home(display)
    return mark


def mapper_by_name(display, home, screenshots):
    caret = open_name_page(display, MAPPER_MODE)
    type_text(display, MAPPER_TYPED)
    display.wait_for(lambda s: field_ink(s) != caret, timeout=15, what="the mapper's name")
    settled_field(display)
    if screenshots:
        display.screenshot().save_png(os.path.join(screenshots, "mapper-name.png"))
    enter_and_choose(display, home, MAPPER_RULESET, MAPPER_VARIANT)
    mark = start_job(display)
    display.wait_for(job_over, timeout=600, interval=1.0, what="the end of the mapper's job")
    time.sleep(0.5)
    check_end_screen(display.screenshot(), DONE_WIDTHS, "下载完毕！")
    back_home(display)
    return mark


def busy_rows(shot):
    """Slot rows whose line names a set: an idle one, "空闲中……", ends left of x 200."""
    return sum(1 for k in range(10) if shot.count(200, 60 * k, 620, 60 * k + 26, black) > 20)


def player_by_id(display, home, player_id, screenshots):
    open_name_page(display, BEST_MODE)
    type_text(display, player_id)
    settled_field(display)
    enter_and_choose(display, home, PLAYER_RULESET, PLAYER_VARIANT)
    mark = start_job(display)
    if screenshots:
        panel = display.wait_for(lambda s: busy_rows(s) >= 8, timeout=120, what="the best job's panel at work")
        panel.save_png(os.path.join(screenshots, "best-panel.png"))
    display.wait_for(job_over, timeout=600, interval=1.0, what="the end of the best job")
    time.sleep(0.5)
    check_end_screen(display.screenshot(), DONE_WIDTHS, "下载完毕！")
    back_home(display)
    return mark


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--save-screenshots", default="")
    own, _ = extra.parse_known_args()
    screenshots = own.save_screenshots
    if screenshots:
        os.makedirs(screenshots, exist_ok=True)
    drop_program_settings()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-user-modes-") as sandbox:
        work = sandbox.work
        catalogue, changed = make_catalogue(args.tools, work)
        options = ["--seed", str(SEED), "--catalogue", catalogue, "--package-kb", str(PACKAGE_KB),
                   "--page-size", str(PAGE_SIZE)]
        with start_mirror(args.tools, os.path.join(work, "mirror"), options) as mirror:
            records = mirror.catalogue()
            by_beatmap = {r["beatmap_id"]: r for r in records}

            mine = mirror.mapper_records(MAPPER_TYPED, "string", MAPPER_RULESET)
            assert mine == mirror.mapper_records(MAPPER, "string", MAPPER_RULESET)
            sinces, walked = mapper_walk(mine)
            mapper_sets = handed_on(walked, listed_only=True)
            assert len(mine) > PAGE_SIZE and len(sinces) >= 2, "the mapper has one page: %d records" % len(mine)
            assert {r["beatmap_id"] for r in walked} == {r["beatmap_id"] for r in mine}, "the walk misses records"
            left_out = set(handed_on(walked, listed_only=False)) - set(mapper_sets)
            assert left_out == {i for i, state in changed.items() if state in UNLISTED_STATES}, left_out
            assert any(r["download_unavailable"] != "0" for r in mine), "no unavailable set of the mapper"
            log("mapper %s: %d records in ruleset %d over %d pages (since %s), %d sets to fetch, %d left out "
                "for their state" % (MAPPER, len(mine), MAPPER_RULESET, len(sinces), sinces[1:], len(mapper_sets),
                                      len(left_out)))

            player = mirror.players()[1]
            player_id = str(player["id"])
            best = mirror.user_best(player_id, "id", PLAYER_RULESET, 100)
            assert len(best) == 100, "the player has %d scores" % len(best)
            beatmaps = []
            for score in best:
                if score["beatmap_id"] not in beatmaps:
                    beatmaps.append(score["beatmap_id"])
            known = [by_beatmap[b] for b in beatmaps if b in by_beatmap]
            player_sets = handed_on(known, listed_only=False)
            assert len(known) < len(beatmaps), "every beatmap of the best list is known"
            assert not set(player_sets) & set(mapper_sets)
            assert UNKNOWN_ID not in {str(p["id"]) for p in mirror.players()}
            log("player %s (%s): %d scores, %d beatmaps, %d of them known, %d sets to fetch"
                % (player["name"], player_id, len(best), len(beatmaps), len(known), len(player_sets)))
            # The packages and the bytes of the loaded catalogue are those of the generated one.
            assert mirror.expected_package(mapper_sets[0], MAPPER_WORD) == \
                generated_package(args.tools, work, mapper_sets[0], MAPPER_WORD)

            env, songs = sandbox.setup("osuUsers")
            env.update(mirror.env())
            env["HOME"] = os.path.join(work, "home")
            marks = {}
            with running_app(args, env, mirror.ca_file) as (display, app):
                home = display.wait_for(home_shown, timeout=90, what="the home page")
                began = time.time()
                marks["unknown mapper"] = unknown_mapper(display, home)
                marks["unknown player"] = unknown_player(display, home)
                log("unknown name and id: both jobs over in %.1f s" % (time.time() - began))
                # Under Wine only what differs on Windows runs: typing into the field (characters it
                # refuses, a Backspace, a letter outside ASCII) and a user's list through WinINet. The
                # two jobs with packages walk the same code on both builds.
                if args.platform != "win32":
                    if screenshots:
                        # Slow packages keep the best job's panel busy for its picture.
                        mirror.set_faults({"packages": {"*": {"fault": "throttle", "bytes_per_second": 2048}}})
                    began = time.time()
                    marks["player"] = player_by_id(display, home, player_id, screenshots)
                    log("best job and the way home: %.1f s" % (time.time() - began))
                    mirror.set_faults({})
                    began = time.time()
                    marks["mapper"] = mapper_by_name(display, home, screenshots)
                    log("mapper job and the way home: %.1f s" % (time.time() - began))
            code, out = app.result
            out = out.replace("\r\n", "\n")  # the Windows build's line ends
            assert code == 0, "exit code %s" % code
            assert "failed:" not in out, "sets failed:\n%s" % out[-3000:]
            if args.platform == "win32":
                lines = mirror.read_log()
                check_unknown(phase_lines(lines, marks, "unknown mapper"), phase_lines(lines, marks, "unknown player"),
                              out)
                print("user modes test passed (the unknown name and id)")
                return

            everything = len(mapper_sets) + len(player_sets)
            lines = mirror.read_log(wait_for=lambda ls: len(package_ids(ls)) >= everything, timeout=30)
            phases = {name: phase_lines(lines, marks, name) for name in marks}
            check_unknown(phases["unknown mapper"], phases["unknown player"], out)
            check_player(phases["player"], player_id, beatmaps, len(beatmaps) - len(known), player_sets, out)
            check_mapper(phases["mapper"], sinces, mapper_sets)
            expected = {i: MAPPER_WORD for i in mapper_sets}
            expected.update({i: PLAYER_WORD for i in player_sets})
            total = check_songs(args.tools, work, songs, expected)
            log("Songs: %d sets, %d bytes, byte-exact" % (len(expected), total))
            print("user modes test passed")


def check_unknown(mapper, player, out):
    """Each unknown user: one list request, and not one package request."""
    # "No Bodyx!é", Backspace, "-1": the field held what it may hold, less the last character.
    name = "No Body-1"
    assert list_queries(mapper) == [("/ppy/get_beatmaps", "u=%s&type=string&m=%d" % (encoded(name), MAPPER_RULESET))], \
        "unknown mapper's requests: %s" % list_queries(mapper)
    assert list_queries(player) == [("/ppy/get_user_best", "u=%s&type=id&m=0&limit=100" % UNKNOWN_ID)], \
        "unknown player's requests: %s" % list_queries(player)
    assert not package_ids(mapper + player), "package requests for nobody: %s" % package_ids(mapper + player)
    assert "mapper: no beatmaps for %s\n" % name in out, "no not-found line for the mapper:\n%s" % out[-2000:]
    assert "best: no scores for %s\n" % UNKNOWN_ID in out, "no not-found line for the player:\n%s" % out[-2000:]


def check_mapper(mine, sinces, mapper_sets):
    first = "u=%s&type=string&m=%d" % (encoded(MAPPER_TYPED), MAPPER_RULESET)
    expected = [("/ppy/get_beatmaps", first + ("&since=%s" % since if since else "")) for since in sinces]
    assert list_queries(mine) == expected, "mapper pages:\n%s\nexpected:\n%s" % (list_queries(mine), expected)
    asked = package_ids(mine)
    twice = sorted({i for i in asked if asked.count(i) > 1})
    assert not twice, "sets asked for more than once: %s" % twice
    assert set(asked) == set(mapper_sets), "asked for %s more, %s fewer" % (
        sorted(set(asked) - set(mapper_sets)), sorted(set(mapper_sets) - set(asked)))
    paths = [l["path"] for l in mine if l["server"] in PACKAGE_SERVERS]
    assert all(p.endswith("/" + MAPPER_WORD) for p in paths), "a package of another variant was asked for"
    assert all(l["status"] == 200 for l in mine), "answers: %s" % sorted({l["status"] for l in mine})


def check_player(mine, player_id, beatmaps, unknown, player_sets, out):
    asked = [l for l in mine if l["server"] == "https"]
    expected = [("/ppy/get_user_best", "u=%s&type=id&m=%d&limit=100" % (player_id, PLAYER_RULESET))]
    expected += [("/ppy/get_beatmaps", "b=%s" % b) for b in beatmaps]
    assert list_queries(asked) == expected, "best job's requests:\n%s\nexpected:\n%s" % (list_queries(asked), expected)
    for before, after in zip(asked, asked[1:]):
        assert after["start_ms"] >= before["end_ms"], "list requests overlap: %s and %s" % (before, after)
    ids = package_ids(mine)
    twice = sorted({i for i in ids if ids.count(i) > 1})
    assert not twice, "sets asked for more than once: %s" % twice
    assert set(ids) == set(player_sets), "asked for %s more, %s fewer" % (
        sorted(set(ids) - set(player_sets)), sorted(set(player_sets) - set(ids)))
    paths = [l["path"] for l in mine if l["server"] in PACKAGE_SERVERS]
    assert all(p.endswith("/" + PLAYER_WORD) for p in paths), "a package of another variant was asked for"
    summary = "best: %d scores, %d beatmaps, %d sets handed on, %d beatmaps without a record" % (
        100, len(beatmaps), len(player_sets), unknown)
    assert summary in out, "no summary line %r:\n%s" % (summary, out[-2000:])


if __name__ == "__main__":
    harness.run(main)
