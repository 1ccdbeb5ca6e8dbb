// Second sign-in step: TOTP factors, their challenges and verification.
#include <spdlog/spdlog.h>

#include "auth/crypto.hpp"
#include "auth/qr_svg.hpp"
#include "auth/service.hpp"
#include "auth/totp.hpp"
#include "security/jwt.hpp"

namespace velmora::auth {

using nlohmann::json;

namespace {

// The limit counts factors of any status, unverified ones included. The "10" in the error text is
// written separately and does not follow this constant.
constexpr int kMaxFactors = 10;

// Accepts only 36 characters with dashes at offsets 8, 13, 18 and 23 and hex digits of either case
// elsewhere. Ids are checked before any ::uuid cast, so malformed text gets factor-not-found
// instead of a database cast error.
bool is_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The same error serves the path check and every lookup that finds no row. A malformed id, an
// unknown id and another user's factor all look alike.
Error factor_not_found() {
    return api_error("mfa_factor_not_found", "Factor not found");
}

}  // namespace

// Dispatches on method, factor id and action to enrol, delete, challenge or verify a TOTP factor.
// Each branch reads the caller through current_user inside its own transaction.
http::Response AuthService::factors(const http::Request& request, http::RequestContext& ctx) {
    // /auth/v1/factors, /auth/v1/factors/<id>, /auth/v1/factors/<id>/challenge|verify
    std::string_view rest = request.path;
    // For example, "/auth/v1/factors/<id>/verify" leaves "<id>/verify", giving factor_id "<id>"
    // and action "verify". Bare "/auth/v1/factors" leaves both empty. std::min keeps a path
    // shorter than the prefix from overrunning.
    rest.remove_prefix(std::min(rest.size(), std::string_view("/auth/v1/factors").size()));
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const auto slash = rest.find('/');
    const std::string factor_id(rest.substr(0, slash));
    // Everything after the first slash is the action. ".../<id>/verify/x" therefore gives
    // "verify/x", which matches no branch and reaches the unknown-operation error.
    const std::string action(slash == std::string_view::npos ? "" : rest.substr(slash + 1));
    if (!factor_id.empty() && !is_uuid(factor_id)) return error_response(factor_not_found());

    // The body is parsed for every operation, including DELETE, so a malformed body fails even
    // where no field is read.
    auto body = parse_body(request);
    if (!body) return error_response(body.error());

    // Enrol a new TOTP factor.
    if (factor_id.empty() && request.method == "POST") {
        auto type = string_field(*body, "factor_type");
        auto name = string_field(*body, "friendly_name");
        auto issuer_text = string_field(*body, "issuer");
        if (!type) return error_response(type.error());
        if (!name) return error_response(name.error());
        if (!issuer_text) return error_response(issuer_text.error());
        if (*type != "totp")
            return error_response("validation_failed",
                                  "Only authenticator app (totp) factors can be added here");
        // The limit applies to size(), which counts bytes, not characters.
        if (name->size() > 120 || issuer_text->size() > 120)
            return error_response("validation_failed",
                                  "The factor's name and issuer may be at most 120 characters");
        // An empty issuer falls back to config_.totp_issuer. An empty name is allowed and stored
        // as NULL through nullif below.
        const std::string issuer = issuer_text->empty() ? config_.totp_issuer : *issuer_text;
        // 20 random bytes are 160 bits, which base32 at 5 bits per character turns into a
        // 32-character secret.
        const Bytes seed = random_bytes(20);
        const std::string secret = base32_encode(seed);
        auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
            auto me = current_user(c, ctx);
            if (!me) return me.error();
            // One query returns three counts: all factors, verified ones, and ones sharing this
            // non-empty name. An empty name never conflicts. Count without group by always yields
            // one row, so get(0, …) holds even with no factors.
            auto counts = c.exec_prepared(
                "select count(*), count(*) filter (where status = 'verified'), "
                "count(*) filter (where friendly_name = $2 and $2 <> '') "
                "from auth.mfa_factors where user_id = $1::uuid",
                {me->user_id, *name});
            if (!counts) return counts.error();
            if (std::stoi(std::string(counts->get(0, 0))) >= kMaxFactors)
                return api_error("too_many_enrolled_mfa_factors",
                                 "You can have at most 10 sign-in factors");
            // Once any factor is verified, adding another needs an aal2 session. A user with only
            // unverified factors can add more at any level.
            if (counts->get(0, 1) != "0" && me->aal != "aal2")
                return api_error(
                    "insufficient_aal",
                    "Confirm it's you with your authenticator code before adding another");
            if (counts->get(0, 2) != "0")
                return api_error("mfa_factor_name_conflict", "A factor with the friendly name \"" +
                                                                 *name + "\" already exists");
            // The URI and QR SVG are built before the insert, so a QR failure returns before this
            // call stores a factor.
            const std::string uri = totp::provisioning_uri(issuer, me->email, secret);
            auto svg = qr_svg(uri);
            if (!svg) return svg.error();
            // Only the sealed form of the secret is stored. The plain secret, URI and QR code go
            // back to the caller in this one response.
            auto r = c.exec_prepared(
                "insert into auth.mfa_factors (user_id, friendly_name, factor_type, secret_sealed) "
                "values ($1::uuid, nullif($2, ''), 'totp', $3) returning id::text",
                {me->user_id, *name, seal(totp_key_, secret)});
            if (!r) return r.error();
            const std::string id(r->get(0, 0));
            audit(c, me->user_id, "factor_enrolled", request, {{"factor_id", id}});
            // The client turns the raw SVG into a data URL itself.
            return json{{"id", id},
                        {"type", "totp"},
                        {"friendly_name", *name},
                        {"totp", {{"qr_code", *svg}, {"secret", secret}, {"uri", uri}}}};
        });
        if (!result) return error_response(result.error());
        return json_response(200, *result);
    }

    // Every operation below needs a factor id.
    if (factor_id.empty()) return error_response("validation_failed", "No factor was named");

    if (request.method == "DELETE" && action.empty()) {
        auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
            auto me = current_user(c, ctx);
            if (!me) return me.error();
            auto f = c.exec_prepared(
                "select status from auth.mfa_factors where id = $1::uuid and user_id = $2::uuid",
                {factor_id, me->user_id});
            if (!f) return f.error();
            if (f->rows() == 0) return factor_not_found();
            // An unverified factor can be removed from any session; a verified one only from an
            // aal2 session.
            if (f->get(0, 0) == "verified" && me->aal != "aal2")
                return api_error(
                    "insufficient_aal",
                    "Confirm it's you with your authenticator code before removing it");
            // The delete is keyed on id alone. The select above, in the same transaction, already
            // tied the id to this user.
            auto d =
                c.exec_prepared("delete from auth.mfa_factors where id = $1::uuid", {factor_id});
            if (!d) return d.error();
            audit(c, me->user_id, "factor_unenrolled", request, {{"factor_id", factor_id}});
            return json{{"id", factor_id}};
        });
        if (!result) return error_response(result.error());
        return json_response(200, *result);
    }

    if (request.method == "POST" && action == "challenge") {
        auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
            auto me = current_user(c, ctx);
            if (!me) return me.error();
            // Insert…select creates a challenge only when the factor belongs to the caller, so
            // zero rows means not found without a separate lookup. Status is not checked, so an
            // unverified factor can be challenged and then verified.
            auto r = c.exec_prepared(
                "insert into auth.mfa_challenges (factor_id, ip) select f.id, $3::inet from "
                "auth.mfa_factors f "
                "where f.id = $1::uuid and f.user_id = $2::uuid "
                "returning id::text, extract(epoch from created_at)::bigint",
                {factor_id, me->user_id, client_ip(request)});
            if (!r) return r.error();
            if (r->rows() == 0) return factor_not_found();
            // expires_at is created_at in epoch seconds plus config_.mfa_challenge_seconds. For
            // example, 1000 with 300 gives 1300.
            return json{{"id", std::string(r->get(0, 0))},
                        {"type", "totp"},
                        {"expires_at",
                         std::stoll(std::string(r->get(0, 1))) + config_.mfa_challenge_seconds}};
        });
        if (!result) return error_response(result.error());
        return json_response(200, *result);
    }

    if (request.method == "POST" && action == "verify") {
        auto challenge_id = string_field(*body, "challenge_id");
        auto code = string_field(*body, "code");
        if (!challenge_id) return error_response(challenge_id.error());
        if (!code) return error_response(code.error());
        // A malformed challenge id gets the same expired-challenge answer as an unknown one,
        // before any cast.
        if (!is_uuid(*challenge_id))
            return error_response("mfa_challenge_expired",
                                  "The challenge is unknown or has expired; ask for a new one");
        // The rate-limit key is the token's sub claim, or an empty string without claims. It is
        // checked before the transaction, so a limited attempt reads no factor.
        const std::string account = ctx.caller.claims ? ctx.caller.claims->sub : "";
        if (auto limited = rate_limited(mfa_limits, request, account)) return *limited;
        // A wrong code is a normal lambda result, not an Error. The lambda returns after writing
        // the mfa_verification_failed audit row, and the error response is built only outside.
        struct Verified {
            std::optional<json> session;
            bool wrong_code = false;
        };
        auto result = in_tx<Verified>(request, [&](db::Connection& c) -> Result<Verified> {
            auto me = current_user(c, ctx);
            if (!me) return me.error();
            // "for update" locks the factor row, so two verifications of one factor run in turn
            // and the second reads the last_used_step the first stored.
            auto f = c.exec_prepared(
                "select secret_sealed, last_used_step from auth.mfa_factors "
                "where id = $1::uuid and user_id = $2::uuid for update",
                {factor_id, me->user_id});
            if (!f) return f.error();
            if (f->rows() == 0) return factor_not_found();
            // The challenge must belong to this factor, be unverified and be younger than
            // mfa_challenge_seconds. This matches the expires_at from the challenge response, and
            // each challenge can succeed once.
            auto ch = c.exec_prepared(
                "select 1 from auth.mfa_challenges where id = $1::uuid and factor_id = $2::uuid "
                "and verified_at is null and created_at > now() - make_interval(secs => $3::int)",
                {*challenge_id, factor_id, std::to_string(config_.mfa_challenge_seconds)});
            if (!ch) return ch.error();
            if (ch->rows() == 0)
                return api_error("mfa_challenge_expired",
                                 "The challenge is unknown or has expired; ask for a new one");
            // A null sealed secret, a seal that cannot be opened and a secret that is not valid
            // base32 all end as the same internal error.
            auto secret = f->is_null(0, 0) ? std::nullopt : unseal(totp_key_, f->get(0, 0));
            auto seed = secret ? base32_decode(*secret) : std::nullopt;
            if (!seed)
                return Error{
                    "internal",
                    "a TOTP factor's secret cannot be opened (was the server secret changed?)"};
            // last_used_step, when present, goes to totp::verify with the current time. The step
            // verify returns on success replaces it below.
            std::optional<std::int64_t> last_step;
            if (!f->is_null(0, 1)) last_step = std::stoll(std::string(f->get(0, 1)));
            const auto step = totp::verify(*seed, *code, security::unix_now(), last_step);
            if (!step) {
                audit(c, me->user_id, "mfa_verification_failed", request,
                      {{"factor_id", factor_id}});
                return Verified{std::nullopt, true};
            }
            // The session's amr gets this totp entry first, then its earlier entries minus any
            // older totp one, so repeated verification keeps a single totp entry. For example,
            // [password] becomes [totp, password].
            const nlohmann::json totp_entry = {{"method", "totp"},
                                               {"timestamp", security::unix_now()}};
            // All three updates run while the initializer list is built, before any result is
            // checked. The loop then returns the first error in this order: factor marked
            // verified, challenge used, session raised to aal2.
            auto steps = {
                c.exec_prepared(
                    "update auth.mfa_factors set status = 'verified', last_used_step = $2, "
                    "updated_at = now() where id = $1::uuid",
                    {factor_id, std::to_string(*step)}),
                c.exec_prepared(
                    "update auth.mfa_challenges set verified_at = now() where id = $1::uuid",
                    {*challenge_id}),
                c.exec_prepared("update auth.sessions set aal = 'aal2', factor_id = $2::uuid, "
                                "updated_at = now(), "
                                "amr = jsonb_build_array($3::jsonb) || (select "
                                "coalesce(jsonb_agg(e), '[]'::jsonb) "
                                "from jsonb_array_elements(amr) e where e->>'method' <> 'totp') "
                                "where id = $1::uuid",
                                {me->session_id, factor_id, totp_entry.dump()}),
            };
            for (const auto& s : steps)
                if (!s) return s.error();
            audit(c, me->user_id, "mfa_verified", request, {{"factor_id", factor_id}});
            // The new refresh token and the session JSON are built on the same connection after
            // the aal2 update.
            auto refresh = new_refresh_token(c, me->session_id, me->user_id);
            if (!refresh) return refresh.error();
            auto session = token_response(c, me->session_id, *refresh);
            if (!session) return session.error();
            return Verified{*session, false};
        });
        if (!result) return error_response(result.error());
        // Here the failed-verification row has been written and the lambda has returned, so only
        // now is the wrong code turned into an error response.
        if (result->wrong_code)
            return error_response("mfa_verification_failed", "Invalid TOTP code entered");
        return json_response(200, *result->session);
    }

    // Reached by any other combination, such as GET on a factor or POST with an unknown action.
    return error_response("validation_failed", "Unknown factor operation");
}

}  // namespace velmora::auth
