#include "app/modules.hpp"

#include "auth/module.hpp"
#include "functions/module.hpp"
#include "jobs/module.hpp"
#include "realtime/module.hpp"
#include "storage/module.hpp"

namespace velmora::app {

std::span<const Module> modules() {
    // Auth adds its housekeeping job before the job workers start.
    static constexpr Module kModules[] = {
        {"auth", auth::start},           {"storage", storage::start}, {"realtime", realtime::start},
        {"functions", functions::start}, {"jobs", jobs::start},
    };
    return kModules;
}

std::vector<std::shared_ptr<void>> start_modules(http::Router& router,
                                                 const http::Services& services,
                                                 std::span<const Module> list) {
    std::vector<std::shared_ptr<void>> handles;
    for (const auto& m : list) handles.push_back(m.start(router, services));
    return handles;
}

}  // namespace velmora::app
