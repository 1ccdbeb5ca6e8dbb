// Mail-first entry points: sign-in links (with a code to type), the nonce that confirms a
// sensitive change, and invitations sent by a trusted back office.
#include "auth/one_time_code.hpp"
#include "auth/service.hpp"

namespace velmora::auth {

using nlohmann::json;

// Sends a sign-in link to an address. If no account exists and sign-ups are allowed, it first
// creates one without a password. The answer is 200 with an empty object whether the account was
// found or created.
http::Response AuthService::otp(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    // A phone field that is present and not null is refused before the email is read. A request
    // carrying both a phone and a valid email therefore still fails.
    if (auto phone = body->find("phone"); phone != body->end() && !phone->is_null())
        return error_response("validation_failed", "Sign-in by text message is not available");
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    auto data = metadata_of(*body);
    if (!data) return error_response(data.error());
    // create_user defaults to true, so an absent or null field lets an unknown address get an
    // account. Any non-boolean value, such as the string "false", is rejected rather than coerced.
    bool create_user = true;
    if (auto it = body->find("create_user"); it != body->end() && !it->is_null()) {
        if (!it->is_boolean())
            return error_response("validation_failed", "create_user must be true or false");
        create_user = it->get<bool>();
    }
    // The limit is keyed on the request and the address. It is checked before the transaction, so
    // a limited request reads no user row.
    if (auto limited = rate_limited(email_limits, request, *email, "over_email_send_rate_limit"))
        return *limited;
    // An absent redirect_to query parameter becomes an empty string, which is passed to send_link
    // as it is.
    const std::string redirect_to = request.query_param("redirect_to").value_or("");

    // The lookup, the possible insert, the link mail and both audit rows share one connection
    // inside in_tx. Any error the lambda returns becomes the error response below.
    auto result = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
        auto found = c.exec_prepared("select id::text from auth.users where email = $1", {*email});
        if (!found) return found.error();
        std::string user_id;
        if (found->rows() > 0) {
            user_id = std::string(found->get(0, 0));
        } else {
            // For an unknown address, either create_user false or disabled sign-ups ends here with
            // otp_disabled. A known address is never blocked by either setting.
            if (!create_user || config_.disable_signup)
                return api_error("otp_disabled", "Signups not allowed for otp");
            // A new account without a password: the link (or its code) confirms the address.
            auto created = c.exec_prepared(
                "insert into auth.users (email, raw_user_meta_data, confirmation_sent_at) "
                "values ($1, $2::jsonb, now()) on conflict (email) do nothing returning id::text",
                {*email, data->dump()});
            if (!created) return created.error();
            // "on conflict do nothing" yields zero rows when the same email was inserted between
            // the select and this insert. That case is answered as user_already_exists, not
            // retried.
            if (created->rows() == 0)
                return api_error("user_already_exists", "User already registered");
            user_id = std::string(created->get(0, 0));
            // The sign-up audit row is written only for a new account. The link-requested row
            // below is written in both cases.
            audit(c, user_id, "user_signedup", request, {{"method", "email link"}});
        }
        if (auto sent = send_link(c, user_id, LinkType::magiclink, *email, redirect_to, *body);
            !sent)
            return sent.error();
        audit(c, user_id, "user_signin_link_requested", request);
        return true;
    });
    if (!result) return error_response(result.error());
    return json_response(200, json::object());
}

