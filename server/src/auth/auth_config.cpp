#include "auth/auth_config.hpp"

#include <charconv>

#include "common/percent.hpp"
#include "common/text.hpp"

namespace velmora::auth {

namespace {

std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Settings are looked up by name; a name the server does not declare reads as unset.
const std::string* setting(const config::Settings& s, std::string_view name) {
    const std::string* value = s.get(name);
    return value && !value->empty() ? value : nullptr;
}

bool flag_of(const config::Settings& s, std::string_view name) {
    const std::string* v = setting(s, name);
    return v && (text::iequals(*v, "true") || *v == "1" || text::iequals(*v, "yes") ||
                 text::iequals(*v, "on"));
}

}  // namespace

Result<BucketLimit> parse_limit(std::string_view text) {
    const auto slash = text.find('/');
    long count = 0, minutes = 0;
    const auto a = text.substr(0, slash);
    const auto b = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    if (slash == std::string_view::npos ||
        std::from_chars(a.data(), a.data() + a.size(), count).ec != std::errc{} ||
        std::from_chars(b.data(), b.data() + b.size(), minutes).ec != std::errc{} || count < 1 ||
        minutes < 1)
        return Error{"config", "a rate limit is written as count/minutes, like 30/5"};
    return BucketLimit{static_cast<double>(count),
                       static_cast<double>(count) / static_cast<double>(minutes)};
}

Result<mail::SmtpSettings> parse_smtp_url(std::string_view url) {
    mail::SmtpSettings out;
    std::string_view rest;
    if (url.starts_with("smtp://")) {
        rest = url.substr(7);
    } else if (url.starts_with("smtps://")) {
        rest = url.substr(8);
        out.implicit_tls = true;
        out.port = 465;
    } else {
        return Error{"config", "VELMORA_SMTP_URL must start with smtp:// or smtps://"};
    }
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = rest.substr(0, at);
        const auto colon = userinfo.find(':');
        out.user = percent::decode_lenient(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            out.password = percent::decode_lenient(userinfo.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos)
        rest = rest.substr(0, slash);
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        const auto port = rest.substr(colon + 1);
        if (std::from_chars(port.data(), port.data() + port.size(), out.port).ec != std::errc{} ||
            out.port < 1 || out.port > 65535)
            return Error{"config", "VELMORA_SMTP_URL has an invalid port"};
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) return Error{"config", "VELMORA_SMTP_URL names no host"};
    out.host = std::string(rest);
    return out;
}

Result<AuthConfig> load_auth_config(const config::Settings& s) {
    AuthConfig c;
    c.server_url = without_trailing_slash(s.site_url);
    const std::string* app = setting(s, "VELMORA_APP_URL");
    c.app_url = app ? without_trailing_slash(*app) : c.server_url;
    if (const std::string* list = setting(s, "VELMORA_ADDITIONAL_REDIRECT_URLS")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto item = text::trim(rest.substr(0, comma));
            if (!item.empty()) c.redirect_patterns.emplace_back(item);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    c.autoconfirm = flag_of(s, "VELMORA_AUTOCONFIRM") || flag_of(s, "VELMORA_MAILER_AUTOCONFIRM");
    c.disable_signup = flag_of(s, "VELMORA_DISABLE_SIGNUP");
    c.password_change_needs_reauth = flag_of(s, "VELMORA_PASSWORD_CHANGE_REAUTH");
    if (s.jwt_expiry_seconds > 0) c.access_token_seconds = s.jwt_expiry_seconds;

    const std::string* outbox = setting(s, "VELMORA_MAIL_OUTBOX");
    if (!outbox) outbox = setting(s, "VELMORA_MAIL_OUTBOX_DIR");
    c.mail.outbox_dir = outbox ? std::filesystem::path(*outbox) : s.data_dir / "outbox";
    if (const std::string* from = setting(s, "VELMORA_SMTP_FROM")) c.mail.from = *from;
    if (const std::string* smtp = setting(s, "VELMORA_SMTP_URL")) {
        auto parsed = parse_smtp_url(*smtp);
        if (!parsed) return parsed.error();
        c.mail.smtp = *parsed;
    }

    struct Named {
        const char* name;
        Limits* limits;
    };
    const Named limits[] = {{"SIGNUP", &c.signup},    {"SIGNIN", &c.signin},
                            {"EMAIL", &c.email_send}, {"VERIFY", &c.verify},
                            {"REFRESH", &c.refresh},  {"MFA", &c.mfa_verify}};
    for (const auto& [name, target] : limits) {
        for (auto [suffix, bucket] : {std::pair{"_PER_IP", &target->per_ip},
                                      std::pair{"_PER_ACCOUNT", &target->per_account}}) {
            const std::string key = std::string("VELMORA_RATE_LIMIT_") + name + suffix;
            if (const std::string* v = setting(s, key)) {
                auto parsed = parse_limit(*v);
                if (!parsed) return Error{"config", key + ": " + parsed.error().message};
                *bucket = *parsed;
            }
        }
    }
    return c;
}

}  // namespace velmora::auth
