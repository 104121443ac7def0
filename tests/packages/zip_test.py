"""The Windows release zip as a player gets it: unpacked into a fresh folder, the program imports only
DLLs that come with Windows and carries its icon; the README and the example settings file are there
with the licences. Under Wine, with the example copied to VantorMapsDownloader.json beside the .exe and
pointed at the local mirror (as README.txt tells players to do), the program reads that file and
completes a small job: every set of the chosen range lands in Songs with the mirror's bytes.

    python3 tests/packages/zip_test.py --zip dist/VantorMapsDownloader-3.1.0-win64.zip \
        --tools build/linux/tools --emulator scripts/wine-run.sh
The Wine prefix is $VANTOR_WINEPREFIX (scripts/test-packages.sh names the Windows build's).
"""
import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "e2e"))
import harness  # noqa: E402
from full_job_test import RETURN_CENTRE, HostTrust, job_over  # noqa: E402
from mirror_util import package_path, start_mirror  # noqa: E402
from sandbox import OPTION_CORNER, Sandbox, is_button, walk_to_start  # noqa: E402

PROGRAM = "VantorMapsDownloader.exe"
EXAMPLE = "VantorMapsDownloader.example.json"
SETTINGS = "VantorMapsDownloader.json"
LICENCES = ["GLFW.txt", "GLEW.txt", "jsoncpp.txt", "curl.txt", "mingw-w64.txt", "GCC-runtime.txt", "GPL-3.txt"]
# DLLs every 64-bit Windows has in its system folder; anything else would have to ship in the zip.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
               "oleaut32.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "wininet.dll", "opengl32.dll",
               "msvcrt.dll", "comdlg32.dll", "comctl32.dll", "shlwapi.dll", "winmm.dll", "imm32.dll",
               "version.dll", "secur32.dll", "dwmapi.dll", "uxtheme.dll", "ntdll.dll", "iphlpapi.dll",
               "normaliz.dll", "userenv.dll", "setupapi.dll", "hid.dll", "dinput8.dll", "xinput1_4.dll"}
RULESET = 0          # "戳泡泡"
VARIANT = 1          # "无视频"
WORD = "novideo"
SETS_TO_FETCH = 8


def log(message):
    print("[zip] %s" % message, flush=True)


def unpack(zip_path, work):
    """Unpacks into a fresh folder; returns the one folder the zip holds."""
    target = os.path.join(work, "unpacked")
    os.makedirs(target)
    with zipfile.ZipFile(zip_path) as archive:
        bad = archive.testzip()
        assert bad is None, "damaged member %s" % bad
        archive.extractall(target)
    tops = os.listdir(target)
    expected = os.path.basename(zip_path)[:-len(".zip")]
    assert tops == [expected], "the zip should hold one folder %s, holds %s" % (expected, tops)
    return os.path.join(target, expected)


def check_contents(folder, version, source):
    names = sorted(os.listdir(folder))
    assert names == sorted([PROGRAM, "README.txt", EXAMPLE, "licenses"]), names
    licences = sorted(os.listdir(os.path.join(folder, "licenses")))
    assert licences == sorted(LICENCES), licences
    for name in licences:
        assert os.path.getsize(os.path.join(folder, "licenses", name)) > 1000, "%s is nearly empty" % name
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read()
    assert readme.startswith(b"\xef\xbb\xbf"), "README.txt lacks the UTF-8 mark Notepad needs"
    assert b"\n" not in readme.replace(b"\r\n", b""), "README.txt has a line end without CR"
    text = readme.decode("utf-8")
    with open(os.path.join(source, "docs", "settings.example.json"), encoding="utf-8") as f:
        example = f.read()
    keys = re.findall(r'^\s*"(\w+)"\s*:', example, re.M)
    assert len(keys) >= 10, "keys found in the example: %s" % keys
    # Both languages name every key, the rename, the state folder and its files.
    assert "VantorMapsDownloader %s " % version in text.splitlines()[0], "README.txt does not open with the version"
    chinese, english = text.split("==== English ====")
    for part in (chinese, english):
        for word in keys + [SETTINGS, EXAMPLE, r"%APPDATA%\VantorMapsDownloader", "state.json",
                            "failures.txt", "licenses"]:
            assert word in part, "README.txt (%s part) does not mention %s" % (part[:20].strip(), word)
    with open(os.path.join(folder, EXAMPLE), "rb") as f:
        shipped = f.read()
    assert shipped == example.encode("utf-8").replace(b"\n", b"\r\n"), "the example differs from docs/"


