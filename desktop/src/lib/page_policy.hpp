#pragma once
// The content security policy every HTML page of the application is served with.
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace velmora::desktop {

struct BackendOrigins {
    std::string http;  // https://api.example.org, or http://127.0.0.1:54321 in development
    std::string ws;    // wss://api.example.org, or ws://127.0.0.1:54321
};

// The backend's origins from its base URL: an https backend yields https and wss, a plain
// http backend (only allowed on the loopback) yields http and ws.
Result<BackendOrigins> backend_origins(std::string_view backend_url);

std::string build_page_policy(const BackendOrigins& backend,
                              std::span<const std::string_view> script_hashes,
                              std::string_view nonce);

}  // namespace velmora::desktop
