/*
 * Implements the storage HTTP surface. handle splits the request path into route segments and
 * dispatches to upload, download, info, list, remove, signing and token-based reads. Bucket
 * settings are read as the service identity and cached briefly under buckets_mutex_. Object rows
 * are read and written through sql_ as the caller, so the database's row rules decide access,
 * except where a verified token or a public bucket grants a read and the service identity is used
 * instead. File bytes go through files_; upload orders its steps as rights check, hidden write,
 * catalogue insert, publish. Failures become JSON error bodies built by storage_error, and
 * database errors are mapped through from_db_error.
 */
#include "storage/storage_service.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <spdlog/spdlog.h>

#include <chrono>

#include "common/json_input.hpp"
#include "db/availability.hpp"
#include "db/error_class.hpp"
#include "storage/content_type.hpp"
#include "storage/images.hpp"
#include "storage/jpeg.hpp"
#include "storage/multipart.hpp"
#include "storage/object_name.hpp"

namespace velmora::storage {
namespace {

using nlohmann::json;

// A null stream means the string body is sent as it is.
StorageResponse json_response(int status, const std::string& body) {
    return StorageResponse{status, {{"Content-Type", "application/json"}}, body, nullptr};
}

// The database cannot be reached: 503 with Retry-After; libpq's text goes to the log only.
StorageResponse unavailable(const Error& e) {
    spdlog::warn("storage: the database is not reachable: {} ({})", e.message, e.code);
    auto r = storage_error(503, "DatabaseUnavailable", db::kUnavailableMessage);
    // Retry-After carries db::kRetryAfterSeconds, so clients know when to try again after the
    // outage.
    r.headers.emplace_back("Retry-After", std::string(db::kRetryAfterSeconds));
    return r;
}

// The answer for a failed catalogue statement: an outage as 503, refusals by row rules as
// 403, the rest as 500.
StorageResponse from_db_error(const Error& e) {
    switch (db::classify(e)) {
        case db::ErrorClass::unavailable:
            return unavailable(e);
        case db::ErrorClass::insufficient_privilege:
            return storage_error(403, "Unauthorized", "new row violates row-level security policy");
        case db::ErrorClass::session_ended:
            // An ended session is answered as 401 with the database's own message, unlike the
            // fixed texts of the other cases.
            return storage_error(401, "InvalidJWT", e.message);
        case db::ErrorClass::unique_violation:
            return storage_error(409, "Duplicate", "The resource already exists");
        default:
            return storage_error(500, "InternalError",
                                 "Storage is unavailable right now. Please try again.");
    }
}

StorageResponse photo_refusal(const Error& e) {
    // Not a JPEG gives 415 and too large gives 413; any other photo failure gives 400 with the
    // checker's message.
    if (e.code == kNotJpeg) return storage_error(415, "invalid_mime_type", e.message);
    if (e.code == kImageTooLarge) return storage_error(413, "ImageTooLarge", e.message);
    return storage_error(400, "InvalidImage", e.message);
}

StorageResponse from_name_error(const Error& e) {
    return storage_error(400, "InvalidKey", e.message);
}

std::string hex(const unsigned char* p, std::size_t n) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two lowercase hex digits, high nibble first. For example, 0xA3 gives "a3".
    for (std::size_t i = 0; i < n; ++i) out += k[p[i] >> 4], out += k[p[i] & 0xf];
    return out;
}

std::string etag_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    // Only the first 16 of SHA-256's 32 digest bytes are used, giving 32 hex digits inside double
    // quotes, the quoted form HTTP ETags take.
    return "\"" + hex(digest, 16) + "\"";
}

// "/a/b/c" split into the first `n` segments and the rest (the object name).
struct Split {
    std::vector<std::string> head;
    std::string rest;
};
// For example, split_path("/object/b/x/y.jpg", 2) gives head {"object","b"} and rest "x/y.jpg".
// With fewer segments than n, head is shorter and rest is empty, so callers check head.size(). A
// doubled slash yields an empty head entry.
Split split_path(std::string_view path, std::size_t n) {
    Split s;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (s.head.size() < n && !path.empty()) {
        auto slash = path.find('/');
        s.head.emplace_back(path.substr(0, slash));
        // When no slash remains, the last segment is taken whole and path becomes empty, which
        // ends the loop.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    s.rest = std::string(path);
    return s;
}

// Standard base64, padded or not (the client's x-metadata header).
std::optional<std::string> base64_decode(std::string_view text) {
    // Decoded base64 is never longer than its text, so text.size() bytes always suffice as the
    // output buffer.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // The padded form is tried first, then the unpadded one; the first that decodes wins, and len
    // holds its decoded length.
    for (int variant :
         {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &len, nullptr, variant) == 0) {
            out.resize(len);
            return out;
        }
    }
    return std::nullopt;
}

