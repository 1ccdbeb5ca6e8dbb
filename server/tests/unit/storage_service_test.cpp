// The storage endpoints end to end below HTTP: a real catalogue with its row rules, the
// local file backend, signed links with a controlled clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "live_test_cluster.hpp"
#include "storage/local_directory_backend.hpp"
#include "storage/storage_service.hpp"

namespace velmora::storage {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// The s suffix makes this a std::string literal, so the embedded NUL bytes stay in the value
// instead of ending it. The tests expect the service to accept this body under image/jpeg, and a
// 404 for an unknown bucket is checked with it too.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 pixels"s;
// kUserA and kUserB serve as callers through user(as) and as owner folder names in
// marketplace-covers paths; kListing is only a path segment under such a folder.
const std::string kUserA = "00000000-0000-0000-0000-0000000000a1";
const std::string kUserB = "00000000-0000-0000-0000-0000000000b2";
const std::string kListing = "40000000-0000-0000-0000-000000000001";

// Each test gets a live database with fixed bucket rows and a policy, a fresh temporary directory
// for the file backend, and a service whose clock is the fixture's now_ field.
class StorageServiceTest : public testing::LiveDbTest {
  protected:
    void SetUp() override {
        LiveDbTest::SetUp();
        // If the base fixture's setup already failed fatally, there is no database to prepare, so
        // setup stops here.
        if (HasFatalFailure()) return;
        // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created directory's name;
        // ASSERT_NE returns from SetUp when creation fails.
        char tmpl[] = "/tmp/velmora-storage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The script empties storage.objects so each test starts with no rows. The on-conflict
        // clauses and the drop-before-create keep reruns from failing. 'tiny' takes only
        // image/jpeg up to 16 bytes, 'own-files' caps signed links at 3600, and 'no-rules' has no
        // policy of its own.
        ASSERT_TRUE(
            admin()
                ->exec_script(
                    "delete from storage.objects; "
                    "insert into storage.buckets (id, name, file_size_limit, allowed_mime_types) "
                    "values ('tiny', 'tiny', 16, '{image/jpeg}') on conflict do nothing; "
                    // Each user keeps their own objects: the simplest rules, so that these
                    // tests are about the endpoints rather than one product bucket's paths.
                    "insert into storage.buckets (id, name, allowed_mime_types, "
                    "signed_url_max_ttl) "
                    "values ('own-files', 'own-files', '{image/jpeg}', 3600) "
                    "on conflict do nothing; "
                    "drop policy if exists own_files_all on storage.objects; "
                    "create policy own_files_all on storage.objects to authenticated "
                    "using (bucket_id = 'own-files' and owner = auth.uid()) "
                    "with check (bucket_id = 'own-files' and owner = auth.uid()); "
                    "insert into storage.buckets (id, name) values ('no-rules', 'no-rules') "
                    "on conflict do nothing")
                .ok());
        db_ = connect();
        backend_ = std::make_unique<LocalDirectoryBackend>(root_);
        // The clock lambda captures this and reads now_ on each call, so a test that moves now_
        // forward changes the service's time without rebuilding it.
        service_ = std::make_unique<StorageService>(
            *backend_, UrlSigner("test-secret"), db::session_runner(*db_), [this] { return now_; });
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Builds a StorageRequest and passes it straight to handle(). An empty as leaves the caller
    // unset, which the tests use as an anonymous request; header and query maps default to empty.
    StorageResponse send(const std::string& method, const std::string& path,
                         const std::string& body = "", const std::string& as = "",
                         std::map<std::string, std::string> headers = {},
                         std::map<std::string, std::string> query = {}) {
        StorageRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        r.query = std::move(query);
        // The header map is moved into the lambda, so the returned string_view points into the
        // lambda's own copy and stays valid while r.header lives. An unknown header name yields an
        // empty view.
        r.header = [headers = std::move(headers)](std::string_view name) -> std::string_view {
            auto it = headers.find(std::string(name));
            return it == headers.end() ? std::string_view{} : std::string_view(it->second);
        };
        if (!as.empty()) r.caller = user(as);
        return service_->handle(r);
    }
    // Sends a multipart form with boundary XyZ: a cacheControl field, then one file part whose
    // Content-Type is the given type. x-upsert is false, which is why a second upload to the same
    // name is refused rather than replacing the first.
    StorageResponse upload(const std::string& bucket_and_name, const std::string& bytes,
                           const std::string& as, const std::string& type = "image/jpeg") {
        std::string form =
            "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
            "--XyZ\r\nContent-Disposition: form-data; name=\"\"; "
            "filename=\"blob\"\r\nContent-Type: " +
            type + "\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
        return send("POST", "/object/" + bucket_and_name, form, as,
                    {{"content-type", "multipart/form-data; boundary=XyZ"}, {"x-upsert", "false"}});
    }
    // A response carries either a body or a stream. Streams are read in 4096-byte chunks until
    // read yields nothing or zero bytes.
    static std::string bytes_of(StorageResponse& r) {
        if (!r.stream) return r.body;
        std::string out, buf(4096, '\0');
        while (auto n = r.stream->read(buf.data(), buf.size())) {
            if (!n || *n == 0) break;
            out.append(buf.data(), *n);
        }
        return out;
    }
    // Header names are compared exactly, including case, and the first match wins; an absent
    // header gives an empty string.
    static std::string header(const StorageResponse& r, const std::string& name) {
        for (const auto& [k, v] : r.headers)
            if (k == name) return v;
        return {};
    }
    // The offset of 7 is the length of "?token=", so the result is everything after it.
    static std::string query_token(const std::string& signed_url) {
        return signed_url.substr(signed_url.find("?token=") + 7);
    }

    std::filesystem::path root_;
    // Starting clock value in seconds; tests only move it forward, as in the +3600 that expires a
    // signed link.
    std::int64_t now_ = 1'800'000'000;
    std::unique_ptr<db::Connection> db_;
    std::unique_ptr<LocalDirectoryBackend> backend_;
    std::unique_ptr<StorageService> service_;
};

// Covers a first upload, a refused overwrite, a read-back with safe headers, and reads refused for
// another user and for an anonymous caller.
TEST_F(StorageServiceTest, UploadNeverOverwritesAndDownloadsSafely) {
    auto first = upload("own-files/o1/c1/a.jpg", kJpeg, kUserA);
    ASSERT_EQ(first.status, 200) << first.body;
    auto key = json::parse(first.body);
    EXPECT_EQ(key["Key"], "own-files/o1/c1/a.jpg");
    EXPECT_TRUE(key["Id"].is_string());

    // Same name, different bytes; with x-upsert false this must give 409 Duplicate and leave the
    // stored bytes untouched.
    auto second = upload("own-files/o1/c1/a.jpg", kJpeg + "changed", kUserA);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(json::parse(second.body)["error"], "Duplicate");

    auto got = send("GET", "/object/own-files/o1/c1/a.jpg", "", kUserA);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(bytes_of(got), kJpeg) << "the second upload replaced the first";
    EXPECT_EQ(header(got, "Content-Type"), "image/jpeg");
    EXPECT_EQ(header(got, "X-Content-Type-Options"), "nosniff");
    // rfind with position 0 tests for a prefix: the disposition must begin with inline.
    EXPECT_EQ(header(got, "Content-Disposition").rfind("inline", 0), 0u);

    // Another user and an anonymous caller both get 404 rather than 403, so a refused read looks
    // the same as a missing object.
    EXPECT_EQ(send("GET", "/object/own-files/o1/c1/a.jpg", "", kUserB).status, 404)
        << "another user's private file";
    EXPECT_EQ(send("GET", "/object/own-files/o1/c1/a.jpg").status, 404)
        << "anonymous read of a private file";
}

TEST_F(StorageServiceTest, BadUploadsAreRefusedWithReasons) {
    struct Case {
        const char* what;
        std::string target, bytes, type, as;
        int status;
    };
    // Each case gives a target, body, declared type, caller and expected status. The html case
    // declares image/jpeg but is refused on its content. The NUL case needs the s suffix to keep
    // the \0 in the target.
    const Case cases[] = {
        {"unknown bucket", "nope/a.jpg", kJpeg, "image/jpeg", kUserA, 404},
        {"html posing as a jpeg", "post-media/x/evil.jpg", "<html><script>steal()</script>",
         "image/jpeg", kUserA, 415},
        {"declared type not allowed", "post-media/x/a.svg", kJpeg, "image/svg+xml", kUserA, 415},
        {"over the bucket's size", "tiny/big.jpg", kJpeg + std::string(64, 'x'), "image/jpeg",
         kUserA, 413},
        {"anonymous upload", "post-media/x/anon.jpg", kJpeg, "image/jpeg", "", 403},
        {"someone else's marketplace folder", "marketplace-covers/" + kUserB + "/l/cover.jpg",
         kJpeg, "image/jpeg", kUserA, 403},
        {"dot-dot", "post-media/../../etc/passwd", kJpeg, "image/jpeg", kUserA, 400},
        {"encoded dot-dot", "post-media/a/%2e%2e/%2e%2e/x.jpg", kJpeg, "image/jpeg", kUserA, 400},
        {"NUL in the name", "post-media/a\0b.jpg"s, kJpeg, "image/jpeg", kUserA, 400},
    };
    // Besides the status, every refusal must carry a JSON message string, so the body must parse
    // as JSON in each case.
    for (const auto& c : cases) {
        auto r = upload(c.target, c.bytes, c.as, c.type);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_TRUE(json::parse(r.body)["message"].is_string()) << c.what;
    }
    // Counts every regular file under the backend root after all the refusals; a bool adds as 0 or
    // 1.
    auto files = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_))
        files += e.is_regular_file();
    EXPECT_EQ(files, 0) << "a refused upload left bytes behind";
    // precheck_upload judges a declared length before any body is read. 1 << 20 is 1048576 bytes,
    // far over tiny's 16, so a refusal with 413 must come back.
    ASSERT_TRUE(service_->precheck_upload("/object/tiny/a.jpg", 1 << 20));
    EXPECT_EQ(service_->precheck_upload("/object/tiny/a.jpg", 1 << 20)->status, 413);
    // No result means the check passes; post-media at the same size gets none.
    EXPECT_FALSE(service_->precheck_upload("/object/post-media/a.jpg", 1 << 20));
}

