// The frame renderer: paints every Button, then every Adjuster, then every Label, with
// fixed-function OpenGL in immediate mode. Never clears: the full-window background Button,
// drawn first, repaints every pixel. Does no network or file work.
// Threads: main only (the thread whose GL context is current); holds uiLock for the whole frame.
#pragma once

void drawFrame();
