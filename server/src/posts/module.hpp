#pragma once
// Class updates: the jobs that translate a post and publish a scheduled one.
#include <memory>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::posts {

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::posts
