/*
 * Holds the sign-in service's shared steps: reading a request's database identity and client
 * address, validating e-mail input, rate limiting, audit entries, and issuing tokens.
 * start_session inserts a session, stamps the sign-in time and stores a hashed refresh token, then
 * hands on to token_response. token_response reads the session and user back, refuses a banned
 * user and signs the access token. send_link stores a hashed one-time token, an optional PKCE
 * challenge and, for sign-in links, a code digest, then mails the link; use_code later checks a
 * typed code against the newest stored digest.
 */
#include "auth/service.hpp"

#include <arpa/inet.h>

#include <spdlog/spdlog.h>

#include "auth/crypto.hpp"
#include "auth/pkce.hpp"
#include "common/text.hpp"
#include "db/error_class.hpp"
#include "security/jwt.hpp"

namespace velmora::auth {

namespace {
// The app and server URLs; the policy itself adds its site URL to these.
std::vector<std::string> allowed_origins(const AuthConfig& c) {
    std::vector<std::string> origins{c.app_url, c.server_url};
    return origins;
}
}  // namespace

AuthService::AuthService(AuthConfig config, const http::Services& services,
                         std::unique_ptr<mail::Mailer> mailer)
    : signup_limits(config.signup),
      signin_limits(config.signin),
      email_limits(config.email_send),
      verify_limits(config.verify),
      refresh_limits(config.refresh),
      mfa_limits(config.mfa_verify),
      config_(std::move(config)),
      services_(services),
      mailer_(std::move(mailer)),
      redirects_(config_.server_url, allowed_origins(config_), config_.redirect_patterns) {
    // Sub-keys of the server secret, one per purpose, so that no value is ever usable for two.
    const std::string& secret = services_.keys.jwt_secret;
    refresh_key_ = keyed_hash(secret, "velmora/auth/refresh-token-successor");
    totp_key_ = keyed_hash(secret, "velmora/auth/totp-seed-seal");
    code_key_ = keyed_hash(secret, "velmora/auth/email-code-digest");
}

// Every auth query runs under this one role, with the request's method and path passed along as
// request settings.
db::Identity auth_identity(const http::Request& request) {
    db::Identity id;
    id.role = "velmora_auth";
    id.request = db::RequestSettings{request.method, request.path};
    return id;
}

std::optional<std::string> client_ip(const http::Request& request) {
    std::string address = request.remote_address;
    // Accept "1.2.3.4", "1.2.3.4:5678", "[::1]:5678" and "::1".
    if (!address.empty() && address.front() == '[') {
        // "[::1]:5678" becomes "::1".
        address = address.substr(1, address.find(']') - 1);
    } else if (std::count(address.begin(), address.end(), ':') == 1) {
        address = address.substr(0, address.find(':'));
    }
    // Sixteen bytes is enough for either family; the text is returned only when one of the two
    // parses succeeds.
    unsigned char buf[16];
    if (inet_pton(AF_INET, address.c_str(), buf) == 1 ||
        inet_pton(AF_INET6, address.c_str(), buf) == 1)
        return address;
    return std::nullopt;
}

std::string normalise_email(std::string_view email) {
    return text::to_lower(text::trim(email));
}

// Checks run in order: the field's own type error, then empty after trimming, then format.
Result<std::string> required_email(const nlohmann::json& body) {
    auto email = string_field(body, "email");
    if (!email) return email.error();
    const std::string normalised = normalise_email(*email);
    if (normalised.empty()) return api_error("validation_failed", "An e-mail address is required");
    if (!plausible_email(normalised))
        return api_error("email_address_invalid",
                         "Unable to validate email address: invalid format");
    return normalised;
}

Result<nlohmann::json> metadata_of(const nlohmann::json& body) {
    auto it = body.find("data");
    // A missing or null "data" field becomes an empty object; arrays, strings and numbers are
    // refused.
    if (it == body.end() || it->is_null()) return nlohmann::json::object();
    if (!it->is_object()) return api_error("validation_failed", "data must be a JSON object");
    return *it;
}

bool plausible_email(std::string_view email) {
    if (email.size() < 3 || email.size() > 254) return false;
    const auto at = email.find('@');
    // Exactly one '@', which may be neither first nor last.
    if (at == std::string_view::npos || at == 0 || at != email.rfind('@') || at + 1 >= email.size())
        return false;
    const auto domain = email.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
        return false;
    for (unsigned char c : email)
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' ||
            c == '(' || c == ')' || c == '[' || c == ']' || c == '\\')
            return false;
    return true;
}

