#pragma once
// /storage/v1: the storage endpoints joined to the HTTP server.
#include <memory>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::storage {

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::storage