// Unlike the previous test, this counts directories too. Each refused upload aims five folders
// deep, so any folder made before the refusal would show up here.
TEST_F(StorageServiceTest, RefusedUploadsTouchNoDisk) {
    const std::string deep = "/d1/d2/d3/d4/d5/x.jpg";
    struct Case {
        const char* what;
        std::string target, as;
    };
    const Case cases[] = {
        {"someone else's marketplace folder",
         "marketplace-covers/" + kUserB + "/" + kListing + deep, kUserA},
        {"anonymous", "own-files/" + kUserA + deep, ""},
        {"a bucket without rules of its own", "no-rules/" + kUserA + deep, kUserA},
    };
    for (const auto& c : cases) {
        auto r = upload(c.target, kJpeg, c.as);
        EXPECT_EQ(r.status, 403) << c.what << ": " << r.body;
    }
    // Collects every entry, file or folder, relative to the root so that the failure message can
    // name one.
    std::vector<std::string> left;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_))
        left.push_back(e.path().lexically_relative(root_).string());
    EXPECT_TRUE(left.empty()) << "a refused upload left " << left.size() << " entries, e.g. "
                              << (left.empty() ? "" : left.front());
}

// Covers a token bound to bucket, path and time; a batch sign with one missing object; and a
// refused sign for a user who cannot read the object.
TEST_F(StorageServiceTest, SignedLinksAreBoundToObjectAndTime) {
    ASSERT_EQ(upload("own-files/o1/c1/p.jpg", kJpeg, kUserA).status, 200);
    // expiresIn asks for far more than the bucket's 3600 s cap, so the test below can show the cap
    // applying instead.
    auto signed_one =
        send("POST", "/object/sign/own-files/o1/c1/p.jpg", R"({"expiresIn":999999})", kUserA);
    ASSERT_EQ(signed_one.status, 200) << signed_one.body;
    std::string url = json::parse(signed_one.body)["signedURL"];
    EXPECT_EQ(url.rfind("/object/sign/own-files/o1/c1/p.jpg?token=", 0), 0u);
    std::string token = query_token(url);

    // Fetches run anonymously with only the token query, so the token alone must grant the read.
    auto fetch = [&](const std::string& path, const std::string& tok) {
        return send("GET", path, "", "", {}, {{"token", tok}});
    };
    auto ok = fetch("/object/sign/own-files/o1/c1/p.jpg", token);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(bytes_of(ok), kJpeg);
    // The same token must fail when the path or the bucket changes, each with 400.
    EXPECT_EQ(fetch("/object/sign/own-files/o1/c1/other.jpg", token).status, 400) << "path changed";
    EXPECT_EQ(fetch("/object/sign/marketplace-files/o1/c1/p.jpg", token).status, 400)
        << "bucket changed";
    // Moving the clock by exactly the bucket cap expires the token even though 999999 was
    // requested.
    now_ += 3600;
    EXPECT_EQ(fetch("/object/sign/own-files/o1/c1/p.jpg", token).status, 400)
        << "expired: the bucket caps links at 3600 s";

    // The batch form takes the bucket in the path and names in "paths". Results come back in
    // request order, so items[1] is the missing none.jpg with a null URL and an error.
    auto many = send("POST", "/object/sign/own-files",
                     R"({"expiresIn":60,"paths":["o1/c1/p.jpg","o1/c1/none.jpg"]})", kUserA);
    auto items = json::parse(many.body);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0]["signedURL"].is_string());
    EXPECT_TRUE(items[1]["signedURL"].is_null());
    EXPECT_TRUE(items[1]["error"].is_string());
    EXPECT_EQ(send("POST", "/object/sign/own-files/o1/c1/p.jpg", "{}", kUserB).status, 404)
        << "a user who may not read the object cannot sign it";
}

