// Sign-up, sign-in (password, refresh token, PKCE code), e-mail links and their resending.
#include <spdlog/spdlog.h>

#include "auth/crypto.hpp"
#include "auth/password_policy.hpp"
#include "auth/pkce.hpp"
#include "auth/refresh_rotation.hpp"
#include "auth/service.hpp"
#include "auth/totp.hpp"
#include "security/jwt.hpp"

namespace velmora::auth {

namespace {

using nlohmann::json;

// Returns nullopt when check_password finds no problem; otherwise a weak_password error whose
// details list each distinct reason once, in first-seen order, and whose message is the first
// problem's message. Problems with reasons length, length, characters give reasons
// ["length","characters"].
std::optional<http::Response> weak_password_response(const std::string& password) {
    const auto problems = check_password(password);
    if (problems.empty()) return std::nullopt;
    json reasons = json::array();
    for (const auto& p : problems)
        if (std::find(reasons.begin(), reasons.end(), p.reason) == reasons.end())
            reasons.push_back(p.reason);
    // front() is safe here only because the empty case returned above.
    const std::string& message = problems.front().message;
    return error_response("weak_password", message,
                          {{"weak_password", {{"reasons", reasons}, {"message", message}}}});
}

std::string with_query(const std::string& url, const std::string& params) {
    std::string base = url.substr(0, url.find('#'));
    const auto scheme = base.find("://");
    // The search for '/' or '?' starts after "://", so the slashes of the scheme separator do not
    // count as a path.
    if (scheme != std::string::npos && base.find_first_of("/?", scheme + 3) == std::string::npos)
        base += '/';
    return base + (base.find('?') == std::string::npos ? "?" : "&") + params;
}

// A 303 makes the browser follow the Location with a GET, whatever method brought it here.
http::Response redirect(const std::string& location) {
    http::Response r;
    r.status = 303;
    r.set_header("Location", location);
    // The address carries a sign-in code: it must not leak to the next site as a referrer, nor
    // be kept by a cache.
    r.set_header("Referrer-Policy", "no-referrer");
    r.set_header("Cache-Control", "no-store");
    return r;
}

// One database row as nullable strings; an empty v stands for "no row". at() dereferences without
// a check, so callers must know the index is in range and the column is not NULL, testing null()
// first where it can be.
struct Row {
    std::vector<std::optional<std::string>> v;
    const std::string& at(std::size_t i) const { return *v[i]; }
    bool null(std::size_t i) const { return !v[i]; }
};

}  // namespace

// Cheap checks come first: body, email, password and metadata are validated, then the signup
// switch, password strength and the rate limit. The password is hashed before a connection is
// leased, so the slow hash never holds a connection or transaction.
http::Response AuthService::signup(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    auto password = string_field(*body, "password");
    if (!password) return error_response(password.error());
    auto data = metadata_of(*body);
    if (!data) return error_response(data.error());
    // Checked after parsing, so a malformed body gets its validation error even when sign-ups are
    // off.
    if (config_.disable_signup)
        return error_response("signup_disabled", "Signups not allowed for this instance");
    if (auto weak = weak_password_response(*password)) return *weak;
    // Counted both per client IP and per e-mail address.
    if (auto limited = rate_limited(signup_limits, request, *email)) return *limited;

    auto hash = hasher_.hash(*password);
    if (!hash) return error_response(hash.error());
    // The redirect comes from the query string, not from the body.
    const std::string redirect_to = request.query_param("redirect_to").value_or("");

    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        // On an existing address, "on conflict do nothing" returns zero rows instead of failing.
        // $4 is passed as the text "true" or "false": when true the address is confirmed now and
        // confirmation_sent_at stays null, otherwise the reverse.
        auto inserted = c.exec_prepared(
            "insert into auth.users (email, encrypted_password, raw_user_meta_data, "
            "email_confirmed_at, "
            "confirmation_sent_at) values ($1, $2, $3::jsonb, case when $4 then now() end, "
            "case when $4 then null else now() end) on conflict (email) do nothing returning "
            "id::text",
            {*email, *hash, data->dump(), config_.autoconfirm ? "true" : "false"});
        if (!inserted) return inserted.error();
        if (inserted->rows() == 0)
            return api_error("user_already_exists", "User already registered");
        const std::string user_id(inserted->get(0, 0));
        audit(c, user_id, "user_signedup", request);
        // With autoconfirm the caller is signed in at once and no e-mail is sent.
        if (config_.autoconfirm) return start_session(c, user_id, "password", request);
        // When the link cannot be mailed, the error rolls back the whole transaction, insert
        // included, so the same address can sign up again later.
        if (auto sent = send_link(c, user_id, LinkType::signup, *email, redirect_to, *body); !sent)
            return sent.error();
        audit(c, user_id, "user_confirmation_requested", request);
        // Without autoconfirm the answer is the new user object, not a session.
        return user_json(c, user_id);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

// grant_type is read from the query string. The body is parsed before the grant is dispatched, so
// a bad body errors even for an unknown grant.
http::Response AuthService::token(const http::Request& request, http::RequestContext&) {
    const std::string grant = request.query_param("grant_type").value_or("");
    auto body = parse_body(request);
    if (!body) return error_response(body.error());

    if (grant == "password") {
        auto email = required_email(*body);
        if (!email) return error_response(email.error());
        auto password = string_field(*body, "password");
        if (!password) return error_response(password.error());
        // An overlong password is answered as wrong credentials and never reaches the hasher.
        if (password->empty()) return error_response("validation_failed", "A password is required");
        if (password->size() > 4 * kPasswordMaxLength)
            return error_response("invalid_credentials", "Invalid login credentials");
        // Keyed by IP and by address, so unknown addresses also use up attempts.
        if (auto limited = rate_limited(signin_limits, request, *email)) return *limited;

        // This transaction only reads the user and ends before the hash is checked. Columns: 0 id,
        // 1 password hash (NULL when none is set), 2 confirmed and 3 banned, as "t" or "f". An
        // empty Row means no such user.
        auto lease = in_tx<Row>(request, [&](db::Connection& c) -> Result<Row> {
            auto r = c.exec_prepared(
                "select id::text, encrypted_password, email_confirmed_at is not null, "
                "coalesce(banned_until > now(), false) from auth.users where email = $1",
                {*email});
            if (!r) return r.error();
            if (r->rows() == 0) return Row{};
            return Row{r->row(0)};
        });
        if (!lease) return error_response(lease.error());
        const Row& user = *lease;
        // Unknown addresses cost a hash too, so timing does not tell which addresses exist.
        auto matched = user.v.empty() || user.null(1) ? hasher_.verify_dummy(*password)
                                                      : hasher_.verify(user.at(1), *password);
        // An error here is a hasher failure, not a mismatch.
        if (!matched) return error_response(matched.error());
        if (!*matched) {
            // A failed attempt is audited in its own transaction, and only for known users. Its
            // result is ignored, so a failed audit never changes the answer.
            if (!user.v.empty()) {
                auto logged = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
                    audit(c, user.at(0), "login_failed", request);
                    return true;
                });
                (void)logged;
            }
            return error_response("invalid_credentials", "Invalid login credentials");
        }
        // Confirmation and bans are checked only after the password matched, so these distinct
        // answers are never given to a wrong password.
        if (user.at(2) != "t") return error_response("email_not_confirmed", "Email not confirmed");
        if (user.at(3) == "t") return error_response("user_banned", "User is banned");
        // Audit and session share a third transaction; a session failure also drops the login
        // audit row.
        auto session = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
            audit(c, user.at(0), "login", request, {{"method", "password"}});
            return start_session(c, user.at(0), "password", request);
        });
        if (!session) return error_response(session.error());
        return json_response(200, *session);
    }

    if (grant == "refresh_token") {
        auto token = string_field(*body, "refresh_token");
        if (!token) return error_response(token.error());
        // Empty or overlong tokens are turned away before any lookup.
        if (token->empty() || token->size() > 256)
            return error_response("refresh_token_not_found",
                                  "Invalid Refresh Token: Refresh Token Not Found");
        // Keyed by IP only, since the token alone does not name an account.
        if (auto limited = rate_limited(refresh_limits, request, "")) return *limited;
        // A reused token revokes the session; that must be committed although the answer is an
        // error, so the outcome says "revoked" instead of failing the transaction.
        struct Refreshed {
            std::optional<json> session;
        };
        // "for update" locks the token row, so two concurrent refreshes with the same token run
        // one after the other, and the second sees the first one's rotated_at.
        auto result = in_tx<Refreshed>(request, [&](db::Connection& c) -> Result<Refreshed> {
            // Whole seconds rounded down, like unix_now(): a cast would round half a second
            // up, put the rotation in the future and treat a prompt repeat as a stolen token.
            auto r = c.exec_prepared(
                "select id, session_id::text, user_id::text, floor(extract(epoch from "
                "rotated_at))::bigint, "
                "successor_nonce from auth.refresh_tokens where token_hash = $1 for update",
                {sha256_hex(*token)});
            if (!r) return r.error();
            if (r->rows() == 0)
                return api_error("refresh_token_not_found",
                                 "Invalid Refresh Token: Refresh Token Not Found");
            // Columns: 0 id, 1 session, 2 user, 3 rotation time in epoch seconds (NULL while
            // unrotated), 4 successor nonce.
            Row row{r->row(0)};
            const std::string session_id = row.at(1), user_id = row.at(2);
            std::optional<std::int64_t> rotated;
            if (!row.null(3)) rotated = std::stoll(row.at(3));
            // decide_refresh picks one of three outcomes from the rotation time and the current
            // unix time.
            switch (decide_refresh(rotated, security::unix_now())) {
                case RefreshDecision::rotate: {
                    // Only the token's hash and the random nonce are stored; the successor is
                    // derived from the refresh key, the presented token and the nonce, so it can
                    // be recomputed later for a repeat of the same old token.
                    const std::string nonce = random_token(16);
                    const std::string next = successor_token(refresh_key_, *token, nonce);
                    // Marks the old token rotated, stores the successor's hash with parent_id
                    // pointing back, and touches the session, all in one transaction.
                    auto u = c.exec_prepared(
                        "update auth.refresh_tokens set rotated_at = now(), successor_nonce = $2 "
                        "where id = $1",
                        {row.at(0), nonce});
                    if (!u) return u.error();
                    auto ins = c.exec_prepared(
                        "insert into auth.refresh_tokens (token_hash, session_id, user_id, "
                        "parent_id) "
                        "values ($1, $2::uuid, $3::uuid, $4)",
                        {sha256_hex(next), session_id, user_id, row.at(0)});
                    if (!ins) return ins.error();
                    auto s = c.exec_prepared(
                        "update auth.sessions set refreshed_at = now(), updated_at = now() "
                        "where id = $1::uuid",
                        {session_id});
                    if (!s) return s.error();
                    auto session = token_response(c, session_id, next);
                    if (!session) return session.error();
                    return Refreshed{*session};
                }
                // A repeat within the decision's allowance gets the token that is current now, not
                // a new one. Example: A rotated with nonce n1 to B, and B with n2 to C; since C is
                // unrotated, the walk computes B from A and n1, then C from B and n2, and answers
                // with C.
                case RefreshDecision::return_current: {
                    // Follow the chain of successors to the token that is current now.
                    std::string current = *token;
                    Row at = row;
                    // The walk stops at a row that has not been rotated or has no nonce, and after
                    // at most 64 hops.
                    for (int hops = 0; !at.null(3) && hops < 64; ++hops) {
                        if (at.null(4)) break;
                        current = successor_token(refresh_key_, current, at.at(4));
                        auto n = c.exec_prepared(
                            "select id, session_id::text, user_id::text, "
                            "floor(extract(epoch from rotated_at))::bigint, successor_nonce "
                            "from auth.refresh_tokens where token_hash = $1",
                            {sha256_hex(current)});
                        if (!n) return n.error();
                        if (n->rows() == 0)
                            return api_error("refresh_token_not_found",
                                             "Invalid Refresh Token: Refresh Token Not Found");
                        at = Row{n->row(0)};
                    }
                    // session_id comes from the first row; every successor is inserted with that
                    // same session.
                    auto session = token_response(c, session_id, current);
                    if (!session) return session.error();
                    return Refreshed{*session};
                }
                // Reuse deletes the session. Returning nullopt instead of an error lets the
                // deletion and audit commit, and the caller answers refresh_token_already_used.
                case RefreshDecision::revoke_session: {
                    audit(c, user_id, "token_revoked", request,
                          {{"reason", "refresh token reused"}});
                    auto d = c.exec_prepared("delete from auth.sessions where id = $1::uuid",
                                             {session_id});
                    if (!d) return d.error();
                    return Refreshed{std::nullopt};
                }
            }
            // Reached only if decide_refresh returns a value outside the three handled cases.
            return api_error("refresh_token_not_found",
                             "Invalid Refresh Token: Refresh Token Not Found");
        });
        if (!result) return error_response(result.error());
        if (!result->session)
            return error_response("refresh_token_already_used",
                                  "Invalid Refresh Token: Already Used");
        return json_response(200, *result->session);
    }

    if (grant == "pkce") {
        auto code = string_field(*body, "auth_code");
        auto verifier = string_field(*body, "code_verifier");
        if (!code) return error_response(code.error());
        if (!verifier) return error_response(verifier.error());
        // Both values are required; an empty one is rejected before any lookup.
        if (code->empty() || verifier->empty())
            return error_response("validation_failed", "auth_code and code_verifier are required");
        if (auto limited = rate_limited(verify_limits, request, "")) return *limited;
        auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
            // Columns: 0 id, 1 user, 2 challenge, 3 method, 4 expired, 5 used. The row is locked
            // so one code yields one session.
            auto r = c.exec_prepared(
                "select id::text, user_id::text, code_challenge, code_challenge_method, "
                "expires_at < now(), used_at is not null from auth.flow_state "
                "where auth_code_hash = $1 for update",
                {sha256_hex(*code)});
            if (!r) return r.error();
            // An unknown or already used code gets the same answer; the expiry is checked only
            // after that.
            if (r->rows() == 0 || r->get(0, 5) == "t")
                return api_error("flow_state_not_found",
                                 "invalid flow state, no valid flow state found");
            Row flow{r->row(0)};
            if (flow.at(4) == "t")
                return api_error("flow_state_expired",
                                 "The sign-in code has expired. Request a new e-mail.");
            // A flow stored without a challenge cannot be redeemed by this grant; POST /verify
            // redeems such codes by hash alone.
            if (flow.null(2))
                return api_error("bad_code_verifier",
                                 "This sign-in code was not started with a code challenge");
            auto method = pkce::parse_method(flow.at(3));
            if (!method || !pkce::matches(*method, flow.at(2), *verifier))
                return api_error("bad_code_verifier",
                                 "code challenge does not match previously saved code verifier");
            // The code is spent in the same transaction that starts the session, so a failure
            // later on leaves it unspent.
            auto used = c.exec_prepared(
                "update auth.flow_state set used_at = now() where id = $1::uuid", {flow.at(0)});
            if (!used) return used.error();
            audit(c, flow.at(1), "login", request, {{"method", "pkce"}});
            return start_session(c, flow.at(1), "otp", request);
        });
        if (!result) return error_response(result.error());
        return json_response(200, *result);
    }

    return error_response("validation_failed",
                          "grant_type must be password, refresh_token or pkce");
}

