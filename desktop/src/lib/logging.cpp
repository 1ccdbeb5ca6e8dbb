/*
 * Keeps the host's logger in one process-wide shared pointer that is read and replaced atomically,
 * so logging calls on any thread see either the old logger or the new one. install_logger builds
 * the standard logger, which writes to standard output and to a rotating file. use_logger swaps in
 * any other logger.
 */
#include "lib/logging.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <filesystem>

namespace velmora::desktop {
namespace {

// A function-local static, so the slot exists on first use whatever the static initialisation
// order; it starts empty.
std::shared_ptr<spdlog::logger>& slot() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> host_logger() {
    return std::atomic_load(&slot());
}

void use_logger(std::shared_ptr<spdlog::logger> logger) {
    std::atomic_store(&slot(), logger);
}

Result<void> install_logger(const std::string& log_dir) {
    // An exception from creating the folder or opening the file becomes an error, and the
    // previously stored logger stays in place.
    try {
        std::filesystem::create_directories(log_dir);
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (std::filesystem::path(log_dir) / "Velmora.log").string(), kLogFileLimit, 1);
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        auto logger =
            std::make_shared<spdlog::logger>(kLogTarget, spdlog::sinks_init_list{out, file});
        // Records below warning are dropped, and each warning or worse is flushed at once.
        logger->set_level(spdlog::level::warn);
        logger->flush_on(spdlog::level::warn);
        logger->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
        std::atomic_store(&slot(), logger);
        return {};
    } catch (const std::exception& e) {
        return fail(std::string("cannot install the logger: ") + e.what());
    }
}

}  // namespace velmora::desktop