// Mails a signed-in user a new six-digit code. It replaces any earlier reauthentication code and
// expires after config_.reauth_nonce_seconds.
http::Response AuthService::reauthenticate(const http::Request& request,
                                           http::RequestContext& ctx) {
    // The current user is read in its own transaction before the rate limit. An unauthenticated
    // caller fails here and is never counted against the e-mail limit.
    auto me = in_tx<CurrentUser>(
        request, [&](db::Connection& c) -> Result<CurrentUser> { return current_user(c, ctx); });
    if (!me) return error_response(me.error());
    if (auto limited = rate_limited(email_limits, request, me->email, "over_email_send_rate_limit"))
        return *limited;
    // The code is generated once, outside the transaction. Only its digest, bound to the user id
    // and the "reauthentication" purpose, is stored; the plain code goes only into the mail.
    const std::string code = new_six_digit_code();
    auto result = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
        // Only the newest nonce counts.
        auto cleared = c.exec_prepared(
            "delete from auth.one_time_tokens where user_id = $1::uuid and token_type = "
            "'reauthentication'",
            {me->user_id});
        if (!cleared) return cleared.error();
        // relates_to records the address the code went to. expires_at is now() plus the configured
        // seconds, sent as text and cast to int; for example, 900 makes it fifteen minutes after
        // the insert.
        auto stored = c.exec_prepared(
            "insert into auth.one_time_tokens (user_id, token_type, code_hash, relates_to, "
            "expires_at) values ($1::uuid, 'reauthentication', $2, $3, "
            "now() + make_interval(secs => $4::int))",
            {me->user_id, code_digest(code_key_, me->user_id, "reauthentication", code), me->email,
             std::to_string(config_.reauth_nonce_seconds)});
        if (!stored) return stored.error();
        auto sent_at = c.exec_prepared(
            "update auth.users set reauthentication_sent_at = now() where id = $1::uuid",
            {me->user_id});
        if (!sent_at) return sent_at.error();
        // The mail is sent after the token and timestamp rows are written. A send failure makes
        // the request an error response and skips the audit row.
        if (auto sent = send_mail(reauthentication_email(config_.mail.from, me->email, code),
                                  "reauthentication");
            !sent)
            return sent.error();
        audit(c, me->user_id, "user_reauthenticate_requested", request);
        return true;
    });
    if (!result) return error_response(result.error());
    return json_response(200, json::object());
}

// Lets a back-office caller create an invited account, or refresh an unconfirmed one, and mail it
// an invite link. It answers with the user's JSON.
http::Response AuthService::invite(const http::Request& request, http::RequestContext& ctx) {
    // The role alone is not enough: a caller whose role reads service_role but whose
    // ctx.caller.error is set is also refused as not_admin.
    if (ctx.caller.role != "service_role" || ctx.caller.error)
        return error_response("not_admin", "User not allowed");
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    auto data = metadata_of(*body);
    if (!data) return error_response(data.error());
    // The client library sends the target as a query parameter; older back-office scripts put it
    // in the body.
    auto body_redirect = string_field(*body, "redirect_to");
    if (!body_redirect) return error_response(body_redirect.error());
    // The query parameter wins. For example, query redirect_to=/a with body redirect_to=/b sends
    // /a. The body value is used only when the query has no redirect_to.
    const std::string redirect_to = request.query_param("redirect_to").value_or(*body_redirect);

    auto result = in_tx<json>(request, [&](db::Connection& c) -> Result<json> {
        // "for update" locks a matched row until the transaction ends, so concurrent invites for
        // an existing address run one after another. The second column arrives as PostgreSQL
        // boolean text.
        auto found = c.exec_prepared(
            "select id::text, email_confirmed_at is not null from auth.users where email = $1 "
            "for update",
            {*email});
        if (!found) return found.error();
        std::string user_id;
        if (found->rows() > 0) {
            // Someone who already uses the account must not be sent a way into it by invitation.
            if (found->get(0, 1) == "t")
                return api_error("email_exists",
                                 "A user with this email address has already been registered");
            user_id = std::string(found->get(0, 0));
            // For an existing account the body's metadata is not applied. Only invited_at,
            // confirmation_sent_at and updated_at are reset.
            auto again = c.exec_prepared(
                "update auth.users set invited_at = now(), confirmation_sent_at = now(), "
                "updated_at = now() where id = $1::uuid",
                {user_id});
            if (!again) return again.error();
        } else {
            auto created = c.exec_prepared(
                "insert into auth.users (email, raw_user_meta_data, invited_at, "
                "confirmation_sent_at) values ($1, $2::jsonb, now(), now()) returning id::text",
                {*email, data->dump()});
            if (!created) return created.error();
            user_id = std::string(created->get(0, 0));
        }
        if (auto sent = send_link(c, user_id, LinkType::invite, *email, redirect_to, *body); !sent)
            return sent.error();
        audit(c, user_id, "user_invited", request);
        // The user JSON is read on the same connection after the update or insert, so it shows the
        // new invitation timestamps.
        return user_json(c, user_id);
    });
    if (!result) return error_response(result.error());
    return json_response(200, *result);
}

}  // namespace velmora::auth