std::optional<std::string> header_of(const StorageRequest& r, std::string_view name) {
    // A request without a header lookup, or a header with an empty value, both count as absent.
    if (!r.header) return std::nullopt;
    auto v = r.header(name);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

// A request body through the one entry point for outside JSON. Text that is not JSON reads
// as a discarded value, which each handler refuses with its own message; a body nested
// deeper than json_input::kBodyDepth is an error, answered by deep_body().
Result<json> request_json(std::string_view text) {
    auto parsed = json_input::parse(text, json_input::kBodyDepth);
    if (parsed) return std::move(*parsed);
    if (json_input::too_deep(parsed.error())) return parsed.error();
    return json(json::value_t::discarded);
}

}  // namespace

bool is_photo_bucket(std::string_view bucket) {
    // Only this bucket id is treated as the photo bucket; it decides JPEG cleaning on upload and
    // whether transforms may be signed.
    return bucket == "post-media";
}

StorageResponse storage_error(int status, std::string_view error, std::string_view message) {
    // statusCode is sent as a string, not a number.
    return json_response(
        status, json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}
                    .dump());
}

namespace {

StorageResponse deep_body() {
    return storage_error(400, "InvalidRequest", "The request body is nested too deeply");
}

}  // namespace

StorageService::StorageService(FileBackend& files, UrlSigner signer, db::SqlRunner sql, Clock clock,
                               StorageOptions options)
    : files_(files),
      signer_(std::move(signer)),
      sql_(std::move(sql)),
      clock_(std::move(clock)),
      options_(options) {
    // Without an injected clock, time is Unix seconds from the system clock. Every expiry and
    // cache age in this class reads clock_.
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
}

// Successful reads are kept for kKeepSeconds. For example, a bucket read at now = 100 is served
// from the cache up to now = 109 and read again at 110. Failures are not cached, so a missing
// bucket or an outage is retried on every call.
Result<StorageService::Bucket> StorageService::bucket(std::string_view id) {
    constexpr std::int64_t kKeepSeconds = 10;
    const std::int64_t now = clock_();
    {
        std::lock_guard lock(buckets_mutex_);
        if (auto it = buckets_.find(id);
            it != buckets_.end() && now - it->second.read_at < kKeepSeconds)
            return it->second.bucket;
    }
    // The mutex is not held during the database read, so two callers may read the same bucket at
    // once; the later insert_or_assign wins.
    auto read = read_bucket(id);
    if (read) {
        std::lock_guard lock(buckets_mutex_);
        buckets_.insert_or_assign(std::string(id), CachedBucket{*read, now});
    }
    return read;
}

Result<StorageService::Bucket> StorageService::read_bucket(std::string_view id) {
    // A malformed id answers 404 without a query.
    if (!is_valid_bucket_id(id)) return Error::caller(404, "Bucket not found");
    // Bucket settings are public facts (every role may read them); reading them as the
    // service role keeps the limits in force whatever the caller's rights.
    auto row =
        sql_(db::Identity::service(),
             "select json_build_object('id', id, 'public', public, 'limit', file_size_limit, "
             "'types', allowed_mime_types, 'ttl', signed_url_max_ttl)::text from storage.buckets "
             "where id = $1",
             {std::string(id)});
    if (!row) return row.error();
    if (!*row) return Error::caller(404, "Bucket not found");
    auto j = json::parse(**row);
    Bucket b;
    b.id = j["id"];
    b.is_public = j["public"];
    // A null file_size_limit leaves size_limit empty, meaning no limit; a null type list likewise
    // leaves allowed_types at its default.
    if (j["limit"].is_number()) b.size_limit = j["limit"].get<std::uint64_t>();
    if (j["types"].is_array()) b.allowed_types = j["types"].get<std::vector<std::string>>();
    // max_ttl is the upper bound applied to every signed link's lifetime in signed_path.
    b.max_ttl = j["ttl"].get<std::int64_t>();
    return b;
}

// Runs on the declared length alone, before the body is read. It returns a response only to refuse
// early; nullopt lets the request go on to handle, which gives any bucket error itself.
std::optional<StorageResponse> StorageService::precheck_upload(std::string_view path,
                                                               std::uint64_t content_length) {
    auto s = split_path(path, 2);
    if (s.head.size() < 2 || s.head[0] != "object") return std::nullopt;
    auto b = bucket(s.head[1]);
    if (!b) return std::nullopt;  // the full request answers the error
    // Allow for the multipart envelope around the file.
    if (b->size_limit && content_length > *b->size_limit + 16384)
        return storage_error(413, "Payload too large",
                             "The object exceeded the maximum allowed size");
    return std::nullopt;
}

