// The PKCE grant: the code an opened e-mail link handed to the app, redeemed once by the app that
// holds the verifier for the challenge the link was requested with.
#include "auth/crypto.hpp"
#include "auth/pkce.hpp"
#include "auth/queries.hpp"
#include "auth/service.hpp"

namespace velmora::auth {

using nlohmann::json;

// The code is looked up by hash and refused if missing, used, expired, or not bound to a
// challenge. The verifier must then match the stored challenge under its method. Only after that
// is the code marked used and a session started, all in one transaction.
http::Response AuthService::pkce_grant(const http::Request& request, const json& body) {
    auto code = string_field(body, "auth_code");
    auto verifier = string_field(body, "code_verifier");
    if (!code) return error_response(code.error());
    if (!verifier) return error_response(verifier.error());
    if (code->empty() || verifier->empty())
        return error_response("validation_failed", "auth_code and code_verifier are required");
    // No account is known from the code before the lookup, so an empty key is passed.
    if (auto limited = rate_limited(verify_limits, request, "")) return *limited;
    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        auto locked = queries::lock_auth_code(c, sha256_hex(*code));
        if (!locked) return locked.error();
        if (!*locked || (*locked)->used)
            return api_error("flow_state_not_found",
                             "invalid flow state, no valid flow state found");
        const queries::AuthCode& flow = **locked;
        if (flow.expired)
            return api_error("flow_state_expired",
                             "The sign-in code has expired. Request a new e-mail.");
        if (!flow.code_challenge)
            return api_error("bad_code_verifier",
                             "This sign-in code was not started with a code challenge");
        auto method = pkce::parse_method(flow.code_challenge_method.value_or(""));
        // An unparsable stored method is reported the same way as a wrong verifier.
        if (!method || !pkce::matches(*method, *flow.code_challenge, *verifier))
            return api_error("bad_code_verifier",
                             "code challenge does not match previously saved code verifier");
        // Marking comes after the verifier check, so a wrong verifier leaves the code unspent
        // until it expires.
        if (auto used = queries::mark_auth_code_used(c, flow.id); !used) return used.error();
        audit(c, flow.user_id, "login", request, {{"method", "pkce"}});
        // The session is started with the "otp" method label, though the audit entry above records
        // pkce.
        return start_session(c, flow.user_id, "otp", request);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

}  // namespace velmora::auth
