/*
 * Builds the job worker pool from the database connection info and the host name, starts its
 * threads, and returns it as a type-erased shared pointer that the caller holds to keep the
 * workers running.
 */
#include "jobs/module.hpp"

#include <unistd.h>

#include "http/context.hpp"

namespace velmora::jobs {

// A function-local static, so every caller gets the same registry and it exists before the pool
// first reads it.
JobRegistry& handlers() {
    static JobRegistry registry;
    return registry;
}

Result<std::shared_ptr<void>> start(http::Router&, const http::Services& services) {
    WorkerPoolOptions options;
    options.conninfo = services.db.conninfo();
    // Zero-filled, with one byte kept back from gethostname, so the name stays NUL-terminated even
    // if it is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    options.instance_name = host;
    options.threads = 2;
    auto pool = std::make_shared<WorkerPool>(options, handlers());
    pool->start();
    return std::shared_ptr<void>(pool);
}

}  // namespace velmora::jobs