// Routes: /object/<bucket>/<name>; /object/{sign,public,info,list}/<bucket>[/<name>];
// /render/image/sign/<bucket>/<name>. Any /bucket path is refused with 403.
StorageResponse StorageService::handle(const StorageRequest& r) {
    auto s = split_path(r.path, 3);
    // HEAD is routed like GET, and the handlers leave out the body for it.
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (s.head.size() < 2 || (s.head[0] != "object" && s.head[0] != "render")) {
        if (s.head.size() >= 1 && s.head[0] == "bucket")
            return storage_error(403, "Unauthorized", "Buckets are managed by the server");
        return storage_error(404, "not_found", "Not found");
    }
    const std::string& second = s.head[1];
    if (s.head[0] == "render") {
        // /render/image/sign/<bucket>/<name>?token=...
        auto p = split_path(r.path, 4);
        if (p.head.size() < 4 || p.head[1] != "image" || p.head[2] != "sign")
            return storage_error(404, "not_found", "Not found");
        if (!get) return storage_error(405, "method_not_allowed", "Method not allowed");
        auto name = validate_object_name(p.rest);
        if (!name) return from_name_error(name.error());
        return rendition_by_token(r, p.head[3], *name);
    }
    auto object_part = [&](std::size_t skip) { return split_path(r.path, skip); };

    // These four words are taken as the second segment, which moves the bucket id to the third.
    if (second == "sign" || second == "public" || second == "info" || second == "list") {
        auto p = object_part(3);
        if (p.head.size() < 3) return storage_error(404, "not_found", "Bucket not found");
        const std::string& bucket_id = p.head[2];
        if (second == "list" && r.method == "POST") return list(r, bucket_id);
        // A POST to /object/sign/<bucket> with no name signs a batch from the body; with a name it
        // signs one object.
        if (second == "sign" && r.method == "POST" && p.rest.empty())
            return sign_many(r, bucket_id);
        auto name = validate_object_name(p.rest);
        if (!name) return from_name_error(name.error());
        if (second == "sign" && r.method == "POST") return sign_one(r, bucket_id, *name);
        if (second == "sign" && get) return by_token(r, bucket_id, *name);
        if (second == "public" && get) return from_public(r, bucket_id, *name);
        if (second == "info" && get) return info(r, bucket_id, *name);
        return storage_error(405, "method_not_allowed", "Method not allowed");
    }

    auto p = object_part(2);
    // head[1] exists because head.size() >= 2 was checked above.
    const std::string& bucket_id = p.head[1];
    // A DELETE naming only the bucket is a batch removal, with the names taken from the JSON body.
    if (r.method == "DELETE" && p.rest.empty()) return remove(r, bucket_id);
    auto name = validate_object_name(p.rest);
    if (!name) return from_name_error(name.error());
    if (r.method == "POST" || r.method == "PUT") return upload(r, bucket_id, *name);
    if (get) return download(r, bucket_id, *name, r.caller, r.method == "HEAD");
    return storage_error(405, "method_not_allowed", "Method not allowed");
}