def check_imports(program):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", program], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    dlls = [line.split("DLL Name:")[1].strip() for line in dump.splitlines() if "DLL Name:" in line]
    assert "kernel32.dll" in [d.lower() for d in dlls], "no import table read: %s" % dlls
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    assert not foreign, "the program needs DLLs Windows lacks: %s" % foreign
    log("imports: %s" % " ".join(dlls))


def icon_listing(ico):
    out = subprocess.run(["icotool", "-l", ico], check=True, stdout=subprocess.PIPE, text=True).stdout
    return sorted(re.sub(r"--index=\d+ ", "", line) for line in out.splitlines())


def check_icon(program, source, work):
    """The drawn icon is the program's GLFW_ICON group, every size of it."""
    listed = subprocess.run(["wrestool", "-l", program], check=True, stdout=subprocess.PIPE, text=True).stdout
    assert "--name='GLFW_ICON'" in listed and "type=group_icon" in listed, "no GLFW_ICON in:\n" + listed
    extracted = os.path.join(work, "extracted.ico")
    subprocess.run(["wrestool", "-x", "--type=group_icon", "--name=GLFW_ICON", "-o", extracted, program],
                   check=True)
    drawn = os.path.join(source, "packaging", "icon", "vantor-maps-downloader.ico")
    assert icon_listing(extracted) == icon_listing(drawn), \
        "the program's icon:\n%s\nthe drawing's:\n%s" % (icon_listing(extracted), icon_listing(drawn))


