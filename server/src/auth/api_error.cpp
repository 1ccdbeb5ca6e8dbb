#include "auth/api_error.hpp"

#include "common/json_input.hpp"

#include <spdlog/spdlog.h>

#include <unordered_map>

#include "db/availability.hpp"

namespace velmora::auth {

int status_for(std::string_view code) {
    static const std::unordered_map<std::string_view, int> kStatus = {
        {"validation_failed", 400},
        {"email_address_invalid", 400},
        {"invalid_credentials", 400},
        {"email_not_confirmed", 400},
        {"user_banned", 400},
        {"refresh_token_not_found", 400},
        {"refresh_token_already_used", 400},
        {"flow_state_expired", 400},
        {"bad_code_verifier", 400},
        {"no_authorization", 401},
        {"insufficient_aal", 401},
        {"reauthentication_needed", 400},
        {"bad_jwt", 403},
        {"not_admin", 403},
        {"session_not_found", 403},
        {"otp_expired", 403},
        {"user_not_found", 404},
        {"flow_state_not_found", 404},
        {"mfa_factor_not_found", 404},
        {"request_too_large", 413},
        {"user_already_exists", 422},
        {"email_exists", 422},
        {"weak_password", 422},
        {"same_password", 422},
        {"signup_disabled", 422},
        {"otp_disabled", 422},
        {"reauthentication_not_valid", 422},
        {"mfa_challenge_expired", 422},
        {"mfa_verification_failed", 422},
        {"mfa_factor_name_conflict", 422},
        {"too_many_enrolled_mfa_factors", 422},
        {"email_send_failed", 424},
        {"over_request_rate_limit", 429},
        {"over_email_send_rate_limit", 429},
        {"busy", 429},
    };
    auto it = kStatus.find(code);
    return it == kStatus.end() ? 500 : it->second;
}

http::Response json_response(int status, const nlohmann::json& body) {
    auto r = http::Response::json(status, body.dump());
    r.set_header("X-Supabase-Api-Version", "2024-01-01");
    r.set_header("Cache-Control", "no-store");
    return r;
}

http::Response error_response(std::string_view code, std::string_view message,
                              const nlohmann::json& extra) {
    nlohmann::json body = extra;
    const std::string public_code(code == "busy" ? "over_request_rate_limit" : code);
    body["code"] = public_code;
    body["error_code"] = public_code;
    body["msg"] = message;
    body["message"] = message;
    auto r = json_response(status_for(code), body);
    if (r.status == 429) r.set_header("Retry-After", "60");
    return r;
}

http::Response error_response(const Error& error) {
    if (db::is_unavailable(error)) {
        // An outage: libpq's text names the data directory's socket, so it goes to the log only.
        spdlog::warn("auth: the database is not reachable: {} ({})", error.message, error.code);
        auto r = json_response(503, {{"code", "service_unavailable"},
                                     {"error_code", "service_unavailable"},
                                     {"msg", db::kUnavailableMessage},
                                     {"message", db::kUnavailableMessage}});
        r.set_header("Retry-After", std::string(db::kRetryAfterSeconds));
        return r;
    }
    if (error.kind != ErrorKind::protocol || status_for(error.code) == 500) {
        // Database and other internal failures: the details go to the log, never to the caller.
        spdlog::error("auth: {} ({}) {}", error.message, error.code, error.details);
        return error_response("unexpected_failure",
                              "Something went wrong on our side. Please try again in a moment.");
    }
    return error_response(error.code, error.message);
}

Result<nlohmann::json> parse_body(const http::Request& request) {
    if (request.body.empty()) return nlohmann::json::object();
    auto parsed = json_input::parse(request.body, json_input::kBodyDepth);
    if (!parsed)
        return api_error("validation_failed", json_input::too_deep(parsed.error())
                                                  ? "The request body is nested too deeply"
                                                  : "The request body is not valid JSON");
    if (!parsed->is_object())
        return api_error("validation_failed", "The request body must be a JSON object");
    return std::move(*parsed);
}

Result<std::string> string_field(const nlohmann::json& body, std::string_view name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::string();
    if (!it->is_string())
        return api_error("validation_failed",
                         "The field \"" + std::string(name) + "\" must be a string");
    return it->get<std::string>();
}

}  // namespace velmora::auth