StorageResponse StorageService::upload(const StorageRequest& r, const std::string& bucket_id,
                                       const std::string& name) {
    auto b = bucket(bucket_id);
    if (!b)
        return b.error().is_caller(404) ? storage_error(404, "Bucket not found", "Bucket not found")
                                        : from_db_error(b.error());
    // The body is either the client's multipart form or the raw bytes.
    std::string_view bytes = r.body;
    std::string declared = header_of(r, "content-type").value_or("");
    // This default holds unless a Cache-Control header or the form's cacheControl field replaces
    // it.
    std::string cache_control = header_of(r, "cache-control").value_or("max-age=3600");
    std::optional<std::string> user_metadata;
    // For a form, the file part's bytes and content type, and the form's cacheControl and
    // metadata, replace the header values. For example, a form cacheControl of "3600" becomes
    // "max-age=3600".
    if (normalize_mime(declared) == "multipart/form-data") {
        auto boundary = multipart_boundary(declared);
        if (!boundary) return storage_error(400, "InvalidRequest", boundary.error().message);
        auto form = parse_upload_form(r.body, *boundary);
        if (!form) return storage_error(400, "InvalidRequest", form.error().message);
        bytes = form->file;
        declared = form->file_content_type;
        if (form->cache_control) cache_control = "max-age=" + *form->cache_control;
        user_metadata = form->metadata_json;
    } else if (auto m = header_of(r, "x-metadata")) {
        auto decoded = base64_decode(*m);
        if (!decoded)
            return storage_error(400, "InvalidRequest", "x-metadata must be base64-encoded JSON");
        user_metadata = *decoded;
    }
    // Both metadata checks apply whether the metadata came from the form or from the header.
    if (user_metadata && !json_input::within_depth(*user_metadata, json_input::kBodyDepth))
        return storage_error(400, "InvalidRequest", "metadata is nested too deeply");
    if (user_metadata && !json::accept(*user_metadata))
        return storage_error(400, "InvalidRequest", "metadata must be JSON");
    // The limit applies to the file bytes only, so the multipart envelope does not count, and it
    // is checked before any photo cleaning.
    if (b->size_limit && bytes.size() > *b->size_limit)
        return storage_error(413, "Payload too large",
                             "The object exceeded the maximum allowed size");
    // Photos of children are checked and stripped of their metadata here, whatever the
    // client did: what is stored is the cleaned file. Another kind of file is refused at once;
    // a damaged or oversized photo only after the rights check, which speaks first.
    std::optional<Result<JpegImage>> photo;
    if (is_photo_bucket(bucket_id)) {
        photo = clean_jpeg(bytes);
        if (!*photo && photo->error().code == kNotJpeg) return photo_refusal(photo->error());
    }
    // The type is chosen from the declared type, the first kSniffBytes of the bytes as received,
    // and the bucket's allowed list. For a photo, bytes are not yet replaced by the cleaned copy
    // at this point.
    auto type = decide_content_type(declared, bytes.substr(0, kSniffBytes), b->allowed_types);
    if (!type) return storage_error(415, "invalid_mime_type", type.error().message);

    // The row rules decide before anything touches the disk: a refused upload (or a taken
    // name) must not leave files or directories behind. The check runs the same insert as
    // the caller and takes it back; the real insert below still decides, should a rule have
    // changed in between.
    if (auto allowed = sql_(r.caller, "select storage.check_upload($1, $2)", {bucket_id, name});
        !allowed)
        return from_db_error(allowed.error());
    if (photo) {
        if (!*photo) return photo_refusal(photo->error());
        // From here on the cleaned photo is what is written, hashed and measured for the row's
        // size fields.
        bytes = (*photo)->bytes;
    }

    // Bytes next, into a temporary file nobody can see yet.
    auto pending = files_.begin_write(bucket_id, name);
    // A name the backend refuses keeps its own 400; any other failure gives 500.
    if (!pending)
        return pending.error().code == "InvalidKey"
                   ? from_name_error(pending.error())
                   : storage_error(500, "InternalError", "Could not store the file");
    if (auto w = (*pending)->append(bytes); !w)
        return storage_error(500, "InternalError", "Could not store the file");

    // Then the catalogue row, as the caller: the row rules decide, and the unique
    // (bucket, name) key makes a second upload of the same name fail here.
    json metadata = {
        {"eTag", etag_of(bytes)},        {"size", bytes.size()},          {"mimetype", *type},
        {"cacheControl", cache_control}, {"contentLength", bytes.size()}, {"httpStatusCode", 200}};
    // The owner comes from auth.uid() in the caller's session. lastModified is set by the
    // database's now() rather than the server clock.
    auto id = sql_(r.caller,
                   "insert into storage.objects (bucket_id, name, owner, metadata, user_metadata) "
                   "values ($1, $2, auth.uid(), jsonb_set($3::jsonb, '{lastModified}', "
                   "to_jsonb(now())), $4::jsonb) "
                   "returning id::text",
                   {bucket_id, name, metadata.dump(), user_metadata});
    if (!id) return from_db_error(id.error());

    // The row is ours, so a file already at this name is a leftover of an interrupted
    // upload or removal, never another object: clear it and publish.
    auto published = (*pending)->publish();
    // Only a duplicate triggers one retry, after removing the file already at that name.
    if (!published && published.error().code == kDuplicate) {
        (void)files_.remove(bucket_id, name);
        published = (*pending)->publish();
    }
    // If publishing still fails, the catalogue row just inserted is deleted, so no row is left
    // without a file.
    if (!published) {
        (void)sql_(r.caller,
                   "delete from storage.objects where bucket_id = $1 and name = $2 returning 1",
                   {bucket_id, name});
        return storage_error(500, "InternalError", "Could not store the file");
    }
    // Id is empty if the insert returned no row.
    return json_response(200,
                         json{{"Id", id->value_or("")}, {"Key", bucket_id + "/" + name}}.dump());
}