// Every outcome is a 303 redirect, errors included; failures travel in the target's query string
// as error, error_code, error_description and type. The description and type are percent-encoded,
// while the code is always one of the fixed codes in this method.
http::Response AuthService::verify_link(const http::Request& request, http::RequestContext&) {
    const std::string token = request.query_param("token").value_or("");
    const std::string type_text = request.query_param("type").value_or("");
    const std::string requested = request.query_param("redirect_to").value_or("");
    auto fail = [&](const std::string& target, std::string_view code,
                    std::string_view description) {
        return redirect(
            with_query(target, "error=access_denied&error_code=" + std::string(code) +
                                   "&error_description=" + totp::percent_encode(description) +
                                   "&type=" + totp::percent_encode(type_text)));
    };
    // Resolved from the request before the token is read, so errors that come before a stored
    // redirect is known still have a place to go.
    const std::string fallback = redirects_.resolve(requested);
    // Keyed by IP only.
    if (auto limited = rate_limited(verify_limits, request, "")) {
        return fail(fallback, "over_request_rate_limit",
                    "Too many requests. Please wait a few minutes and try again.");
    }
    const auto type = parse_link_type(type_text);
    // Checks the type and the token's length before any database work.
    if (!type || token.empty() || token.size() > 256)
        return fail(fallback, "otp_expired", "Email link is invalid or has expired");

    // Refusals are carried in the outcome instead of failing the transaction, so the used_at stamp
    // below commits and a refused link stays spent.
    struct Outcome {
        std::string target;
        std::string code;  // auth code on success
        std::string error_code, error_description;
        std::string replaced_email;  // the old address after a confirmed change
        std::string new_email;
    };
    auto result = in_tx<Outcome>(request, [&](db::Connection& c) -> Result<Outcome> {
        // Columns: 0 id, 1 user, 2 relates_to, 3 stored redirect, 4 challenge, 5 challenge method,
        // 6 expired, 7 used. The row is locked so a link is redeemed once.
        auto r = c.exec_prepared(
            "select id::text, user_id::text, relates_to, redirect_to, code_challenge, "
            "code_challenge_method, "
            "expires_at < now(), used_at is not null from auth.one_time_tokens "
            "where token_hash = $1 and token_type = $2 for update",
            {sha256_hex(token), std::string(link_type_name(*type))});
        if (!r) return r.error();
        // Unknown, used or expired links go to the fallback, because their stored redirect is not
        // trusted to be read.
        if (r->rows() == 0 || r->get(0, 7) == "t" || r->get(0, 6) == "t")
            return Outcome{fallback, "", "otp_expired", "Email link is invalid or has expired",
                           "",       ""};
        Row t{r->row(0)};
        std::string replaced;
        // The redirect stored with the link wins over the request's; both go through the redirect
        // policy.
        const std::string target = redirects_.resolve(t.null(3) ? requested : t.at(3));
        // Spent before the type-specific work; refusals after this point still consume the link.
        auto used = c.exec_prepared(
            "update auth.one_time_tokens set used_at = now() where id = $1::uuid", {t.at(0)});
        if (!used) return used.error();
        // For an e-mail change, relates_to holds the new address.
        if (*type == LinkType::email_change) {
            auto taken = c.exec_prepared(
                "select 1 from auth.users where email = $1 and id <> $2::uuid", {t.at(2), t.at(1)});
            if (!taken) return taken.error();
            if (taken->rows() > 0)
                return Outcome{target,
                               "",
                               "email_exists",
                               "That e-mail address is already used by another account",
                               "",
                               ""};
            // The self-join exposes the address before the update through "returning old.email".
            // The condition on email_change makes a link for a pending change that has since been
            // replaced affect zero rows, and an existing confirmation time is kept.
            auto changed = c.exec_prepared(
                "update auth.users u set email = $2, email_change = null, email_change_sent_at = "
                "null, email_confirmed_at = coalesce(u.email_confirmed_at, now()), "
                "updated_at = now() from auth.users old "
                "where u.id = $1::uuid and u.email_change = $2 and old.id = u.id "
                "returning old.email",
                {t.at(1), t.at(2)});
            if (!changed) return changed.error();
            if (changed->rows() == 0)
                return Outcome{target, "", "otp_expired", "Email link is invalid or has expired",
                               "",     ""};
            replaced = std::string(changed->get(0, 0));
        } else {
            // Opening any link sent to the address proves it belongs to the user.
            auto confirmed = c.exec_prepared(
                "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                "updated_at = now() where id = $1::uuid",
                {t.at(1)});
            if (!confirmed) return confirmed.error();
        }
        // The code goes into the redirect in the clear and is stored only as a hash, with the
        // link's type as its method and the link's challenge columns copied, NULLs included, so
        // the pkce grant can check the verifier. It expires after auth_code_seconds.
        const std::string code = random_token(24);
        auto flow = c.exec_prepared(
            "insert into auth.flow_state (user_id, auth_code_hash, authentication_method, "
            "code_challenge, "
            "code_challenge_method, expires_at) values ($1::uuid, $2, $3, $4, $5, "
            "now() + make_interval(secs => $6::int))",
            {t.at(1), sha256_hex(code), std::string(link_type_name(*type)), t.v[4], t.v[5],
             std::to_string(config_.auth_code_seconds)});
        if (!flow) return flow.error();
        audit(c, t.at(1), "link_verified", request, {{"type", link_type_name(*type)}});
        // The user_modified entry is written only when an address change was confirmed.
        if (!replaced.empty())
            audit(c, t.at(1), "user_modified", request, {{"change", "email confirmed"}});
        return Outcome{target, code, "", "", replaced, replaced.empty() ? "" : t.at(2)};
    });
    // Database failures are logged and shown as a generic error at the fallback, never at the
    // stored target.
    if (!result) {
        spdlog::error("auth: verify failed: {} ({})", result.error().message, result.error().code);
        return fail(fallback, "unexpected_failure", "Something went wrong. Please try again.");
    }
    // Refusals from inside the transaction go to the resolved target, which may be the stored one.
    if (!result->error_code.empty())
        return fail(result->target, result->error_code, result->error_description);
    if (!result->replaced_email.empty()) {
        // The change stands (the new address's owner confirmed it); the old address is told so
        // that its owner can react if it was not them. A lost notice must not undo the change.
        const auto notice =
            email_changed_notice(config_.mail.from, result->replaced_email, result->new_email);
        // Sent only after the commit; a failure is logged and the redirect still succeeds.
        if (auto sent = send_mail(notice, "e-mail change notice"); !sent)
            spdlog::warn("auth: the old address was not told of the change");
    }
    // On success the client receives the new code and the link's type name.
    return redirect(with_query(
        result->target, "code=" + result->code + "&type=" + std::string(link_type_name(*type))));
}

