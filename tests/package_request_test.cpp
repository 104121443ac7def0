#include "transfer/package_request.h"
#include "transfer/package_request_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/local_mirror/package_bytes.h"
#include "game/package_name.h"
#include "transfer/retry_policy.h"
#include "local_mirror.h"
#include "settings/mirror_settings.h"
#include "platform/fs.h"

namespace {

local_mirror::LocalMirror mirror;
constexpr uint64_t fullBytes = 300 * 1024;

class MirrorEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string catalogue = "[";
        for (uint32_t id : {777u, 778u, 779u, 780u, 781u, 12345u}) {
            if (catalogue.size() > 1) catalogue += ",";
            catalogue += "{\"beatmapset_id\":\"" + std::to_string(id) +
                         "\",\"approved_date\":\"2014-01-01 "
                         "00:00:00\",\"download_unavailable\":\"0\",\"package_kb\":300}";
        }
        std::string error;
        ASSERT_TRUE(mirror.start(local_mirror::freshHostFolder("package-request"), catalogue + "]", &error))
            << error;
        mirror.quietPath = "/beatmaps/0/781/full";
        setEnvironment("VANTOR_PACKAGE_URL", mirror.packageUrl());
        setEnvironment("VANTOR_REFERER_URL", "https://example.invalid");
        RetryPolicy policy;
        policy.maxAttempts = 2;
        policy.firstWaitMs = 20;
        policy.lowSpeedSeconds = 2;
        setRetryPolicy(policy);
    }
    void TearDown() override {
        mirror.stop();
        if (!::testing::UnitTest::GetInstance()->Failed()) mirror.removeFiles();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new MirrorEnvironment);

} // namespace

