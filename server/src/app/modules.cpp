#include "app/modules.hpp"

#if __has_include("auth/module.hpp")
#include "auth/module.hpp"
#define VELMORA_WITH_AUTH 1
#endif
#if __has_include("storage/module.hpp")
#include "storage/module.hpp"
#define VELMORA_WITH_STORAGE 1
#endif
#if __has_include("realtime/module.hpp")
#include "realtime/module.hpp"
#define VELMORA_WITH_REALTIME 1
#endif
#if __has_include("functions/module.hpp")
#include "functions/module.hpp"
#define VELMORA_WITH_FUNCTIONS 1
#endif
#if __has_include("jobs/module.hpp")
#include "jobs/module.hpp"
#define VELMORA_WITH_JOBS 1
#endif

namespace velmora::app {

std::vector<std::shared_ptr<void>> start_modules([[maybe_unused]] http::Router& router,
                                                 [[maybe_unused]] const http::Services& services) {
    std::vector<std::shared_ptr<void>> handles;
#ifdef VELMORA_WITH_AUTH
    handles.push_back(auth::start(router, services));
#endif
#ifdef VELMORA_WITH_STORAGE
    handles.push_back(storage::start(router, services));
#endif
#ifdef VELMORA_WITH_REALTIME
    handles.push_back(realtime::start(router, services));
#endif
#ifdef VELMORA_WITH_FUNCTIONS
    handles.push_back(functions::start(router, services));
#endif
#ifdef VELMORA_WITH_JOBS
    handles.push_back(jobs::start(router, services));
#endif
    return handles;
}

}  // namespace velmora::app
