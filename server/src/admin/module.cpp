/*
 * Builds the invitation mailer from the authentication settings and starts administration's
 * background work: it registers the invitation-mail and retention handlers with the job registry
 * and queues the first retention run. The handle that start returns shares ownership of the mailer
 * with the registered invitation handler.
 */
#include "admin/module.hpp"

#include "admin/retention_job.hpp"
#include "auth/auth_config.hpp"
#include "jobs/module.hpp"

namespace velmora::admin {

Result<std::shared_ptr<const InviteMailer>> make_invite_mailer(const config::Settings& settings) {
    auto config = auth::load_auth_config(settings);
    if (!config) return config.error();
    return std::shared_ptr<const InviteMailer>(std::make_shared<InviteMailer>(
        InviteMailSettings{config->app_url, config->mail.from}, mail::make_mailer(config->mail)));
}

Result<std::shared_ptr<void>> start(http::Router&, const http::Services& services) {
    auto mailer = make_invite_mailer(services.settings);
    if (!mailer) return mailer.error();
    register_invite_mail_job(jobs::handlers(), *mailer);
    register_retention_job(jobs::handlers());
    if (auto scheduled = schedule_first_retention(services.db); !scheduled)
        return scheduled.error();
    // A shared_ptr<void> cannot point to const, so the const is cast away only so the handle can
    // share ownership of the mailer.
    return std::shared_ptr<void>(std::const_pointer_cast<InviteMailer>(*mailer));
}

}  // namespace velmora::admin
