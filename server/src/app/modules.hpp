#pragma once
// The service modules beside the REST engine, listed by hand in modules.cpp, in start order.
// A module <m> joins the server by providing "<m>/module.hpp" with
//
//   namespace velmora::<m> {
//   // Registers its routes; may start background work. The returned handle is kept alive
//   // while the server runs and released (before the database pool) at shutdown. An error
//   // (or an exception) means the module cannot run: the server does not start.
//   Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);
//   }
//
// and a line in modules.cpp's list; its folder becomes a library in server/CMakeLists.txt
// that app links. A header that goes missing or is renamed fails the build.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::app {

struct Module {
    std::string_view name;
    Result<std::shared_ptr<void>> (*start)(http::Router& router, const http::Services& services);
};

// Every service module, in start order.
std::span<const Module> modules();

// Starts `list` in order. When one cannot start, the ones started before it are stopped again
// (in reverse order) and the error names the module and says why, e.g. "the auth module
// cannot start: ...".
Result<std::vector<std::shared_ptr<void>>> start_modules(http::Router& router,
                                                         const http::Services& services,
                                                         std::span<const Module> list = modules());

}  // namespace velmora::app
