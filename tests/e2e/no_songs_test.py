"""A game that has never been started: its folder holds no Songs folder yet. The real program is
clicked through a small ranked-date job, started from a folder of its own; every package must land,
byte-exact, in <install>/Songs (which the job makes), and none in the folder the program was started
from or in the install folder itself.
"""
import datetime
import os

import harness
from full_job_test import RETURN_CENTRE, job_over, running_app
from mirror_util import start_mirror
from sandbox import OPTION_CORNER, is_button, packages_in, sandbox_run, use_build_wineprefix, walk_to_start

RULESET = 0
VARIANT = 0
WORD = "full"
SETS_IN_JOB = 6


def log(message):
    print("[no songs] %s" % message, flush=True)


def osz_files_under(folder):
    """Every .osz or .part file below `folder`, as paths relative to it."""
    found = []
    for where, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(where, n), folder) for n in names
                  if n.endswith(".osz") or n.endswith(".part")]
    return found


def main():
    args = harness.parse_args()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-nosongs-") as sandbox:
        work = sandbox.work
        with start_mirror(args.tools, os.path.join(work, "mirror"),
                          ["--seed", "17", "--sets", "120", "--package-kb", "8", "--page-size", "500"]) as mirror:
            records = sorted((r for r in mirror.catalogue() if str(r.get("mode")) == str(RULESET)),
                             key=lambda r: r["approved_date"])
            # A start day that leaves a small job: the last few sets of the ruleset.
            available_ids = []
            for r in reversed(records):
                set_id = int(r["beatmapset_id"])
                if r["download_unavailable"] == "0" and set_id not in available_ids:
                    available_ids.append(set_id)
                if len(available_ids) == SETS_IN_JOB:
                    start = datetime.date.fromisoformat(r["approved_date"][:10])
                    break
            walked = [r for r in records if r["approved_date"][:10] >= start.isoformat()]
            ids = {int(r["beatmapset_id"]) for r in walked if r["download_unavailable"] == "0"}

            env, install_songs = sandbox.setup("osuNeverStarted")
            install = os.path.dirname(install_songs)
            os.rmdir(install_songs)  # as before the game's first start
            started_from = os.path.join(work, "started here")
            os.makedirs(started_from)
            log("job from %s: %d sets; no %s" % (start, len(ids), install_songs))

            env.update(mirror.env())
            env["HOME"] = os.path.join(work, "home")
            with running_app(args, env, mirror.ca_file, cwd=started_from) as (display, app):
                display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                                 what="the home page")
                walk_to_start(display, start.year, start.month, start.day, RULESET, VARIANT)
                display.click(*RETURN_CENTRE)  # "开始下载！！！"
                display.wait_for(job_over, timeout=300, interval=1.0, what="the end of the job")
            code, out = app.result
            assert code == 0, "exit code %s" % code

            assert os.path.isdir(install_songs), "no Songs folder was made in %s:\n%s" % (install, out)
            assert "did not exist and was made" in out, out
            packages, temporary = packages_in(install_songs)
            assert not temporary, "temporary files left: %s" % temporary
            assert set(packages) == ids, "Songs holds %s; expected %s\n%s" % (sorted(packages), sorted(ids), out)
            for set_id, names in packages.items():
                assert len(names) == 1, "set %d twice: %s" % (set_id, names)
                with open(os.path.join(install_songs, names[0]), "rb") as f:
                    assert f.read() == mirror.expected_package(set_id, WORD), "set %d: the bytes differ" % set_id
            stray = osz_files_under(started_from)
            assert not stray, "packages in the folder the program was started from: %s" % stray
            beside = [n for n in os.listdir(install) if n.endswith(".osz") or n.endswith(".part")]
            assert not beside, "packages in the install folder itself: %s" % beside
            log("%d packages in the Songs folder the job made, none elsewhere" % len(packages))
            print("no-songs test passed")


if __name__ == "__main__":
    harness.run(main)
