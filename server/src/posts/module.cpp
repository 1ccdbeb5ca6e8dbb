/*
 * Registers the class-update job handlers at startup. One Delivery, built on the translator chosen
 * from settings, serves both the translate and the publish job kinds. A translator setup error
 * stops start before any handler is added.
 */
#include "posts/module.hpp"

#include "http/context.hpp"
#include "jobs/module.hpp"
#include "posts/delivery.hpp"

namespace velmora::posts {

Result<std::shared_ptr<void>> start(http::Router&, const http::Services& services) {
    auto translator = translate::shared_translator(services.settings);
    if (!translator) return translator.error();
    auto delivery = std::make_shared<const Delivery>(*translator);
    jobs::handlers().add(kTranslateJobKind,
                         [delivery](const jobs::ClaimedJob& job, db::Connection& db) {
                             return delivery->translate_job(job, db);
                         });
    jobs::handlers().add(kPublishJobKind,
                         [delivery](const jobs::ClaimedJob& job, db::Connection& db) {
                             return delivery->publish_job(job, db);
                         });
    // Returned as an opaque handle; each handler's lambda also holds its own reference.
    return std::shared_ptr<void>(std::const_pointer_cast<Delivery>(delivery));
}

}  // namespace velmora::posts
