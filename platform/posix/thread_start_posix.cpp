/*
 * Detaches a new std::thread; the system_error thrown when none can be made becomes false.
 */
#include "platform/thread_start.h"

#include <system_error>
#include <thread>

bool startDetachedThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