std::optional<http::Response> AuthService::rate_limited(LimiterPair& limiters,
                                                        const http::Request& request,
                                                        const std::string& account,
                                                        std::string_view code) {
    // When the address does not parse, the raw remote address is used as the key, so the request
    // is still counted.
    const std::string ip = client_ip(request).value_or(request.remote_address);
    // The IP bucket is always charged, even when the account bucket then refuses; an empty account
    // skips the per-account bucket.
    const bool ip_ok = limiters.per_ip.try_take(ip);
    const bool account_ok = account.empty() || limiters.per_account.try_take(account);
    if (ip_ok && account_ok) return std::nullopt;
    return error_response(
        code, code == "over_email_send_rate_limit"
                  ? "Too many e-mails were requested. Please wait a few minutes and try again."
                  : "Too many requests. Please wait a few minutes and try again.");
}

void AuthService::audit(db::Connection& c, const std::optional<std::string>& user_id,
                        std::string_view action, const http::Request& request,
                        const nlohmann::json& details) {
    auto r = c.exec_prepared(
        "insert into auth.audit_log_entries (user_id, action, ip, details) "
        "values ($1::uuid, $2, $3::inet, $4::jsonb)",
        {user_id, std::string(action), client_ip(request), details.dump()});
    // A failed audit write is only logged and does not fail the action being audited.
    if (!r) spdlog::warn("auth: audit entry {} not written: {}", action, r.error().message);
}

Result<std::string> AuthService::new_refresh_token(db::Connection& c, const std::string& session_id,
                                                   const std::string& user_id) {
    // Only the SHA-256 hex digest is stored; the raw token is returned to the client once.
    std::string token = random_token(24);
    auto r = c.exec_prepared(
        "insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2::uuid, "
        "$3::uuid)",
        {sha256_hex(token), session_id, user_id});
    if (!r) return r.error();
    return token;
}

Result<nlohmann::json> AuthService::user_json(db::Connection& c, const std::string& user_id) {
    auto r = c.exec_prepared("select auth.user_json($1::uuid)::text", {user_id});
    if (!r) return r.error();
    // No row, or a null result from auth.user_json, is reported as user_not_found.
    if (r->rows() == 0 || r->is_null(0, 0)) return api_error("user_not_found", "User not found");
    return nlohmann::json::parse(r->get(0, 0));
}

Result<nlohmann::json> AuthService::start_session(db::Connection& c, const std::string& user_id,
                                                  const std::string& method,
                                                  const http::Request& request) {
    const std::int64_t now = security::unix_now();
    // The session starts at aal1, with one amr entry recording this method and time.
    const nlohmann::json amr = nlohmann::json::array({{{"method", method}, {"timestamp", now}}});
    // The user agent is cut to its first 512 characters before it is stored.
    std::string user_agent(request.header("user-agent").substr(0, 512));
    auto s = c.exec_prepared(
        "insert into auth.sessions (user_id, aal, amr, user_agent, ip) "
        "values ($1::uuid, 'aal1', $2::jsonb, $3, $4::inet) returning id::text",
        {user_id, amr.dump(), user_agent, client_ip(request)});
    if (!s) return s.error();
    const std::string session_id(s->get(0, 0));
    auto u = c.exec_prepared("update auth.users set last_sign_in_at = now() where id = $1::uuid",
                             {user_id});
    if (!u) return u.error();
    auto refresh = new_refresh_token(c, session_id, user_id);
    if (!refresh) return refresh.error();
    // The access token is built from the rows just written, so its claims reflect the new session.
    return token_response(c, session_id, *refresh);
}