StorageResponse StorageService::download(const StorageRequest& r, const std::string& bucket_id,
                                         const std::string& name, const db::Identity& reader,
                                         bool head) {
    auto b = bucket(bucket_id);
    // Only an outage is told apart; any other bucket failure, a missing bucket included, answers
    // 404.
    if (!b && db::is_unavailable(b.error())) return unavailable(b.error());
    if (!b) return storage_error(404, "not_found", "Bucket not found");
    // reader is the caller for direct reads, and the service identity for token and public reads.
    auto row = sql_(reader,
                    "select metadata::text from storage.objects where bucket_id = $1 and name = $2",
                    {bucket_id, name});
    if (!row) return from_db_error(row.error());
    if (!*row) return storage_error(404, "not_found", "Object not found");
    // Unparsable metadata is treated as an empty object, so the defaults below apply.
    auto meta = json::parse(row->value_or("{}"), nullptr, false);
    if (!meta.is_object()) meta = json::object();
    auto file = files_.open(bucket_id, name);
    // A row without a file also answers 404.
    if (!file) return storage_error(404, "not_found", "Object not found");

    ServeOptions o;
    o.content_type = meta.value("mimetype", "application/octet-stream");
    o.object_name = name;
    // Any download query parameter forces an attachment, and its value, which may be empty,
    // becomes the file name.
    auto dl = r.query.find("download");
    if (dl != r.query.end()) {
        o.force_download = true;
        o.download_name = dl->second;
    }
    o.cache_control = meta.value("cacheControl", "");
    o.public_bucket = b->is_public;
    StorageResponse resp;
    resp.headers = object_response_headers(o);
    // Content-Length comes from the file itself and is sent for HEAD as well.
    resp.headers.emplace_back("Content-Length", std::to_string((*file)->size()));
    if (meta.contains("eTag") && meta["eTag"].is_string())
        resp.headers.emplace_back("ETag", meta["eTag"]);
    // For HEAD the file is not attached, so only the headers go out.
    if (!head) resp.stream = std::move(*file);
    return resp;
}

StorageResponse StorageService::info(const StorageRequest& r, const std::string& bucket_id,
                                     const std::string& name) {
    // Read as the caller, so objects hidden by row rules answer 404. Here "metadata" is the user's
    // metadata, and the stored fields are flattened beside it.
    auto row = sql_(
        r.caller,
        "select json_build_object('id', id, 'name', name, 'bucket_id', bucket_id, 'owner', owner, "
        "'created_at', created_at, 'updated_at', updated_at, 'last_accessed_at', last_accessed_at, "
        "'metadata', user_metadata, 'size', metadata->'size', 'content_type', "
        "metadata->>'mimetype', "
        "'etag', metadata->>'eTag', 'cache_control', metadata->>'cacheControl', "
        "'last_modified', metadata->>'lastModified')::text "
        "from storage.objects where bucket_id = $1 and name = $2",
        {bucket_id, name});
    if (!row) return from_db_error(row.error());
    if (!*row) return storage_error(404, "not_found", "Object not found");
    return json_response(200, **row);
}

StorageResponse StorageService::remove(const StorageRequest& r, const std::string& bucket_id) {
    auto parsed = request_json(r.body);
    // Only a body nested too deeply fails here. Text that is not JSON arrives as a discarded value
    // and is refused by the object test below.
    if (!parsed) return deep_body();
    json& body = *parsed;
    if (!body.is_object() || !body["prefixes"].is_array())
        return storage_error(400, "InvalidRequest", "Expected {\"prefixes\": [names]}");
    std::vector<std::string> names;
    for (const auto& p : body["prefixes"]) {
        if (!p.is_string()) return storage_error(400, "InvalidRequest", "Names must be strings");
        // One invalid name fails the whole request before anything is deleted.
        auto n = validate_object_name(p.get<std::string>());
        if (!n) return from_name_error(n.error());
        names.push_back(*n);
    }
    // The count is checked after every name has been validated. For example, 1001 valid names
    // still give 400.
    if (names.size() > 1000)
        return storage_error(400, "InvalidRequest", "At most 1000 objects at a time");
    // One statement deletes only the rows the caller's row rules allow and returns them. Names
    // that are missing or not permitted are simply absent from the answer.
    auto rows = sql_(r.caller,
                     "with gone as (delete from storage.objects where bucket_id = $1 "
                     "  and name = any (select jsonb_array_elements_text($2::jsonb)) "
                     "  returning id, name, bucket_id, owner, created_at, updated_at, "
                     "last_accessed_at, metadata) "
                     "select coalesce(json_agg(to_jsonb(gone)), '[]')::text from gone",
                     {bucket_id, json(names).dump()});
    if (!rows) return from_db_error(rows.error());
    auto removed = json::parse(rows->value_or("[]"));
    // Files go after their rows; a file left behind is cleared by the next upload of that name.
    for (const auto& o : removed) (void)files_.remove(bucket_id, o["name"].get<std::string>());
    return json_response(200, removed.dump());
}

