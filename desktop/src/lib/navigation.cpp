/*
 * Classifies addresses by scheme and host. Internal ones load in the window, https and mailto go
 * to the system opener, and the rest are refused. Command origins follow a narrower rule than
 * navigation.
 */
#include "lib/navigation.hpp"

#include <string>

namespace velmora::desktop {

bool is_internal_url(const Url& url) {
    const std::string& s = url.scheme;
    if (s == "ipc" || s == "about" || s == "data" || s == "blob" || s == "asset" || s == kAppScheme)
        return true;
    if (s == "http" || s == "https") {
        const std::string host = url.host.value_or("");
        return host == "localhost" || host == "127.0.0.1" || host == "ipc.localhost" ||
               host == std::string(kAppScheme) + ".localhost";
    }
    return false;
}

NavigationDecision decide_navigation(std::string_view target) {
    auto url = parse_url(target);
    if (!url) return NavigationDecision::Deny;
    if (is_internal_url(*url)) return NavigationDecision::Allow;
    if (url->scheme == "https" || url->scheme == "mailto")
        return NavigationDecision::OpenOutsideAndDeny;
    return NavigationDecision::Deny;
}

bool is_trusted_command_origin(std::string_view page_url, bool development_build) {
    auto url = parse_url(page_url);
    if (!url) return false;
    if (url->scheme == kAppScheme) return url->host == "localhost" && !url->port;
    // A development build also trusts the development server over plain http on port 8081, at
    // localhost or 127.0.0.1.
    if (development_build && url->scheme == "http")
        return (url->host == "localhost" || url->host == "127.0.0.1") && url->port == 8081;
    return false;
}

}  // namespace velmora::desktop