Result<nlohmann::json> AuthService::token_response(db::Connection& c, const std::string& session_id,
                                                   const std::string& refresh_token) {
    auto r = c.exec_prepared(
        "select u.id::text, u.email, u.raw_app_meta_data::text, u.raw_user_meta_data::text, "
        "s.aal, s.amr::text, auth.user_json(u.id)::text, u.is_anonymous, "
        "coalesce(u.banned_until > now(), false) "
        "from auth.sessions s join auth.users u on u.id = s.user_id where s.id = $1::uuid",
        {session_id});
    if (!r) return r.error();
    if (r->rows() == 0) return api_error("session_not_found", "Session not found");
    // Every way to a token ends here (password, link, code, refresh), so a ban holds for all.
    if (r->get(0, 8) == "t") return api_error("user_banned", "User is banned");
    const std::int64_t now = security::unix_now();
    // For example, with now 1000 and access_token_seconds 3600, exp is 4600.
    const std::int64_t exp = now + config_.access_token_seconds;
    nlohmann::json claims = {
        {"iss", config_.server_url + "/auth/v1"},
        {"sub", std::string(r->get(0, 0))},
        {"aud", "authenticated"},
        {"exp", exp},
        {"iat", now},
        {"email", std::string(r->get(0, 1))},
        {"phone", ""},
        {"app_metadata", nlohmann::json::parse(r->get(0, 2))},
        {"user_metadata", nlohmann::json::parse(r->get(0, 3))},
        {"role", "authenticated"},
        {"aal", std::string(r->get(0, 4))},
        {"amr", nlohmann::json::parse(r->get(0, 5))},
        {"session_id", session_id},
        {"is_anonymous", r->get(0, 7) == "t"},
    };
    return nlohmann::json{
        {"access_token", security::sign_hs256(claims, services_.keys.jwt_secret)},
        {"token_type", "bearer"},
        {"expires_in", config_.access_token_seconds},
        {"expires_at", exp},
        {"refresh_token", refresh_token},
        {"user", nlohmann::json::parse(r->get(0, 6))},
    };
}

Result<void> AuthService::send_link(db::Connection& c, const std::string& user_id, LinkType type,
                                    const std::string& to, const std::string& redirect_to,
                                    const nlohmann::json& body) {
    // Both fields are read before either is checked; a wrong type in either is returned as is.
    auto challenge = string_field(body, "code_challenge");
    auto method_text = string_field(body, "code_challenge_method");
    if (!challenge) return challenge.error();
    if (!method_text) return method_text.error();
    std::optional<std::string> stored_challenge, stored_method;
    // An empty challenge stores no PKCE data, and any method sent with it is ignored; a challenge
    // without a method defaults to "plain".
    if (!challenge->empty()) {
        auto method = pkce::parse_method(method_text->empty() ? "plain" : *method_text);
        if (!method)
            return api_error("validation_failed", "code_challenge_method must be s256 or plain");
        if (!pkce::is_well_formed(*challenge))
            return api_error("validation_failed", "code_challenge is not a valid PKCE challenge");
        stored_challenge = *challenge;
        // The stored name comes from the parsed method, so every accepted spelling is saved the
        // same way.
        stored_method = std::string(pkce::method_name(*method));
    }
    // The redirect is resolved before it is stored, so a refused target is saved as the site URL.
    const std::string target = redirects_.resolve(redirect_to);
    const std::string token = random_token(24);
    // A newer link of the same kind replaces the older one.
    auto cleared = c.exec_prepared(
        "delete from auth.one_time_tokens where user_id = $1::uuid and token_type = $2",
        {user_id, std::string(link_type_name(type))});
    if (!cleared) return cleared.error();
    auto inserted = c.exec_prepared(
        "insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to, "
        "redirect_to, "
        "code_challenge, code_challenge_method, expires_at) "
        "values ($1::uuid, $2, $3, $4, $5, $6, $7, now() + make_interval(secs => $8::int))",
        {user_id, std::string(link_type_name(type)), sha256_hex(token), to, target,
         stored_challenge, stored_method, std::to_string(config_.email_link_seconds)});
    if (!inserted) return inserted.error();
    const LinkAddresses where{config_.server_url, config_.app_url};
    // The mailed link opens the confirmation page, which carries the verify URL for this token and
    // target.
    const std::string link = confirm_page_url(where, verify_url(where, token, type, target));
    // A sign-in link can also be used by typing its code, e.g. on another device.
    std::string code;
    if (type == LinkType::magiclink) {
        code = new_six_digit_code();
        // The row is found again by the same token's hash. Only a digest keyed by code_key_, the
        // user and the link type is stored; the plain code travels only in the mail.
        auto stored = c.exec_prepared(
            "update auth.one_time_tokens set code_hash = $2 where token_hash = $1",
            {sha256_hex(token), code_digest(code_key_, user_id, link_type_name(type), code)});
        if (!stored) return stored.error();
    }
    return send_mail(link_email(type, config_.mail.from, to, link, code), link_type_name(type));
}

