// Accounts with a password: signing up, and signing in with the password grant.
#include "auth/password_policy.hpp"
#include "auth/queries.hpp"
#include "auth/service.hpp"

namespace velmora::auth {
namespace {

using nlohmann::json;

// Returns nothing when the password passes the policy. Otherwise it lists each problem reason
// once, in first-seen order, with the first problem's message. For example, problems with reasons
// A, B, A give reasons [A, B].
std::optional<http::Response> weak_password_response(const std::string& password) {
    const auto problems = check_password(password);
    if (problems.empty()) return std::nullopt;
    json reasons = json::array();
    for (const auto& p : problems)
        if (std::find(reasons.begin(), reasons.end(), p.reason) == reasons.end())
            reasons.push_back(p.reason);
    // front() is reached only when the list is non-empty, because of the early return above.
    const std::string& message = problems.front().message;
    return error_response("weak_password", message,
                          {{"weak_password", {{"reasons", reasons}, {"message", message}}}});
}

}  // namespace

// Body checks come first, then the signup switch, the password policy and the per-address rate
// limit. The password is hashed before a database connection is taken. The insert reports an
// existing address as an empty result. With autoconfirm the reply is a new session; otherwise a
// confirmation link is sent and the user object returned.
http::Response AuthService::signup(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    auto password = string_field(*body, "password");
    if (!password) return error_response(password.error());
    auto data = metadata_of(*body);
    if (!data) return error_response(data.error());
    // Checked after the body is validated, so a malformed request reports its field error even
    // when signups are disabled.
    if (config_.disable_signup)
        return error_response("signup_disabled", "Signups not allowed for this instance");
    if (auto weak = weak_password_response(*password)) return *weak;
    if (auto limited = rate_limited(signup_limits, request, *email)) return *limited;

    auto hash = hasher_.hash(*password);
    if (!hash) return error_response(hash.error());
    const std::string redirect_to = request.query_param("redirect_to").value_or("");

    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        auto inserted =
            queries::insert_password_user(c, *email, *hash, data->dump(), config_.autoconfirm);
        if (!inserted) return inserted.error();
        if (!*inserted) return api_error("user_already_exists", "User already registered");
        const std::string user_id = **inserted;
        audit(c, user_id, "user_signedup", request);
        // Autoconfirmed accounts skip the confirmation link and its audit entry entirely.
        if (config_.autoconfirm) return start_session(c, user_id, "password", request);
        if (auto sent = send_link(c, user_id, LinkType::signup, *email, redirect_to, *body); !sent)
            return sent.error();
        audit(c, user_id, "user_confirmation_requested", request);
        return user_json(c, user_id);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

http::Response AuthService::password_grant(const http::Request& request, const json& body) {
    auto email = required_email(body);
    if (!email) return error_response(email.error());
    auto password = string_field(body, "password");
    if (!password) return error_response(password.error());
    if (password->empty()) return error_response("validation_failed", "A password is required");
    // Passwords far longer than the policy allows are refused before hashing, which bounds the
    // hashing cost, and the answer is the same as a wrong password.
    if (password->size() > 4 * kPasswordMaxLength)
        return error_response("invalid_credentials", "Invalid login credentials");
    if (auto limited = rate_limited(signin_limits, request, *email)) return *limited;

    // The hash is compared outside the transaction: hashing takes a while and must not hold a
    // database connection.
    using FoundUser = std::optional<queries::PasswordUser>;
    auto found = in_tx<FoundUser>(request, [&](db::Connection& c) -> Result<FoundUser> {
        return queries::find_password_user(c, *email);
    });
    if (!found) return error_response(found.error());
    const FoundUser& user = *found;
    // Unknown addresses cost a hash too, so timing does not tell which addresses exist.
    auto matched = user && user->password_hash ? hasher_.verify(*user->password_hash, *password)
                                               : hasher_.verify_dummy(*password);
    if (!matched) return error_response(matched.error());
    // A wrong password and an unknown address get the same answer. Only a known user gets a
    // login_failed audit, in its own transaction whose result is ignored.
    if (!*matched || !user) {
        if (user) {
            auto logged = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
                audit(c, user->id, "login_failed", request);
                return true;
            });
            (void)logged;
        }
        return error_response("invalid_credentials", "Invalid login credentials");
    }
    // Confirmation and bans are checked only after the password matched, so these states are shown
    // only to someone holding the password.
    if (!user->email_confirmed) return error_response("email_not_confirmed", "Email not confirmed");
    if (user->banned) return error_response("user_banned", "User is banned");
    auto session = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        audit(c, user->id, "login", request, {{"method", "password"}});
        return start_session(c, user->id, "password", request);
    });
    if (!session) return error_response(session.error());
    return json_response(200, *session);
}

}  // namespace velmora::auth
