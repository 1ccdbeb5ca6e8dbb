/*
 * Implements UrlSigner. sign builds a small JSON payload of bucket, name, expiry and an optional
 * transform, base64url-encodes it, and appends a dot and the base64url HMAC of that encoded text.
 * verify and verify_rendition both run check, which authenticates the token before reading
 * anything in it, then matches bucket, name and expiry and returns the transform, or "" when there
 * is none. The two public checks differ only in whether that transform must be empty or present.
 */
#include "storage/signed_url.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "common/base64url.hpp"

namespace velmora::storage {
namespace {

// Separates these MACs from any other use of the same secret (JWTs).
constexpr std::string_view kContext = "velmora-storage-url-v1\n";

Error invalid(std::string why) {
    return Error{"InvalidSignature", std::move(why)};
}

}  // namespace

std::string UrlSigner::mac(std::string_view payload_b64) const {
    // The MAC covers the encoded payload text exactly as it appears in the token, behind kContext.
    // check can therefore recompute it from the token's first part without re-encoding any JSON.
    std::string input = std::string(kContext) + std::string(payload_b64);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest, &len);
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string UrlSigner::sign(std::string_view bucket, std::string_view name,
                            std::int64_t expires_at_unix, std::string_view transform) const {
    nlohmann::json payload = {{"b", bucket}, {"p", name}, {"e", expires_at_unix}};
    if (!transform.empty()) payload["t"] = transform;
    std::string p64 = base64url::encode(payload.dump());
    // Token shape is "<payload>.<mac>", both parts base64url, so the token can go in a query
    // string unescaped.
    return p64 + "." + base64url::encode(mac(p64));
}

Result<void> UrlSigner::verify(std::string_view token, std::string_view bucket,
                               std::string_view name, std::int64_t now_unix) const {
    auto transform = check(token, bucket, name, now_unix);
    if (!transform) return transform.error();
    if (!transform->empty()) return invalid("the token is for a reduced copy of the object");
    return {};
}

Result<std::string> UrlSigner::verify_rendition(std::string_view token, std::string_view bucket,
                                                std::string_view name,
                                                std::int64_t now_unix) const {
    auto transform = check(token, bucket, name, now_unix);
    if (!transform) return transform.error();
    if (transform->empty()) return invalid("the token is for the original object");
    return transform;
}

Result<std::string> UrlSigner::check(std::string_view token, std::string_view bucket,
                                     std::string_view name, std::int64_t now_unix) const {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return invalid("malformed token");
    std::string_view p64 = token.substr(0, dot);
    auto given = base64url::decode(token.substr(dot + 1));
    if (!given) return invalid("malformed token");
    std::string expected = mac(p64);
    // The length is compared first because CRYPTO_memcmp reads a fixed count of bytes. The
    // comparison takes the same time wherever the bytes differ.
    if (given->size() != expected.size() ||
        CRYPTO_memcmp(given->data(), expected.data(), expected.size()) != 0)
        return invalid("invalid signature");
    // The payload is decoded and parsed only after the MAC has matched, so JSON that this server
    // did not sign is never parsed.
    auto raw = base64url::decode(p64);
    if (!raw) return invalid("malformed token");
    // With exceptions off, text that is not JSON comes back as a discarded value, and the
    // is_object test below refuses it.
    auto payload = nlohmann::json::parse(*raw, nullptr, false);
    if (!payload.is_object() || !payload["b"].is_string() || !payload["p"].is_string() ||
        !payload["e"].is_number_integer())
        return invalid("malformed token");
    if (payload["b"].get<std::string>() != bucket || payload["p"].get<std::string>() != name)
        return invalid("the token is for another object");
    if (payload.contains("t") && !payload["t"].is_string()) return invalid("malformed token");
    // Expiry is exclusive. For example, with e = 1000 a token is refused at now = 1000 and
    // accepted at now = 999.
    if (payload["e"].get<std::int64_t>() <= now_unix) return invalid("the signed link has expired");
    // An absent "t" gives "", which is how an original's token is told apart from a rendition's.
    return payload.value("t", std::string());
}

}  // namespace velmora::storage
