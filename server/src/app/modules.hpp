#pragma once
// The service modules beside the REST engine. A module <m> (auth, storage, realtime,
// functions, jobs) joins the server by providing the header "<m>/module.hpp" with
//
//   namespace velmora::<m> {
//   // Registers its routes; may start background work. The returned handle is kept alive
//   // while the server runs and released (before the database pool) at shutdown.
//   std::shared_ptr<void> start(http::Router& router, const http::Services& services);
//   }
//
// modules.cpp picks the header up when it exists; nothing else needs to change.
#include <memory>
#include <vector>

#include "http/router.hpp"

namespace velmora::app {

std::vector<std::shared_ptr<void>> start_modules(http::Router& router,
                                                 const http::Services& services);

}  // namespace velmora::app