StorageResponse StorageService::list(const StorageRequest& r, const std::string& bucket_id) {
    // An empty body is read as {}, so every field takes its default.
    auto parsed = request_json(r.body.empty() ? "{}" : r.body);
    if (!parsed) return deep_body();
    json& body = *parsed;
    if (!body.is_object()) return storage_error(400, "InvalidRequest", "Expected a JSON object");
    std::string prefix = body.value("prefix", "");
    // For example, "a/b" becomes "a/b/" and "/" becomes "". The prefix is normalised before it is
    // validated.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (prefix == "/") prefix.clear();
    if (auto p = validate_prefix(prefix); !p) return from_name_error(p.error());
    // limit is held to 1..1000 with 100 by default, and a negative offset becomes 0.
    int limit = std::clamp(body.value("limit", 100), 1, 1000);
    int offset = std::max(body.value("offset", 0), 0);
    std::string search = body.value("search", "");
    std::string column = "name", order = "asc";
    if (body.contains("sortBy") && body["sortBy"].is_object()) {
        column = body["sortBy"].value("column", "name");
        order = body["sortBy"].value("order", "asc");
    }
    // Only these may reach the SQL text.
    if (column != "name" && column != "created_at" && column != "updated_at" &&
        column != "last_accessed_at")
        return storage_error(
            400, "InvalidRequest",
            "sortBy.column must be name, created_at, updated_at or last_accessed_at");
    if (order != "asc" && order != "desc")
        return storage_error(400, "InvalidRequest", "sortBy.order must be asc or desc");
    // o takes the objects under the prefix, with the prefix cut off. items makes one folder entry
    // per first segment of any rest containing "/", with null id and timestamps, and keeps direct
    // children as files. For example, prefix "a/" with "a/x.jpg", "a/d/y", "a/d/z" gives "x.jpg"
    // and a single "d". Search is a case-insensitive substring match; name breaks ties, and nulls
    // last puts folders after files when sorting by a timestamp.
    std::string sql =
        "with o as (select substr(name, length($2) + 1) as rest, id, updated_at, created_at, "
        "last_accessed_at, metadata "
        "           from storage.objects where bucket_id = $1 and left(name, length($2)) = $2), "
        "items as (select split_part(rest, '/', 1) as name, null::uuid as id, null::timestamptz as "
        "updated_at, "
        "                 null::timestamptz as created_at, null::timestamptz as last_accessed_at, "
        "null::jsonb as metadata "
        "            from o where position('/' in rest) > 0 group by 1 "
        "          union all "
        "          select rest, id, updated_at, created_at, last_accessed_at, metadata from o "
        "where position('/' in rest) = 0), "
        "page as (select * from items where $5 = '' or strpos(lower(name), lower($5)) > 0 "
        "         order by " +
        column + " " + order +
        " nulls last, name limit $3 offset $4) "
        "select coalesce(json_agg(to_jsonb(page)), '[]')::text from page";
    // limit and offset travel as text parameters, like every other value passed to sql_.
    auto rows = sql_(r.caller, sql,
                     {bucket_id, prefix, std::to_string(limit), std::to_string(offset), search});
    if (!rows) return from_db_error(rows.error());
    return json_response(200, rows->value_or("[]"));
}

// Returns a caller 404 when the caller cannot see the object, or the database error otherwise.
Result<std::string> StorageService::signed_path(const StorageRequest& r, const Bucket& b,
                                                const std::string& name, std::int64_t expires_in,
                                                const std::string& transform) {
    // Signing needs the right to read the object now, as the caller; a rendition's link is
    // made under the same check, so it never reaches further than the original's.
    auto row = sql_(r.caller, "select 1 from storage.objects where bucket_id = $1 and name = $2",
                    {b.id, name});
    if (!row) return row.error();
    if (!*row) return Error::caller(404, "Object not found");
    // For example, an expires_in of 0 becomes 1 second, and 999999 with max_ttl 3600 becomes 3600.
    // The token carries the absolute time clock_() + ttl.
    std::int64_t ttl = std::clamp<std::int64_t>(expires_in, 1, b.max_ttl);
    std::string token = signer_.sign(b.id, name, clock_() + ttl, transform);
    // Relative to /storage/v1 and not percent-encoded: the client runs encodeURI on it.
    return std::string(transform.empty() ? "/object/sign/" : "/render/image/sign/") + b.id + "/" +
           name + "?token=" + token;
}

