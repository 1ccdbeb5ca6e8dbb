#pragma once
// Logging: spdlog to stderr. The access log writes one JSON object per request; it records
// the path but never the query string or headers, which may carry keys or tokens.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::log {

void setup(const std::string& level);  // trace, debug, info, warn, error, off

void access(std::string_view method, std::string_view path, int status, std::size_t bytes,
            double milliseconds, std::string_view remote);

}  // namespace velmora::log
