/*
 * Sets up the process-wide spdlog logger on stderr with UTC timestamps, and writes the access log
 * as one JSON object per line.
 */
#include "log/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "common/text.hpp"

namespace velmora::log {

void setup(const std::string& level) {
    auto logger = spdlog::stderr_color_mt("velmora");
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::from_str(level));
    spdlog::set_default_logger(logger);
    spdlog::flush_every(std::chrono::seconds(1));
}

void access(std::string_view method, std::string_view path, int status, std::size_t bytes,
            double milliseconds, std::string_view remote) {
    // Skips the quoting and formatting work when info lines would be dropped anyway.
    if (!spdlog::should_log(spdlog::level::info)) return;
    // Doubled braces are literal braces in fmt syntax. Strings go through json_quote; numbers are
    // written raw.
    spdlog::info(R"({{"method":{},"path":{},"status":{},"bytes":{},"ms":{:.2f},"remote":{}}})",
                 text::json_quote(method), text::json_quote(path), status, bytes, milliseconds,
                 text::json_quote(remote));
}

}  // namespace velmora::log
