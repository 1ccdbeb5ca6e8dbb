// E-mail links: asking for a recovery link, sending a confirmation again, and opening a link
// (GET /verify), which confirms the address and returns to the app with a sign-in code.
#include <spdlog/spdlog.h>

#include "auth/crypto.hpp"
#include "auth/queries.hpp"
#include "auth/service.hpp"
#include "common/percent.hpp"

namespace velmora::auth {
namespace {

using nlohmann::json;

std::string with_query(const std::string& url, const std::string& params) {
    std::string base = url.substr(0, url.find('#'));
    // The search for '/' or '?' starts just past "://", so the slashes of the scheme separator are
    // not mistaken for a path.
    const auto scheme = base.find("://");
    if (scheme != std::string::npos && base.find_first_of("/?", scheme + 3) == std::string::npos)
        base += '/';
    return base + (base.find('?') == std::string::npos ? "?" : "&") + params;
}

// Status 303 makes the browser follow the Location with a GET, whatever method reached this
// handler.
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

}  // namespace

// Every outcome is a redirect back to the app, never an error body. The order is: rate limit,
// check the type and token, then one transaction that consumes the link, confirms the address or
// applies the change, and stores an auth code. After that, notify the old address and redirect
// with the code.
http::Response AuthService::verify_link(const http::Request& request, http::RequestContext&) {
    const std::string token = request.query_param("token").value_or("");
    const std::string type_text = request.query_param("type").value_or("");
    const std::string requested = request.query_param("redirect_to").value_or("");
    // Error codes are fixed literals and go in as they are. The description and the raw `type`
    // query value are percent-encoded, since either may hold characters that would break the query
    // string.
    auto fail = [&](const std::string& target, std::string_view code,
                    std::string_view description) {
        return redirect(with_query(
            target, "error=access_denied&error_code=" + std::string(code) + "&error_description=" +
                        percent::encode(description) + "&type=" + percent::encode(type_text)));
    };
    // Resolved before anything else, because errors raised before the link is read have no other
    // target to return to.
    const std::string fallback = redirects_.resolve(requested);
    // No address is known at this point, so an empty key is passed.
    if (auto limited = rate_limited(verify_limits, request, "")) {
        return fail(fallback, "over_request_rate_limit",
                    "Too many requests. Please wait a few minutes and try again.");
    }
    const auto type = parse_link_type(type_text);
    // An unknown type, an empty token and one over 256 characters all get the same otp_expired
    // answer as a spent link.
    if (!type || token.empty() || token.size() > 256)
        return fail(fallback, "otp_expired", "Email link is invalid or has expired");
    const std::string type_name(link_type_name(*type));

    // Refusals found inside the transaction come back as a normal Outcome rather than an Error.
    // The refresh grant uses the same pattern to keep its writes committed.
    struct Outcome {
        std::string target;
        std::string code;  // auth code on success
        std::string error_code, error_description;
        std::string replaced_email;  // the old address after a confirmed change
        std::string new_email;
    };
    auto result = in_tx<Outcome>(request, [&](db::Connection& c) -> Result<Outcome> {
        // The stored form is the SHA-256 hex of the token. The type name is part of the lookup, so
        // a token is only found under the type it was issued for.
        auto locked = queries::lock_link_token(c, sha256_hex(token), type_name);
        if (!locked) return locked.error();
        // A missing, used or expired link gives one identical answer, which goes to the fallback
        // target.
        if (!*locked || (*locked)->used || (*locked)->expired)
            return Outcome{fallback, "", "otp_expired", "Email link is invalid or has expired",
                           "",       ""};
        const queries::LinkToken& link = **locked;
        std::string replaced;
        // A redirect stored on the link wins over the one in the query, and both pass through the
        // same resolver.
        const std::string target = redirects_.resolve(link.redirect_to.value_or(requested));
        // The link is marked used before the address work. The email_exists and otp_expired
        // outcomes below are returned as values, so the mark is part of what the transaction
        // returns successfully.
        if (auto used = queries::mark_link_token_used(c, link.id); !used) return used.error();
        if (*type == LinkType::email_change) {
            // For change links `relates_to` holds the new address, as the Outcome built at the end
            // shows.
            auto taken = queries::email_used_by_another(c, link.relates_to, link.user_id);
            if (!taken) return taken.error();
            if (*taken)
                return Outcome{target,
                               "",
                               "email_exists",
                               "That e-mail address is already used by another account",
                               "",
                               ""};
            auto changed = queries::apply_email_change(c, link.user_id, link.relates_to);
            if (!changed) return changed.error();
            // An empty result means there was no change to apply, and it is reported like a spent
            // link.
            if (!*changed)
                return Outcome{target, "", "otp_expired", "Email link is invalid or has expired",
                               "",     ""};
            replaced = **changed;
        } else {
            // Signup and recovery links only confirm the account's existing address.
            if (auto confirmed = queries::confirm_email(c, link.user_id); !confirmed)
                return confirmed.error();
        }
        // Only the hash of the code is stored. It carries the link's code challenge and method, so
        // pkce_grant can later demand the matching verifier. Its lifetime comes from
        // auth_code_seconds.
        const std::string code = random_token(24);
        if (auto stored = queries::insert_auth_code(
                c, {link.user_id, sha256_hex(code), type_name, link.code_challenge,
                    link.code_challenge_method, config_.auth_code_seconds});
            !stored)
            return stored.error();
        audit(c, link.user_id, "link_verified", request, {{"type", type_name}});
        if (!replaced.empty())
            audit(c, link.user_id, "user_modified", request, {{"change", "email confirmed"}});
        // new_email is filled only when an address was replaced, and it is the field that triggers
        // the notice below.
        return Outcome{target, code, "", "", replaced, replaced.empty() ? "" : link.relates_to};
    });
    if (!result) {
        spdlog::error("auth: verify failed: {} ({})", result.error().message, result.error().code);
        // The link's own target is unknown once the transaction fails, so the fallback is used.
        return fail(fallback, "unexpected_failure", "Something went wrong. Please try again.");
    }
    if (!result->error_code.empty())
        return fail(result->target, result->error_code, result->error_description);
    if (!result->replaced_email.empty()) {
        // The change stands (the new address's owner confirmed it); the old address is told so
        // that its owner can react if it was not them. A lost notice must not undo the change.
        const auto notice =
            email_changed_notice(config_.mail.from, result->replaced_email, result->new_email);
        if (auto sent = send_mail(notice, "e-mail change notice"); !sent)
            spdlog::warn("auth: the old address was not told of the change");
    }
    return redirect(with_query(result->target, "code=" + result->code + "&type=" + type_name));
}

// The reply is an empty 200 object both for an unknown address and for one that was sent a link.
// The recovery mark, the link and the audit row are written in the same transaction.
http::Response AuthService::recover(const http::Request& request, http::RequestContext&) {
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    auto email = required_email(*body);
    if (!email) return error_response(email.error());
    // Limited per address, with its own error code for the limited answer.
    if (auto limited = rate_limited(email_limits, request, *email, "over_email_send_rate_limit"))
        return *limited;
    const std::string redirect_to = request.query_param("redirect_to").value_or("");
    auto result = in_tx<bool>(request, [&](db::Connection& c) -> Result<bool> {
        auto found = queries::find_user_id(c, *email);
        if (!found) return found.error();
        // The answer is the same whether or not the address has an account.
        if (!*found) return true;
        const std::string& user_id = **found;
        // The mark comes before sending, so a send error rolls it back together with everything
        // else.
        if (auto marked = queries::mark_recovery_sent(c, user_id); !marked) return marked.error();
        if (auto sent = send_link(c, user_id, LinkType::recovery, *email, redirect_to, *body);
            !sent)
            return sent.error();
        audit(c, user_id, "user_recovery_requested", request);
        return true;
    });
    if (!result) return error_response(result.error());
    return json_response(200, json::object());
}

// Only signup and email_change can be resent. An address with nothing pending gets the same empty
// 200 as one that was sent a link.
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
            // Returns a user id only when there is a confirmation to resend. An empty result ends
            // the request quietly.
            auto unconfirmed = queries::mark_confirmation_resent(c, *email);
            if (!unconfirmed) return unconfirmed.error();
            if (!*unconfirmed) return true;
            // A failed signup send is replaced by a friendlier email_send_failed error. The
            // email_change path below passes the send error through unchanged.
            if (!send_link(c, **unconfirmed, LinkType::signup, *email, redirect_to, *body))
                return api_error("email_send_failed",
                                 "We couldn't send the e-mail just now. Please try again in a few "
                                 "minutes.");
            return true;
        }
        // Looked up by the account's current address, while the link goes to the pending new
        // address.
        auto pending = queries::mark_email_change_resent(c, *email);
        if (!pending) return pending.error();
        if (!*pending) return true;
        if (auto sent = send_link(c, (*pending)->user_id, LinkType::email_change,
                                  (*pending)->new_email, redirect_to, *body);
            !sent)
            return sent.error();
        return true;
    });
    if (!result) return error_response(result.error());
    return json_response(200, json::object());
}

}  // namespace velmora::auth
