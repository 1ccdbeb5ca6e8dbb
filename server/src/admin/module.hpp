#pragma once
// Administration's background work: the staff invitation mails the workers deliver and the
// daily retention run. Registered before the job workers start.
#include <memory>

#include "admin/invite_mail.hpp"
#include "common/result.hpp"
#include "config/settings.hpp"
#include "http/context.hpp"
#include "http/router.hpp"

namespace velmora::admin {

// The invitation mailer as the server is configured: the web application's address for the
// join link and the same mail delivery as the account e-mails.
Result<std::shared_ptr<const InviteMailer>> make_invite_mailer(const config::Settings& settings);

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::admin