// A typed code (token set, token_hash empty) is handed on before the type is parsed, since the
// typed branch checks its own types.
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
    // "email" is accepted as another name for "magiclink".
    const auto type = parse_link_type(*type_text == "email" ? "magiclink" : *type_text);
    if (!type) return error_response("validation_failed", "Unknown verification type");
    // Keyed by IP only; the typed branch also keys by address.
    if (auto limited = rate_limited(verify_limits, request, "")) return *limited;
    // The code that GET /verify issued can be redeemed here once, by a browser that does not
    // hold the PKCE verifier (a link opened outside the app that asked for it).
    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        // A single conditional update both checks and spends the code: it must be unused,
        // unexpired and of the same method, so of two concurrent redemptions only one gets a row.
        // A code from a signup link, for instance, is not redeemed as type email. The stored
        // challenge is not consulted here.
        auto r = c.exec_prepared(
            "update auth.flow_state set used_at = now() where auth_code_hash = $1 and "
            "authentication_method = $2 "
            "and used_at is null and expires_at >= now() returning user_id::text",
            {sha256_hex(*token_hash), std::string(link_type_name(*type))});
        if (!r) return r.error();
        if (r->rows() == 0) return api_error("otp_expired", "Email link is invalid or has expired");
        const std::string user_id(r->get(0, 0));
        audit(c, user_id, "login", request, {{"method", "link"}});
        return start_session(c, user_id, "otp", request);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

