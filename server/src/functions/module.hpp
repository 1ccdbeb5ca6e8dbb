#pragma once
// /functions/v1/<name>: the server functions joined to the HTTP server.
#include <memory>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::functions {

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::functions
