#pragma once
// What to do when a refresh token is presented. Tokens are single-use: each use issues a successor.
// Two tabs or a retried request may present the same token twice within moments; that is answered
// with the session's current token. Any later reuse means the token leaked, and the whole session
// is revoked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::auth {

constexpr std::int64_t kRefreshReuseSeconds = 10;

enum class RefreshDecision { rotate, return_current, revoke_session };

// `rotated_at`: when the token was used (and replaced), or nullopt while it is still current.
RefreshDecision decide_refresh(std::optional<std::int64_t> rotated_at, std::int64_t now);

// The token that replaces `token`: keyed by the server's refresh key and mixed with a fresh random
// nonce stored beside the used token. Only a holder of the used token can derive it again, and
// only the server can derive it at all, so nothing that can be replayed is kept in the database.
std::string successor_token(std::string_view refresh_key, std::string_view token,
                            std::string_view nonce);

}  // namespace velmora::auth
