// The disk reserve: before a package's bytes are fetched, its announced size plus the reserve
// (minFreeMegabytes) must fit in the songs folder's free space, so that a job stops before the
// disk is full rather than when a write fails. Decides only; the transfer stops the set and the
// job stops as on a full disk (PackageFailure::folderFault with FileFault::noSpace).
// Threads: any (no shared state; the free space is asked of the system at each call).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SettingsValues;

constexpr int32_t defaultMinFreeMegabytes = 1024;

enum class DiskRoom {
    enough,    // the package and the reserve fit, or the reserve is off
    tooLittle, // the package would leave less than the reserve free
    unknown,   // the system could not say how much is free: the transfer goes on
};

// minFreeMegabytes of the settings, else defaultMinFreeMegabytes; 0 means the reserve is off.
int32_t minFreeMegabytesFrom(const SettingsValues& values);

// The pure decision. `announcedBytes` is the package's size, 0 when the mirror announced none
// (then only the reserve itself must be free). A reserve of 0 is off: always enough.
DiskRoom diskRoomFor(std::optional<uint64_t> freeBytes, uint64_t announcedBytes, int32_t reserveMegabytes);

// The same with the free space of the file system holding `folder` (platform/file_fault.h).
DiskRoom checkDiskRoom(const std::string& folder, uint64_t announcedBytes, int32_t reserveMegabytes);
