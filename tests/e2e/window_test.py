"""The real program under Xvfb: the window's first frames, a colour step, Escape."""

import harness


def main():
    args = harness.parse_args()
    with harness.Display() as display:
        app = harness.App(args, display, env={"WINEPREFIX": "/nonexistent-vantor-prefix",
                                              "HOME": "/nonexistent-vantor-home"})
        shot = app.wait_for_window()
        # Background 0.7 grey everywhere away from the rows; red bar at 0.7 of 200 pixels.
        assert shot.pixel(5, 5) == (178, 178, 178), shot.pixel(5, 5)
        assert shot.pixel(1279, 0) == (178, 178, 178)
        assert shot.pixel(1020 + 139, 630) == (255, 0, 0)
        assert shot.pixel(1020 + 141, 630) == (204, 204, 204)
        # "-" and "+" captions are drawn in black inside their 20 x 20 light buttons.
        for left in (990, 1230):
            ink = shot.count(left - 4, 620 - 4, left + 25, 640 + 4, lambda p: p == (0, 0, 0))
            assert ink > 2, "no caption near x %d" % left

        red_before = shot.pixel(5, 5)[0]
        display.click(1240, 630)  # "+" of the red row
        shot = display.wait_for(lambda s: s.pixel(5, 5)[0] != red_before, timeout=10,
                                what="the background to change")
        # 0.75 of 255 is 191; green and blue stay.
        assert shot.pixel(5, 5) == (191, 178, 178), shot.pixel(5, 5)
        assert shot.pixel(1020 + 149, 630) == (255, 0, 0)

        code, out = app.close()
        lines = [line for line in out.splitlines() if line.strip()]
        assert code == 0, "exit code %s" % code
        assert lines and lines[-1].split("\t")[0] == "256", out
        print("window test passed")


if __name__ == "__main__":
    harness.run(main)
