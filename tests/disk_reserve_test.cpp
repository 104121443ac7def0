// The disk reserve's decision with an injected free space, and the call with the real one.
#include "transfer/disk_reserve.h"

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "platform/file_fault.h"
#include "wine_prefix_fixture.h"

namespace {

constexpr uint64_t mib = 1024 * 1024;

} // namespace

TEST(DiskReserve, ThePackageAndTheReserveMustFit) {
    // Room is enough when free space is at least the announced size plus the reserve in MiB. For
    // example, 100 MiB plus 1024 MiB is exactly 1124 MiB and passes, while one byte less fails. A
    // free space of nullopt means the system could not say.
    const struct {
        std::optional<uint64_t> freeBytes;
        uint64_t announced;
        int32_t reserveMegabytes;
        DiskRoom room;
        const char* why;
    } cases[] = {
        {2048 * mib, 100 * mib, 1024, DiskRoom::enough, "plenty"},
        {1124 * mib, 100 * mib, 1024, DiskRoom::enough, "exactly the package and the reserve"},
        {1124 * mib - 1, 100 * mib, 1024, DiskRoom::tooLittle, "a byte short"},
        {1000 * mib, 0, 1024, DiskRoom::tooLittle, "no size announced: the reserve alone is missing"},
        {1024 * mib, 0, 1024, DiskRoom::enough, "no size announced: the reserve alone is there"},
        {0, 100 * mib, 0, DiskRoom::enough, "0 turns the reserve off, even on a full disk"},
        {std::nullopt, 100 * mib, 1024, DiskRoom::unknown, "the system cannot say"},
        {std::nullopt, 100 * mib, 0, DiskRoom::enough, "off needs no answer"},
        {2048 * mib, UINT64_MAX, 1024, DiskRoom::tooLittle, "a size that would wrap a sum"},
        {UINT64_MAX, UINT64_MAX - 1024 * mib, 1024, DiskRoom::enough, "the largest numbers"},
        {16ull * 1024 * 1024 * mib, 0, 16 * 1024 * 1024, DiskRoom::enough, "the largest reserve"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskRoomFor(c.freeBytes, c.announced, c.reserveMegabytes), c.room) << c.why;
}

TEST(DiskReserve, TheSettingOrItsDefault) {
    // Default values give 1024, while an explicit 0 is kept as it is and not replaced by the
    // default.
    SettingsValues values;
    EXPECT_EQ(minFreeMegabytesFrom(values), 1024);
    values.minFreeMegabytes = 0;
    EXPECT_EQ(minFreeMegabytesFrom(values), 0);
    values.minFreeMegabytes = 50;
    EXPECT_EQ(minFreeMegabytesFrom(values), 50);
}

TEST(DiskReserve, TheCallAsksTheFolderItIsGiven) {
    const fs::path folder = makeTempFolder("vantor-reserve-");
    uint64_t freeBytes = 0;
    ASSERT_TRUE(freeDiskBytes(folder.u8string(), &freeBytes));
    // The 2 MiB minimum lets half a MiB of package plus a 1 MiB reserve fit, since 1.5 MiB is at
    // most 2 MiB.
    ASSERT_GE(freeBytes, 2 * mib) << "the test needs a little room";
    EXPECT_EQ(checkDiskRoom(folder.u8string(), mib / 2, 1), DiskRoom::enough);
    EXPECT_EQ(checkDiskRoom(folder.u8string(), UINT64_MAX / 2, 1), DiskRoom::tooLittle)
        << "more than is free";
    EXPECT_EQ(checkDiskRoom(folder.u8string(), UINT64_MAX / 2, 0), DiskRoom::enough) << "the reserve is off";
    // A folder that does not exist gives unknown, not tooLittle.
    EXPECT_EQ(checkDiskRoom((folder / "missing" / "deeper").u8string(), 1, 1), DiskRoom::unknown);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
