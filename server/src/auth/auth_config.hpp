#pragma once
// The account service's settings, read once at start from the server's settings.
#include <string>
#include <vector>

#include "auth/rate_limiter.hpp"
#include "common/result.hpp"
#include "config/settings.hpp"
#include "mail/mailer.hpp"

namespace velmora::auth {

struct Limits {
    BucketLimit per_ip;
    BucketLimit per_account;  // per e-mail address or user
};

struct AuthConfig {
    std::string server_url;  // public origin of this server, no trailing slash
    std::string app_url;     // the web application e-mails link to
    std::vector<std::string> redirect_patterns;
    bool autoconfirm = false;
    bool disable_signup = false;
    std::int64_t access_token_seconds = 3600;
    std::int64_t email_link_seconds = 3600;
    std::int64_t auth_code_seconds = 300;
    std::int64_t mfa_challenge_seconds = 300;
    std::int64_t reauth_nonce_seconds = 900;
    // A password change in a session older than a day needs the nonce from GET /reauthenticate.
    bool password_change_needs_reauth = false;
    std::string totp_issuer = "Velmora";
    mail::MailSettings mail;
    Limits signup{{100, 100.0 / 60}, {5, 5.0 / 60}};
    Limits signin{{300, 60}, {10, 2}};
    Limits email_send{{100, 100.0 / 60}, {5, 5.0 / 60}};
    Limits verify{{300, 60}, {300, 60}};
    Limits refresh{{600, 120}, {600, 120}};
    Limits mfa_verify{{100, 20}, {10, 2}};
};

Result<AuthConfig> load_auth_config(const config::Settings& settings);

// "count/minutes": `count` requests at once, regained over `minutes`.
Result<BucketLimit> parse_limit(std::string_view text);
// smtp://user:password@host:port or smtps://…; user and password percent-decoded.
Result<mail::SmtpSettings> parse_smtp_url(std::string_view url);

}  // namespace velmora::auth
