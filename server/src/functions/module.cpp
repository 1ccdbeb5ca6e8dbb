/*
 * Joins the server functions to the HTTP router. start makes the translator, the e-mail delay, the
 * assistant's model and the invite mailer from settings, and stops with the error if the
 * translator or the mailer can't be made. It then adds invite-staff and delete-account to the
 * built-in registry and mounts one route under /functions/v1. That route turns each request into
 * an Invocation and runs it with a pool runner. The registry is handed back as shared_ptr<void>,
 * and the route also holds it.
 */
#include "functions/module.hpp"

#include "admin/module.hpp"
#include "assist/assistant.hpp"
#include "conversations/delivery.hpp"
#include "db/availability.hpp"
#include "db/pool_runner.hpp"
#include "functions/account_functions.hpp"
#include "functions/on_content.hpp"
#include "functions/registry.hpp"
#include "http/message.hpp"

namespace velmora::functions {

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services) {
    ContentServices content;
    auto translator = translate::shared_translator(services.settings);
    if (!translator) return translator.error();
    content.translator = *translator;
    content.email_delay = conversations::message_email_delay(services.settings);
    assist::Assistant assistant;
    assistant.model = assist::make_model(assist::model_settings(services.settings));
    auto registry = std::make_shared<Registry>(builtin_functions(content, assistant));
    auto mailer = admin::make_invite_mailer(services.settings);
    if (!mailer) return mailer.error();
    // Mails go out on a connection of their own: the jobs they claim are locked by its session.
    DeliverInviteMails deliver =
        [&pool = services.db, mailer = *mailer](
            const std::vector<std::int64_t>& jobs) -> Result<std::map<std::int64_t, bool>> {
        // An empty job list answers an empty map without taking a connection.
        if (jobs.empty()) return std::map<std::int64_t, bool>{};
        auto lease = pool.acquire();
        if (!lease) return lease.error();
        // The lease is held until deliver_now returns, so the claimed jobs stay locked on that one
        // session.
        return admin::deliver_now(**lease, jobs, *mailer);
    };
    registry->add({"invite-staff",
                   [deliver](const nlohmann::json& body, FunctionContext& ctx) {
                       return invite_staff(body, ctx, deliver);
                   },
                   true});
    registry->add({"delete-account", delete_account, true});
    auto sql = db::pool_runner(services.db);
    // Functions that do not need a user still get a verified caller or anon; a bad JWT is
    // refused before any function runs.
    router.add(
        "*", "/functions/v1", [registry, sql](const http::Request& req, http::RequestContext& ctx) {
            Invocation call;
            call.method = req.method;
            // "/functions/v1/" is 14 characters, so "/functions/v1/ai-assist" gives "ai-assist". A
            // path of 14 characters or fewer gives "", which no function has, so the answer is
            // 404.
            call.name = req.path.size() > 14 ? req.path.substr(14) : "";  // after "/functions/v1/"
            call.content_type = std::string(req.header("content-type"));
            call.body = req.body;
            // A caller who is not signed in still carries their role and claims, so statements run
            // as them under their row rules.
            call.caller.identity = db::Identity{ctx.caller.role, ctx.caller.claims_json()};
            if (ctx.caller.signed_in()) call.caller.user_id = ctx.caller.claims->sub;
            call.signed_in = ctx.caller.signed_in();
            Reply reply = invoke(*registry, call, sql);
            auto response = http::Response::json(reply.status, reply.body.dump());
            // 503 is what from_error gives for a database outage, so a client is told when to
            // retry.
            if (reply.status == 503)
                response.set_header("Retry-After", std::string(db::kRetryAfterSeconds));
            return response;
        });
    return std::shared_ptr<void>(registry);
}

}  // namespace velmora::functions
