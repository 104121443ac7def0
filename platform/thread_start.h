// Starting a thread that nobody joins: the job threads and the download workers end on their own.
// Windows starts it with _beginthreadex and closes the handle: a std::thread detached right after
// it starts is, under mingw-w64's winpthreads, now and then never run at all (measured under Wine:
// about one in a few hundred), which would leave its slot taken and the job waiting for ever.
// Threads: any.
#pragma once

#include <functional>

// Runs `body` once on a new thread of its own. False when no thread could be started; `body` is
// then dropped without being run.
bool startDetachedThread(std::function<void()> body);
