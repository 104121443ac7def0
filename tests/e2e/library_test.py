"""The player's library: a sandbox game whose settings file moves the songs folder to another drive,
holding sets under the game's folder names and the site's package names, with an osu!.db that names
more. The real program is clicked through a small ranked-date job; it must ask the mirror for none of
the sets the game holds and put every other one, byte-exact, into the moved folder, and nothing into
the install folder's own Songs.
"""
import datetime
import os
import pwd
import struct

import harness
from full_job_test import RETURN_CENTRE, job_over, running_app, set_id_of_path
from mirror_util import start_mirror
from sandbox import (OPTION_CORNER, is_button, sandbox_run, use_build_wineprefix, walk_to_start)

RULESET = 0
VARIANT = 0
WORD = "full"
SETS_IN_JOB = 30


def log(message):
    print("[library] %s" % message, flush=True)


def db_string(text):
    data = text.encode("utf-8")
    out, n = bytearray(b"\x0b"), len(data)
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out) + data


def db_entry(set_id, beatmap_id):
    """One beatmap in the layout of version 20250107 (no entry size, star ratings as singles)."""
    e = b"".join(db_string(s) for s in ("Artist", "Artist", "Title", "Title", "Mapper", "Insane", "audio.mp3",
                                        "0123456789abcdef0123456789abcdef", "a.osu"))
    e += struct.pack("<BhhhQ", 4, 300, 200, 1, 0) + struct.pack("<4fd", 8.5, 8.5, 8.5, 8.5, 1.4)
    for _ in range(4):
        e += struct.pack("<i", 1) + b"\x08" + struct.pack("<i", 0) + b"\x0c" + struct.pack("<f", 5.25)
    e += struct.pack("<iii", 180, 185000, 60000) + struct.pack("<i", 1) + struct.pack("<dd?", 333.3, 0.0, True)
    e += struct.pack("<iii", beatmap_id, set_id, 0) + b"\x09" * 4 + struct.pack("<hfB", 0, 0.7, 0)
    e += db_string("Source") + db_string("tags") + struct.pack("<h", 0) + b"\x00" + struct.pack("<?Q?", True, 0, False)
    e += db_string("%d elsewhere" % set_id) + struct.pack("<Q", 0) + b"\x00" * 5 + struct.pack("<iB", 0, 0)
    return e


def write_osu_db(path, set_ids):
    entries = [db_entry(set_id, 900000 + k) for k, set_id in enumerate(set_ids)]
    header = struct.pack("<ii?Q", 20250107, len(entries), True, 0) + db_string("player")
    with open(path, "wb") as f:
        f.write(header + struct.pack("<i", len(entries)) + b"".join(entries) + struct.pack("<i", 0))


def add_drive(prefix, letter, target):
    link = os.path.join(prefix, "dosdevices", letter + ":")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(target, link)
    return link


def main():
    args = harness.parse_args()
    use_build_wineprefix(args)
    with sandbox_run(args, "vantor-library-") as sandbox:
        work = sandbox.work
        drive_link = None
        try:
            with start_mirror(args.tools, os.path.join(work, "mirror"),
                              ["--seed", "11", "--sets", "300", "--package-kb", "16", "--page-size", "500"]) as mirror:
                records = sorted((r for r in mirror.catalogue() if str(r.get("mode")) == str(RULESET)),
                                 key=lambda r: r["approved_date"])
                # A start day that leaves a small job: the last few dozen sets of the ruleset.
                available_ids = []
                for r in reversed(records):
                    set_id = int(r["beatmapset_id"])
                    if r["download_unavailable"] == "0" and set_id not in available_ids:
                        available_ids.append(set_id)
                    if len(available_ids) == SETS_IN_JOB:
                        start = datetime.date.fromisoformat(r["approved_date"][:10])
                        break
                walked = [r for r in records if r["approved_date"][:10] >= start.isoformat()]
                ids = sorted({int(r["beatmapset_id"]) for r in walked if r["download_unavailable"] == "0"})
                by_id = {int(r["beatmapset_id"]): r for r in walked}
                in_game_folder, in_site_package, in_db = ids[2], ids[5], ids[8]
                held = {in_game_folder, in_site_package, in_db}
                log("job from %s: %d sets, %d held by the game" % (start, len(ids), len(held)))

                env, install_songs = sandbox.setup("osuLibrary")
                install = os.path.dirname(install_songs)
                drive = os.path.join(work, "drive")
                moved = os.path.join(drive, "osu songs")
                os.makedirs(moved)
                if args.platform == "win32":
                    letter = "y"
                    drive_link = add_drive(os.environ["VANTOR_WINEPREFIX"], letter, drive)
                else:
                    letter = "d"
                    add_drive(env["WINEPREFIX"], letter, drive)
                user = pwd.getpwuid(os.geteuid()).pw_name
                with open(os.path.join(install, "osu!.%s.cfg" % user), "w", newline="\r\n") as f:
                    f.write("# osu! configuration for %s\nVolumeUniversal = 80\n"
                            "BeatmapDirectory = %s:\\osu songs\nSkin = Default\n" % (user, letter.upper()))
                # The game's folder keeps what the tool's names drop; the site's name adds " [no video]".
                record = by_id[in_game_folder]
                os.makedirs(os.path.join(moved, "%d %s - %s." % (in_game_folder, record["artist"][:20].replace("/", ""),
                                                                   "Title")))
                with open(os.path.join(moved, "%d Someone - Some: Title [no video].osz" % in_site_package), "wb") as f:
                    f.write(b"the site's package")
                write_osu_db(os.path.join(install, "osu!.db"), [in_db, 123456789])

                env.update(mirror.env())
                env["HOME"] = os.path.join(work, "home")
                with running_app(args, env, mirror.ca_file) as (display, app):
                    display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                                     what="the home page")
                    walk_to_start(display, start.year, start.month, start.day, RULESET, VARIANT)
                    display.click(*RETURN_CENTRE)  # "开始下载！！！"
                    display.wait_for(job_over, timeout=600, interval=1.0, what="the end of the job")
                code, out = app.result
                assert code == 0, "exit code %s" % code
                assert "library: 1 set folders, 1 packages, 2 sets in osu!.db (read)" in out, out

                asked = {set_id_of_path(l["path"]) for l in mirror.read_log() if l["server"] == "http"}
                assert not asked & held, "sets the game holds were asked for: %s" % sorted(asked & held)
                assert asked == set(ids) - held, "asked for %s; expected %s" % (sorted(asked), sorted(set(ids) - held))
                packages = {int(n.split(" ")[0]): n for n in os.listdir(moved) if n.endswith(".osz")}
                for set_id in set(ids) - held:
                    assert set_id in packages, "set %d is not in the moved folder" % set_id
                    with open(os.path.join(moved, packages[set_id]), "rb") as f:
                        assert f.read() == mirror.expected_package(set_id, WORD), "set %d: the bytes differ" % set_id
                assert not [n for n in os.listdir(moved) if n.endswith(".part")], "temporary files left"
                assert os.listdir(install_songs) == [], "the install folder's Songs got files: %s" % os.listdir(install_songs)
                log("%d packages in the moved folder, none asked for of the %d held" % (len(asked), len(held)))
                print("library test passed")
        finally:
            if drive_link and os.path.lexists(drive_link):
                os.remove(drive_link)


if __name__ == "__main__":
    harness.run(main)
