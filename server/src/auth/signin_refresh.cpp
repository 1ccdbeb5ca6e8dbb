// The refresh-token grant: each use of a token issues its successor; a prompt repeat gets the
// session's current token, and a later reuse revokes the session (refresh_rotation.hpp).
#include "auth/crypto.hpp"
#include "auth/queries.hpp"
#include "auth/refresh_rotation.hpp"
#include "auth/service.hpp"
#include "security/jwt.hpp"

namespace velmora::auth {
namespace {

using nlohmann::json;

Error token_not_found() {
    return api_error("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

}  // namespace

// The token is looked up by hash under lock. decide_refresh then picks from its rotation time
// whether to rotate it, replay the chain to the current token, or revoke the whole session.
http::Response AuthService::refresh_grant(const http::Request& request, const json& body) {
    auto token = string_field(body, "refresh_token");
    if (!token) return error_response(token.error());
    // An empty or over-long token is answered exactly like an unknown one.
    if (token->empty() || token->size() > 256) return error_response(token_not_found());
    if (auto limited = rate_limited(refresh_limits, request, "")) return *limited;
    // A reused token revokes the session; that must be committed although the answer is an
    // error, so the outcome says "revoked" instead of failing the transaction.
    struct Refreshed {
        // Empty means the session was revoked for reuse.
        std::optional<json> session;
    };
    auto result = in_tx<Refreshed>(request, [&](db::Connection& c) -> Result<Refreshed> {
        auto locked = queries::lock_refresh_token(c, sha256_hex(*token));
        if (!locked) return locked.error();
        if (!*locked) return token_not_found();
        const queries::RefreshToken& presented = **locked;
        switch (decide_refresh(presented.rotated_at, security::unix_now())) {
            case RefreshDecision::rotate: {
                const std::string nonce = random_token(16);
                // The successor is derived from the key, the presented token and a fresh nonce.
                // Only the nonce and the successor's hash are stored, which is what lets the
                // repeat case rebuild it.
                const std::string next = successor_token(refresh_key_, *token, nonce);
                if (auto r = queries::mark_refresh_token_rotated(c, presented.id, nonce); !r)
                    return r.error();
                if (auto r =
                        queries::insert_successor_refresh_token(c, sha256_hex(next), presented);
                    !r)
                    return r.error();
                if (auto r = queries::mark_session_refreshed(c, presented.session_id); !r)
                    return r.error();
                auto session = token_response(c, presented.session_id, next);
                if (!session) return session.error();
                return Refreshed{*session};
            }
            case RefreshDecision::return_current: {
                // Follow the chain of successors to the token that is current now.
                std::string current = *token;
                // Each hop rebuilds the next raw token from the previous one and the stored nonce,
                // because raw tokens are never stored. The walk stops at an unrotated token, a
                // missing nonce or 64 hops.
                queries::RefreshToken at = presented;
                for (int hops = 0; at.rotated_at && hops < 64; ++hops) {
                    if (!at.successor_nonce) break;
                    current = successor_token(refresh_key_, current, *at.successor_nonce);
                    auto successor = queries::find_refresh_token(c, sha256_hex(current));
                    if (!successor) return successor.error();
                    // A broken chain is reported as an unknown token.
                    if (!*successor) return token_not_found();
                    at = std::move(**successor);
                }
                auto session = token_response(c, presented.session_id, current);
                if (!session) return session.error();
                return Refreshed{*session};
            }
            case RefreshDecision::revoke_session: {
                audit(c, presented.user_id, "token_revoked", request,
                      {{"reason", "refresh token reused"}});
                if (auto r = queries::delete_session(c, presented.session_id); !r) return r.error();
                // Returned as a value so the deletion and audit commit; the caller then answers
                // refresh_token_already_used.
                return Refreshed{std::nullopt};
            }
        }
        // Reached only if decide_refresh returns a value that none of the cases handle.
        return token_not_found();
    });
    if (!result) return error_response(result.error());
    if (!result->session)
        return error_response("refresh_token_already_used", "Invalid Refresh Token: Already Used");
    return json_response(200, *result->session);
}

}  // namespace velmora::auth
