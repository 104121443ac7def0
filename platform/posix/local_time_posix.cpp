/*
 * Fills the local-zone calendar parts through the reentrant localtime_r.
 */
#include "platform/local_time.h"

bool localTime(std::time_t moment, std::tm* parts) {
    return localtime_r(&moment, parts) != nullptr;
}
