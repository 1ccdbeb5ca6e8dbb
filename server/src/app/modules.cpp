/*
 * Lists the server's modules in start order and starts them one after another, collecting the
 * handle that each returns. A module starts only after every module listed before it has started.
 * If any module fails or throws, the handles collected so far are released and the error names the
 * failing module.
 */
#include "app/modules.hpp"

#include <exception>

#include "admin/module.hpp"
#include "auth/module.hpp"
#include "conversations/module.hpp"
#include "functions/module.hpp"
#include "jobs/module.hpp"
#include "posts/module.hpp"
#include "realtime/module.hpp"
#include "storage/module.hpp"

namespace velmora::app {

std::span<const Module> modules() {
    // Auth, conversations, posts and admin add their jobs before the job workers start.
    static constexpr Module kModules[] = {
        {"auth", auth::start},         {"storage", storage::start},
        {"realtime", realtime::start}, {"conversations", conversations::start},
        {"posts", posts::start},       {"functions", functions::start},
        {"admin", admin::start},       {"jobs", jobs::start},
    };
    return kModules;
}

Result<std::vector<std::shared_ptr<void>>> start_modules(http::Router& router,
                                                         const http::Services& services,
                                                         std::span<const Module> list) {
    std::vector<std::shared_ptr<void>> handles;
    auto cannot_start = [&](const Module& m, std::string why) {
        while (!handles.empty()) handles.pop_back();  // the last started stops first
        return Error{"module", "the " + std::string(m.name) + " module cannot start: " + why};
    };
    for (const auto& m : list) {
        // An exception is turned into the same error as a failed Result, so a module that throws
        // also releases the modules started before it.
        try {
            auto handle = m.start(router, services);
            if (!handle) return cannot_start(m, handle.error().message);
            handles.push_back(std::move(*handle));
        } catch (const std::exception& e) {
            return cannot_start(m, e.what());
        } catch (...) {
            return cannot_start(m, "an unknown exception");
        }
    }
    // The caller owns the handles; releasing them stops the modules.
    return handles;
}

}  // namespace velmora::app
