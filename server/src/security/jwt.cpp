/*
 * Verifies HS256 tokens and signs them. verify checks a cache of earlier results under a mutex
 * and, on a miss, calls verify_uncached. That splits the token at its two dots, accepts only an
 * HS256 header, compares the HMAC of the raw header.payload text with the signature, and only then
 * reads the payload claims. Successful results are shared as immutable Claims and cached by the
 * exact token text.
 */
#include "security/jwt.hpp"

#include "common/base64url.hpp"
#include "common/json_input.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace velmora::security {
namespace {

Error invalid(std::string message) {
    return Error{"PGRST301", std::move(message)};
}

// Only the canonical unpadded encoding of a part is accepted, so a token has one text form.
Result<std::string> decode_part(std::string_view part) {
    auto bytes = base64url::decode(part);
    if (!bytes) return invalid("JWT part is not unpadded base64url");
    return std::move(*bytes);
}

// HMAC-SHA256 of data under key as raw bytes; len is set to 32.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

// 8-4-4-4-12 hex digits, the text form PostgreSQL reads back as the same uuid.
bool is_uuid(std::string_view text) {
    // For example aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee passes; braces, missing dashes or 32 bare
    // hex digits are refused.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// aud may be one string or an array of them; any other type, or a non-string element, never
// matches.
bool contains(const nlohmann::json& aud, const std::string& want) {
    if (aud.is_string()) return aud.get<std::string>() == want;
    if (aud.is_array())
        return std::any_of(aud.begin(), aud.end(), [&](const auto& a) {
            return a.is_string() && a.template get<std::string>() == want;
        });
    return false;
}

}  // namespace

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool looks_like_jwt(std::string_view token) {
    // Only counts dots: a.b.c qualifies even though its parts are not base64url.
    return std::count(token.begin(), token.end(), '.') == 2;
}

std::string sign_hs256(const nlohmann::json& payload, std::string_view secret) {
    // The header is a fixed text, so its encoding is the same for every token.
    std::string input = base64url::encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                        base64url::encode(payload.dump());
    return input + "." + base64url::encode(hmac_sha256(secret, input));
}

JwtVerifier::JwtVerifier(std::string secret, JwtOptions options)
    : secret_(std::move(secret)), options_(std::move(options)) {}

Result<std::shared_ptr<const Claims>> JwtVerifier::verify(std::string_view token,
                                                          std::int64_t now) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(std::string(token)); it != cache_.end()) {
            // A cached token is rechecked against exp on every hit and dropped once expired.
            if (it->second->exp != 0 && now >= it->second->exp) {
                cache_.erase(it);
                return Error{"PGRST303", "JWT expired"};
            }
            return it->second;
        }
    }
    // Verification runs without the lock, so two threads may verify one token at once; emplace
    // then keeps the first entry.
    auto claims = verify_uncached(token, now);
    if (claims) {
        std::lock_guard lock(mutex_);
        // At capacity the whole cache is emptied rather than evicting single entries.
        if (cache_.size() >= options_.cache_capacity) cache_.clear();
        // Only successes are cached; a failing token is verified again each time.
        cache_.emplace(std::string(token), claims.value());
    }
    return claims;
}

Result<std::shared_ptr<const Claims>> JwtVerifier::verify_uncached(std::string_view token,
                                                                   std::int64_t now) const {
    auto first = token.find('.');
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required: with none, or a third dot, the token is refused.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return invalid("JWT must have three parts");
    auto header_b64 = token.substr(0, first);
    auto payload_b64 = token.substr(first + 1, second - first - 1);
    auto signature_b64 = token.substr(second + 1);

    auto header_text = decode_part(header_b64);
    if (!header_text) return header_text.error();
    // Read before the signature is checked: bounded like any JSON from outside.
    auto header_json = json_input::parse(header_text.value(), json_input::kBodyDepth);
    if (!header_json && json_input::too_deep(header_json.error()))
        return invalid("JWT header is nested too deeply");
    if (!header_json || !header_json->is_object())
        return invalid("JWT header is not a JSON object");
    const nlohmann::json& header = *header_json;
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256")
        return invalid("JWT algorithm is not accepted (only HS256)");

    // The signature is checked before the payload is decoded, so no claim is read from an unsigned
    // payload.
    auto signature = decode_part(signature_b64);
    if (!signature) return signature.error();
    // The signed input is the first two parts as received text, not re-encoded JSON.
    auto expected = hmac_sha256(secret_, token.substr(0, second));
    // Length is compared first; CRYPTO_memcmp then compares in time that does not depend on where
    // the bytes differ.
    if (signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
        return invalid("JWT signature does not match");

    auto payload_text = decode_part(payload_b64);
    if (!payload_text) return payload_text.error();
    auto payload_json = json_input::parse(payload_text.value(), json_input::kBodyDepth);
    if (!payload_json && json_input::too_deep(payload_json.error()))
        return invalid("JWT payload is nested too deeply");
    if (!payload_json || !payload_json->is_object())
        return invalid("JWT payload is not a JSON object");
    nlohmann::json& payload = *payload_json;

    auto claims = std::make_shared<Claims>();
    // Without exp a token would be valid for ever, long after its session has ended.
    auto exp = payload.find("exp");
    if (exp == payload.end()) return invalid("JWT exp is missing");
    if (!exp->is_number()) return invalid("JWT exp is not a number");
    claims->exp = exp->get<std::int64_t>();
    // An exp equal to now already counts as expired.
    if (now >= claims->exp) return Error{"PGRST303", "JWT expired"};
    if (auto nbf = payload.find("nbf"); nbf != payload.end()) {
        if (!nbf->is_number()) return invalid("JWT nbf is not a number");
        // Checked once: a token in the cache was valid at an earlier time, so it still is.
        if (now < nbf->get<std::int64_t>()) return Error{"PGRST303", "JWT is not valid yet"};
    }
    // A token without role acts as anon, and that role must still be in options_.roles.
    claims->role = "anon";
    if (auto role = payload.find("role"); role != payload.end()) {
        if (!role->is_string()) return invalid("JWT role is not a string");
        claims->role = role->get<std::string>();
    }
    if (std::find(options_.roles.begin(), options_.roles.end(), claims->role) ==
        options_.roles.end())
        return invalid("JWT role is not accepted");
    if (auto aud = payload.find("aud"); aud != payload.end() && !contains(*aud, options_.audience))
        return invalid("JWT audience is not accepted");
    // An authenticated token must carry aud; other roles may leave it out, but if present it must
    // name the audience.
    if (claims->role == "authenticated" && payload.find("aud") == payload.end())
        return invalid("JWT audience is missing");
    if (auto sub = payload.find("sub"); sub != payload.end()) {
        // Every statement reads sub as a uuid (auth.uid()): anything else would fail each one.
        if (!sub->is_string() || !is_uuid(sub->get_ref<const std::string&>()))
            return invalid("JWT sub is not a user id");
        claims->sub = sub->get<std::string>();
    }
    // json keeps the compact text of the payload for the database; payload is moved in last, after
    // the dump.
    claims->json = payload.dump();
    claims->payload = std::move(payload);
    return std::shared_ptr<const Claims>(std::move(claims));
}

}  // namespace velmora::security
