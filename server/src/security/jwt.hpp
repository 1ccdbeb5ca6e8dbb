#pragma once
// HS256 access tokens: signing (for the auth module and tests) and verification with a small
// cache of recently verified tokens. Only HS256 is accepted: a token naming any other
// algorithm (including "none") is refused before its signature is looked at.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmora::security {

struct Claims {
    std::string role;  // anon, authenticated or service_role
    std::string sub;   // user id; empty for anon/service tokens
    std::int64_t exp = 0;
    std::string json;  // the payload as compact JSON, for request.jwt.claims
    nlohmann::json payload;
};

struct JwtOptions {
    std::string audience = "authenticated";  // a token's aud, when present, must name it
    std::vector<std::string> roles = {"anon", "authenticated", "service_role"};
    std::size_t cache_capacity = 8192;
};

std::int64_t unix_now();

// Error codes: "PGRST301" (malformed, bad signature, algorithm, audience, role, no exp, a sub
// that is not a uuid), "PGRST303" (expired, or before its nbf). Messages name the problem and
// never echo the token.
class JwtVerifier {
  public:
    explicit JwtVerifier(std::string secret, JwtOptions options = {});
    Result<std::shared_ptr<const Claims>> verify(std::string_view token,
                                                 std::int64_t now = unix_now()) const;

  private:
    Result<std::shared_ptr<const Claims>> verify_uncached(std::string_view token,
                                                          std::int64_t now) const;
    std::string secret_;
    JwtOptions options_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, std::shared_ptr<const Claims>> cache_;
};

std::string sign_hs256(const nlohmann::json& payload, std::string_view secret);

// Three dot-separated parts: worth verifying as a JWT (anything else is an opaque key).
bool looks_like_jwt(std::string_view token);

}  // namespace velmora::security