// POST /verify with {email, token, type}: the six-digit code of a sign-in e-mail, typed.
http::Response AuthService::verify_typed_code(const http::Request& request, const json& body) {
    // The types email, magiclink and signup are all checked against codes of purpose magiclink
    // only.
    auto email = required_email(body);
    if (!email) return error_response(email.error());
    const std::string type = body.value("type", "");
    if (type != "email" && type != "magiclink" && type != "signup")
        return error_response("validation_failed",
                              "Codes are accepted for sign-in e-mails only (type email)");
    const std::string code = body.value("token", "");
    // Malformed codes get the same answer as wrong ones, before the rate limit is consulted.
    if (!looks_like_code(code))
        return error_response("otp_expired", "Token has expired or is invalid");
    // Keyed by IP and by address.
    if (auto limited = rate_limited(verify_limits, request, *email)) return *limited;
    // The check travels in the outcome instead of an error, so the counting that use_code did for
    // a wrong code commits.
    struct Outcome {
        CodeCheck check = CodeCheck::expired;
        std::optional<json> session;
    };
    auto result = in_tx<Outcome>(request, [&](db::Connection& c) -> Result<Outcome> {
        auto u = c.exec_prepared(
            "select id::text, coalesce(banned_until > now(), false) from auth.users "
            "where email = $1",
            {*email});
        if (!u) return u.error();
        // Unknown addresses get the same answer as wrong codes.
        if (u->rows() == 0 || u->get(0, 1) == "t") return Outcome{};
        const std::string user_id(u->get(0, 0));
        auto check = use_code(c, user_id, "{magiclink}", code);
        if (!check) return check.error();
        // Any result other than accepted commits and ends here, without a session.
        if (*check != CodeCheck::accepted) return Outcome{*check, std::nullopt};
        // A matching code proves the mailbox, so the address is confirmed if it was not already.
        auto confirmed = c.exec_prepared(
            "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
            "updated_at = now() where id = $1::uuid",
            {user_id});
        if (!confirmed) return confirmed.error();
        audit(c, user_id, "login", request, {{"method", "email code"}});
        auto session = start_session(c, user_id, "otp", request);
        if (!session) return session.error();
        return Outcome{CodeCheck::accepted, *session};
    });
    if (!result) return error_response(result.error());
    // Every non-accepted check, expired or wrong, gives the same answer.
    if (!result->session) return error_response("otp_expired", "Token has expired or is invalid");
    return json_response(200, *result->session);
}

