#pragma once
// The background job workers, started with the server.
#include <memory>

#include "common/result.hpp"
#include "http/router.hpp"
#include "jobs/worker_pool.hpp"

namespace velmora::jobs {

// Handlers by job kind. Feature modules add theirs before the server starts.
JobRegistry& handlers();

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::jobs
