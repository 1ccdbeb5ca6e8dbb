#pragma once
// HTTPS downloads for the updater (libcurl). Certificates are always checked; only https
// is spoken, redirects included.
#include <atomic>
#include <cstddef>
#include <string>

#include "lib/result.hpp"

namespace velmora::desktop {

struct HttpOptions {
    std::string ca_file;  // extra trust anchors (empty: the system's store only)
    long timeout_seconds = 60;
    std::size_t max_bytes = 512u * 1024 * 1024;
    const std::atomic<bool>* cancel = nullptr;  // set: the transfer stops early
};

Result<std::string> https_get(const std::string& url, const HttpOptions& options);

}  // namespace velmora::desktop
