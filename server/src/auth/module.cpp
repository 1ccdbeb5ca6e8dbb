#include "auth/module.hpp"

#include <spdlog/spdlog.h>

#include "auth/purge_job.hpp"
#include "auth/service.hpp"
#include "jobs/module.hpp"

namespace velmora::auth {

namespace {

using Method = http::Response (AuthService::*)(const http::Request&, http::RequestContext&);

// Auth endpoints read their own bearer tokens (and answer in the client library's auth error
// shape), so the server's own JWT refusal is turned off for them. Bodies are small documents.
http::RouteOptions options(bool require_apikey = true) {
    http::RouteOptions o;
    o.require_apikey = require_apikey;
    o.reject_invalid_jwt = false;
    o.max_body_bytes = 64 * 1024;
    return o;
}

http::Handler endpoint(const std::shared_ptr<AuthService>& service, Method method) {
    return [service, method](const http::Request& request, http::RequestContext& ctx) {
        try {
            return ((*service).*method)(request, ctx);
        } catch (const std::exception& e) {
            spdlog::error("auth: {} {} failed: {}", request.method, request.path, e.what());
            return error_response(
                "unexpected_failure",
                "Something went wrong on our side. Please try again in a moment.");
        }
    };
}

}  // namespace

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services) {
    auto config = load_auth_config(services.settings);
    if (!config) return Error{"config", "auth settings: " + config.error().message};
    auto mailer = mail::make_mailer(config->mail);
    auto service = std::make_shared<AuthService>(std::move(*config), services, std::move(mailer));

    router.add("POST", "/auth/v1/signup", endpoint(service, &AuthService::signup), options());
    router.add("POST", "/auth/v1/token", endpoint(service, &AuthService::token), options());
    // Opened from an e-mail in a browser: no apikey can come with it.
    router.add("GET", "/auth/v1/verify", endpoint(service, &AuthService::verify_link),
               options(false));
    router.add("POST", "/auth/v1/verify", endpoint(service, &AuthService::verify_code), options());
    router.add("POST", "/auth/v1/recover", endpoint(service, &AuthService::recover), options());
    router.add("POST", "/auth/v1/resend", endpoint(service, &AuthService::resend), options());
    router.add("GET", "/auth/v1/user", endpoint(service, &AuthService::get_user), options());
    router.add("PUT", "/auth/v1/user", endpoint(service, &AuthService::update_user), options());
    router.add("POST", "/auth/v1/logout", endpoint(service, &AuthService::logout), options());
    router.add("POST", "/auth/v1/otp", endpoint(service, &AuthService::otp), options());
    router.add("GET", "/auth/v1/reauthenticate", endpoint(service, &AuthService::reauthenticate),
               options());
    router.add("POST", "/auth/v1/invite", endpoint(service, &AuthService::invite), options());
    router.add("GET", "/auth/v1/settings", endpoint(service, &AuthService::settings), options());
    router.add("POST", "/auth/v1/factors", endpoint(service, &AuthService::factors), options());
    router.add("DELETE", "/auth/v1/factors", endpoint(service, &AuthService::factors), options());
    router.add(
        "GET", "/auth/v1/.well-known/jwks.json",
        [](const http::Request&, http::RequestContext&) {
            // Access tokens are HS256; no public keys to publish.
            return json_response(200, {{"keys", nlohmann::json::array()}});
        },
        options(false));
    // Housekeeping only: a server that cannot queue it still serves sign-ins, and the next
    // start (or any other instance) queues it again.
    register_purge_job(jobs::handlers());
    if (auto queued = schedule_first_purge(services.db); !queued)
        spdlog::error("auth: could not queue the purge of expired sign-in records: {}",
                      queued.error().message);
    spdlog::info("auth: /auth/v1 ready (e-mail confirmation {}, mail via {})",
                 service->config().autoconfirm ? "off" : "on",
                 service->config().mail.smtp.host.empty()
                     ? "outbox " + service->config().mail.outbox_dir.string()
                     : "SMTP " + service->config().mail.smtp.host);
    return std::shared_ptr<void>(service);
}

}  // namespace velmora::auth
