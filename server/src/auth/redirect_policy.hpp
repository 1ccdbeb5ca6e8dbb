#pragma once
// Where e-mail links and verification may send the browser back to. Only the site, the web
// application and configured patterns are allowed; anything else falls back to the site URL, so
// the server can never be used as an open redirect.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::auth {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string port;    // explicit or the scheme's default
    std::string path_and_rest;

    std::string origin() const;
};

// Absolute http(s) URLs only; user info, backslashes, control characters and spaces are refused
// because browsers and servers disagree about them.
std::optional<ParsedUrl> parse_http_url(std::string_view url);

class RedirectPolicy {
  public:
    // `origins`: base URLs whose whole origin is allowed (site, web application, this server).
    // `patterns`: full-URL globs; `*` matches within one path segment (never across "/", "?" or
    // "#"),
    // `**` matches anything.
    RedirectPolicy(std::string site_url, std::vector<std::string> origins,
                   std::vector<std::string> patterns);

    bool allows(std::string_view url) const;
    // The requested URL when allowed, else the site URL.
    std::string resolve(std::string_view requested) const;
    const std::string& site_url() const { return site_url_; }

  private:
    std::string site_url_;
    std::vector<std::string> origins_;
    std::vector<std::string> patterns_;
};

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora::auth
