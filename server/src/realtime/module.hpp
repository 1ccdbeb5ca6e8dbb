#pragma once
// /realtime/v1/websocket: the change feeds joined to the HTTP server.
#include <memory>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::realtime {

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::realtime
