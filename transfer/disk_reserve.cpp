/*
 * Turns the settings' minFreeMegabytes and the file system's free space into a DiskRoom verdict:
 * checkDiskRoom asks the platform for the free bytes and hands them to diskRoomFor, which does the
 * arithmetic.
 */
#include "transfer/disk_reserve.h"

#include "platform/file_fault.h"
#include "settings/settings_file.h"

int32_t minFreeMegabytesFrom(const SettingsValues& values) {
    return values.minFreeMegabytes.value_or(defaultMinFreeMegabytes);
}

DiskRoom diskRoomFor(std::optional<uint64_t> freeBytes, uint64_t announcedBytes, int32_t reserveMegabytes) {
    if (reserveMegabytes <= 0) return DiskRoom::enough;
    if (!freeBytes) return DiskRoom::unknown;
    // Megabytes here are binary, so a reserve of 1024 is 1073741824 bytes; even INT32_MAX times
    // 1048576 fits in uint64.
    const uint64_t reserveBytes = static_cast<uint64_t>(reserveMegabytes) * 1024u * 1024u;
    // Compared without a sum, so that no announced size can wrap around.
    if (*freeBytes < reserveBytes) return DiskRoom::tooLittle;
    // Example: 3000 MB free with a 1024 MB reserve leaves 1976 MB, so a 2000 MB package gives
    // tooLittle and a 1900 MB one gives enough.
    return *freeBytes - reserveBytes >= announcedBytes ? DiskRoom::enough : DiskRoom::tooLittle;
}

DiskRoom checkDiskRoom(const std::string& folder, uint64_t announcedBytes, int32_t reserveMegabytes) {
    if (reserveMegabytes <= 0) return DiskRoom::enough; // no system call for a reserve that is off
    uint64_t freeBytes = 0;
    const bool known = freeDiskBytes(folder, &freeBytes);
    return diskRoomFor(known ? std::optional<uint64_t>(freeBytes) : std::nullopt, announcedBytes,
                       reserveMegabytes);
}
