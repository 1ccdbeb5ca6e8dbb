/*
 * Derives the backend's http and websocket origins from its address, then builds the content
 * security policy string from those origins, the page's script hashes and the nonce.
 * backend_origins is where unusable backend addresses are rejected; build_page_policy itself never
 * fails.
 */
#include "lib/page_policy.hpp"

#include "lib/url.hpp"

namespace velmora::desktop {

Result<BackendOrigins> backend_origins(std::string_view backend_url) {
    auto url = parse_url(backend_url);
    if (!url) return fail("backend URL `" + std::string(backend_url) + "`: " + url.error());
    // Each origin is the scheme followed by this authority, so any path in the backend address is
    // not part of it.
    const std::string authority = url->host_with_port();
    if (url->scheme == "https") return BackendOrigins{"https://" + authority, "wss://" + authority};
    if (url->scheme == "http") {
        // The loopback host may be written in these three forms; every other host name or address
        // over plain http fails.
        if (url->host != "127.0.0.1" && url->host != "localhost" && url->host != "[::1]")
            return fail("backend URL `" + std::string(backend_url) +
                        "`: plain http is only allowed for a backend on this computer");
        return BackendOrigins{"http://" + authority, "ws://" + authority};
    }
    return fail("backend URL `" + std::string(backend_url) + "` is neither https nor http");
}

std::string build_page_policy(const BackendOrigins& backend,
                              std::span<const std::string_view> script_hashes,
                              std::string_view nonce) {
    constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
    std::string script_src = "'self'";
    // script-src lists 'self', then each embedded script hash in table order, then the nonce. For
    // example, nonce N ends the list with 'nonce-N'.
    for (auto hash : script_hashes) script_src += " " + std::string(hash);
    script_src += " 'nonce-" + std::string(nonce) + "'";

    std::string policy;
    auto directive = [&](std::string_view name, const std::string& sources) {
        if (!policy.empty()) policy += "; ";
        policy += std::string(name) + " " + sources;
    };
    directive("default-src", "'self' ipc: " + std::string(kIpcOrigin));
    directive("img-src", "'self' data: blob: " + backend.http);
    directive("style-src", "'self' 'unsafe-inline'");
    directive("script-src", script_src);
    directive("font-src", "'self' data:");
    // The page may connect only to itself, the IPC endpoints, and the backend's http and websocket
    // origins.
    directive("connect-src",
              "'self' ipc: " + std::string(kIpcOrigin) + " " + backend.http + " " + backend.ws);
    directive("object-src", "'none'");
    directive("base-uri", "'self'");
    directive("form-action", "'self'");
    return policy;
}

}  // namespace velmora::desktop
