/*
 * Parses absolute http(s) URLs into scheme, host, port and the rest, and decides whether a
 * redirect target is allowed. The constructor reduces each configured origin, plus the site URL,
 * to its normalised origin. allows() parses the requested URL the same way and accepts it when its
 * origin matches one of those exactly; otherwise it tries each glob against the origin joined to
 * the URL's path. resolve() returns the site URL for an empty or refused target.
 */
#include "auth/redirect_policy.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::auth {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}
}  // namespace

std::string ParsedUrl::origin() const {
    const bool default_port =
        (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    return scheme + "://" + host + (default_port ? "" : ":" + port);
}

std::optional<ParsedUrl> parse_http_url(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    ParsedUrl out;
    out.scheme = lower(url.substr(0, scheme_end));
    if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(scheme_end + 3);
    const auto auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    out.path_and_rest =
        auth_end == std::string_view::npos ? "/" : std::string(rest.substr(auth_end));
    if (out.path_and_rest.front() != '/') out.path_and_rest.insert(0, "/");
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    if (authority.front() == '[') {  // IPv6 literal
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    // The port must be digits only and at most five long; an empty port passes and is replaced by
    // the scheme's default below.
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        port.size() > 5)
        return std::nullopt;
    out.host = lower(host);
    out.port = port.empty() ? (out.scheme == "https" ? "443" : "80") : std::string(port);
    return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    // "**" tries every split point, including the empty remainder, so it can match across any
    // character.
    if (pattern.substr(0, 2) == "**") {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (glob_match(pattern.substr(2), text.substr(i))) return true;
        return false;
    }
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(pattern.substr(1), text.substr(i))) return true;
            if (i < text.size() && (text[i] == '/' || text[i] == '?' || text[i] == '#')) break;
        }
        return false;
    }
    // Any other character must match exactly and case-sensitively; hosts are already lower case in
    // the text being matched.
    return !text.empty() && pattern.front() == text.front() &&
           glob_match(pattern.substr(1), text.substr(1));
}

RedirectPolicy::RedirectPolicy(std::string site_url, std::vector<std::string> origins,
                               std::vector<std::string> patterns)
    : site_url_(std::move(site_url)), patterns_(std::move(patterns)) {
    // The site URL is always an allowed origin; entries that fail to parse are dropped without an
    // error.
    origins.push_back(site_url_);
    for (const auto& o : origins)
        if (auto parsed = parse_http_url(o)) origins_.push_back(parsed->origin());
}

bool RedirectPolicy::allows(std::string_view url) const {
    auto parsed = parse_http_url(url);
    if (!parsed) return false;
    const std::string origin = parsed->origin();
    // An origin match admits any path on that origin.
    if (std::find(origins_.begin(), origins_.end(), origin) != origins_.end()) return true;
    const std::string normalised = origin + parsed->path_and_rest;
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const std::string& p) { return glob_match(p, normalised); });
}

std::string RedirectPolicy::resolve(std::string_view requested) const {
    if (!requested.empty() && allows(requested)) return std::string(requested);
    return site_url_;
}

}  // namespace velmora::auth
