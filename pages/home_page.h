// The home page and the selection wizard.
// Threads: enterHomePage first runs on the page thread, later on the main thread.
#pragma once

// The page entry: game folder discovery, then the four home Buttons. The arguments are ignored.
void enterHomePage(int argc = 0, char** argv = nullptr);
