#include "transfer/package_url.h"

#include <gtest/gtest.h>

#include "settings/url_template.h"

namespace {

MirrorUrl packageMirror(const std::string& entry) {
    const MirrorUrlRead read = readPackageUrl(entry);
    EXPECT_TRUE(read.url.has_value()) << entry << ": " << read.problem;
    return read.url.value_or(MirrorUrl());
}

} // namespace

// Each shape mirrors serve packages in, for each variant (3 is any variant past the known three).
TEST(PackageUrl, EveryShapeForEveryVariant) {
    const struct {
        const char* entry;
        uint32_t setId;
        const char* urls[4]; // variants 0, 1, 2, 3
    } cases[] = {
        {"https://mirror.example/d/{id}{nv:n}",
         1234567,
         {"https://mirror.example/d/1234567", "https://mirror.example/d/1234567n",
          "https://mirror.example/d/1234567n", "https://mirror.example/d/1234567n"}},
        {"https://mirror.example/download/{id}{nv:?nv=1}",
         42,
         {"https://mirror.example/download/42", "https://mirror.example/download/42?nv=1",
          "https://mirror.example/download/42?nv=1", "https://mirror.example/download/42?nv=1"}},
        {"https://mirror.example/beatmaps/download/{word}/{id}",
         98765,
         {"https://mirror.example/beatmaps/download/full/98765",
          "https://mirror.example/beatmaps/download/novideo/98765",
          "https://mirror.example/beatmaps/download/mini/98765",
          "https://mirror.example/beatmaps/download/mini/98765"}},
        {"http://mirror.example:8080/b/{id}/{nv:?novideo=1}",
         7,
         {"http://mirror.example:8080/b/7/", "http://mirror.example:8080/b/7/?novideo=1",
          "http://mirror.example:8080/b/7/?novideo=1", "http://mirror.example:8080/b/7/?novideo=1"}},
        {"https://mirror.example/s/{id}?video={nv:false}",
         1,
         {"https://mirror.example/s/1?video=", "https://mirror.example/s/1?video=false",
          "https://mirror.example/s/1?video=false", "https://mirror.example/s/1?video=false"}},
        {"https://mirror.example/s/{id}{nv:?video=false}",
         4294967295u,
         {"https://mirror.example/s/4294967295", "https://mirror.example/s/4294967295?video=false",
          "https://mirror.example/s/4294967295?video=false",
          "https://mirror.example/s/4294967295?video=false"}},
        {"https://mirror.example/sets/{id}/{id}.osz",
         5,
         {"https://mirror.example/sets/5/5.osz", "https://mirror.example/sets/5/5.osz",
          "https://mirror.example/sets/5/5.osz", "https://mirror.example/sets/5/5.osz"}},
        // A plain base keeps the built-in path, the slash at its end dropped.
        {"http://127.0.0.1:18080/",
         123456,
         {"http://127.0.0.1:18080/beatmaps/12/3456/full", "http://127.0.0.1:18080/beatmaps/12/3456/novideo",
          "http://127.0.0.1:18080/beatmaps/12/3456/mini", "http://127.0.0.1:18080/beatmaps/12/3456/mini"}},
        {"https://mirror.example/pkg",
         9999,
         {"https://mirror.example/pkg/beatmaps/0/9999/full",
          "https://mirror.example/pkg/beatmaps/0/9999/novideo",
          "https://mirror.example/pkg/beatmaps/0/9999/mini",
          "https://mirror.example/pkg/beatmaps/0/9999/mini"}},
        {"https://mirror.example",
         10001,
         {"https://mirror.example/beatmaps/1/0001/full", "https://mirror.example/beatmaps/1/0001/novideo",
          "https://mirror.example/beatmaps/1/0001/mini", "https://mirror.example/beatmaps/1/0001/mini"}},
    };
    for (const auto& c : cases) {
        const MirrorUrl mirror = packageMirror(c.entry);
        for (int32_t variant = 0; variant < 4; ++variant)
            EXPECT_EQ(expandPackageUrl(mirror, c.setId, variant), c.urls[variant])
                << c.entry << " variant " << variant;
    }
}

