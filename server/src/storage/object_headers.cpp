/*
 * Builds the response headers for a served object. The content type defaults to octet-stream, and
 * a stored file is shown inline only if it is one of four raster types and no download was asked
 * for. The download name falls back to the last segment of the object's name. Cache-Control gains
 * public or private only when it sets max-age. Content-Disposition carries a sanitised ASCII name
 * and a percent-encoded exact one.
 */
#include "storage/object_headers.hpp"

namespace velmora::storage {

bool is_inline_image_type(std::string_view t) {
    // Raster formats only: SVG is a document that runs scripts.
    return t == "image/jpeg" || t == "image/png" || t == "image/webp" || t == "image/gif";
}

std::string content_disposition(std::string_view kind, std::string_view filename) {
    // ASCII fallback without quotes, backslashes or control characters, plus the exact
    // name percent-encoded in filename* (RFC 6266 / 8187).
    std::string ascii, encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : filename) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes, non-ASCII bytes, '"', '\\', '%' and ';' become '_' in the fallback, one
        // per byte: "é" (two bytes) gives "__".
        bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' && c != ';';
        ascii += plain ? ch : '_';
        // Bytes outside the attr-char set are encoded as %XX with uppercase hex, one per byte, so
        // a space becomes "%20".
        bool attr_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') ||
                         std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (attr_char) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xf];
        }
    }
    // An empty filename gives "download" as the fallback while filename* stays empty.
    if (ascii.empty()) ascii = "download";
    return std::string(kind) + "; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

HeaderList object_response_headers(const ServeOptions& o) {
    std::string type = o.content_type.empty() ? "application/octet-stream" : o.content_type;
    bool inline_ok = is_inline_image_type(type) && !o.force_download;
    std::string name = o.download_name;
    if (name.empty()) {
        auto slash = o.object_name.rfind('/');
        name = slash == std::string::npos ? o.object_name : o.object_name.substr(slash + 1);
    }
    std::string cache = o.cache_control.empty() ? "no-cache" : o.cache_control;
    // Only a value that sets max-age gains a prefix. In a private bucket "max-age=3600" becomes
    // "private, max-age=3600", while the default no-cache is left alone.
    if (cache.find("max-age") != std::string::npos)
        cache = std::string(o.public_bucket ? "public, " : "private, ") + cache;
    return {
        {"Content-Type", type},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy",
         "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox"},
        {"Content-Disposition", content_disposition(inline_ok ? "inline" : "attachment", name)},
        {"Cache-Control", cache},
        {"Referrer-Policy", "no-referrer"},
    };
}

}  // namespace velmora::storage
