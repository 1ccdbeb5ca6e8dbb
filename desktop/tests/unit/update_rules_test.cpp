#include <gtest/gtest.h>

#include "lib/update/manifest.hpp"
#include "lib/update/semver.hpp"

using namespace velmora::desktop;

TEST(SemVer, OrdersByPrecedence) {
    // Each version ranks strictly below the next.
    const char* ordered[] = {
        "0.1.9",         "0.1.10",         "0.1.11-alpha", "0.1.11-alpha.1", "0.1.11-alpha.beta",
        "0.1.11-beta.2", "0.1.11-beta.11", "0.1.11-rc.1",  "0.1.11",         "0.2.0",
        "1.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok()) << ordered[i] << " " << ordered[i + 1];
        EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
}

TEST(SemVer, RejectsWhatIsNotAVersion) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                            "1.2.3+", "v1.2.3", "1.2.3-a..b", " 1.2.3"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

namespace {

std::string manifest(const std::string& version,
                     const std::string& url = "https://dl.example/v.bin") {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",
               "platforms":{"linux-x86_64":{"url":")" +
           url + R"(","signature":"sig"},
                            "windows-x86_64":{"url":"https://dl.example/w.exe","signature":"w"}}})";
}

}  // namespace

TEST(Manifest, OffersOnlyANewerReleaseForThisPlatform) {
    struct Case {
        std::string json;
        bool offered;
    } cases[] = {
        {manifest("0.1.11"), false}, {manifest("0.1.10"), false}, {manifest("0.1.11-rc.1"), false},
        {manifest("0.1.12"), true},  {manifest("v0.2.0"), true},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json);
        ASSERT_TRUE(m.ok()) << m.error();
        auto update = find_update(*m, "0.1.11");
        ASSERT_TRUE(update.ok()) << update.error();
        EXPECT_EQ(update->has_value(), c.offered) << m->version;
    }
    auto update = find_update(*parse_manifest(manifest("0.1.12")), "0.1.11");
    EXPECT_EQ((*update)->version, "0.1.12");
    EXPECT_EQ((*update)->current_version, "0.1.11");
    EXPECT_EQ((*update)->url, "https://dl.example/v.bin");
    EXPECT_EQ((*update)->signature, "sig");
}

TEST(Manifest, BadManifestsFailTheCheck) {
    const char* unreadable[] = {
        "<html>502 Bad Gateway</html>",
        "",
        "[]",
        R"({"notes":"no version","platforms":{}})",
        R"({"version":3,"platforms":{}})",
        R"({"version":"0.2.0"})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
    };
    for (const char* json : unreadable) EXPECT_FALSE(parse_manifest(json).ok()) << json;

    auto no_platform = parse_manifest(
        R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x","signature":"s"}}})");
    ASSERT_TRUE(no_platform.ok());
    auto missing = find_update(*no_platform, "0.1.11");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("linux-x86_64"), std::string::npos);

    EXPECT_FALSE(
        find_update(*parse_manifest(manifest("0.2.0", "http://dl.example/v.bin")), "0.1.11").ok());
    EXPECT_FALSE(find_update(*parse_manifest(manifest("latest")), "0.1.11").ok());
}