Result<void> AuthService::send_mail(const mail::Message& message, std::string_view what) {
    // The detailed error goes to the log; the caller only gets a generic message.
    if (auto sent = mailer_->send(message); !sent) {
        spdlog::error("auth: {} e-mail not sent: {}", what, sent.error().message);
        return api_error(
            "email_send_failed",
            "We couldn't send the e-mail just now. Please try again in a few minutes.");
    }
    return {};
}

Result<CodeCheck> AuthService::use_code(db::Connection& c, const std::string& user_id,
                                        const std::string& purposes_array,
                                        const std::string& code) {
    // Takes the newest row for this user whose type is any in the array literal and that carries a
    // code. The row is locked for update, so concurrent attempts are decided one at a time.
    auto r = c.exec_prepared(
        "select id::text, token_type, code_hash, floor(extract(epoch from expires_at))::bigint, "
        "used_at is not null, failed_attempts from auth.one_time_tokens "
        "where user_id = $1::uuid and token_type = any($2::text[]) and code_hash is not null "
        "order by created_at desc limit 1 for update",
        {user_id, purposes_array});
    if (!r) return r.error();
    // No matching row is reported the same way as an expired code.
    if (r->rows() == 0) return CodeCheck::expired;
    const std::string id(r->get(0, 0));
    StoredCode stored{std::string(r->get(0, 2)), std::stoll(std::string(r->get(0, 3))),
                      r->get(0, 4) == "t", std::stoi(std::string(r->get(0, 5)))};
    // The digest is rebuilt with the row's own token_type, so a code only matches rows of the type
    // it was issued for.
    const std::string presented =
        code_digest(code_key_, user_id, r->get(0, 1), normalise_code(code));
    const CodeCheck check = check_code(stored, presented, security::unix_now());
    // Only acceptance marks the row used, and only a mismatch raises failed_attempts; any other
    // outcome leaves the row as it was.
    if (check == CodeCheck::accepted) {
        auto used = c.exec_prepared(
            "update auth.one_time_tokens set used_at = now() where id = $1::uuid", {id});
        if (!used) return used.error();
    } else if (check == CodeCheck::mismatch) {
        auto counted = c.exec_prepared(
            "update auth.one_time_tokens set failed_attempts = failed_attempts + 1 "
            "where id = $1::uuid",
            {id});
        if (!counted) return counted.error();
    }
    return check;
}

Result<CurrentUser> AuthService::current_user(db::Connection& c, const http::RequestContext& ctx) {
    // Checked first: a token that failed verification is bad_jwt before any sign-in check.
    if (ctx.caller.error)
        return api_error("bad_jwt",
                         "Invalid or expired access token: " + ctx.caller.error->message);
    if (!ctx.caller.signed_in() || ctx.caller.role != "authenticated")
        return api_error("no_authorization",
                         "This endpoint requires a signed-in user's access token");
    const auto& payload = ctx.caller.claims->payload;
    const auto sid = payload.find("session_id");
    // The session_id claim must be present and a string.
    if (sid == payload.end() || !sid->is_string())
        return api_error("bad_jwt", "The access token names no session");
    // The session must still exist and belong to the token's subject, so the token of a deleted
    // session is refused.
    auto r = c.exec_prepared(
        "select s.aal, u.email from auth.sessions s join auth.users u on u.id = s.user_id "
        "where s.id = $1::uuid and s.user_id = $2::uuid",
        {sid->get<std::string>(), ctx.caller.claims->sub});
    if (!r) {
        // An id that is not valid uuid text is reported as a malformed token rather than a server
        // error.
        if (db::classify(r.error()) == db::ErrorClass::invalid_text)
            return api_error("bad_jwt", "The access token is malformed");
        return r.error();
    }
    if (r->rows() == 0)
        return api_error("session_not_found",
                         "Session from session_id claim in JWT does not exist");
    // The level this token proved, not the session's latest: an older aal1 token of a session
    // that has since stepped up stays aal1.
    const auto aal = payload.find("aal");
    // The e-mail comes from the database row, so it is the account's current address rather than
    // the one in the token.
    return CurrentUser{ctx.caller.claims->sub, sid->get<std::string>(),
                       aal != payload.end() && aal->is_string() ? aal->get<std::string>() : "aal1",
                       std::string(r->get(0, 1))};
}

}  // namespace velmora::auth
