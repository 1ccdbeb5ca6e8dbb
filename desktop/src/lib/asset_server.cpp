/*
 * Answers application-scheme requests from the embedded asset table. A request path is
 * percent-decoded and resolved through a fixed chain of fallbacks, and the found asset is
 * Brotli-decompressed to its recorded size. The response type comes from the file's extension, and
 * HTML responses carry the page policy as their Content-Security-Policy. A missing asset gives 404
 * and a failed decompression gives 500, each with a plain-text body.
 */
#include "lib/asset_server.hpp"

#include <brotli/decode.h>

#include "lib/logging.hpp"

namespace velmora::desktop {
namespace {

constexpr std::string_view kStartPage = "/index.html";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Each valid %XX becomes one byte, and anything else is copied unchanged. Decoding happens once:
// "%2541" yields "%41", not "A".
std::string percent_decoded(std::string_view in) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace

const Asset* resolve_asset(
    const AssetTable& table, std::string_view request_path,
    const std::function<void(std::string_view, std::string_view)>& on_fallback) {
    std::string path = percent_decoded(request_path);
    // For example, both "" and "/" are looked up as "/index.html".
    if (path.empty() || path == "/") path = kStartPage;
    if (const Asset* exact = table.find(path)) return exact;
    // For example, "/settings" tries "/settings.html", then "/settings/index.html", then
    // "/index.html", so unknown routes get the start page. on_fallback hears each step before its
    // lookup, including the one that succeeds.
    for (std::string candidate : {path + ".html", path + "/index.html", std::string(kStartPage)}) {
        if (on_fallback) on_fallback(path, candidate);
        if (const Asset* found = table.find(candidate)) return found;
    }
    return nullptr;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".ico", "image/vnd.microsoft.icon"},
        {".png", "image/png"},
        {".woff2", "application/font-woff"},
        {".txt", "text/plain"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
    };
    // Suffixes are matched case-sensitively, so "/A.PNG" falls through to octet-stream.
    for (const auto& [ext, type] : kTypes)
        if (ends_with(path, ext)) return type;
    return "application/octet-stream";
}

bool is_html_path(std::string_view path) {
    return ends_with(path, ".html");
}

Result<std::string> decompress_asset(const Asset& asset) {
    // The buffer is sized to the recorded decompressed size; `decoded` goes in as that capacity
    // and comes back as the count written, and any other count is treated as a failure.
    std::string out(asset.size, '\0');
    std::size_t decoded = asset.size;
    auto status = BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return fail("cannot decompress " + std::string(asset.path));
    return out;
}

platform::SchemeResponse AssetServer::serve(std::string_view request_path) const {
    const Asset* asset = resolve_asset(table_, request_path, [](auto missing, auto fallback) {
        log_debug("asset {} not found, trying {}", missing, fallback);
    });
    platform::SchemeResponse response;
    if (!asset) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "not found";
        return response;
    }
    auto body = decompress_asset(*asset);
    if (!body) {
        log_error("{}", body.error());
        response.status = 500;
        response.content_type = "text/plain";
        response.body = body.error();
        return response;
    }
    response.content_type = std::string(content_type_for(asset->path));
    response.body = std::move(*body);
    // Only HTML responses carry the policy header.
    if (is_html_path(asset->path))
        response.headers.emplace_back("Content-Security-Policy", page_policy_);
    return response;
}

}  // namespace velmora::desktop
