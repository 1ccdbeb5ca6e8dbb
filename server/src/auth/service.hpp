#pragma once
// The account service: the /auth/v1 endpoints, the state they share and the steps they have in
// common (sessions, e-mail links, rate limits, audit). Only the endpoints are public; each flow
// lives in its own file: signin_password.cpp, signin_refresh.cpp, signin_pkce.cpp,
// signin_links.cpp, signin_codes.cpp (with signin_token.cpp choosing the grant), and
// user_handlers.cpp, email_handlers.cpp, mfa_handlers.cpp. Their statements are in queries.*.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/api_error.hpp"
#include "auth/auth_config.hpp"
#include "auth/emails.hpp"
#include "auth/one_time_code.hpp"
#include "auth/password_hasher.hpp"
#include "auth/rate_limiter.hpp"
#include "auth/redirect_policy.hpp"
#include "db/transaction.hpp"
#include "http/context.hpp"
#include "mail/mailer.hpp"

namespace velmora::auth {

struct LimiterPair {
    RateLimiter per_ip;
    RateLimiter per_account;
    explicit LimiterPair(const Limits& l) : per_ip(l.per_ip), per_account(l.per_account) {}
};

// The signed-in caller of an endpoint that needs a user, checked against the sessions table.
struct CurrentUser {
    std::string user_id;
    std::string session_id;
    std::string aal;
    std::string email;
};

class AuthService {
  public:
    AuthService(AuthConfig config, const http::Services& services,
                std::unique_ptr<mail::Mailer> mailer);

    // Endpoints.
    http::Response signup(const http::Request&, http::RequestContext&);
    http::Response token(const http::Request&, http::RequestContext&);
    http::Response verify_link(const http::Request&, http::RequestContext&);  // GET /verify
    http::Response verify_code(const http::Request&, http::RequestContext&);  // POST /verify
    http::Response recover(const http::Request&, http::RequestContext&);
    http::Response resend(const http::Request&, http::RequestContext&);
    http::Response get_user(const http::Request&, http::RequestContext&);
    http::Response update_user(const http::Request&, http::RequestContext&);
    http::Response logout(const http::Request&, http::RequestContext&);
    http::Response settings(const http::Request&, http::RequestContext&);
    http::Response factors(const http::Request&,
                           http::RequestContext&);  // POST /factors[/…], DELETE /factors/<id>
    http::Response otp(const http::Request&, http::RequestContext&);  // sign-in link by e-mail
    http::Response reauthenticate(const http::Request&, http::RequestContext&);
    http::Response invite(const http::Request&, http::RequestContext&);  // service role only

    const AuthConfig& config() const { return config_; }

  private:
    // The grants of POST /token and the typed-code branch of POST /verify.
    http::Response password_grant(const http::Request&, const nlohmann::json& body);
    http::Response refresh_grant(const http::Request&, const nlohmann::json& body);
    http::Response pkce_grant(const http::Request&, const nlohmann::json& body);
    http::Response verify_typed_code(const http::Request&, const nlohmann::json& body);

    // Steps the flows share.
    template <typename T, typename F>
    Result<T> in_tx(const http::Request& request, F&& body);

    // A new session with its first refresh token; the token response the client stores.
    Result<nlohmann::json> start_session(db::Connection& c, const std::string& user_id,
                                         const std::string& method, const http::Request& request);
    // Token response for an existing session and the refresh token that goes with it.
    Result<nlohmann::json> token_response(db::Connection& c, const std::string& session_id,
                                          const std::string& refresh_token);
    Result<nlohmann::json> user_json(db::Connection& c, const std::string& user_id);
    // Creates a single-use link for `user_id` and mails it (a sign-in link also carries a
    // six-digit code); the caller's transaction is rolled back when the mail cannot be handed
    // over, so nothing is left half-done.
    Result<void> send_link(db::Connection& c, const std::string& user_id, LinkType type,
                           const std::string& to, const std::string& redirect_to,
                           const nlohmann::json& body);
    // Checks a six-digit code against the newest code of one of `purposes` (token types) sent to
    // the user, and uses it up when it matches. A wrong code counts against the code, so the
    // caller's transaction must commit whatever the answer.
    Result<CodeCheck> use_code(db::Connection& c, const std::string& user_id,
                               const std::string& purposes_array, const std::string& code);
    // Hands a message to the mailer; a failure is logged and answered as a clear error.
    Result<void> send_mail(const mail::Message& message, std::string_view what);
    void audit(db::Connection& c, const std::optional<std::string>& user_id,
               std::string_view action, const http::Request& request,
               const nlohmann::json& details = nlohmann::json::object());
    // 429 response when one of the buckets is empty; nullopt when the request may go on.
    std::optional<http::Response> rate_limited(LimiterPair& limiters, const http::Request& request,
                                               const std::string& account,
                                               std::string_view code = "over_request_rate_limit");
    Result<CurrentUser> current_user(db::Connection& c, const http::RequestContext& ctx);
    Result<std::string> new_refresh_token(db::Connection& c, const std::string& session_id,
                                          const std::string& user_id);

    LimiterPair signup_limits, signin_limits, email_limits, verify_limits, refresh_limits,
        mfa_limits;
    AuthConfig config_;
    const http::Services& services_;
    std::unique_ptr<mail::Mailer> mailer_;
    PasswordHasher hasher_;
    RedirectPolicy redirects_;
    std::string refresh_key_;
    std::string totp_key_;
    std::string code_key_;
};

db::Identity auth_identity(const http::Request& request);
std::optional<std::string> client_ip(const http::Request& request);
std::string normalise_email(std::string_view email);
bool plausible_email(std::string_view email);
// The body's "email", normalised; an error the client can show when missing or implausible.
Result<std::string> required_email(const nlohmann::json& body);
// The body's "data" (user metadata): an object, or an empty one when absent or null.
Result<nlohmann::json> metadata_of(const nlohmann::json& body);

template <typename T, typename F>
Result<T> AuthService::in_tx(const http::Request& request, F&& body) {
    auto lease = services_.db.acquire();
    if (!lease) return lease.error();
    return db::in_transaction<T>(**lease, auth_identity(request), std::forward<F>(body));
}

}  // namespace velmora::auth