def window_icon_matches(display, source, work):
    """The icon Wine gives the window (from the window class, as the taskbar shows it) is the
    drawing's 32-pixel image: compared pixel by pixel, allowing for rounding."""
    found = subprocess.run(["xdotool", "search", "--name", "^VantorMapsDownloader b3.1$"], env=display.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
    assert found, "no window named VantorMapsDownloader b3.1"
    out = subprocess.run(["xprop", "-id", found[0], "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+\n",
                          "_NET_WM_ICON"], env=display.env(), check=True, stdout=subprocess.PIPE, text=True).stdout
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    images = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        images[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    assert (32, 32) in images, "the window's icons: %s" % sorted(images)
    png = os.path.join(work, "icon32")
    subprocess.run(["icotool", "-x", "-w", "32", "-o", png + ".png",
                    os.path.join(source, "packaging", "icon", "vantor-maps-downloader.ico")], check=True)
    rgba = subprocess.run(["convert", png + ".png", "-depth", "8", "rgba:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    close = 0
    for i, argb in enumerate(images[(32, 32)]):
        r, g, b, a = rgba[4 * i:4 * i + 4]
        got = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)
        if a < 128 or all(abs(x - y) <= 8 for x, y in zip(got, (r, g, b, a))):
            close += 1
    assert close >= 0.95 * 1024, "the window's icon is not the drawing: %d of 1024 pixels agree" % close
    log("the window's icon is the drawing (%d of 1024 pixels agree)" % close)


def black(rgb):
    return rgb == (0, 0, 0)


def shows_completion(shot):
    """The end of a job without failures: the status line at (20, 670) reads "下载完毕！", five
    full-width characters (a line naming a failure report runs far wider), with the tally below it.
    The colour rows' black "-" and "+" right of x 980 are left out."""
    status = shot.bounding_box(0, 640, 900, 676, black)
    tally = shot.bounding_box(0, 678, 900, 720, black)
    return (status is not None and status[0] < 40 and 90 <= status[2] - status[0] + 1 <= 170
            and tally is not None and tally[2] - tally[0] > 300)


def write_settings(folder, mirror):
    """What README.txt asks a player to do: copy the example beside the .exe under the name the program
    reads, and put the mirror's addresses in place of the defaults."""
    with open(os.path.join(folder, EXAMPLE), encoding="utf-8") as f:
        text = f.read()
    for default, ours in (("https://127.0.0.1:18443", mirror.https_url), ("http://127.0.0.1:18080", mirror.http_url)):
        assert default in text, "the example no longer shows %s" % default
        text = text.replace(default, ours)
    with open(os.path.join(folder, SETTINGS), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def run_job(args, folder, work, source):
    sandbox = Sandbox(args, work)
    with start_mirror(args.tools, os.path.join(work, "mirror"), ["--seed", "11", "--sets", "60",
                                                                  "--package-kb", "16"]) as mirror:
        records = [r for r in mirror.catalogue() if str(r["mode"]) == str(RULESET)]
        available = {}
        for record in records:
            if record["download_unavailable"] == "0":
                available.setdefault(int(record["beatmapset_id"]), record["approved_date"][:10])
        days = sorted(set(available.values()))
        # The latest days that together hold a handful of sets.
        start = days[-1]
        for day in reversed(days):
            start = day
            if sum(1 for d in available.values() if d >= day) >= SETS_TO_FETCH:
                break
        wanted = sorted(i for i, day in available.items() if day >= start)
        log("catalogue: %d records of the ruleset; %d sets since %s" % (len(records), len(wanted), start))
        write_settings(folder, mirror)
        env, songs = sandbox.setup("osuZip")
        env.update(sandbox.env)
        env["VANTOR_SETTINGS_FILE"] = ""  # look beside the .exe, as a player's copy does
        date = datetime.date.fromisoformat(start)
        os.makedirs(os.path.join(work, "run"))
        try:
            with HostTrust(mirror.ca_file), harness.Display() as display:
                app = harness.App(args, display, env=env, workdir=os.path.join(work, "run"))
                try:
                    app.wait_for_window()
                    display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=90,
                                     what="the home page")
                    window_icon_matches(display, source, work)
                    walk_to_start(display, date.year, date.month, date.day, RULESET, VARIANT)
                    display.click(*RETURN_CENTRE)  # "开始下载！！！"
                    display.wait_for(job_over, timeout=300, interval=1.0, what="the end of the job")
                    # The final status line follows the return Button within moments.
                    try:
                        display.wait_for(shows_completion, timeout=10, what="the completion text")
                    finally:
                        display.screenshot().save_png(os.path.join(work, "end.png"))
                finally:
                    code, out = app.close()
        finally:
            sandbox.clear_registry()
        assert code == 0, "exit code %s; output:\n%s" % (code, out)
        read = [line for line in out.splitlines() if line.startswith("settings: ")]
        assert any(line.endswith("\\" + SETTINGS + " read") for line in read), \
            "the settings file beside the program was not read: %s" % read
        assert not any("ignored" in line for line in read), "the example had lines the program skipped: %s" % read

        lines = mirror.read_log()
        queries = [l["query"] for l in lines if l["server"] == "https"]
        assert queries == ["since=%s&m=%d" % (start, RULESET)], "list requests: %s" % queries
        assert all(l["referer"] == mirror.https_url + "/VantorMapsDownloader.exe"
                   for l in lines if l["server"] == "http"), "a package request without the file's referer"
        got = {}
        for name in os.listdir(songs):
            assert name.endswith(".osz"), "unexpected file in Songs: %s" % name
            got[int(name.split(" ")[0])] = name
        assert sorted(got) == wanted, "Songs holds %s, expected %s" % (sorted(got), wanted)
        for set_id in wanted:
            assert package_path(set_id, WORD) in [l["path"] for l in lines], "set %d was not asked for" % set_id
            with open(os.path.join(songs, got[set_id]), "rb") as f:
                assert f.read() == mirror.expected_package(set_id, WORD), "set %d: the bytes differ" % set_id
        log("job done: %d packages in Songs, byte-exact with the mirror" % len(wanted))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--tools", required=True, help="the Linux build's tools folder (the local mirror)")
    parser.add_argument("--emulator", required=True, help="runner for Windows programs (scripts/wine-run.sh)")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    zip_path = os.path.abspath(options.zip)
    version = re.match(r"VantorMapsDownloader-(\d+\.\d+\.\d+)-win64\.zip$", os.path.basename(zip_path))
    assert version, "unexpected name %s" % zip_path
    # The settings must come from the file beside the program, not from this environment.
    for variable in [v for v in os.environ if v.startswith("VANTOR_") and v != "VANTOR_WINEPREFIX"]:
        del os.environ[variable]
    work = tempfile.mkdtemp(prefix="vantor-zip-")
    ok = False
    try:
        folder = unpack(zip_path, work)
        check_contents(folder, version.group(1), options.source)
        program = os.path.join(folder, PROGRAM)
        check_imports(program)
        check_icon(program, options.source, work)
        args = harness.parse_args(["--app", program, "--tools", os.path.abspath(options.tools), "--source",
                                   options.source, "--platform", "win32", "--emulator",
                                   os.path.abspath(options.emulator)])
        run_job(args, folder, work, options.source)
        ok = True
        print("zip package test passed")
    finally:
        if ok and not options.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work folder kept: %s" % work)


if __name__ == "__main__":
    harness.run(main)
