#pragma once
// /realtime/v1/websocket: the change feeds joined to the HTTP server.
#include <memory>

#include "http/router.hpp"

namespace velmora::realtime {

std::shared_ptr<void> start(http::Router& router, const http::Services& services);

}  // namespace velmora::realtime
