#pragma once
// Accounts and sign-in under /auth/v1, as the official client library's auth client calls them.
#include <memory>

#include "common/result.hpp"
#include "http/context.hpp"
#include "http/router.hpp"

namespace velmora::auth {

// Registers the /auth/v1 routes. The returned handle owns the hashing pool, rate limiters and
// mailer; it must outlive the routes.
Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::auth
