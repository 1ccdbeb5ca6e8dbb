#pragma once
// Proof Key for Code Exchange: the challenge a flow started with and the verifier that ends it.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::auth::pkce {

enum class Method { s256, plain };

// Methods arrive as "s256" (lower case from the client library) or "plain" when the page has no
// WebCrypto; compared case-insensitively.
std::optional<Method> parse_method(std::string_view text);
std::string_view method_name(Method m);

// A challenge is base64url (S256) or the verifier itself (plain): 43..128 unreserved characters.
bool is_well_formed(std::string_view challenge_or_verifier);

bool matches(Method method, std::string_view challenge, std::string_view verifier);

}  // namespace velmora::auth::pkce
