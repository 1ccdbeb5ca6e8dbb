#pragma once
// A small parser for absolute URLs following the WHATWG URL rules for what the host needs:
// the scheme (lower-cased), the authority of special schemes (host normalised, IPv4 and
// IPv6 canonicalised, default port dropped), dot segments, percent-encoding, and the
// written form ("href"). Relative references are rejected: there is never a base.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace velmora::desktop {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;    // absent for opaque URLs such as mailto:
    std::optional<std::uint16_t> port;  // absent when default or not given
    std::string path;                   // "/a/b" for hierarchical URLs, the opaque text otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;  // the normalised written form
    std::string host_with_port() const;
};

Result<Url> parse_url(std::string_view input);

}  // namespace velmora::desktop