namespace {

// The `transform` of a signing request as a Transform key ("" when there is none).
Result<std::string> transform_of(const json& body, std::string_view bucket) {
    // An absent, null or empty-object transform means a link to the original.
    if (!body.contains("transform") || body["transform"].is_null() ||
        (body["transform"].is_object() && body["transform"].empty()))
        return std::string();
    if (!is_photo_bucket(bucket))
        return Error::caller(400, "Reduced copies are made only of class-update photos");
    auto t = Transform::from_json(body["transform"]);
    if (!t) return t.error();
    // key() is the string signed into the token, and rendition_by_token reads it back with
    // Transform::from_key.
    return t->key();
}

}  // namespace

StorageResponse StorageService::sign_one(const StorageRequest& r, const std::string& bucket_id,
                                         const std::string& name) {
    auto b = bucket(bucket_id);
    if (!b && db::is_unavailable(b.error())) return unavailable(b.error());
    if (!b) return storage_error(404, "not_found", "Bucket not found");
    auto parsed = request_json(r.body.empty() ? "{}" : r.body);
    if (!parsed) return deep_body();
    json& body = *parsed;
    if (!body.is_object()) return storage_error(400, "InvalidRequest", "Expected a JSON object");
    auto transform = transform_of(body, bucket_id);
    if (!transform) return storage_error(400, "InvalidRequest", transform.error().message);
    auto path =
        signed_path(r, *b, name, body.value("expiresIn", options_.default_signed_ttl), *transform);
    if (!path)
        return path.error().is_caller(404) ? storage_error(404, "not_found", "Object not found")
                                           : from_db_error(path.error());
    return json_response(200, json{{"signedURL", *path}}.dump());
}

StorageResponse StorageService::sign_many(const StorageRequest& r, const std::string& bucket_id) {
    auto b = bucket(bucket_id);
    if (!b && db::is_unavailable(b.error())) return unavailable(b.error());
    if (!b) return storage_error(404, "not_found", "Bucket not found");
    auto parsed = request_json(r.body);
    if (!parsed) return deep_body();
    json& body = *parsed;
    if (!body.is_object() || !body["paths"].is_array())
        return storage_error(400, "InvalidRequest",
                             "Expected {\"expiresIn\": seconds, \"paths\": [names]}");
    // The count is checked before anything is signed.
    if (body["paths"].size() > 1000)
        return storage_error(400, "InvalidRequest", "At most 1000 paths at a time");
    auto transform = transform_of(body, bucket_id);
    if (!transform) return storage_error(400, "InvalidRequest", transform.error().message);
    json out = json::array();
    for (const auto& p : body["paths"]) {
        // A non-string entry is treated as an empty name and goes through the same validation, so
        // it gets a per-item error.
        std::string name = p.is_string() ? p.get<std::string>() : "";
        json item = {{"path", name}, {"error", nullptr}, {"signedURL", nullptr}};
        auto valid = validate_object_name(name);
        if (!valid) {
            // Errors are reported per item, and the rest of the batch is still signed.
            item["error"] = valid.error().message;
        } else if (auto path = signed_path(r, *b, name,
                                           body.value("expiresIn", options_.default_signed_ttl),
                                           *transform);
                   path) {
            item["signedURL"] = *path;
        } else if (db::is_unavailable(path.error())) {
            return unavailable(path.error());
        } else {
            item["error"] = path.error().is_caller(404)
                                ? "Either the object does not exist or you do not have access to it"
                                : "Could not sign this object";
        }
        out.push_back(std::move(item));
    }
    return json_response(200, out.dump());
}

StorageResponse StorageService::by_token(const StorageRequest& r, const std::string& bucket_id,
                                         const std::string& name) {
    auto token = r.query.find("token");
    if (token == r.query.end()) return storage_error(400, "InvalidSignature", "Missing token");
    // verify refuses a rendition's token, so such a token cannot open the original through this
    // route.
    if (auto v = signer_.verify(token->second, bucket_id, name, clock_()); !v)
        return storage_error(400, "InvalidSignature", v.error().message);
    // The verified token is the right to read this one object, whoever opens the link
    // (a browser loading an image sends no credentials); the row is read as the service.
    return download(r, bucket_id, name, db::Identity::service(), r.method == "HEAD");
}

