/*
 * Tests the embedded asset table against the fixture page, path resolution and its fallbacks,
 * content types by extension, the asset server's Content-Security-Policy header, and the page
 * policy builder. Expected bodies are read from kDist, so the fixture and the embedded table must
 * come from the same files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/asset_server.hpp"
#include "lib/page_policy.hpp"

using namespace velmora::desktop;

namespace {

const std::filesystem::path kDist = std::filesystem::path(VELMORA_DESKTOP_FIXTURES) / "page";

// Reads in binary so bodies compare byte for byte. A missing file yields an empty string rather
// than an error.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Matching the file count to table.assets.size() shows the table holds no extra entries. The
// `missing` list shows lookup is exact: no slash is added, case is not folded, and directory
// names, trailing slashes and the empty path do not match.
TEST(AssetTable, FindsEveryFileOfTheBuildByExactPathAndNothingElse) {
    const AssetTable& table = embedded_assets();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kDist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::string path = "/" + std::filesystem::relative(entry.path(), kDist).generic_string();
        const Asset* asset = table.find(path);
        ASSERT_NE(asset, nullptr) << path;
        auto body = decompress_asset(*asset);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(*body, file_text(entry.path())) << path;
    }
    EXPECT_EQ(table.assets.size(), files);
    for (const char* missing :
         {"/index", "index.html", "/INDEX.HTML", "/assets", "/assets/app.js/", ""})
        EXPECT_EQ(table.find(missing), nullptr) << missing;
}

// `fallbacks` counts how many times the callback fires. Per the table, one fallback finds
// "<path>.html", two find "<path>/index.html", and three land on "/index.html". Both "" and "/"
// map to the index with no fallback, and the percent escape is decoded before lookup.
TEST(AssetResolve, FallsBackToHtmlThenIndexThenTheStartPage) {
    const AssetTable& table = embedded_assets();
    struct Case {
        const char* request;
        const char* served;
        int fallbacks;
    } cases[] = {
        {"/", "/index.html", 0},
        {"", "/index.html", 0},
        {"/index.html", "/index.html", 0},
        {"/assets/app.js", "/assets/app.js", 0},
        {"/about", "/about.html", 1},
        {"/docs", "/docs/index.html", 2},
        {"/students", "/index.html", 3},
        {"/student/42/iep", "/index.html", 3},
        {"/assets/missing-abc123.js", "/index.html", 3},
        {"/assets/st%79le.css", "/assets/style.css", 0},
    };
    for (const auto& c : cases) {
        int fallbacks = 0;
        // Only the number of calls matters here; the callback's two arguments are ignored.
        const Asset* asset = resolve_asset(table, c.request, [&](auto, auto) { ++fallbacks; });
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
        EXPECT_EQ(fallbacks, c.fallbacks) << c.request;
    }
}

// Any extension not listed maps to application/octet-stream.
TEST(AssetResolve, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/a.js", "text/javascript"},
        {"/assets/a.css", "text/css"},
        {"/metadata.json", "application/json"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/icon.png", "image/png"},
        {"/fonts/roboto-flex-latin-wght-normal.woff2", "application/font-woff"},
        {"/fonts/OFL-LICENSE.txt", "text/plain"},
        {"/unknown.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// The policy header goes only on HTML responses, including a route that falls back to the index
// page. Scripts are sent without it, and their body equals the fixture file.
TEST(AssetServer, HtmlCarriesThePolicyOtherFilesDoNot) {
    AssetServer server(embedded_assets(), "the-policy");
    auto header = [](const platform::SchemeResponse& r) -> std::optional<std::string> {
        for (const auto& [name, value] : r.headers)
            if (name == "Content-Security-Policy") return value;
        return std::nullopt;
    };
    auto root = server.serve("/");
    auto index = server.serve("/index.html");
    auto route = server.serve("/students");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, index.body);
    EXPECT_EQ(route.body, index.body);
    EXPECT_EQ(route.content_type, "text/html");
    EXPECT_EQ(header(root), "the-policy");
    EXPECT_EQ(header(route), "the-policy");

    auto script = server.serve("/assets/app.js");
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(header(script), std::nullopt);
    EXPECT_EQ(script.body, file_text(kDist / "assets/app.js"));
}

// The loopback backend origin is added to img-src, and its http and ws forms to connect-src. The
// hashes and the nonce appear only in script-src.
TEST(PagePolicy, ExtendsScriptSrcOnlyAndNamesTheBackend) {
    auto dev = backend_origins("http://127.0.0.1:54321");
    ASSERT_TRUE(dev.ok());
    std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
    EXPECT_EQ(
        build_page_policy(*dev, hashes, "N0nce"),
        "default-src 'self' ipc: http://ipc.localhost; "
        "img-src 'self' data: blob: http://127.0.0.1:54321; "
        "style-src 'self' 'unsafe-inline'; "
        "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'nonce-N0nce'; "
        "font-src 'self' data:; "
        "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:54321 ws://127.0.0.1:54321; "
        "object-src 'none'; base-uri 'self'; form-action 'self'");

    // The origin is normalised: the host is lower-cased, the trailing slash is dropped, and https
    // pairs with wss.
    auto hosted = backend_origins("https://API.velmora.example/");
    ASSERT_TRUE(hosted.ok());
    EXPECT_EQ(hosted->http, "https://api.velmora.example");
    EXPECT_EQ(hosted->ws, "wss://api.velmora.example");
}

// Each .js asset must contribute exactly one hash; the fixture holds one script.
TEST(PagePolicy, EveryScriptOfTheBuildIsHashed) {
    const AssetTable& table = embedded_assets();
    std::size_t scripts = 0;
    for (const auto& a : table.assets) scripts += a.path.ends_with(".js");
    EXPECT_EQ(table.script_hashes.size(), scripts);
    // The fixture's app.js, from `openssl dgst -sha256 -binary app.js | base64`.
    ASSERT_EQ(table.script_hashes.size(), 1u);
    EXPECT_EQ(table.script_hashes[0], "'sha256-HWrd+EfCZWNVsaG54IM+F4UpLvRXqNBqSuEYml2TPXY='");
}

// Rejects plain http to a non-loopback host, any other scheme, and text that is not a URL.
TEST(PagePolicy, RejectsBackendsThatWouldWeakenIt) {
    for (const char* url : {"http://api.example.org", "ftp://127.0.0.1", "not a url"})
        EXPECT_FALSE(backend_origins(url).ok()) << url;
}