TEST(PackageRequest, UrlForms) {
    EXPECT_EQ(mirrorSettings().packageUrl, mirror.packageUrl());
    const struct {
        uint32_t setId;
        int32_t variant;
        const char* path;
    } cases[] = {
        {4567, 0, "/beatmaps/0/4567/full"},
        {9999, 0, "/beatmaps/0/9999/full"},
        {10000, 0, "/beatmaps/1/0000/full"},
        {10005, 2, "/beatmaps/1/0005/mini"},
        {123456, 1, "/beatmaps/12/3456/novideo"},
        {1, 3, "/beatmaps/0/1/mini"},
        {2147483647, 0, "/beatmaps/214748/3647/full"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packagePath(c.setId, c.variant), c.path) << c.setId;
    EXPECT_EQ(packageUrl(123456, 1), mirrorSettings().packageUrl + "/beatmaps/12/3456/novideo");
    EXPECT_EQ(packageRefererLine(), "referer: " + mirrorSettings().refererUrl + "/VantorMapsDownloader.exe");
}

TEST(PackageRequest, VariantWords) {
    EXPECT_STREQ(packageVariantWord(0), "full");
    EXPECT_STREQ(packageVariantWord(1), "novideo");
    EXPECT_STREQ(packageVariantWord(2), "mini");
    EXPECT_STREQ(packageVariantWord(3), "mini");
}

TEST(PackageRequest, ProgressCountsMeetOnlyAtTheEnd) {
    TransferProgress progress;
    PackageProgressClient client{&progress.expected, &progress.received, false, -1};
    // Before the final response's body: sizes of redirects or error pages are not shown.
    EXPECT_EQ(onPackageProgress(&client, 512, 512, 0, 0), 0);
    EXPECT_EQ(progress.expected.load(), 0u);
    EXPECT_EQ(progress.received.load(), 0);

    client.bodyAccepted = true;
    EXPECT_EQ(onPackageProgress(&client, 1000, 400, 0, 0), 0);
    EXPECT_EQ(progress.expected.load(), 1000u);
    EXPECT_EQ(progress.received.load(), 400);
    EXPECT_EQ(onPackageProgress(&client, 1000, 1000, 0, 0), 0);
    EXPECT_EQ(progress.received.load(), 999) << "the package is not in place yet";

    // No length announced: expected stays 0 however many bytes arrive.
    EXPECT_EQ(onPackageProgress(&client, 0, 70000, 0, 0), 0);
    EXPECT_EQ(progress.expected.load(), 0u);
    EXPECT_EQ(progress.received.load(), 70000);
}

TEST(PackageRequest, BodyPastWhatTheCountsCanReportStopsTheTransfer) {
    // The counts are 32-bit, so a body past 4 GiB can never be reported complete. Its bytes must
    // not be taken without end: an endless body would fill the disk and hold its slot for ever.
    const char* const name = "sink_limit.bin";
    FILE* file = openFile(name, "wb");
    ASSERT_NE(file, nullptr);
    TransferProgress progress;
    PackageProgressClient client{&progress.expected, &progress.received, true, -1};
    PackageSink sink{file,
                     nullptr,
                     &client,
                     true,
                     false,
                     false,
                     static_cast<int64_t>(UINT32_MAX) - 100,
                     FileFault::none,
                     false,
                     std::string()};
    char bytes[100] = {};
    EXPECT_EQ(onPackageData(bytes, 1, 100, &sink), 100u) << "up to the limit";
    EXPECT_EQ(onPackageData(bytes, 1, 1, &sink), 0u) << "one byte past it stops the transfer";
    EXPECT_EQ(onPackageData(bytes, 10, 10, &sink), 0u);
    EXPECT_EQ(sink.written, static_cast<int64_t>(UINT32_MAX));
    std::fclose(file);
    EXPECT_EQ(readTestFile(name).size(), 100u);
    removeFile(name);
}

namespace {

// An empty archive is nothing but its end-of-central-directory record.
std::string endRecord(const std::string& comment) {
    std::string record("PK\x05\x06", 4);
    record += std::string(16, '\0');
    record += static_cast<char>(comment.size() & 0xFF);
    record += static_cast<char>(comment.size() >> 8);
    return record + comment;
}

} // namespace

TEST(PackageRequest, EachWriteTakesItsBytesFromTheCap) {
    // A clock that stands still: only the bytes taken decide what the cap asks.
    BandwidthCap cap([] { return int64_t{0}; });
    cap.setBytesPerSecond(1000); // a burst of 250 bytes
    const char* const name = "sink_cap.bin";
    FILE* file = openFile(name, "wb");
    ASSERT_NE(file, nullptr);
    TransferProgress progress;
    PackageProgressClient client{&progress.expected, &progress.received, true, -1};
    PackageSink sink{file, nullptr, &client, true, false, false, 0, FileFault::none, false, std::string()};
    sink.cap = &cap;
    char bytes[100] = {};
    EXPECT_EQ(onPackageData(bytes, 1, 100, &sink), 100u);
    // 150 more bytes fill the burst; past it, a wait is owed only if the write took its 100.
    EXPECT_EQ(cap.take(150), 0);
    EXPECT_GT(cap.take(1), 0) << "the written bytes were not taken from the cap";

    // Deep in debt, a stop asked for ends the wait at once and the bytes still count as written.
    cap.take(100000);
    const std::function<bool()> stop = [] { return true; };
    client.stopRequested = &stop;
    EXPECT_EQ(onPackageData(bytes, 1, 100, &sink), 100u);
    std::fclose(file);
    EXPECT_EQ(readTestFile(name).size(), 200u);
    removeFile(name);
}

TEST(PackageRequest, StallLimitUnderACapStaysBelowEachSlotsShare) {
    const struct {
        int64_t lowSpeed, cap, limit;
    } cases[] = {
        {1024, 0, 1024},                      // no cap: the policy's limit
        {1024, 1 << 20, 1024},                // a share far above the limit
        {1024, 20000, 500},                   // a quarter of a tenth of the cap
        {1024, 40, 1},         {1024, 39, 0}, // less than a byte a second: off
        {0, 20000, 0},                        // off stays off
    };
    for (const auto& c : cases)
        EXPECT_EQ(stallLimitUnderCap(c.lowSpeed, c.cap), c.limit) << c.lowSpeed << " under " << c.cap;
}

TEST(PackageRequest, ZipCheckFindsTheEndRecord) {
    const std::string bigBody(200000, 'x');
    const struct {
        const char* what;
        std::string bytes;
        bool zip;
    } cases[] = {
        {"empty archive", endRecord(""), true},
        {"with comment", std::string("PK\x03\x04", 4) + bigBody + endRecord("made by a test"), true},
        {"longest comment", bigBody + endRecord(std::string(65535, 'c')), true},
        {"html error page", "<html><body>rate limited</body></html>", false},
        {"empty", "", false},
        {"cut inside the record", endRecord("").substr(0, 21), false},
        {"bytes after the record", endRecord("") + "tail", false},
        {"comment length too long", endRecord("abc").substr(0, 24), false},
    };
    for (const auto& c : cases) {
        const std::string name = "zip_check.bin";
        ASSERT_TRUE(writeTestFile(name, c.bytes));
        EXPECT_EQ(isZipArchive(name), c.zip) << c.what;
        removeFile(name);
    }
    EXPECT_FALSE(isZipArchive("no_such_file.bin"));
}

namespace {

class PackageTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        static int folderNumber = 0;
        folder = mirror.local("songs-" + std::to_string(++folderNumber));
        ASSERT_TRUE(makeDirectory(folder));
        ASSERT_TRUE(setCurrentDirectory(folder));
        ASSERT_TRUE(mirror.setFaults("{}"));
    }

    // The set fetched into `name` below the test's folder, as a worker orders it.
    PackageOutcome fetch(uint32_t id, const std::string& name, TransferProgress* progress) const {
        PackageOrder order;
        order.setId = id;
        order.packageVariant = 0;
        order.packagePath = folder + pathSeparator + name;
        order.folder = folder;
        return fetchPackage(order, progress);
    }

    std::string folder;
};

