#pragma once
// Which addresses the window may load, and what happens to the others.
#include <string_view>

#include "lib/url.hpp"

namespace velmora::desktop {

// The host's own application scheme; the embedded page lives at velmora://localhost/.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://localhost";

bool is_internal_url(const Url& url);

enum class NavigationDecision {
    Allow,               // load it in the window
    OpenOutsideAndDeny,  // hand it to the system opener, the window stays where it is
    Deny,                // refuse silently
};

NavigationDecision decide_navigation(std::string_view target);

// Commands are answered only for pages of the application itself (and, in a development
// build, the development server), never for whatever page the window might end up showing.
bool is_trusted_command_origin(std::string_view page_url, bool development_build);

}  // namespace velmora::desktop
