// The signed-in user: reading and changing the account, signing out, public settings.
#include "auth/crypto.hpp"
#include "auth/password_policy.hpp"
#include "auth/service.hpp"

namespace velmora::auth {

using nlohmann::json;

namespace {

// Asks the database whether the user has at least one verified authenticator factor. A query
// failure is written into `status` and reported as false, so a false result means "no factor" only
// when `status` is still fine.
bool has_verified_factor(db::Connection& c, const std::string& user_id, Result<void>& status) {
    auto r = c.exec_prepared(
        "select exists (select 1 from auth.mfa_factors where user_id = $1::uuid and status = "
        "'verified')",
        {user_id});
    if (!r) {
        status = r.error();
        return false;
    }
    // PostgreSQL's text form of a boolean is "t" or "f", so "f" and any other value count as no
    // factor.
    return r->get(0, 0) == "t";
}

}  // namespace

// Resolves the session's user inside one transaction and answers with user_json, the same shape
// update_user returns after a change.
http::Response AuthService::get_user(const http::Request& request, http::RequestContext& ctx) {
    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        auto me = current_user(c, ctx);
        if (!me) return me.error();
        return user_json(c, me->user_id);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

// Works in three phases: one transaction reads the session, its factors and the current password
// hash; hashing then runs outside any transaction; a second transaction does every write together.
// An empty "password" or "email" string leaves that detail unchanged, and a missing or null "data"
// leaves the metadata unchanged.
http::Response AuthService::update_user(const http::Request& request, http::RequestContext& ctx) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto password = string_field(*body, "password");
    if (!password) return error_response(password.error());
    auto new_email_text = string_field(*body, "email");
    if (!new_email_text) return error_response(new_email_text.error());
    auto nonce = string_field(*body, "nonce");
    if (!nonce) return error_response(nonce.error());
    std::optional<json> data;
    if (auto it = body->find("data"); it != body->end() && !it->is_null()) {
        if (!it->is_object())
            return error_response("validation_failed", "data must be a JSON object");
        data = *it;
    }
    std::string new_email;
    // The address is normalised before the plausibility check, so the later comparison with the
    // stored e-mail also uses the normalised form.
    if (!new_email_text->empty()) {
        new_email = normalise_email(*new_email_text);
        if (!plausible_email(new_email))
            return error_response("email_address_invalid",
                                  "Unable to validate email address: invalid format");
    }
    if (!password->empty()) {
        const auto problems = check_password(*password);
        // Each distinct reason is listed once, in first-seen order, while the message is always
        // the first problem's; problems with reasons length, length, characters give reasons
        // ["length","characters"].
        if (!problems.empty()) {
            json reasons = json::array();
            for (const auto& p : problems)
                if (std::find(reasons.begin(), reasons.end(), p.reason) == reasons.end())
                    reasons.push_back(p.reason);
            return error_response(
                "weak_password", problems.front().message,
                {{"weak_password", {{"reasons", reasons}, {"message", problems.front().message}}}});
        }
    }

    // Who is asking, and the current hash when the password changes (compared outside the
    // transaction: hashing takes a while and must not hold a database connection).
    struct Before {
        CurrentUser me;
        std::optional<std::string> hash;
        bool needs_aal2 = false;
        bool session_is_old = false;
    };
    auto before = in_tx<Before>(request, [&](db::Connection& c) -> Result<Before> {
        auto me = current_user(c, ctx);
        if (!me) return me.error();
        Before b{*me, std::nullopt, false, false};
        auto age = c.exec_prepared(
            "select created_at < now() - interval '24 hours' from auth.sessions "
            "where id = $1::uuid",
            {me->session_id});
        if (!age) return age.error();
        // A session created 30 hours ago yields "t" and counts as old; a session row that no
        // longer exists gives no rows and counts as new.
        b.session_is_old = age->rows() > 0 && age->get(0, 0) == "t";
        // The factor lookup runs only when a sign-in detail changes, so a metadata-only update
        // never needs aal2; with a change, needs_aal2 is true only when a verified factor exists
        // and the session is not at aal2.
        if (!password->empty() || !new_email.empty()) {
            Result<void> status;
            b.needs_aal2 = has_verified_factor(c, me->user_id, status) && me->aal != "aal2";
            if (!status) return status.error();
        }
        auto r = c.exec_prepared("select encrypted_password from auth.users where id = $1::uuid",
                                 {me->user_id});
        if (!r) return r.error();
        // With no user row the hash stays empty, and the same-password comparison below is then
        // skipped.
        if (r->rows() > 0) b.hash = r->value(0, 0);
        return b;
    });
    if (!before) return error_response(before.error());
    // With an authenticator on the account, a password or e-mail change needs the second step
    // too; otherwise a stolen password (or mailbox) would be enough to take the account over.
    if (before->needs_aal2)
        return error_response(
            "insufficient_aal",
            "Confirm it's you with your authenticator code before changing your sign-in details");
    // A nonce, when one is given, is always checked; it is required only when the server asks
    // for it and the session began long ago (a device left signed in is not proof enough).
    const bool check_nonce = !password->empty() && !nonce->empty();
    // Only a new password makes the nonce matter: a nonce sent with just an e-mail or metadata
    // change is not looked at. Without a nonce the change is refused only when the setting is on
    // and the session is older than 24 hours, so a recent session changes the password with no
    // nonce.
    if (!password->empty() && nonce->empty() && config_.password_change_needs_reauth &&
        before->session_is_old)
        return error_response("reauthentication_needed",
                              "Password update requires reauthentication");
    // The send-rate limit applies only to a real change; sending the current address skips both
    // the limit and the e-mail change below.
    if (!new_email.empty() && new_email != before->me.email)
        if (auto limited =
                rate_limited(email_limits, request, new_email, "over_email_send_rate_limit"))
            return *limited;

    std::optional<std::string> new_hash;
    if (!password->empty()) {
        // Reusing the current password is refused before the new hash is computed; a failure of
        // the comparison itself is returned as it is.
        if (before->hash) {
            auto same = hasher_.verify(*before->hash, *password);
            if (!same) return error_response(same.error());
            if (*same)
                return error_response("same_password",
                                      "New password should be different from the old password.");
        }
        auto hashed = hasher_.hash(*password);
        if (!hashed) return error_response(hashed.error());
        new_hash = *hashed;
    }
    const std::string redirect_to = request.query_param("redirect_to").value_or("");
    const CurrentUser& me = before->me;

    // A wrong nonce is counted although the change is refused, so the transaction commits
    // with the refusal as its outcome.
    struct Outcome {
        std::optional<json> user;
        CodeCheck nonce = CodeCheck::accepted;
    };
    auto result = in_tx<Outcome>(request, [&](db::Connection& c) -> Result<Outcome> {
        // On a refused code the lambda returns an Outcome without a user and none of the writes
        // below run.
        if (check_nonce) {
            auto check = use_code(c, me.user_id, "{reauthentication}", *nonce);
            if (!check) return check.error();
            if (*check != CodeCheck::accepted) return Outcome{std::nullopt, *check};
        }
        if (data) {
            // Top-level keys are merged; a key set to null is removed.
            auto r = c.exec_prepared(
                "update auth.users set raw_user_meta_data = jsonb_strip_nulls(raw_user_meta_data "
                "|| $2::jsonb), "
                "updated_at = now() where id = $1::uuid",
                {me.user_id, data->dump()});
            if (!r) return r.error();
        }
        // The password write and the removal of the user's other sessions happen in the same
        // transaction, so one never lands without the other.
        if (new_hash) {
            auto r = c.exec_prepared(
                "update auth.users set encrypted_password = $2, updated_at = now() where id = "
                "$1::uuid",
                {me.user_id, *new_hash});
            if (!r) return r.error();
            // Other devices keep working only until their next refresh.
            auto others = c.exec_prepared(
                "delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
                {me.user_id, me.session_id});
            if (!others) return others.error();
            audit(c, me.user_id, "user_updated_password", request);
        }
        // The new address goes into email_change with its send time while email keeps the current
        // address; a taken address stops the request before anything is stored, and send_link
        // receives the whole request body.
        if (!new_email.empty() && new_email != me.email) {
            auto taken = c.exec_prepared("select 1 from auth.users where email = $1", {new_email});
            if (!taken) return taken.error();
            if (taken->rows() > 0)
                return api_error("email_exists",
                                 "A user with this email address has already been registered");
            auto r = c.exec_prepared(
                "update auth.users set email_change = $2, email_change_sent_at = now(), updated_at "
                "= now() "
                "where id = $1::uuid",
                {me.user_id, new_email});
            if (!r) return r.error();
            if (auto sent =
                    send_link(c, me.user_id, LinkType::email_change, new_email, redirect_to, *body);
                !sent)
                return sent.error();
            audit(c, me.user_id, "user_modified", request, {{"change", "email requested"}});
        }
        // The user is read after the writes, so the answer shows the merged metadata and any
        // pending e-mail change.
        auto user = user_json(c, me.user_id);
        if (!user) return user.error();
        return Outcome{*user, CodeCheck::accepted};
    });
    if (!result) return error_response(result.error());
    // Only the refused-code path returns a success without a user, so a missing user always means
    // the nonce was rejected.
    if (!result->user)
        return error_response("reauthentication_not_valid", "Nonce has expired or is invalid");
    return json_response(200, *result->user);
}

// "global", the default, removes every session of the user, "local" only the current one and
// "others" all but the current one; any other value is refused before the database is touched.
http::Response AuthService::logout(const http::Request& request, http::RequestContext& ctx) {
    const std::string scope = request.query_param("scope").value_or("global");
    if (scope != "global" && scope != "local" && scope != "others")
        return error_response("validation_failed", "scope must be global, local or others");
    auto result = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
        auto me = current_user(c, ctx);
        if (!me) return me.error();
        // The global statement still names $2 so that each of the three statements uses both
        // parameters passed below.
        const char* sql =
            scope == "local"
                ? "delete from auth.sessions where id = $2::uuid and user_id = $1::uuid"
            : scope == "others"
                ? "delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid"
                : "delete from auth.sessions where user_id = $1::uuid and $2::uuid is not null";
        auto r = c.exec_prepared(sql, {me->user_id, me->session_id});
        if (!r) return r.error();
        audit(c, me->user_id, "logout", request, {{"scope", scope}});
        return true;
    });
    if (!result) return error_response(result.error());
    // Success carries no body, only status 204.
    http::Response r;
    r.status = 204;
    return r;
}

// Only disable_signup and mailer_autoconfirm come from configuration; e-mail sign-in is always
// reported on, and phone, SMS and SAML are always reported off.
http::Response AuthService::settings(const http::Request&, http::RequestContext&) {
    return json_response(200, {{"external", {{"email", true}, {"phone", false}}},
                               {"disable_signup", config_.disable_signup},
                               {"mailer_autoconfirm", config_.autoconfirm},
                               {"phone_autoconfirm", false},
                               {"sms_provider", ""},
                               {"saml_enabled", false}});
}

}  // namespace velmora::auth
