#pragma once
// Time-based one-time codes (RFC 6238 over RFC 4226 HOTP): HMAC-SHA1, 6 digits, 30-second steps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/crypto.hpp"

namespace velmora::auth::totp {

constexpr std::int64_t kStepSeconds = 30;
constexpr int kDigits = 6;

std::int64_t step_at(std::int64_t unix_seconds);
std::string code_for_step(const Bytes& secret, std::int64_t step);

// Accepts the current step and one on either side. A step at or before `last_used_step` is
// refused so that a code that worked once cannot be replayed. Returns the matched step.
std::optional<std::int64_t> verify(const Bytes& secret, std::string_view code,
                                   std::int64_t unix_seconds,
                                   std::optional<std::int64_t> last_used_step);

// otpauth://totp/<issuer>:<account>?secret=…&issuer=…, as authenticator apps read it.
std::string provisioning_uri(std::string_view issuer, std::string_view account,
                             std::string_view secret_base32);

}  // namespace velmora::auth::totp
