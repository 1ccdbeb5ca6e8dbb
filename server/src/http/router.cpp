/*
 * Keeps routes in the order they were added and, for a method and path, picks the matching route
 * with the longest prefix; upgrade routes match exact paths only.
 */
#include "http/router.hpp"

namespace velmora::http {

bool prefix_matches(std::string_view prefix, std::string_view path) {
    if (!path.starts_with(prefix)) return false;
    // A prefix ending in '/' matches any continuation, e.g. "/a/" matches "/a/bc"; otherwise the
    // character after the prefix must be '/'.
    return path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/';
}

void Router::add(std::string method, std::string prefix, Handler handler, RouteOptions options) {
    routes_.push_back({std::move(method), std::move(prefix), std::move(handler), options});
}

void Router::add_upgrade(std::string path, UpgradeHandler handler, RouteOptions options) {
    upgrades_.push_back({std::move(path), std::move(handler), options});
}

void Router::set_fallback(Handler handler, RouteOptions options) {
    fallback_ = Route{"GET", "/", std::move(handler), options};
}

const Router::Route* Router::find(std::string_view method, std::string_view path) const {
    const Route* best = nullptr;
    for (const auto& r : routes_) {
        bool method_ok =
            r.method == "*" || r.method == method || (r.method == "GET" && method == "HEAD");
        if (!method_ok || !prefix_matches(r.prefix, path)) continue;
        // At equal length a named method replaces "*" but never the reverse, so with "*" and "GET"
        // on the same prefix a GET or HEAD request gets the GET route, whichever was added first.
        if (!best || r.prefix.size() > best->prefix.size() ||
            (r.prefix.size() == best->prefix.size() && best->method == "*"))
            best = &r;
    }
    return best;
}

const Router::UpgradeRoute* Router::find_upgrade(std::string_view path) const {
    for (const auto& u : upgrades_)
        if (u.path == path) return &u;
    return nullptr;
}

}  // namespace velmora::http