StorageResponse StorageService::from_public(const StorageRequest& r, const std::string& bucket_id,
                                            const std::string& name) {
    auto b = bucket(bucket_id);
    if (!b && db::is_unavailable(b.error())) return unavailable(b.error());
    // A private bucket gets the same answer as a missing one.
    if (!b || !b->is_public) return storage_error(400, "not_found", "Bucket not found");
    // A public bucket's objects are readable by anyone with the link: read the row as the service.
    return download(r, bucket_id, name, db::Identity::service(), r.method == "HEAD");
}

namespace {

Result<std::string> read_all(ObjectReader& reader, std::uint64_t most) {
    // The size is checked before allocating anything. The loop stops early at end of file (a read
    // of 0), and the string is trimmed to the bytes actually read.
    if (reader.size() > most) return Error{"TooLarge", "the original is too large to reduce"};
    std::string bytes(reader.size(), '\0');
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto n = reader.read(bytes.data() + at, bytes.size() - at);
        if (!n) return n.error();
        if (*n == 0) break;
        at += *n;
    }
    bytes.resize(at);
    return bytes;
}

}  // namespace

StorageResponse StorageService::rendition_by_token(const StorageRequest& r,
                                                   const std::string& bucket_id,
                                                   const std::string& name) {
    auto token = r.query.find("token");
    if (token == r.query.end()) return storage_error(400, "InvalidSignature", "Missing token");
    // verify_rendition refuses an original's token here, and returns the signed transform key.
    auto key = signer_.verify_rendition(token->second, bucket_id, name, clock_());
    if (!key) return storage_error(400, "InvalidSignature", key.error().message);
    auto transform = Transform::from_key(*key);
    if (!transform) return storage_error(400, "InvalidSignature", "malformed token");
    // As for an original's link, the verified token is the right to read; the object must
    // still be there.
    auto row = sql_(db::Identity::service(),
                    "select metadata::text from storage.objects where bucket_id = $1 and name = $2",
                    {bucket_id, name});
    if (!row) return from_db_error(row.error());
    if (!*row) return storage_error(404, "not_found", "Object not found");
    auto meta = json::parse(row->value_or("{}"), nullptr, false);
    if (!meta.is_object()) meta = json::object();
    // The cache key names the original's content, so a rendition never outlives it.
    std::string etag = meta.value("eTag", std::string());
    // Only the eTag's hex digits are kept, dropping its quotes. For example, "\"ab12\"" becomes
    // "ab12", giving the variant "<key>-ab12"; with no eTag it is "<key>-none".
    std::erase_if(etag, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
    const std::string variant = *key + "-" + (etag.empty() ? "none" : etag);

    ServeOptions o;
    o.content_type = "image/jpeg";
    o.object_name = name;
    o.cache_control = meta.value("cacheControl", "max-age=3600");
    StorageResponse resp;
    resp.headers = object_response_headers(o);
    // A cached rendition is streamed from its file.
    if (auto cached = files_.open_rendition(bucket_id, name, variant); cached) {
        resp.headers.emplace_back("Content-Length", std::to_string((*cached)->size()));
        if (r.method != "HEAD") resp.stream = std::move(*cached);
        return resp;
    }

    auto file = files_.open(bucket_id, name);
    if (!file) return storage_error(404, "not_found", "Object not found");
    // 64ull << 20 is 67,108,864 bytes (64 MiB).
    auto original = read_all(**file, 64ull << 20);
    if (!original)
        return storage_error(422, "InvalidImage", "This photo cannot be shown in a smaller size");
    // The stored photo passed the upload checks; its header is read again all the same (a file
    // could have been put in place by other means), so that nothing oversized is ever decoded.
    if (auto size = jpeg_size(*original); !size)
        return storage_error(422, "InvalidImage", size.error().message);
    auto rendered = render_jpeg(*original, *transform);
    if (!rendered)
        return storage_error(500, "InternalError", "This photo could not be reduced right now");
    // A failure to keep the rendition is only logged; the rendered bytes are still served.
    if (auto kept = files_.keep_rendition(bucket_id, name, variant, *rendered); !kept)
        spdlog::warn("storage: keeping a rendition failed: {}", kept.error().message);
    // A fresh rendition is sent from memory as the body; for HEAD only its length is sent.
    if (r.method == "HEAD")
        resp.headers.emplace_back("Content-Length", std::to_string(rendered->size()));
    else
        resp.body = std::move(*rendered);
    return resp;
}

}  // namespace velmora::storage
