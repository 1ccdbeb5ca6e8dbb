#pragma once
// Conversations' server side: the jobs that deliver a sent message (translations, e-mail to
// family members away from the app) and the unsubscribe link of those e-mails,
// /mail/v1/unsubscribe?token=…, which needs no sign-in.
#include <memory>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::conversations {

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services);

}  // namespace velmora::conversations
