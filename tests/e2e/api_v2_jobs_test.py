"""The three jobs over the site's API v2, as a player with an OAuth application meets them: the real
program under Xvfb with a sandbox game folder and the local mirror standing in for the site (its token
endpoint and v2 calls, from the same catalogue as its v1 lists), each job begun through the wizard.

1. The ranked-date job with the right id and secret and tokens that live two seconds: every list call
   goes to v2 (none to the v1 list), the token is asked for again mid-job, and Songs holds exactly the
   sets the v1 walk gives from that day (every available set of the ruleset).
2. The mapper job (typed by name) and the best-performance job (a player's id) over v2: exactly the
   sets their v1 lists give, and no v1 list call.
3. A wrong secret with the v1 list at the mirror: standard output says "API 授权失败", the job goes on
   over v1 and ends with the same sets as in 1.
4. A wrong secret with the v1 list at a port where nothing listens: the job ends with "API 授权失败"
   in its final text (printed on standard output too).

In every run neither the secret nor a token (64 hex digits) reaches standard output or a file in the
sandbox.

Windows build under Wine: the mirror's CA goes into the host store for the run, as in full_job_test.
"""
import datetime
import os
import re
import socket

import harness
from full_job_test import RETURN_CENTRE, job_over, running_app
from mirror_util import PACKAGE_SERVERS, start_mirror
from sandbox import (OPTION_CORNER, drop_program_settings, is_button, packages_in, sandbox_run, use_build_wineprefix,
                     walk_to_start)
from user_modes_test import (BEST_MODE, MAPPER_MODE, enter_and_choose, field_ink, handed_on, home_shown,
                             open_name_page, type_text)

SEED, SETS, PACKAGE_KB = 5, 220, 8
START = datetime.date(2014, 1, 5)
RULESET, VARIANT = 0, 1            # "戳泡泡", "无视频"
CLIENT_ID, SECRET = "4711", "e2e-secret-Zq9vX2mKp7"
WRONG_SECRET = "not-the-secret"
MAPPER = "Sotarks [Mod]"
AUTH_FAILED = "API 授权失败"
TOKEN_LIKE = re.compile(r"[0-9a-f]{64}")


def log(message):
    print("[api v2 jobs] %s" % message, flush=True)


def closed_port():
    """A local port where nothing listens (bound, then released)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def oauth_env(mirror, secret):
    return {"VANTOR_API_V2_URL": mirror.https_url, "VANTOR_OAUTH_CLIENT_ID": CLIENT_ID,
            "VANTOR_OAUTH_CLIENT_SECRET": secret}


def ranked_expected(catalogue):
    """The sets the v1 ranked-date walk from START hands on: every available set of the ruleset."""
    return {int(r["beatmapset_id"]) for r in catalogue if r["mode"] == str(RULESET)
            and r["approved_date"][:10] >= START.isoformat() and r["download_unavailable"] == "0"}


def best_expected(mirror, catalogue, player_id):
    """The sets the v1 best job hands on: those of the player's beatmaps the catalogue knows, available."""
    by_beatmap = {r["beatmap_id"]: r for r in catalogue}
    sets = set()
    for score in mirror.user_best(str(player_id), mode=RULESET, limit=100):
        record = by_beatmap.get(score["beatmap_id"])
        if record is not None and record["download_unavailable"] == "0":
            sets.add(int(record["beatmapset_id"]))
    return sets


def check_songs(songs, expected, what):
    packages, temporary = packages_in(songs)
    assert not temporary, "%s: temporary files left: %s" % (what, temporary)
    fetched = set(packages)
    assert fetched == expected, "%s: %d sets; not expected: %s; missing: %s" % (
        what, len(fetched), sorted(fetched - expected)[:10], sorted(expected - fetched)[:10])
    log("%s: %d sets in Songs, as over v1" % (what, len(fetched)))


def run_jobs(args, env, mirror, jobs):
    """One window, the given jobs in a row (each a function of the display that starts one), each to
    its end; returns the program's standard output."""
    with running_app(args, env, mirror.ca_file) as (display, app):
        for job in jobs:
            display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                             what="the home page")
            job(display)
            display.wait_for(job_over, timeout=600, interval=1.0, what="the end of the job")
            display.click(*RETURN_CENTRE)  # "-》返回主页-《"
            display.wait_for(home_shown, timeout=60, what="the home page again")
    code, out = app.result
    assert code == 0, "exit code %s" % code
    return out


def ranked_job(display):
    walk_to_start(display, START.year, START.month, START.day, RULESET, VARIANT)
    display.click(*RETURN_CENTRE)  # "开始下载！！！"


def typed_job(mode, text):
    def job(display):
        home = display.screenshot()
        caret = open_name_page(display, mode)
        type_text(display, text)
        display.wait_for(lambda s: field_ink(s) != caret, timeout=15, what="the typed text")
        enter_and_choose(display, home, RULESET, VARIANT)
        display.click(*RETURN_CENTRE)  # "开始下载！！！"
    return job


def list_calls(lines, since_ms):
    """(v1 list calls, v2 calls, token requests) the mirror logged from since_ms on."""
    mine = [l for l in lines if l["start_ms"] >= since_ms and l["server"] == "https"]
    v1 = [l for l in mine if l["path"].startswith("/ppy/")]
    v2 = [l for l in mine if l["path"].startswith("/api/v2/")]
    tokens = [l for l in mine if l["path"] == "/oauth/token"]
    return v1, v2, tokens


