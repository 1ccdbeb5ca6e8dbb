/*
 * Parses the PKCE method and checks a verifier against the stored challenge. matches first rejects
 * a malformed verifier, then compares in constant time.
 */
#include "auth/pkce.hpp"

#include <algorithm>
#include <cctype>

#include "auth/crypto.hpp"
#include "common/base64url.hpp"

namespace velmora::auth::pkce {

std::optional<Method> parse_method(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Input is lower-cased first, so "S256" and "PLAIN" are accepted too.
    if (lower == "s256") return Method::s256;
    if (lower == "plain") return Method::plain;
    return std::nullopt;
}

std::string_view method_name(Method m) {
    return m == Method::s256 ? "s256" : "plain";
}

bool is_well_formed(std::string_view s) {
    // Lengths outside 43..128 fail before any character is examined.
    if (s.size() < 43 || s.size() > 128) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

bool matches(Method method, std::string_view challenge, std::string_view verifier) {
    if (!is_well_formed(verifier)) return false;
    if (method == Method::plain) return constant_time_equal(challenge, verifier);
    // S256: the verifier's SHA-256 digest, base64url-encoded, must equal the challenge as stored.
    return constant_time_equal(challenge, base64url::encode(sha256_raw(verifier)));
}

}  // namespace velmora::auth::pkce
