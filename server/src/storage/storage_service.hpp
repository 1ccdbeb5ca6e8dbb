#pragma once
// The /storage/v1 endpoints the client library uses, independent of the HTTP server:
// upload (never overwriting), download, info, remove, list, signed links (one or many),
// downloads by signed token and from public buckets.
//
// Row rules on storage.objects decide what a caller may see, add and remove: every
// catalogue statement runs as the caller, except the two kinds of link the browser opens
// without credentials (signed token, public bucket), where the link itself is the right.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/sql_runner.hpp"
#include "storage/file_backend.hpp"
#include "storage/object_headers.hpp"
#include "storage/signed_url.hpp"

namespace velmora::storage {

struct StorageRequest {
    std::string method;
    std::string path;  // below /storage/v1, percent-decoded once: "/object/post-media/o/c/x.jpg"
    std::map<std::string, std::string> query;  // decoded parameters
    std::function<std::string_view(std::string_view lower_name)> header;
    std::string body;
    db::Identity caller;  // anon unless a JWT was verified
};

struct StorageResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::unique_ptr<ObjectReader> stream;  // object bytes, when not in `body`
};

struct StorageOptions {
    std::int64_t default_signed_ttl = 3600;
};

class StorageService {
  public:
    using Clock = std::function<std::int64_t()>;  // unix seconds

    StorageService(FileBackend& files, UrlSigner signer, db::SqlRunner sql, Clock clock = {},
                   StorageOptions options = {});

    StorageResponse handle(const StorageRequest& request);

    // Before the body is read: 413 when the declared length exceeds the bucket's limit.
    std::optional<StorageResponse> precheck_upload(std::string_view path,
                                                   std::uint64_t content_length);

  private:
    struct Bucket {
        std::string id;
        bool is_public = false;
        std::optional<std::uint64_t> size_limit;
        std::optional<std::vector<std::string>> allowed_types;
        std::int64_t max_ttl = 3600;
    };
    // Bucket rows change only by migration or by hand, while every request (an upload twice:
    // its head, then its body) needs its bucket: rows found are kept for a few seconds.
    Result<Bucket> bucket(std::string_view id);
    Result<Bucket> read_bucket(std::string_view id);

    StorageResponse upload(const StorageRequest& r, const std::string& bucket,
                           const std::string& name);
    StorageResponse download(const StorageRequest& r, const std::string& bucket,
                             const std::string& name, const db::Identity& reader, bool head);
    StorageResponse info(const StorageRequest& r, const std::string& bucket,
                         const std::string& name);
    StorageResponse remove(const StorageRequest& r, const std::string& bucket);
    StorageResponse list(const StorageRequest& r, const std::string& bucket);
    StorageResponse sign_one(const StorageRequest& r, const std::string& bucket,
                             const std::string& name);
    StorageResponse sign_many(const StorageRequest& r, const std::string& bucket);
    StorageResponse by_token(const StorageRequest& r, const std::string& bucket,
                             const std::string& name);
    StorageResponse from_public(const StorageRequest& r, const std::string& bucket,
                                const std::string& name);
    // A reduced copy by its signed token: from the cache, or made and kept.
    StorageResponse rendition_by_token(const StorageRequest& r, const std::string& bucket,
                                       const std::string& name);

    // The link path for an original, or with `transform` (a Transform key) for a rendition.
    Result<std::string> signed_path(const StorageRequest& r, const Bucket& b,
                                    const std::string& name, std::int64_t expires_in,
                                    const std::string& transform = {});

    FileBackend& files_;
    UrlSigner signer_;
    db::SqlRunner sql_;
    Clock clock_;
    StorageOptions options_;
    struct CachedBucket {
        Bucket bucket;
        std::int64_t read_at = 0;  // clock_() seconds
    };
    std::mutex buckets_mutex_;
    std::map<std::string, CachedBucket, std::less<>> buckets_;
};

// Buckets of children's photos: uploads must be clean JPEGs (see jpeg.hpp), and signed links
// may ask for reduced renditions.
bool is_photo_bucket(std::string_view bucket);

// {"statusCode": "...", "error": "...", "message": "..."} with that HTTP status.
StorageResponse storage_error(int status, std::string_view error, std::string_view message);

}  // namespace velmora::storage