def check_no_secrets(out, folders, what):
    assert SECRET not in out and WRONG_SECRET not in out, "%s: a secret on standard output" % what
    assert not TOKEN_LIKE.search(out), "%s: something like a token on standard output" % what
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                if os.path.islink(path) or name.endswith(".osz"):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                assert SECRET.encode() not in data and WRONG_SECRET.encode() not in data, \
                    "%s: a secret in %s" % (what, path)
                assert not TOKEN_LIKE.search(data.decode("latin-1")), "%s: a token in %s" % (what, path)


def main():
    args = harness.parse_args()
    use_build_wineprefix(args)
    drop_program_settings()
    with sandbox_run(args, "vantor-api-v2-jobs-") as sandbox:
        work = sandbox.work
        options = ["--seed", str(SEED), "--sets", str(SETS), "--package-kb", str(PACKAGE_KB),
                   "--oauth-client-id", CLIENT_ID, "--oauth-client-secret", SECRET, "--token-seconds", "2"]
        with start_mirror(args.tools, os.path.join(work, "mirror"), options) as mirror:
            catalogue = mirror.catalogue()
            ranked = ranked_expected(catalogue)
            mapper = set(handed_on(mirror.mapper_records(MAPPER, user_type="string", mode=RULESET), True))
            player = next(p for p in mirror.players() if len(p["best"][str(RULESET)]) >= 20)
            best = best_expected(mirror, catalogue, player["id"])
            assert ranked and mapper and best, "an empty expectation: %d %d %d" % (len(ranked), len(mapper), len(best))

            def run(name, secret, jobs, list_url=None, extra=None):
                env, songs = sandbox.setup(name)
                env.update(mirror.env())
                env.update(oauth_env(mirror, secret))
                if list_url:
                    env["VANTOR_LIST_URL"] = list_url
                env.update(extra or {})
                home = os.path.join(work, "home-" + name)
                env["HOME"] = home
                mark = int(datetime.datetime.now().timestamp() * 1000)
                out = run_jobs(args, env, mirror, jobs)
                check_no_secrets(out, [home, os.path.dirname(songs)], name)
                lines = mirror.read_log(wait_for=lambda ls: any(l["server"] in PACKAGE_SERVERS for l in ls))
                return out, songs, list_calls(lines, mark)

            # 1. Ranked over v2, a token renewed mid-job.
            out, songs, (v1, v2, tokens) = run("osuRanked", SECRET, [ranked_job])
            check_songs(songs, ranked, "ranked over v2")
            assert not v1, "v1 list calls with v2 at hand: %s" % [l["query"] for l in v1][:5]
            assert len(v2) >= 3 and all(l["path"] == "/api/v2/beatmapsets/search" for l in v2), v2[:3]
            assert len(tokens) >= 2, "the token was not renewed: %d token requests" % len(tokens)
            assert AUTH_FAILED not in out
            log("ranked: %d v2 pages, %d tokens" % (len(v2), len(tokens)))

            # 2. Mapper and best over v2. Under Wine only what differs on Windows runs (the token's
            # POST and the bearer line through libcurl with Schannel, the fallback): these two
            # walk the same code as the ranked job.
            if args.platform != "win32":
                out, songs, (v1, v2, _) = run("osuMapper", SECRET, [typed_job(MAPPER_MODE, MAPPER)])
                check_songs(songs, mapper, "mapper over v2")
                assert not v1 and v2, "mapper: %d v1 and %d v2 calls" % (len(v1), len(v2))
                out, songs, (v1, v2, _) = run("osuBest", SECRET, [typed_job(BEST_MODE, str(player["id"]))])
                check_songs(songs, best, "best over v2")
                assert not v1, "best: v1 calls: %s" % [l["query"] for l in v1][:5]
                assert any("/scores/best" in l["path"] for l in v2), "best: no v2 best call"

            # 3. A wrong secret: v1 takes over.
            out, songs, (v1, v2, tokens) = run("osuWrongSecret", WRONG_SECRET, [ranked_job])
            assert AUTH_FAILED in out, "no %r on standard output:\n%s" % (AUTH_FAILED, out[-2000:])
            assert tokens and not v2 and v1, "wrong secret: %d tokens, %d v2, %d v1" % (len(tokens), len(v2), len(v1))
            check_songs(songs, ranked, "ranked over v1 after a refused application")

            # 4. A wrong secret and no v1 source that answers: the final text says so.
            if args.platform != "win32":
                # Short waits between the list's tries: what is seen is the job's end, not the pace.
                out, songs, _ = run("osuNoSource", WRONG_SECRET, [ranked_job],
                                    list_url="https://127.0.0.1:%d" % closed_port(),
                                    extra={"VANTOR_RETRY_WAIT_MS": "100"})
                final = [l for l in out.splitlines() if l.strip().startswith("job: " + AUTH_FAILED)]
                assert final, "no final %r line:\n%s" % (AUTH_FAILED, out[-2000:])
                assert not packages_in(songs)[0], "packages without a list"
                log("no source: %s" % final[0].strip())
            print("api v2 jobs test passed")


if __name__ == "__main__":
    harness.run(main)