TEST(PackageUrl, RefusedEntriesSayWhyInOneLine) {
    const struct {
        const char* entry;
        const char* problem; // a part of the reason
    } cases[] = {
        {"https://mirror.example/d/{id}/{ids}", "unknown placeholder {ids}"},
        {"https://mirror.example/d/{id}/{call}", "unknown placeholder {call}"},
        {"https://mirror.example/d/{id}/{key}", "unknown placeholder {key}"},
        {"https://mirror.example/d/{id}/{}", "unknown placeholder {}"},
        {"https://mirror.example/d/{id}/{Word}", "unknown placeholder {Word}"},
        {"https://mirror.example/d/{id}{nv:n", "unbalanced"},
        {"https://mirror.example/d/{id}}", "unbalanced"},
        {"https://mirror.example/d/{id}{nv:{word}}", "unbalanced"},
        {"https://mirror.example/d/{id}/x}", "unbalanced"},
        {"ftp://mirror.example/d/{id}", "http:// or https://"},
        {"mirror.example/d/{id}", "http:// or https://"},
        {"https:///d/{id}", "http:// or https://"},
        {"https://{id}", "{id} after the host"},
        {"https://{id}.mirror.example/d", "{id} after the host"},
        {"https://mirror.example{id}/d", "{id} after the host"},
        {"https://mirror.example/d/{word}", "{id} after the host"},
        {"https://mirror.example/d/{id} n", "http:// or https://"},
        {"https://mirror.example/d/{id}#top", "http:// or https://"},
        // Plain bases keep their old rules.
        {"ftp://mirror.example", "http:// or https://"},
        {"http://a.example/x?y=1", "http:// or https://"},
        {"http://a b.example", "http:// or https://"},
        {"https://", "http:// or https://"},
        {"", "http:// or https://"},
    };
    for (const auto& c : cases) {
        const MirrorUrlRead read = readPackageUrl(c.entry);
        EXPECT_FALSE(read.url.has_value()) << c.entry;
        EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.entry << ": " << read.problem;
        EXPECT_EQ(read.problem.find('\n'), std::string::npos) << c.entry;
    }
}

TEST(PackageUrl, TemplatesKeepWhatTheySayAndBasesLoseTheirSlashes) {
    EXPECT_EQ(packageMirror("https://mirror.example/b/{id}/").entry, "https://mirror.example/b/{id}/");
    EXPECT_TRUE(packageMirror("https://mirror.example/b/{id}/").isTemplate);
    EXPECT_FALSE(packageMirror("https://mirror.example/b/{id}/").hasWord);
    EXPECT_TRUE(packageMirror("https://mirror.example/{word}/{id}").hasWord);
    EXPECT_EQ(packageMirror("HTTPS://mirror.example//").entry, "HTTPS://mirror.example");
    EXPECT_FALSE(packageMirror("https://mirror.example/").isTemplate);
}

TEST(PackageUrl, TheBuiltInPathAndTheWords) {
    EXPECT_EQ(builtInPackagePath(0, 0), "/beatmaps/0/0/full");
    EXPECT_EQ(builtInPackagePath(10000, 1), "/beatmaps/1/0000/novideo");
    EXPECT_EQ(builtInPackagePath(4294967295u, 2), "/beatmaps/429496/7295/mini");
    EXPECT_STREQ(variantWord(-1), "mini");
    EXPECT_FALSE(variantHasNoVideo(0));
    EXPECT_TRUE(variantHasNoVideo(1));
    EXPECT_TRUE(variantHasNoVideo(2));
}

TEST(PackageUrl, AShortHostNameForASlotsLine) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://mirror.example/d/{id}", "mirror.example"},
        {"https://WWW.Mirror.Example/d/{id}", "mirror.example"},
        {"http://127.0.0.1:18080", "127.0.0.1:18080"},
        {"https://user:pass@mirror.example:8443/x", "mirror.example:8443"},
        {"https://mirror.example?x=1", "mirror.example"},
        {"https://downloads.eu-west-2.storage.mirror.example/b/{id}", "..storage.mirror.example"},
        {"https://www.", "www."},
        {"mirror.example/d", "mirror.example"},
    };
    for (const auto& c : cases) {
        const std::string host = mirrorHostName(c.url);
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_LE(host.size(), mirrorHostNameMax) << c.url;
    }
}
