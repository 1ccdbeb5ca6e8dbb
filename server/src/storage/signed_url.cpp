#include "storage/signed_url.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

namespace velmora::storage {
namespace {

// Separates these MACs from any other use of the same secret (JWTs).
constexpr std::string_view kContext = "velmora-storage-url-v1\n";

Error invalid(std::string why) {
    return Error{"InvalidSignature", std::move(why)};
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out(
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

Result<std::string> base64url_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return invalid("malformed token");
    out.resize(len);
    return out;
}

std::string UrlSigner::mac(std::string_view payload_b64) const {
    std::string input = std::string(kContext) + std::string(payload_b64);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest, &len);
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string UrlSigner::sign(std::string_view bucket, std::string_view name,
                            std::int64_t expires_at_unix) const {
    nlohmann::json payload = {{"b", bucket}, {"p", name}, {"e", expires_at_unix}};
    std::string p64 = base64url_encode(payload.dump());
    return p64 + "." + base64url_encode(mac(p64));
}

Result<void> UrlSigner::verify(std::string_view token, std::string_view bucket,
                               std::string_view name, std::int64_t now_unix) const {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return invalid("malformed token");
    std::string_view p64 = token.substr(0, dot);
    auto given = base64url_decode(token.substr(dot + 1));
    if (!given) return given.error();
    std::string expected = mac(p64);
    if (given->size() != expected.size() ||
        CRYPTO_memcmp(given->data(), expected.data(), expected.size()) != 0)
        return invalid("invalid signature");
    auto raw = base64url_decode(p64);
    if (!raw) return raw.error();
    auto payload = nlohmann::json::parse(*raw, nullptr, false);
    if (!payload.is_object() || !payload["b"].is_string() || !payload["p"].is_string() ||
        !payload["e"].is_number_integer())
        return invalid("malformed token");
    if (payload["b"].get<std::string>() != bucket || payload["p"].get<std::string>() != name)
        return invalid("the token is for another object");
    if (payload["e"].get<std::int64_t>() <= now_unix) return invalid("the signed link has expired");
    return {};
}

}  // namespace velmora::storage