// Keyed per IP and per address, with the e-mail sending rate-limit code. The answer is an empty
// object whether or not the address has an account.
http::Response AuthService::recover(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    if (auto limited = rate_limited(email_limits, request, *email, "over_email_send_rate_limit"))
        return *limited;
    const std::string redirect_to = request.query_param("redirect_to").value_or("");
    auto result = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
        auto r = c.exec_prepared("select id::text from auth.users where email = $1", {*email});
        if (!r) return r.error();
        // The answer is the same whether or not the address has an account.
        if (r->rows() == 0) return true;
        const std::string user_id(r->get(0, 0));
        // The recovery_sent_at stamp and the link share the transaction, so a mail that cannot be
        // sent undoes the stamp.
        auto u = c.exec_prepared(
            "update auth.users set recovery_sent_at = now() where id = $1::uuid", {user_id});
        if (!u) return u.error();
        if (auto sent = send_link(c, user_id, LinkType::recovery, *email, redirect_to, *body);
            !sent)
            return sent.error();
        audit(c, user_id, "user_recovery_requested", request);
        return true;
    });
    if (!result) return error_response(result.error());
    return json_response(200, json::object());
}

// Only signup and email_change links are resent. Unknown addresses, and accounts with nothing
// pending, get the same empty answer as a successful send.
http::Response AuthService::resend(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    auto type = string_field(*body, "type");
    if (!type) return error_response(type.error());
    if (*type != "signup" && *type != "email_change")
        return error_response("validation_failed", "type must be signup or email_change");
    if (auto limited = rate_limited(email_limits, request, *email, "over_email_send_rate_limit"))
        return *limited;
    const std::string redirect_to = request.query_param("redirect_to").value_or("");
    auto result = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
        if (*type == "signup") {
            // Only unconfirmed accounts match, so a confirmed address gets no new link.
            auto r = c.exec_prepared(
                "update auth.users set confirmation_sent_at = now() where email = $1 "
                "and email_confirmed_at is null returning id::text",
                {*email});
            if (!r) return r.error();
            if (r->rows() == 0) return true;
            // Any send failure is replaced by a generic email_send_failed error; as an error it
            // still rolls back the confirmation_sent_at stamp.
            return send_link(c, std::string(r->get(0, 0)), LinkType::signup, *email, redirect_to,
                             *body)
                       ? Result<bool>(true)
                       : Result<bool>(api_error("email_send_failed",
                                                "We couldn't send the e-mail just now. Please try "
                                                "again in a few minutes."));
        }
        // Matches the address either as the current one or as the pending new one.
        auto r = c.exec_prepared(
            "update auth.users set email_change_sent_at = now() where (email = $1 or email_change "
            "= $1) "
            "and email_change is not null returning id::text, email_change",
            {*email});
        if (!r) return r.error();
        if (r->rows() == 0) return true;
        // The link is always mailed to the pending new address from column 1, whichever address
        // the caller gave.
        auto sent = send_link(c, std::string(r->get(0, 0)), LinkType::email_change,
                              std::string(r->get(0, 1)), redirect_to, *body);
        if (!sent) return sent.error();
        return true;
    });
    if (!result) return error_response(result.error());
    return json_response(200, json::object());
}

}  // namespace velmora::auth
