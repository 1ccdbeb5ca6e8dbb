#pragma once
// /functions/v1/<name>: the server functions joined to the HTTP server.
#include <memory>

#include "http/router.hpp"

namespace velmora::functions {

std::shared_ptr<void> start(http::Router& router, const http::Services& services);

}  // namespace velmora::functions
