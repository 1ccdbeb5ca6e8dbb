/*
 * Serves the built web application from one folder. serve turns a request path into a file through
 * resolve: first the path itself, then the path with ".html" added, then index.html so that
 * client-side routes still load the app. Before a .js, .mjs or .html file is sent, substituted
 * swaps in values that only the server knows. It caches the result for each file, keyed by
 * modification time, under a mutex shared by concurrent serve calls. Headers follow the resolved
 * file: the content type from its extension, long caching only for files under assets, and on HTML
 * pages the content security policy built once from the site URL.
 */
#include "web/static_site.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora::web {
namespace fs = std::filesystem;

std::optional<fs::path> resolve(const fs::path& root, std::string_view url_path) {
    // NUL bytes and backslashes are refused before splitting, so neither can smuggle in a
    // separator or end the path early.
    if (url_path.find('\0') != std::string_view::npos ||
        url_path.find('\\') != std::string_view::npos)
        return std::nullopt;
    fs::path relative;
    std::size_t start = 0;
    // Splits on "/" and drops empty and "." segments, so "/a//./b" becomes "a/b". Any ".." refuses
    // the whole path, even one that would stay inside root.
    while (start <= url_path.size()) {
        auto slash = url_path.find('/', start);
        auto segment = url_path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") relative /= fs::path(std::string(segment));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    // canonical needs the path to exist, so a missing root or file fails here and gives null.
    auto base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    auto candidate = fs::canonical(base / relative, ec);
    if (ec) return std::nullopt;
    // Symlinks may not lead out of the folder.
    auto [root_end, _] =
        std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
    if (root_end != base.end()) return std::nullopt;
    // A directory is served through its index.html; a directory without one fails the next check.
    if (fs::is_directory(candidate, ec)) candidate /= "index.html";
    if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
    return candidate;
}

std::string_view content_type(const fs::path& file) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".ico", "image/vnd.microsoft.icon"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    // The extension is compared exactly as written, so ".PNG" matches no row and is sent as
    // application/octet-stream.
    auto ext = file.extension().string();
    for (const auto& [e, type] : types)
        if (ext == e) return type;
    return "application/octet-stream";
}

std::string page_policy(std::string_view site_url) {
    std::string origin(site_url);
    std::string ws_origin = origin.starts_with("https://")
                                ? "wss://" + origin.substr(8)
                                : "ws://" + origin.substr(origin.find("://") + 3);
    return "default-src 'self'; img-src 'self' data: blob: " + origin +
           "; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:; "
           "connect-src 'self' " +
           origin + " " + ws_origin +
           "; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

StaticSite::StaticSite(fs::path root, std::string site_url, Substitutions substitutions)
    : root_(std::move(root)),
      policy_(page_policy(site_url)),
      substitutions_(std::move(substitutions)) {}

std::shared_ptr<const std::string> StaticSite::substituted(const fs::path& file) const {
    auto ext = file.extension();
    // Null tells serve to send the file from disk. That happens when there are no substitutions or
    // when the file is not script or HTML.
    if (substitutions_.empty() || (ext != ".js" && ext != ".mjs" && ext != ".html")) return nullptr;
    std::error_code ec;
    // The modification time is the cache key, so a file rewritten in a new build is read again.
    auto modified = fs::last_write_time(file, ec);
    if (ec) return nullptr;
    {
        // The lock is held only for the lookup and the store. Reading and replacing run unlocked,
        // so two threads may process the same file at once; the later store wins, with the same
        // text.
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(file); it != cache_.end() && it->second.modified == modified)
            return it->second.text;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool changed = false;
    for (const auto& [placeholder, value] : substitutions_) {
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
            changed = true;
        }
    }
    // A file without placeholders is cached as null, so later requests skip reading it and send it
    // from disk.
    auto result = changed ? std::make_shared<const std::string>(std::move(text)) : nullptr;
    std::lock_guard lock(mutex_);
    cache_[file] = Cached{modified, result};
    return result;
}

http::Response StaticSite::serve(const http::Request& request) const {
    std::string_view path = request.path;
    auto file = resolve(root_, path == "/" ? "/index.html" : path);
    // "/settings" is tried as "/settings.html"; a path already ending in ".html" is not tried
    // twice.
    if (!file && !path.ends_with(".html")) {
        file = resolve(root_, std::string(path) + ".html");
    }
    // Any other path falls back to the start page for the client's router. Only a build without
    // index.html gives the 404.
    if (!file) {
        spdlog::debug("web: {} is not a file, serving the start page", path);
        file = resolve(root_, "/index.html");
    }
    if (!file)
        return http::Response::text(404,
                                    "The web application has not been built (npm run build).\n");

    http::Response r;
    if (auto text = substituted(*file))
        r.body = *text;
    else
        r.file = *file;
    r.set_header("Content-Type", std::string(content_type(*file)));
    r.set_header("X-Content-Type-Options", "nosniff");
    // No other site may frame the pages and trick a signed-in user into clicks; the policy's
    // frame-ancestors says the same to browsers that read it.
    r.set_header("X-Frame-Options", "DENY");
    // Both checks must hold. If "/assets/missing.js" fell back to index.html, that file's parent
    // is not "assets", so it gets no-cache rather than being cached for a year.
    if (path.starts_with("/assets/") && file->parent_path().filename() == "assets") {
        r.set_header("Cache-Control", "public, max-age=31536000, immutable");
    } else {
        r.set_header("Cache-Control", "no-cache");
    }
    // Goes by the resolved file, so the start page served for an unknown route also carries the
    // policy.
    if (file->extension() == ".html") {
        r.set_header("Content-Security-Policy", policy_);
        r.set_header("Referrer-Policy", "strict-origin-when-cross-origin");
    }
    return r;
}

}  // namespace velmora::web
