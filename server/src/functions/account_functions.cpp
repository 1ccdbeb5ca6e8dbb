// invite-staff and delete-account. The database decides: both run one procedure as the
// caller (their claims, so the caller's own rights and the procedure's checks apply), and
// everything it writes commits together or not at all. invite-staff then delivers the
// invitation mails that the procedure queued.
#include "functions/account_functions.hpp"

#include <regex>

namespace velmora::functions {
namespace {

// Only a JSON string in 8-4-4-4-12 hex form of either case matches; null, numbers and other types
// fail, so a missing orgId fails too. The regex is built once.
bool is_uuid(const nlohmann::json& v) {
    static const std::regex kUuid(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return v.is_string() && std::regex_match(v.get<std::string>(), kUuid);
}

}  // namespace

Result<Reply> invite_staff(const nlohmann::json& body, FunctionContext& ctx,
                           const DeliverInviteMails& deliver) {
    if (!body.is_object()) return user_error(400, "The request body must be a JSON object");
    // A missing key yields JSON null, so each check below also covers absence; the first failing
    // check answers 400.
    const auto org = body.value("orgId", nlohmann::json());
    const auto emails = body.value("emails", nlohmann::json());
    const auto role = body.value("role", nlohmann::json());
    const auto school = body.value("schoolId", nlohmann::json());
    if (!is_uuid(org)) return user_error(400, "Choose the organization to invite staff to.");
    if (!emails.is_array() || emails.empty())
        return user_error(400, "Add at least one email address.");
    for (const auto& e : emails)
        if (!e.is_string()) return user_error(400, "Email addresses must be text.");
    if (!role.is_string()) return user_error(400, "Choose a staff role for the people you invite.");
    if (!school.is_null() && !is_uuid(school))
        return user_error(400, "Choose one of the organization's schools.");

    // The emails go as JSON array text and are unpacked into a text array in SQL; a null schoolId
    // becomes SQL NULL.
    auto answer = ctx.as_caller(
        "select private.invite_staff($1::uuid, array(select jsonb_array_elements_text($2::jsonb)), "
        "$3, $4::uuid)::text",
        {org.get<std::string>(), emails.dump(), role.get<std::string>(),
         school.is_null() ? std::nullopt : std::optional<std::string>(school.get<std::string>())});
    if (!answer) return answer.error();
    // A NULL answer parses as "{}" and unparsable text yields a discarded value; both fail the
    // results check below.
    auto invited = nlohmann::json::parse(answer->value_or("{}"), nullptr, false);
    if (!invited.is_object() || !invited.contains("results") || !invited["results"].is_array())
        return Error{"invite-staff", "the invitation procedure answered no results"};

    // Committed: every invitation exists with its mail queued, whatever happens to delivery.
    std::vector<std::int64_t> jobs;
    // Only results with an integer job_id have a queued mail to deliver.
    for (const auto& r : invited["results"])
        if (r.contains("job_id") && r["job_id"].is_number_integer())
            jobs.push_back(r["job_id"].get<std::int64_t>());
    std::map<std::int64_t, bool> sent;
    // If delivery fails, sent stays empty and every entry reports emailed false, while the reply
    // is still 200 since the invitations are committed.
    if (auto delivered = deliver(jobs); delivered) sent = std::move(*delivered);

    nlohmann::json results = nlohmann::json::array();
    for (const auto& r : invited["results"]) {
        nlohmann::json out = {
            {"email", r.value("email", "")}, {"status", r.value("status", "")}, {"emailed", false}};
        if (r.contains("code")) out["code"] = r["code"];
        // emailed is true only when the delivery map holds this job id with true.
        if (r.contains("job_id") && r["job_id"].is_number_integer()) {
            const auto it = sent.find(r["job_id"].get<std::int64_t>());
            out["emailed"] = it != sent.end() && it->second;
        }
        results.push_back(std::move(out));
    }
    return Reply{200, {{"ok", true}, {"results", std::move(results)}}};
}

Result<Reply> delete_account(const nlohmann::json& body, FunctionContext& ctx) {
    // confirm must equal the string "DELETE"; a missing or non-string value compares unequal and
    // gets the 400.
    if (!body.is_object() || body.value("confirm", nlohmann::json()) != "DELETE")
        return user_error(400, "Type DELETE to confirm that you want to delete your account.");
    // The procedure's text answer is not used; only an error changes the reply.
    auto removed = ctx.as_caller("select private.delete_account()::text");
    if (!removed) return removed.error();
    return Reply{200, {{"ok", true}}};
}

}  // namespace velmora::functions
