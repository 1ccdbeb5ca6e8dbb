// POST /verify: redeeming the sign-in code that an opened link issued (by a browser without the
// PKCE verifier), or the six-digit code of a sign-in e-mail, typed.
#include "auth/crypto.hpp"
#include "auth/queries.hpp"
#include "auth/service.hpp"

namespace velmora::auth {

using nlohmann::json;

http::Response AuthService::verify_code(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto token_hash = string_field(*body, "token_hash");
    auto type_text = string_field(*body, "type");
    auto typed_code = string_field(*body, "token");
    if (!token_hash) return error_response(token_hash.error());
    if (!type_text) return error_response(type_text.error());
    if (!typed_code) return error_response(typed_code.error());
    if (token_hash->empty() && !typed_code->empty()) return verify_typed_code(request, *body);
    if (token_hash->empty())
        return error_response("validation_failed",
                              "Give the code from the e-mail, or open the link in it");
    const auto type = parse_link_type(*type_text == "email" ? "magiclink" : *type_text);
    if (!type) return error_response("validation_failed", "Unknown verification type");
    if (auto limited = rate_limited(verify_limits, request, "")) return *limited;
    // The code that GET /verify issued can be redeemed here once, by a browser that does not
    // hold the PKCE verifier (a link opened outside the app that asked for it).
    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        auto redeemed = queries::redeem_auth_code(c, sha256_hex(*token_hash),
                                                  std::string(link_type_name(*type)));
        if (!redeemed) return redeemed.error();
        if (!*redeemed) return api_error("otp_expired", "Email link is invalid or has expired");
        const std::string& user_id = **redeemed;
        audit(c, user_id, "login", request, {{"method", "link"}});
        return start_session(c, user_id, "otp", request);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

// POST /verify with {email, token, type}: the six-digit code of a sign-in e-mail, typed.
http::Response AuthService::verify_typed_code(const http::Request& request, const json& body) {
    auto email = required_email(body);
    if (!email) return error_response(email.error());
    const std::string type = body.value("type", "");
    if (type != "email" && type != "magiclink" && type != "signup")
        return error_response("validation_failed",
                              "Codes are accepted for sign-in e-mails only (type email)");
    const std::string code = body.value("token", "");
    if (!looks_like_code(code))
        return error_response("otp_expired", "Token has expired or is invalid");
    if (auto limited = rate_limited(verify_limits, request, *email)) return *limited;
    struct Outcome {
        CodeCheck check = CodeCheck::expired;
        std::optional<json> session;
    };
    auto result = in_tx<Outcome>(request, [&](db::Connection& c) -> Result<Outcome> {
        auto user = queries::find_code_user(c, *email);
        if (!user) return user.error();
        // Unknown addresses get the same answer as wrong codes.
        if (!*user || (*user)->banned) return Outcome{};
        const std::string& user_id = (*user)->id;
        auto check = use_code(c, user_id, "{magiclink}", code);
        if (!check) return check.error();
        if (*check != CodeCheck::accepted) return Outcome{*check, std::nullopt};
        if (auto confirmed = queries::confirm_email(c, user_id); !confirmed)
            return confirmed.error();
        audit(c, user_id, "login", request, {{"method", "email code"}});
        auto session = start_session(c, user_id, "otp", request);
        if (!session) return session.error();
        return Outcome{CodeCheck::accepted, *session};
    });
    if (!result) return error_response(result.error());
    if (!result->session) return error_response("otp_expired", "Token has expired or is invalid");
    return json_response(200, *result->session);
}

}  // namespace velmora::auth
