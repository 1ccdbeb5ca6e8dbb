#pragma once
// The host's log: records with the target `velmora_desktop_lib`, threshold warning, written
// to standard output and to a size-limited file in the per-user log folder.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/result.hpp"

namespace velmora::desktop {

inline constexpr const char* kLogTarget = "velmora_desktop_lib";
inline constexpr std::size_t kLogFileLimit = 40'000;

Result<void> install_logger(const std::string& log_dir);

// Replaces the host's logger (tests record what the host writes).
void use_logger(std::shared_ptr<spdlog::logger> logger);

// The installed logger; before installation records go nowhere.
std::shared_ptr<spdlog::logger> host_logger();

template <typename... Args>
void log_debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (auto l = host_logger()) l->debug(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (auto l = host_logger()) l->info(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (auto l = host_logger()) l->warn(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void log_error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (auto l = host_logger()) l->error(fmt, std::forward<Args>(args)...);
}

}  // namespace velmora::desktop
