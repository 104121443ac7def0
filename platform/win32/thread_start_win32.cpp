#include "platform/thread_start.h"

#include <windows.h>

#include <process.h>

#include <memory>
#include <new>

namespace {

unsigned __stdcall runBody(void* argument) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

} // namespace

bool startDetachedThread(std::function<void()> body) {
    auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
    if (!owned) return false;
    // _beginthreadex, not CreateThread: the C runtime sets up its per-thread state for the body.
    const uintptr_t handle = _beginthreadex(nullptr, 0, runBody, owned, 0, nullptr);
    if (handle == 0) {
        delete owned;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}