std::string packageOf(uint32_t id) {
    return mirrorPackageBytes(id, 0, fullBytes);
}

} // namespace

TEST_F(PackageTransfer, FileHoldsThePackageOnlyAndTheCountsMeetAtItsSize) {
    // A redirect adds a response of its own, whose header block must not reach the file.
    ASSERT_TRUE(mirror.setFaults(R"({"packages":{"12345":{"fault":"redirect","to":"port"}}})"));
    // A temporary file left by an interrupted run is overwritten.
    ASSERT_TRUE(local_mirror::writeLocalFile("12345 a - b.osz.part", std::string(500000, 'x')));
    TransferProgress progress;
    EXPECT_EQ(fetch(12345, "12345 a - b.osz", &progress).failure, PackageFailure::none);
    const std::string expected = packageOf(12345);
    EXPECT_TRUE(readTestFile("12345 a - b.osz") == expected);
    EXPECT_EQ(progress.expected.load(), expected.size());
    EXPECT_EQ(progress.received.load(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(pathKind("12345 a - b.osz.part"), PathKind::missing);
}

TEST_F(PackageTransfer, WithoutAnAnnouncedLengthBothCountsAreTheBytesReceived) {
    ASSERT_TRUE(mirror.setFaults(R"({"packages":{"777":{"fault":"chunked"},"778":{"fault":"no_length"}}})"));
    for (uint32_t id : {777u, 778u}) {
        TransferProgress progress;
        const std::string name = std::to_string(id) + ".osz";
        fetch(id, name, &progress);
        EXPECT_TRUE(readTestFile(name) == packageOf(id)) << id;
        EXPECT_EQ(progress.expected.load(), packageOf(id).size()) << id;
        EXPECT_EQ(progress.received.load(), static_cast<int64_t>(packageOf(id).size())) << id;
    }
}

TEST_F(PackageTransfer, ATemporaryFileAnotherWriterHoldsIsLeftWhole) {
    // Another copy of the tool writing the same set into the same folder: this transfer must not
    // cut or delete that file, and must not report the set as downloaded.
    const std::string temporary = "12345 held.osz.part";
    FILE* other = openFileHeld(temporary);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(std::fwrite("partial", 1, 7, other), 7u);
    ASSERT_EQ(std::fflush(other), 0);
    EXPECT_TRUE(isFileHeld(temporary));
    TransferProgress progress;
    EXPECT_NE(fetch(12345, "12345 held.osz", &progress).failure, PackageFailure::none);
    EXPECT_EQ(pathKind("12345 held.osz"), PathKind::missing);
    EXPECT_EQ(readTestFile(temporary), "partial");
    std::fclose(other);

    // Once its writer has let go (as when that process ends), the file is taken over.
    EXPECT_FALSE(isFileHeld(temporary));
    TransferProgress again;
    fetch(12345, "12345 held.osz", &again);
    EXPECT_TRUE(readTestFile("12345 held.osz") == packageOf(12345));
    EXPECT_EQ(pathKind(temporary), PathKind::missing);
}

TEST_F(PackageTransfer, AReserveThePackageWouldEatIntoStopsItBeforeItsFirstByte) {
    uint64_t freeBytes = 0;
    ASSERT_TRUE(freeDiskBytes(folder, &freeBytes));
    const int32_t reserve = packageDiskReserveMegabytes();
    const struct {
        int32_t reserveMegabytes;
        PackageFailure failure;
        FileFault fault;
    } cases[] = {
        // All that is free and a gigabyte more (other programs may free some meanwhile).
        {static_cast<int32_t>(std::min<uint64_t>(freeBytes / (1024 * 1024) + 1024, INT32_MAX)),
         PackageFailure::folderFault, FileFault::noSpace},
        {1, PackageFailure::none, FileFault::none},
        {0, PackageFailure::none, FileFault::none}, // off: the margin of old
    };
    uint32_t id = 777;
    for (const auto& c : cases) {
        setPackageDiskReserveMegabytes(c.reserveMegabytes);
        const std::string name = std::to_string(id) + ".osz";
        TransferProgress progress;
        const PackageOutcome outcome = fetch(id, name, &progress);
        EXPECT_EQ(outcome.failure, c.failure) << c.reserveMegabytes;
        EXPECT_EQ(outcome.fileFault, c.fault) << c.reserveMegabytes;
        EXPECT_EQ(pathKind(name + temporaryFileSuffix), PathKind::missing) << c.reserveMegabytes;
        EXPECT_EQ(pathKind(name), c.failure == PackageFailure::none ? PathKind::file : PathKind::missing);
        ++id;
    }
    setPackageDiskReserveMegabytes(reserve);
}

TEST_F(PackageTransfer, FailuresReportRefusalAndLeaveNoFile) {
    ASSERT_TRUE(
        mirror.setFaults(R"({"packages":{"779":{"fault":"html"},"780":{"fault":"status","status":503}}})"));
    ASSERT_TRUE(local_mirror::writeLocalFile("781.osz", "older"));
    const struct {
        uint32_t id;
        const char* name;
    } cases[] = {
        {779, "779.osz"},                // 200 with an error page
        {780, "780.osz"},                // 503 on every try
        {99, "99.osz"},                  // not on the mirror: 404
        {781, "781.osz"},                // a package of that name appeared meanwhile: it is not replaced
        {777, "no_such_folder/777.osz"}, // the file cannot be made
    };
    for (const auto& c : cases) {
        TransferProgress progress;
        EXPECT_NE(fetch(c.id, c.name, &progress).failure, PackageFailure::none) << c.id;
        EXPECT_EQ(pathKind(std::string(c.name) + temporaryFileSuffix), PathKind::missing) << c.id;
        if (c.id != 781) {
            EXPECT_EQ(pathKind(c.name), PathKind::missing) << c.id;
        }
    }
    EXPECT_EQ(readTestFile("781.osz"), "older");
}