// marketplace-covers is read anonymously through /object/public, while the same route for the
// private own-files bucket gives 400.
TEST_F(StorageServiceTest, PublicLinksOnlyForPublicBuckets) {
    std::string cover = "marketplace-covers/" + kUserA + "/" + kListing + "/cover-1.jpg";
    ASSERT_EQ(upload(cover, kJpeg, kUserA).status, 200);
    auto pub = send("GET", "/object/public/" + cover);
    ASSERT_EQ(pub.status, 200);
    EXPECT_EQ(bytes_of(pub), kJpeg);
    ASSERT_EQ(upload("own-files/o/c/private.jpg", kJpeg, kUserA).status, 200);
    EXPECT_EQ(send("GET", "/object/public/own-files/o/c/private.jpg").status, 400);
}

// Four files under o: two in c1, one in c2, one directly in o. Listing o sorted by name asc must
// give three entries, c1, c2 and top.jpg, with folders carrying a null id and files carrying
// metadata.
TEST_F(StorageServiceTest, ListShowsFoldersAndFilesAndRemoveDeletesBoth) {
    for (const char* n : {"o/c1/a.jpg", "o/c1/b.jpg", "o/c2/x.jpg", "o/top.jpg"})
        ASSERT_EQ(upload(std::string("own-files/") + n, kJpeg, kUserA).status, 200);
    auto listed =
        json::parse(send("POST", "/object/list/own-files", R"({"prefix":"o","limit":100,"offset":0,
        "sortBy":{"column":"name","order":"asc"}})",
                         kUserA)
                        .body);
    ASSERT_EQ(listed.size(), 3u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], "c1");
    EXPECT_TRUE(listed[0]["id"].is_null());
    EXPECT_EQ(listed[2]["name"], "top.jpg");
    EXPECT_EQ(listed[2]["metadata"]["mimetype"], "image/jpeg");
    // A sort column that is not a plain column name is refused with 400 rather than used.
    EXPECT_EQ(send("POST", "/object/list/own-files",
                   R"({"sortBy":{"column":"name; drop table x","order":"asc"}})", kUserA)
                  .status,
              400);
    // Under the owner-only policy, user B lists nothing under A's prefix.
    EXPECT_TRUE(
        json::parse(send("POST", "/object/list/own-files", R"({"prefix":"o"})", kUserB).body)
            .empty());

    // Removal returns the objects actually deleted, so B's attempt yields an empty array and A's
    // yields both names.
    auto removed =
        send("DELETE", "/object/own-files", R"({"prefixes":["o/c1/a.jpg","o/c1/b.jpg"]})", kUserB);
    EXPECT_TRUE(json::parse(removed.body).empty()) << "another user removed my files";
    removed =
        send("DELETE", "/object/own-files", R"({"prefixes":["o/c1/a.jpg","o/c1/b.jpg"]})", kUserA);
    EXPECT_EQ(json::parse(removed.body).size(), 2u);
    EXPECT_EQ(send("GET", "/object/own-files/o/c1/a.jpg", "", kUserA).status, 404);
    // After removal the name no longer conflicts, so the x-upsert false upload succeeds where the
    // earlier duplicate got 409.
    EXPECT_EQ(upload("own-files/o/c1/a.jpg", kJpeg, kUserA).status, 200)
        << "a removed name can be used again";
}

}  // namespace
}  // namespace velmora::storage
