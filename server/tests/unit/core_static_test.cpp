/*
 * Tests web::resolve and web::StaticSite, which map request paths onto files in a built app folder
 * and add response headers. The fixture builds a dist folder inside a temporary base folder, with
 * one file just outside dist and a symlink inside dist that points at it. resolve must return a
 * canonical path inside the folder, or nothing. serve uses resolve, falls back to index.html for
 * paths that don't resolve, and attaches caching, framing and content-security headers.
 * page_policy builds the policy text from the site URL.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "web/static_site.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

class CoreStaticSite : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("velmora-static-" + std::to_string(::getpid()));
        root_ = base_ / "dist";
        fs::create_directories(root_ / "assets");
        fs::create_directories(root_ / "docs");
        write(root_ / "index.html", "<html>start</html>");
        write(root_ / "assets" / "index-abc123.js", "console.log(1)");
        write(root_ / "docs" / "index.html", "<html>docs</html>");
        write(root_ / "about.html", "<html>about</html>");
        write(base_ / "secret.txt", "outside");
        // leak.txt's own path lies inside the folder but its target is outside, so a check on the
        // path text alone would accept it.
        fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
    }
    void TearDown() override { fs::remove_all(base_); }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    http::Response get(const std::string& path) {
        http::Request r;
        r.method = "GET";
        r.path = path;
        // A new StaticSite is built for each request with a fixed site URL, so the policy's
        // connect-src can be checked against that URL.
        return web::StaticSite(root_, "http://127.0.0.1:54321").serve(r);
    }

    fs::path base_, root_;
};

}  // namespace

TEST_F(CoreStaticSite, ResolveStaysInsideTheFolder) {
    struct Case {
        const char* path;
        const char* expect;  // relative to root, or nullptr for refused/missing
    };
    // Expected paths are relative to canonical(root_) because resolve returns canonical paths. Dot
    // segments and doubled slashes are normalised, while "..", backslashes, the outward symlink
    // and missing files are refused.
    const Case cases[] = {
        {"/assets/index-abc123.js", "assets/index-abc123.js"},
        {"/docs/", "docs/index.html"},
        {"/./assets//index-abc123.js", "assets/index-abc123.js"},
        {"/../secret.txt", nullptr},
        {"/assets/../../secret.txt", nullptr},
        {"/leak.txt", nullptr},  // symlink out of the folder
        {"/assets\\..\\..\\secret.txt", nullptr},
        {"/missing.js", nullptr},
    };
    for (const auto& c : cases) {
        auto got = web::resolve(root_, c.path);
        if (c.expect) {
            ASSERT_TRUE(got) << c.path;
            EXPECT_EQ(*got, fs::canonical(root_) / c.expect) << c.path;
        } else {
            EXPECT_FALSE(got) << c.path << " -> " << got.value_or("");
        }
    }
    // The explicit length of 15 keeps the embedded NUL in the string. A path containing a NUL byte
    // is refused even though its prefix names a real file.
    EXPECT_FALSE(web::resolve(root_, std::string("/index.html\0.js", 15)));
}

TEST_F(CoreStaticSite, ServesFilesRoutesAndThePolicy) {
    auto asset = get("/assets/index-abc123.js");
    EXPECT_EQ(asset.file, fs::canonical(root_) / "assets/index-abc123.js");
    EXPECT_EQ(*asset.find_header("Content-Type"), "text/javascript; charset=utf-8");
    // A hashed asset name gets a year-long immutable cache and no page policy.
    EXPECT_EQ(*asset.find_header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(asset.find_header("Content-Security-Policy"), nullptr);

    // Unresolved paths, including the refused escapes, fall back to index.html with the policy and
    // no-cache.
    for (auto route : {"/", "/students/42", "/../secret.txt", "/leak.txt"}) {
        auto page = get(route);
        EXPECT_EQ(page.file, fs::canonical(root_) / "index.html") << route;
        ASSERT_NE(page.find_header("Content-Security-Policy"), nullptr) << route;
        EXPECT_EQ(*page.find_header("Cache-Control"), "no-cache");
    }
    // An extensionless path resolves to its .html file when one exists.
    EXPECT_EQ(get("/about").file, fs::canonical(root_) / "about.html");

    auto policy = *get("/").find_header("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:54321 ws://127.0.0.1:54321;"),
              std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST_F(CoreStaticSite, NoOtherSiteMayFrameThePages) {
    // Every response, asset or page, carries X-Frame-Options DENY. Any response that also has a
    // policy must forbid framing through frame-ancestors.
    for (auto path : {"/", "/students/42", "/about", "/docs/", "/assets/index-abc123.js"}) {
        auto res = get(path);
        ASSERT_NE(res.find_header("X-Frame-Options"), nullptr) << path;
        EXPECT_EQ(*res.find_header("X-Frame-Options"), "DENY") << path;
        if (auto policy = res.find_header("Content-Security-Policy")) {
            EXPECT_NE(policy->find("frame-ancestors 'none'"), std::string::npos) << path;
        }
    }
    EXPECT_NE(web::page_policy("https://app.example.org").find("frame-ancestors 'none'"),
              std::string::npos);
}

TEST(CoreStaticPolicy, SecureSiteGetsSecureSocketOrigin) {
    // An https site URL maps to a wss socket origin, just as http mapped to ws in the earlier
    // test.
    auto policy = web::page_policy("https://app.example.org");
    EXPECT_NE(policy.find("connect-src 'self' https://app.example.org wss://app.example.org;"),
              std::string::npos);
}

TEST(CoreStaticSiteMissing, UnbuiltAppIsNotFound) {
    http::Request r;
    r.method = "GET";
    r.path = "/";
    // The folder does not exist, so even the index fallback finds nothing and serve answers 404.
    EXPECT_EQ(web::StaticSite("/nonexistent/velmora/dist", "http://x").serve(r).status, 404);
}

TEST_F(CoreStaticSite, ReplacesTheKeyPlaceholderInScripts) {
    write(root_ / "assets" / "config-1.js",
          "const k=\"__VELMORA_PUBLISHABLE_KEY__\";f(\"__VELMORA_PUBLISHABLE_KEY__\")");
    // The third argument maps placeholder text to the text that replaces it in served scripts.
    web::StaticSite site(root_, "http://x",
                         {{"__VELMORA_PUBLISHABLE_KEY__", "sb_publishable_abc"}});
    http::Request r;
    r.method = "GET";
    r.path = "/assets/config-1.js";
    auto res = site.serve(r);
    // When a placeholder is present, the rewritten script goes into the body instead of a file,
    // and every occurrence is replaced.
    EXPECT_FALSE(res.file);
    EXPECT_EQ(res.body, "const k=\"sb_publishable_abc\";f(\"sb_publishable_abc\")");
    r.path = "/assets/index-abc123.js";  // no placeholder: streamed from disk as is
    EXPECT_TRUE(site.serve(r).file);
}
