/*
 * Builds the server's Settings from layered NAME=value sources, each checked against one table of
 * setting specs. load starts from every spec's default (with {source} expanded), then applies the
 * config file's lines, the VELMORA_ environment variables and the command-line overrides in that
 * order; each value is validated by its spec's kind, and a later layer replaces an earlier value.
 * It then derives the typed fields from the merged map, fills defaults that depend on other
 * settings, and writes normalized values back so that get() and the typed fields agree.
 * process_environment and read_config_file gather the raw inputs the caller passes in as Layers.
 */
#include "config/settings.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/text.hpp"

// The POSIX process environment, a null-terminated array of NAME=value strings, read by
// process_environment.
extern char** environ;

namespace velmora::config {
namespace {

constexpr std::string_view kPrefix = "VELMORA_";

Error bad(std::string_view name, std::string_view why) {
    return Error{"config", std::string(name) + ": " + std::string(why)};
}

// Replaces only the first "{source}" with the VELMORA_SOURCE_DIR macro; defaults such as
// {source}/db/migrations use it to point into the source tree.
std::string expand_source(std::string_view v) {
    std::string out(v);
    constexpr std::string_view token = "{source}";
    if (auto at = out.find(token); at != std::string::npos)
        out.replace(at, token.size(), VELMORA_SOURCE_DIR);
    return out;
}

// Accepts only a whole decimal string: from_chars must consume every character, so "12 ", "12ms",
// the empty string and values outside int64 all fail.
std::optional<std::int64_t> parse_int(std::string_view s) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Case-insensitive but exact words only: "Yes" is true, while "y" and " true" (with its space) are
// neither.
std::optional<bool> parse_bool(std::string_view s) {
    auto l = text::to_lower(s);
    if (l == "1" || l == "true" || l == "yes" || l == "on") return true;
    if (l == "0" || l == "false" || l == "no" || l == "off") return false;
    return std::nullopt;
}

struct HostPort {
    std::string host;
    std::uint16_t port;
};

// Splits at the last colon so an IPv6 host keeps its own colons: "[::1]:8080" gives host ::1 and
// port 8080, and ":80" is refused because the host part is empty.
std::optional<HostPort> parse_listen(std::string_view s) {
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto host = s.substr(0, colon);
    // Brackets are stripped only as a pair; "[]" reduces to an empty host, which the check below
    // refuses.
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto port = parse_int(s.substr(colon + 1));
    // Port 0 passes; use_bound_port later records the port actually bound.
    if (!port || *port < 0 || *port > 65535 || host.empty()) return std::nullopt;
    return HostPort{std::string(host), static_cast<std::uint16_t>(*port)};
}

// Checks one value against its spec's kind. Text and path accept anything, and the others check
// form only (a URL's scheme prefix, not whether it can be reached). Only values from the layers
// pass through here; defaults do not.
Result<void> validate(const SettingSpec& def, const std::string& v) {
    switch (def.kind) {
        case Kind::text:
        case Kind::path:
            return {};
        case Kind::secret:
            // Measured in bytes of the string.
            if (v.size() < 32) return bad(def.name, "must be at least 32 characters long");
            return {};
        case Kind::url:
            if (!v.starts_with("http://") && !v.starts_with("https://"))
                return bad(def.name, "must be an http:// or https:// URL");
            return {};
        case Kind::database_url:
            if (!v.starts_with("postgres://") && !v.starts_with("postgresql://"))
                return bad(def.name, "must be a postgres:// or postgresql:// URL");
            return {};
        case Kind::listen:
            if (!parse_listen(v)) return bad(def.name, "must be HOST:PORT, e.g. 127.0.0.1:54321");
            return {};
        case Kind::integer: {
            auto n = parse_int(v);
            if (!n) return bad(def.name, "must be a whole number");
            // Bounds are inclusive and come from the spec: VELMORA_JWT_EXPIRY accepts 120 through
            // 604800.
            if (*n < def.min || *n > def.max)
                return bad(def.name, "must be between " + std::to_string(def.min) + " and " +
                                         std::to_string(def.max));
            return {};
        }
        case Kind::boolean:
            if (!parse_bool(v)) return bad(def.name, "must be true or false");
            return {};
        case Kind::log_level: {
            static const char* levels[] = {"trace", "debug", "info", "warn", "error", "off"};
            // Compared exactly, so "INFO" is refused.
            for (auto* l : levels)
                if (v == l) return {};
            return bad(def.name, "must be one of trace, debug, info, warn, error, off");
        }
    }
    // Reached only for a kind value outside the enumerators the switch names.
    return {};
}

// Linear search of the spec table by exact, case-sensitive name; nullptr marks an unknown setting.
const SettingSpec* find_spec(std::string_view name) {
    for (const auto& s : setting_specs())
        if (s.name == name) return &s;
    return nullptr;
}

std::string listen_url(const std::string& host, std::uint16_t port) {
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The embedded cluster's backends run on the server's own cores: more statements in flight
// than about one per core only lengthen the run queue. On two cores, 8 connections (and as
// many workers) left a 16-connection read's p99 near 150 ms where 4 kept it near 60 ms, at
// the same throughput. A database elsewhere has cores of its own to keep busy.
int default_pool_size(bool embedded) {
    // hardware_concurrency returns 0 when the count is unknown, and max turns that into one core.
    // With 4 cores the pool is 6 for the embedded cluster and 12 otherwise.
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return embedded ? cores + 2 : 2 * cores + 4;
}

// Validates and stores one value from a layer. `where` names the layer and prefixes the message,
// giving e.g. "environment: VELMORA_JWT_EXPIRY: must be between 120 and 604800". A later call for
// the same name overwrites the earlier value, which is how one layer overrides another.
Result<void> apply(std::map<std::string, std::string, std::less<>>& values, std::string_view name,
                   std::string value, std::string_view where) {
    const auto* def = find_spec(name);
    if (!def) return Error{"config", std::string(where) + "unknown setting " + std::string(name)};
    if (auto ok = validate(*def, value); !ok)
        return Error{"config", std::string(where) + ok.error().message};
    values[std::string(name)] = std::move(value);
    return {};
}

// One NAME=value line of a config file, with its origin kept so that apply can report an error
// against that line.
struct FileEntry {
    std::string key, value, where;  // where: "FILE line N"
};

// Splits the config text into entries. Lines that are blank or start with '#' after trimming are
// skipped. Each other line is split at its first '=', so a value may itself contain '='. A line
// without '=' fails the whole file and names its line number.
Result<std::vector<FileEntry>> parse_config_text(const std::string& text, const std::string& file) {
    std::vector<FileEntry> out;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto t = text::trim(line);
        // Only whole-line comments exist: in A=1 # note, the value is "1 # note".
        if (t.empty() || t.front() == '#') continue;
        auto eq = t.find('=');
        std::string where = file + " line " + std::to_string(number);
        if (eq == std::string_view::npos)
            return Error{"config", where + ": expected NAME=value, got '" + std::string(t) + "'"};
        // Key and value are trimmed separately: "  A = b  " gives key A and value b.
        auto key = text::trim(t.substr(0, eq));
        auto value = text::trim(t.substr(eq + 1));
        // One matching pair of quotes around the value is removed: "abc" and 'abc' both become
        // abc, while "abc' keeps both characters. The text inside is not unescaped.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out.push_back({std::string(key), std::string(value), where});
    }
    return out;
}

}  // namespace

// The one table of known settings: name, kind, default text and help, plus integer bounds where
// given. It is a function-local static, built on the first call and shared by load, validation and
// any caller that lists the settings.
const std::vector<SettingSpec>& setting_specs() {
    static const std::vector<SettingSpec> specs = {
        {"VELMORA_DATA_DIR", Kind::path, "var/velmora",
         "data directory: embedded PostgreSQL cluster, secrets, files, mail outbox"},
        {"VELMORA_DATABASE_URL", Kind::database_url, "",
         "use this PostgreSQL 15+ database instead of the embedded cluster"},
        {"VELMORA_LISTEN", Kind::listen, "127.0.0.1:54321",
         "address and port to listen on (port 0: a free one, named in the ready line)"},
        {"VELMORA_SITE_URL", Kind::url, "",
         "public base URL of this server (default http://LISTEN); used in links and the page "
         "policy"},
        {"VELMORA_WEB_DIR", Kind::path, "{source}/app/dist",
         "the web application's build served at /"},
        {"VELMORA_LEGAL_DIR", Kind::path, "",
         "the operator's own privacy.html, terms.html, district-terms.html, contact.html and "
         "download.html, served at /privacy, /terms, …; a page not there is a plain one naming "
         "the operator"},
        {"VELMORA_OPERATOR_NAME", Kind::text, "the school or district that runs this server",
         "who runs this server, as the service's own pages name them"},
        {"VELMORA_OPERATOR_CONTACT", Kind::text, "",
         "how to reach the operator (an e-mail or web address), shown on those pages"},
        {"VELMORA_MIGRATIONS_DIR", Kind::path, "{source}/db/migrations", "ordered SQL migrations"},
        {"VELMORA_SEED_DIR", Kind::path, "{source}/db/seed", "demo data applied by serve --demo"},
        {"VELMORA_PG_BIN_DIR", Kind::path, "/usr/lib/postgresql/15/bin",
         "initdb, pg_ctl and postgres of the embedded cluster"},
        {"VELMORA_JWT_SECRET", Kind::secret, "",
         "HS256 secret of access tokens (default: generated once, kept in the data directory)"},
        {"VELMORA_PUBLISHABLE_KEY", Kind::text, "",
         "the apikey of the page (default: generated once, kept in the data directory)"},
        {"VELMORA_SERVICE_KEY", Kind::secret, "",
         "the apikey that acts as service_role (default: generated once, kept in the data "
         "directory)"},
        {"VELMORA_JWT_EXPIRY", Kind::integer, "3600", "access token lifetime in seconds", 120,
         7 * 24 * 3600},
        {"VELMORA_DB_POOL_SIZE", Kind::integer, "",
         "database connections (default: cores + 2 with the embedded cluster, else 2 x cores + 4)",
         1, 1000},
        {"VELMORA_DB_WATCHDOG_MS", Kind::integer, "1000",
         "how often (milliseconds) the server checks that its embedded PostgreSQL still runs, and "
         "restarts it when not; 0 turns this off",
         0, 600000},
        {"VELMORA_WORKER_THREADS", Kind::integer, "",
         "threads running request handlers (default: the pool size)", 1, 1000},
        {"VELMORA_IO_THREADS", Kind::integer, "",
         "network threads: sockets, WebSockets, file transfers (default: half the cores)", 1, 256},
        {"VELMORA_MAX_BODY_BYTES", Kind::integer, "8388608", "largest request body (413 above)",
         1024, std::int64_t{1} << 34},
        {"VELMORA_MAX_HEADER_BYTES", Kind::integer, "16384", "largest request head (431 above)",
         1024, 1 << 20},
        {"VELMORA_REQUEST_TIMEOUT", Kind::integer, "30",
         "seconds to receive a request or send a response", 1, 3600},
        {"VELMORA_LOG_LEVEL", Kind::log_level, "info", "trace, debug, info, warn, error or off"},
        // Settings of the service modules, declared here so that a typo stops start-up.
        {"VELMORA_DISABLE_SIGNUP", Kind::boolean, "false", "refuse new sign-ups"},
        {"VELMORA_AUTOCONFIRM", Kind::boolean, "false",
         "treat new e-mail addresses as confirmed, sending no link (a private demo only)"},
        {"VELMORA_MAILER_AUTOCONFIRM", Kind::boolean, "false", "the same as VELMORA_AUTOCONFIRM"},
        {"VELMORA_PASSWORD_CHANGE_REAUTH", Kind::boolean, "false",
         "a password change in a session older than a day needs the code mailed by "
         "/reauthenticate"},
        {"VELMORA_APP_URL", Kind::url, "",
         "the web version that e-mail links open (default: the site URL, where this server serves "
         "it)"},
        {"VELMORA_ADDITIONAL_REDIRECT_URLS", Kind::text, "",
         "comma-separated URLs, besides the site URL, that auth links may return to"},
        {"VELMORA_SMTP_URL", Kind::text, "", "smtp(s)://user:password@host:port (default: outbox)"},
        {"VELMORA_SMTP_FROM", Kind::text, "", "sender address of e-mail"},
        {"VELMORA_MAIL_OUTBOX", Kind::path, "",
         "where mail goes as .eml files without SMTP (default DATA_DIR/outbox)"},
        {"VELMORA_MAIL_OUTBOX_DIR", Kind::path, "", "the same as VELMORA_MAIL_OUTBOX"},
        // Rate limits of the auth endpoints, written count/minutes (e.g. 10/2): a burst of
        // `count`, refilled evenly over `minutes`. Per client address and per e-mail or user.
        {"VELMORA_RATE_LIMIT_SIGNUP_PER_IP", Kind::text, "",
         "sign-ups per address (default 100/60)"},
        {"VELMORA_RATE_LIMIT_SIGNUP_PER_ACCOUNT", Kind::text, "",
         "sign-ups per e-mail (default 5/60)"},
        {"VELMORA_RATE_LIMIT_SIGNIN_PER_IP", Kind::text, "",
         "sign-ins per address (default 300/5)"},
        {"VELMORA_RATE_LIMIT_SIGNIN_PER_ACCOUNT", Kind::text, "",
         "sign-ins per e-mail (default 10/5)"},
        {"VELMORA_RATE_LIMIT_EMAIL_PER_IP", Kind::text, "",
         "e-mails sent per address (default 100/60)"},
        {"VELMORA_RATE_LIMIT_EMAIL_PER_ACCOUNT", Kind::text, "",
         "e-mails sent per e-mail (default 5/60)"},
        {"VELMORA_RATE_LIMIT_VERIFY_PER_IP", Kind::text, "",
         "link checks per address (default 300/5)"},
        {"VELMORA_RATE_LIMIT_VERIFY_PER_ACCOUNT", Kind::text, "",
         "link checks per e-mail (default 300/5)"},
        {"VELMORA_RATE_LIMIT_REFRESH_PER_IP", Kind::text, "",
         "token refreshes per address (default 600/5)"},
        {"VELMORA_RATE_LIMIT_REFRESH_PER_ACCOUNT", Kind::text, "",
         "token refreshes per session (default 600/5)"},
        {"VELMORA_RATE_LIMIT_MFA_PER_IP", Kind::text, "",
         "second-step codes per address (default 100/5)"},
        {"VELMORA_RATE_LIMIT_MFA_PER_ACCOUNT", Kind::text, "",
         "second-step codes per user (default 10/5)"},
        {"VELMORA_STORAGE_DIR", Kind::path, "", "file store (default DATA_DIR/storage)"},
        {"VELMORA_STORAGE_MAX_UPLOAD_BYTES", Kind::integer, "52428800", "largest file upload", 1024,
         std::int64_t{1} << 40},
        {"VELMORA_AI_URL", Kind::url, "",
         "OpenAI-compatible chat endpoint of the drafting assistant ({url}/chat/completions; "
         "unset: the assistant answers not_configured)"},
        {"VELMORA_AI_KEY", Kind::text, "",
         "key of the AI endpoint, sent as a bearer token (never logged)"},
        {"VELMORA_AI_MODEL", Kind::text, "", "model name sent to the AI endpoint"},
        {"VELMORA_AI_TIMEOUT_MS", Kind::integer, "30000",
         "time limit of one request to the AI endpoint (milliseconds); a slower one fails", 100,
         600000},
        {"VELMORA_AI_MAX_IN_FLIGHT", Kind::integer, "4",
         "how many requests to the AI endpoint may run at once; more are answered busy", 1, 256},
        {"VELMORA_TRANSLATE_PROVIDER", Kind::text, "auto",
         "auto (the endpoint when VELMORA_TRANSLATE_URL is set, else Apertium when installed), "
         "apertium, libretranslate or off"},
        {"VELMORA_TRANSLATE_URL", Kind::text, "", "LibreTranslate-compatible endpoint"},
        {"VELMORA_TRANSLATE_KEY", Kind::text, "", "key of the translation endpoint (never logged)"},
        {"VELMORA_APERTIUM_COMMAND", Kind::path, "/usr/bin/apertium",
         "the apertium program (Debian packages apertium and apertium-eng-spa)"},
        {"VELMORA_TRANSLATE_WORKERS", Kind::integer, "2",
         "how many Apertium processes may run at once", 1, 64},
        {"VELMORA_TRANSLATE_TIMEOUT_MS", Kind::integer, "10000",
         "time limit of one translation (milliseconds); a slower one is stopped and fails", 100,
         120000},
        {"VELMORA_MESSAGE_EMAIL_DELAY", Kind::integer, "900",
         "seconds a family member has to read a new message before it is e-mailed to them; at "
         "most one such e-mail per conversation in that time",
         1, 7 * 24 * 3600},
        {"VELMORA_UNSUBSCRIBE_SECRET", Kind::secret, "",
         "key that signs unsubscribe links (default: generated once, kept in the data directory)"},
        {"VELMORA_STRIPE_SECRET_KEY", Kind::text, "", "payments API key (unset: not configured)"},
        {"VELMORA_STRIPE_WEBHOOK_SECRET", Kind::text, "", "payments webhook signing secret"},
    };
    return specs;
}

// Names that start with VELMORA_ but are not settings; load skips them in the environment instead
// of refusing them as unknown.
bool is_tooling_variable(std::string_view name) {
    static const char* names[] = {"VELMORA_URL",           "VELMORA_SERVER_BIN",
                                  "VELMORA_SKIP_SETUP",    "VELMORA_TEST_ONLY",
                                  "VELMORA_PG_SOCKET_DIR", "VELMORA_PG_PORT"};
    for (auto* n : names)
        if (name == n) return true;
    return name.starts_with("VELMORA_TEST_") || name.starts_with("VELMORA_BENCH_") ||
           name.starts_with("VELMORA_E2E_") || name.starts_with("VELMORA_DESKTOP_");
}

// An empty value counts as unset: a setting given as NAME= reads as nullptr here, the same as one
// whose default is empty. The map's transparent comparator lets find take a string_view.
const std::string* Settings::get(std::string_view name) const {
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? nullptr : &it->second;
}

// Unset, empty or unparsable values read as false.
bool Settings::flag(std::string_view name) const {
    auto* v = get(name);
    return v && parse_bool(*v).value_or(false);
}

// Records the port the listener actually got, which matters when VELMORA_LISTEN asked for port 0.
// The site URL follows only when load derived it from the listen address, so an explicitly set
// VELMORA_SITE_URL is kept.
void Settings::use_bound_port(std::uint16_t port) {
    listen_port = port;
    if (!site_url_from_listen) return;
    site_url = listen_url(listen_host, port);
    values["VELMORA_SITE_URL"] = site_url;
}

// Each layer stops at its first error and returns it, so no partly loaded Settings ever comes
// back.
Result<Settings> load(const Layers& layers) {
    Settings s;
    // Every spec name gets an entry here, which text_of below relies on when it dereferences find
    // without checking.
    for (const auto& def : setting_specs())
        s.values[std::string(def.name)] = expand_source(def.default_value);

    if (layers.config_text) {
        auto pairs = parse_config_text(*layers.config_text, layers.config_name);
        if (!pairs) return pairs.error();
        for (auto& entry : *pairs)
            if (auto ok = apply(s.values, entry.key, entry.value, entry.where + ": "); !ok)
                return ok.error();
    }
    for (const auto& [k, v] : layers.environment) {
        // Only VELMORA_ names count, so the rest of the environment is ignored; an unknown
        // VELMORA_ name that is not a tooling variable fails loading.
        if (!std::string_view(k).starts_with(kPrefix) || is_tooling_variable(k)) continue;
        if (auto ok = apply(s.values, k, v, "environment: "); !ok) return ok.error();
    }
    for (const auto& [k, v] : layers.overrides)
        if (auto ok = apply(s.values, k, v, "command line: "); !ok) return ok.error();

    // An empty integer default means the value is computed: int_of returns the fallback for empty
    // text. Otherwise it parses without a check, relying on apply having validated every layered
    // value and on non-empty defaults being numbers.
    auto text_of = [&](std::string_view n) { return s.values.find(n)->second; };
    auto int_of = [&](std::string_view n, std::int64_t fallback) {
        auto v = text_of(n);
        return v.empty() ? fallback : *parse_int(v);
    };
    s.data_dir = text_of("VELMORA_DATA_DIR");
    if (s.data_dir.empty()) return bad("VELMORA_DATA_DIR", "must not be empty");
    // Made absolute against the current directory and normalized, so "var/velmora/../x" becomes
    // CWD/var/x; the storage and outbox defaults below then inherit an absolute path.
    s.data_dir = std::filesystem::absolute(s.data_dir).lexically_normal();
    s.database_url = text_of("VELMORA_DATABASE_URL");
    // VELMORA_LISTEN holds either the default or a value that passed validation, so the optional
    // is dereferenced without a check.
    auto listen = parse_listen(text_of("VELMORA_LISTEN"));
    s.listen_host = listen->host;
    s.listen_port = listen->port;
    s.site_url = text_of("VELMORA_SITE_URL");
    // Kept so that use_bound_port knows whether to rebuild the URL once the real port is known.
    // After this, a site URL of either origin loses all trailing slashes, so one ending in "//"
    // loses both.
    s.site_url_from_listen = s.site_url.empty();
    if (s.site_url_from_listen) s.site_url = listen_url(s.listen_host, s.listen_port);
    while (s.site_url.ends_with('/')) s.site_url.pop_back();
    s.web_dir = text_of("VELMORA_WEB_DIR");
    s.legal_dir = text_of("VELMORA_LEGAL_DIR");
    s.operator_name = text_of("VELMORA_OPERATOR_NAME");
    s.operator_contact = text_of("VELMORA_OPERATOR_CONTACT");
    s.migrations_dir = text_of("VELMORA_MIGRATIONS_DIR");
    s.seed_dir = text_of("VELMORA_SEED_DIR");
    s.pg_bin_dir = text_of("VELMORA_PG_BIN_DIR");
    s.jwt_secret = text_of("VELMORA_JWT_SECRET");
    s.publishable_key = text_of("VELMORA_PUBLISHABLE_KEY");
    // Optional, but at least 20 bytes long when set.
    if (!s.publishable_key.empty() && s.publishable_key.size() < 20)
        return bad("VELMORA_PUBLISHABLE_KEY", "must be at least 20 characters long");
    s.service_key = text_of("VELMORA_SERVICE_KEY");
    // Compared only when the service key is set; the two keys must not be the same text.
    if (!s.service_key.empty() && s.service_key == s.publishable_key)
        return bad("VELMORA_SERVICE_KEY", "must differ from VELMORA_PUBLISHABLE_KEY");
    s.jwt_expiry_seconds = int_of("VELMORA_JWT_EXPIRY", 3600);
    // An unset pool size depends on whether the embedded cluster is in use, which is the case when
    // VELMORA_DATABASE_URL is empty.
    s.db_pool_size =
        static_cast<int>(int_of("VELMORA_DB_POOL_SIZE", default_pool_size(s.database_url.empty())));
    // Worker threads default to the pool size, one worker per database connection.
    s.worker_threads = static_cast<int>(int_of("VELMORA_WORKER_THREADS", s.db_pool_size));
    // Network threads share the cores with the request workers and PostgreSQL: on two cores a
    // second one made 1 MB uploads about a third slower and live feeds no faster.
    s.io_threads = static_cast<int>(
        int_of("VELMORA_IO_THREADS", std::max(1u, std::thread::hardware_concurrency() / 2)));
    s.max_body_bytes = static_cast<std::size_t>(int_of("VELMORA_MAX_BODY_BYTES", 8 << 20));
    s.max_header_bytes = static_cast<std::size_t>(int_of("VELMORA_MAX_HEADER_BYTES", 16384));
    s.request_timeout_seconds = static_cast<int>(int_of("VELMORA_REQUEST_TIMEOUT", 30));
    // Either the "info" default or a value that passed the exact-match check.
    s.log_level = text_of("VELMORA_LOG_LEVEL");
    // The outbox and storage directories default to folders inside the data directory, and only
    // when no layer gave a non-empty value; the results are absolute because data_dir already is.
    if (s.get("VELMORA_MAIL_OUTBOX_DIR") == nullptr)
        s.values["VELMORA_MAIL_OUTBOX_DIR"] = (s.data_dir / "outbox").string();
    if (s.get("VELMORA_STORAGE_DIR") == nullptr)
        s.values["VELMORA_STORAGE_DIR"] = (s.data_dir / "storage").string();
    // The normalized data directory and the final site URL replace their raw texts, so get()
    // returns the same values as the typed fields.
    s.values["VELMORA_DATA_DIR"] = s.data_dir.string();
    s.values["VELMORA_SITE_URL"] = s.site_url;
    return s;
}

// Copies the process environment into pairs, split at the first '=' so values may contain '=';
// entries without '=' are skipped. Pairs follow environ's order, so in load a later duplicate name
// would override an earlier one.
Pairs process_environment() {
    Pairs out;
    // A null environ yields no pairs instead of being dereferenced.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

// Reads the whole file in binary mode, so line endings reach parse_config_text unchanged; a '\r'
// before each newline is then removed by trim. A file that cannot be opened gives a config error
// naming its path.
Result<std::string> read_config_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"config", "cannot read config file " + file.string()};
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace velmora::config
