#include "auth/refresh_rotation.hpp"

#include "auth/crypto.hpp"
#include "common/base64url.hpp"

namespace velmora::auth {

// Decides from the token's rotation time alone.
RefreshDecision decide_refresh(std::optional<std::int64_t> rotated_at, std::int64_t now) {
    if (!rotated_at) return RefreshDecision::rotate;
    // With rotated_at 100: now 108 returns the current token, while now 111, or a clock reading of
    // 99, revokes the session.
    if (now - *rotated_at <= kRefreshReuseSeconds && now >= *rotated_at)
        return RefreshDecision::return_current;
    return RefreshDecision::revoke_session;
}

std::string successor_token(std::string_view refresh_key, std::string_view token,
                            std::string_view nonce) {
    std::string message(token);
    message += '\n';
    message += nonce;
    return base64url::encode(keyed_hash(refresh_key, message).substr(0, 24));
}

}  // namespace velmora::auth
