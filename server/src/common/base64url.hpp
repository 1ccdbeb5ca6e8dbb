#pragma once
// Unpadded base64url (RFC 4648 §5), the form of tokens, signed links and JWT parts.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::base64url {

std::string encode(std::string_view bytes);

// Only the canonical encoding decodes: no padding, no characters outside the alphabet, no
// impossible length, and unused low bits of the last character zero, so that one value has
// exactly one text form (a token cannot be altered and still match).
std::optional<std::string> decode(std::string_view text);

}  // namespace velmora::base64url
