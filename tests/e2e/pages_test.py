"""The real program under Xvfb with a sandbox registry: the status line with the detected game
folder, a click walk through the wizard to the start button, and the not-found path.

Linux build: a throw-away Wine prefix (system.reg, dosdevices/c: -> ../drive_c) in WINEPREFIX.
Windows build under Wine: the game's key is imported with `regedit` into the runner's prefix and
removed again afterwards.

Extra option: --save-screenshots DIR writes home.png and day.png there.
"""
import argparse
import os
import shutil
import tempfile
import time

import harness
from sandbox import (CONFIRM_CORNER, MARKER_CORNER, OPTION_CENTRE, OPTION_CORNER, START_CORNER,
                     Sandbox, caption_ink, day_corner, is_background, is_button, status_ink,
                     year_or_month_corner)


def start(args, display, sandbox, env):
    full = dict(sandbox.env)
    full.update(env)
    app = harness.App(args, display, env=full)
    app.wait_for_window()
    return app


def wait_status(display):
    """Waits for a long status message: the short "查找osu路径……" ends far left of x 500."""
    return display.wait_for(lambda s: any(x > 500 for x, _ in status_ink(s)), timeout=60,
                            what="the status line")


def not_found_run(args, display, sandbox):
    app = start(args, display, sandbox, sandbox.setup_nothing())
    try:
        wait_status(display)
        # Discovery is over once the message is up; no home page follows.
        time.sleep(0.5)
        shot = display.screenshot()
        for corner in OPTION_CORNER:
            assert is_background(shot.pixel(*corner)), "a home button exists: %s" % (shot.pixel(*corner),)
        display.click(*OPTION_CENTRE[0])
        shot = display.screenshot()
        assert is_background(shot.pixel(*MARKER_CORNER[0])), "a click reached a home page"
        ink = status_ink(shot)
    finally:
        app.close()
    return ink


def found_run(args, display, sandbox, game_name, walk, screenshots=None):
    env, songs = sandbox.setup(game_name)
    app = start(args, display, sandbox, env)
    try:
        shot = display.wait_for(lambda s: all(is_button(s.pixel(*c)) for c in OPTION_CORNER), timeout=60,
                                what="the home page")
        shot = wait_status(display)
        ink = status_ink(shot)
        for k in range(4):
            assert len(caption_ink(shot, k)) > 20, "no caption on home button %d" % k
        if screenshots:
            shot.save_png(os.path.join(screenshots, "home.png"))
        if walk:
            walk_wizard(display, screenshots)
    finally:
        code, out = app.close()
    assert code == 0, "exit code %s" % code
    return ink


def walk_wizard(display, screenshots):
    years = []
    display.click(*OPTION_CENTRE[0])  # "Ranked日期"
    shot = display.wait_for(lambda s: is_button(s.pixel(*year_or_month_corner(0))), timeout=10,
                            what="the year page")
    assert is_button(shot.pixel(*MARKER_CORNER[0])), "no marker under the first mode"
    years = [i for i in range(20) if is_button(shot.pixel(*year_or_month_corner(i)))]
    assert years == list(range(len(years))) and 17 <= len(years) <= 20, years

    display.click(140 + 100 * 2, 400)  # 2010
    # The month page: twelve buttons, so the second row ends after two.
    shot = display.wait_for(lambda s: is_background(s.pixel(*year_or_month_corner(12)))
                            and is_button(s.pixel(*year_or_month_corner(11))), timeout=10, what="the month page")

    display.click(140 + 100 * 2, 400)  # March
    shot = display.wait_for(lambda s: is_button(s.pixel(*day_corner(30))) and is_button(s.pixel(*day_corner(10))),
                            timeout=10, what="the day page")
    assert all(is_button(shot.pixel(*day_corner(d))) for d in range(31))
    assert is_background(shot.pixel(*day_corner(31)))
    if screenshots:
        shot.save_png(os.path.join(screenshots, "day.png"))

    display.click(140 + 100 * 6, 380)  # the 7th
    shot = display.wait_for(lambda s: is_button(s.pixel(*CONFIRM_CORNER)), timeout=10, what="the confirm button")
    assert is_background(shot.pixel(*day_corner(0))), "day buttons left behind"
    # The prompt now shows the date: black text left of the "√".
    assert shot.count(100, 270, 245, 310, lambda p: p == (0, 0, 0)) > 50, "no date in the prompt"

    home_captions = [caption_ink(shot, k) for k in range(4)]
    display.click(270, 295)  # "√"
    shot = display.wait_for(lambda s: is_background(s.pixel(*CONFIRM_CORNER)), timeout=10,
                            what="the ruleset page")
    assert all(is_button(shot.pixel(*c)) for c in OPTION_CORNER)
    assert is_background(shot.pixel(*MARKER_CORNER[0]))
    assert shot.count(100, 270, 245, 310, lambda p: p == (0, 0, 0)) == 0, "the prompt is still there"
    rulesets = [caption_ink(shot, k) for k in range(4)]
    assert rulesets != home_captions, "the option captions did not change"

    display.click(*OPTION_CENTRE[1])  # "太鼓"
    shot = display.wait_for(lambda s: [caption_ink(s, k) for k in range(4)] != rulesets, timeout=10,
                            what="the variant page")
    assert is_background(shot.pixel(*START_CORNER))

    display.click(*OPTION_CENTRE[1])  # "无视频"
    shot = display.wait_for(lambda s: is_button(s.pixel(*START_CORNER)), timeout=10, what="the start button")
    assert is_button(shot.pixel(*MARKER_CORNER[1]))
    display.click(*OPTION_CENTRE[3])  # "没了" is a choice too: the marker moves, one start button stays
    shot = display.wait_for(lambda s: is_button(s.pixel(*MARKER_CORNER[3])), timeout=10, what="the marker")
    assert is_background(shot.pixel(*MARKER_CORNER[1]))
    assert is_button(shot.pixel(*START_CORNER))
    # The start caption is drawn in white inside the start button.
    assert shot.count(275, 300, 475, 400, lambda p: p == (255, 255, 255)) > 100, "no start caption"


def main():
    args = harness.parse_args()
    extra = argparse.ArgumentParser()
    extra.add_argument("--save-screenshots", default="")
    own, _ = extra.parse_known_args()
    work = tempfile.mkdtemp(prefix="vantor-pages-")
    sandbox = Sandbox(args, work)
    try:
        with harness.Display() as display:
            missing = not_found_run(args, display, sandbox)
            first = found_run(args, display, sandbox, "osuA", walk=True,
                              screenshots=own.save_screenshots or None)
            second = found_run(args, display, sandbox, "osuB", walk=False)
        # The status line shows the folder: another folder, other text; no folder, the other message.
        assert first != missing, "the status line is the same with and without the game"
        assert first != second, "the status line does not depend on the game folder"
        # The folders differ in one letter far into the line: the start of the message is the same.
        left = lambda ink: frozenset(p for p in ink if p[0] < 200)
        assert left(first) == left(second), "the start of the detection message differs"
        print("pages test passed")
    finally:
        sandbox.clear_registry()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    harness.run(main)
