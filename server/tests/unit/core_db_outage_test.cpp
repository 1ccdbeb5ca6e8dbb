// While the database cannot be reached, every service answers 503 with Retry-After and a
// fixed text in its own body shape; libpq's message (which names the data directory's socket
// path) never reaches the caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "auth/api_error.hpp"
#include "db/availability.hpp"
#include "functions/registry.hpp"
#include "rest/rest.hpp"
#include "storage/local_directory_backend.hpp"
#include "storage/storage_service.hpp"

namespace velmora {
namespace {

using nlohmann::json;

// Imitates a libpq connection failure that includes a socket path; none of this text may appear in
// a response body.
const std::string kSocketText =
    "cannot connect to the database: connection to server on socket "
    "\"/srv/velmora/run/.s.PGSQL.5432\" failed: No such file or directory";

// What the db layer reports for an outage, and what it reports otherwise.
const Error kOutages[] = {
    {"08001", kSocketText},
    {"08006", "server closed the connection unexpectedly (socket /srv/velmora/run)"},
    {"57P01", "terminating connection due to administrator command"},
    {"57P02", "terminating connection because of crash of another server process"},
    {"57P03", "the database system is starting up"},
    {"PGRST003", "timed out waiting for a free database connection"},
};

// Returns the first header whose name matches exactly, case included, or "(none)" so that a
// missing header shows up in the failure output.
template <typename Headers>
std::string header_of(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return "(none)";
}

// Each substring comes from an outage message above; finding one in a body means libpq's text
// leaked to the caller.
void expect_no_libpq_text(const std::string& body) {
    EXPECT_EQ(body.find("/srv/velmora"), std::string::npos) << body;
    EXPECT_EQ(body.find("socket"), std::string::npos) << body;
    EXPECT_EQ(body.find("terminating"), std::string::npos) << body;
}

TEST(CoreDbOutage, ConnectionClassFailuresAreRecognised) {
    for (const auto& e : kOutages) EXPECT_TRUE(db::is_unavailable(e)) << e.code;
    // Cancellations (57014), serialization failures (40001), too many connections (53300), an
    // empty code and an HTTP-like 404 are not outages.
    for (const char* code : {"23505", "42501", "P0001", "53300", "57014", "40001", "", "404"})
        EXPECT_FALSE(db::is_unavailable(Error{code, "m"})) << code;
}

TEST(CoreDbOutage, RestAnswers503InItsErrorShape) {
    for (const auto& e : kOutages) {
        SCOPED_TRACE(e.code);
        auto r = rest::error_response(e, true);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(header_of(r.headers, "Retry-After"), db::kRetryAfterSeconds);
        auto body = json::parse(r.body);
        EXPECT_EQ(body["message"], db::kUnavailableMessage);
        // The PostgREST-style body keeps all four of its usual keys, with only the message
        // replaced.
        EXPECT_TRUE(body.contains("code") && body.contains("details") && body.contains("hint"));
        expect_no_libpq_text(r.body);
    }
}

TEST(CoreDbOutage, AuthAnswers503InItsErrorShape) {
    for (const auto& e : kOutages) {
        SCOPED_TRACE(e.code);
        auto r = auth::error_response(e);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(header_of(r.headers, "Retry-After"), db::kRetryAfterSeconds);
        auto body = json::parse(r.body);
        // The auth body carries the same text under both msg and message, and its code is repeated
        // in error_code.
        EXPECT_EQ(body["msg"], db::kUnavailableMessage);
        EXPECT_EQ(body["message"], db::kUnavailableMessage);
        EXPECT_EQ(body["code"], body["error_code"]);
        expect_no_libpq_text(r.body);
    }
    // Other internal failures stay 500.
    EXPECT_EQ(auth::error_response(Error{"23505", "duplicate key"}).status, 500);
}

TEST(CoreDbOutage, FunctionsAnswer503WithTheirMessageShape) {
    auto registry = functions::builtin_functions();
    for (const auto& e : kOutages) {
        SCOPED_TRACE(e.code);
        functions::Invocation call;
        // session-info is called by a signed-in, authenticated caller, so the function reaches its
        // database query.
        call.name = "session-info";
        call.signed_in = true;
        call.caller.identity = {"authenticated", R"({"role":"authenticated"})"};
        // Ignores the identity, SQL and parameters and returns the outage error for every query.
        auto failing = [&e](const db::Identity&, const std::string&,
                            const db::Params&) -> Result<std::optional<std::string>> { return e; };
        auto reply = functions::invoke(registry, call, failing);
        EXPECT_EQ(reply.status, 503);
        // The body is exactly one key, message, holding the fixed outage text.
        EXPECT_EQ(reply.body, (json{{"message", db::kUnavailableMessage}}));
    }
}

TEST(CoreDbOutage, StorageAnswers503InItsErrorShape) {
    char tmpl[] = "/tmp/velmora-outage-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    storage::LocalDirectoryBackend files(tmpl);
    for (const auto& e : kOutages) {
        SCOPED_TRACE(e.code);
        auto failing = [&e](const db::Identity&, const std::string&,
                            const db::Params&) -> Result<std::optional<std::string>> { return e; };
        // The service is built again for each outage, so every pass uses the callable that returns
        // that outage.
        storage::StorageService service(files, storage::UrlSigner("test-secret"), failing);
        struct Case {
            const char* method;
            const char* path;
            const char* body;
        };
        // Covers list, download, upload, info, single and batch signing, public download and
        // delete; all of them touch the database before they reach the files.
        for (const Case c : {Case{"POST", "/object/list/post-media", "{}"},
                             Case{"GET", "/object/post-media/a/b.jpg", ""},
                             Case{"POST", "/object/post-media/a/b.jpg", "\xFF\xD8\xFF\xE0"},
                             Case{"GET", "/object/info/post-media/a/b.jpg", ""},
                             Case{"POST", "/object/sign/post-media/a/b.jpg", "{}"},
                             Case{"POST", "/object/sign/post-media", R"({"paths":["a"]})"},
                             Case{"GET", "/object/public/post-media/a/b.jpg", ""},
                             Case{"DELETE", "/object/post-media", R"({"prefixes":["a/b.jpg"]})"}}) {
            SCOPED_TRACE(std::string(c.method) + " " + c.path);
            storage::StorageRequest r;
            r.method = c.method;
            r.path = c.path;
            r.body = c.body;
            // Only content-type gets an answer; every other header reads as empty.
            r.header = [](std::string_view name) -> std::string_view {
                return name == "content-type" ? "image/jpeg" : "";
            };
            auto resp = service.handle(r);
            EXPECT_EQ(resp.status, 503);
            EXPECT_EQ(header_of(resp.headers, "Retry-After"), db::kRetryAfterSeconds);
            auto body = json::parse(resp.body);
            // In the storage body, statusCode is the string "503", not a number.
            EXPECT_EQ(body["statusCode"], "503");
            EXPECT_EQ(body["message"], db::kUnavailableMessage);
            expect_no_libpq_text(resp.body);
        }
    }
    // Removed only after every outage and route has been run.
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace velmora
