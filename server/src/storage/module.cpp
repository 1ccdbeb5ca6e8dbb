#include "storage/module.hpp"

#include <charconv>

#include <spdlog/spdlog.h>

#include "common/percent.hpp"
#include "db/pool_runner.hpp"
#include "http/message.hpp"
#include "storage/demo_photos.hpp"
#include "storage/local_directory_backend.hpp"
#include "storage/storage_service.hpp"

namespace velmora::storage {
namespace {

struct StorageModule {
    std::unique_ptr<LocalDirectoryBackend> backend;
    std::unique_ptr<StorageService> service;
};

std::map<std::string, std::string> query_params(const http::Request& req) {
    std::map<std::string, std::string> out;
    std::string_view q = req.query;
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        auto eq = pair.find('=');
        std::string key = percent::decode_lenient(pair.substr(0, eq), percent::Plus::space);
        std::string value =
            eq == std::string_view::npos
                ? ""
                : percent::decode_lenient(pair.substr(eq + 1), percent::Plus::space);
        out.emplace(std::move(key), std::move(value));
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

http::Response to_http(StorageResponse r) {
    http::Response out;
    out.status = r.status;
    for (auto& [k, v] : r.headers) out.set_header(k, v);
    out.body = std::move(r.body);
    if (r.stream) {
        // Sent as it is read, through the backend so that its own checks (no symlinks,
        // inside the bucket) apply.
        out.source = std::move(r.stream);
        // The network layer sets the length from the source.
        std::erase_if(out.headers, [](const auto& h) { return h.first == "Content-Length"; });
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services) {
    auto m = std::make_shared<StorageModule>();
    const std::filesystem::path dir = storage_root(services.settings);
    m->backend = std::make_unique<LocalDirectoryBackend>(dir);
    // Link tokens are MACed under the server's secret with their own context string, so a
    // token can never pass for a JWT or the other way round.
    m->service = std::make_unique<StorageService>(*m->backend, UrlSigner(services.keys.jwt_secret),
                                                  db::pool_runner(services.db));

    std::size_t max_upload = 100 * 1024 * 1024;  // the largest bucket limit (marketplace files)
    if (const auto* v = services.settings.get("VELMORA_STORAGE_MAX_UPLOAD_BYTES"); v && !v->empty())
        max_upload = std::max<std::size_t>(max_upload, std::stoull(*v));
    max_upload += 64 * 1024;  // the multipart envelope

    auto handler = [svc = m->service.get()](const http::Request& req, http::RequestContext& ctx) {
        StorageRequest r;
        r.method = req.method;
        r.path = req.path.substr(std::string_view("/storage/v1").size());
        r.query = query_params(req);
        r.header = [&req](std::string_view name) { return req.header(name); };
        r.body = req.body;
        r.caller = db::Identity{ctx.caller.role, ctx.caller.claims_json()};
        return to_http(svc->handle(r));
    };
    // An upload larger than its bucket allows is refused from its declared length, before
    // the server reads (and the client sends) the whole file.
    auto before_body =
        [svc = m->service.get()](const http::Request& head) -> std::optional<http::Response> {
        if (head.method != "POST" && head.method != "PUT") return std::nullopt;
        std::uint64_t length = 0;
        const std::string_view declared = head.header("content-length");
        if (std::from_chars(declared.data(), declared.data() + declared.size(), length).ec !=
            std::errc{})
            return std::nullopt;  // chunked: the route's own cap and the full check apply
        auto refusal =
            svc->precheck_upload(head.path.substr(std::string_view("/storage/v1").size()), length);
        if (!refusal) return std::nullopt;
        return to_http(std::move(*refusal));
    };
    router.add("*", "/storage/v1", handler,
               {.max_body_bytes = max_upload, .before_body = before_body});
    // Browsers open signed and public links without credentials (image tags, downloads).
    router.add("GET", "/storage/v1/object/sign", handler,
               {.require_apikey = false, .reject_invalid_jwt = false});
    router.add("GET", "/storage/v1/object/public", handler,
               {.require_apikey = false, .reject_invalid_jwt = false});
    router.add("GET", "/storage/v1/render/image/sign", handler,
               {.require_apikey = false, .reject_invalid_jwt = false});
    spdlog::info("storage: files in {}", dir.string());
    return std::shared_ptr<void>(m);
}

}  // namespace velmora::storage
