#pragma once
// The account and staff functions: invite-staff (invitations of many addresses at once, each
// e-mailed in its invitee's language) and delete-account.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "functions/registry.hpp"

namespace velmora::functions {

// Sends the mails of these queued jobs now; answers, by job id, whether each went out.
using DeliverInviteMails =
    std::function<Result<std::map<std::int64_t, bool>>(const std::vector<std::int64_t>& job_ids)>;

Result<Reply> invite_staff(const nlohmann::json& body, FunctionContext& ctx,
                           const DeliverInviteMails& deliver);
Result<Reply> delete_account(const nlohmann::json& body, FunctionContext& ctx);

}  // namespace velmora::functions
