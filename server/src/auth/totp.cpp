/*
 * Computes and checks six-digit time-based codes. code_for_step turns a step number into a
 * big-endian 8-byte counter, takes its HMAC-SHA1 under the secret, and truncates that to digits.
 * verify first checks the code's shape, then tries the steps around the current time and refuses
 * replays against the last step the caller stored. provisioning_uri formats the secret for
 * authenticator apps.
 */
#include "auth/totp.hpp"

#include "common/percent.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>

namespace velmora::auth::totp {

std::int64_t step_at(std::int64_t unix_seconds) {
    return unix_seconds / kStepSeconds;
}

std::string code_for_step(const Bytes& secret, std::int64_t step) {
    std::array<unsigned char, 8> counter{};
    auto value = static_cast<std::uint64_t>(step);
    // Step 1 fills the counter as seven zero bytes followed by 0x01.
    for (int i = 7; i >= 0; --i) {
        counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter.data(), counter.size(),
         mac.data(), &mac_len);
    // The low four bits of the last MAC byte pick an offset of 0 to 15. The four bytes read there
    // end at most at index 18, inside SHA-1's 20-byte MAC.
    const unsigned offset = mac[mac_len - 1] & 0x0f;
    // The top bit is masked, so the value stays within 31 bits.
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(mac[offset + 3]);
    char buf[16];
    // Zero-padded to six places, so 1234 becomes "001234".
    std::snprintf(buf, sizeof buf, "%06u", binary % 1000000u);
    return buf;
}

std::optional<std::int64_t> verify(const Bytes& secret, std::string_view code,
                                   std::int64_t unix_seconds,
                                   std::optional<std::int64_t> last_used_step) {
    // Wrong length or non-digits are refused before any HMAC is computed.
    if (code.size() != static_cast<std::size_t>(kDigits)) return std::nullopt;
    for (char c : code)
        if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t now = step_at(unix_seconds);
    std::optional<std::int64_t> matched;
    // At unix time 90 the current step is 3, so steps 2, 3 and 4 are tried.
    for (std::int64_t step = now - 1; step <= now + 1; ++step) {
        // Every candidate is compared so that timing does not reveal which step matched.
        if (constant_time_equal(code_for_step(secret, step), code) && !matched) matched = step;
    }
    // If last_used_step is 3, a match at step 3 is refused and a match at step 4 is accepted. The
    // step is returned so the caller can store it.
    if (matched && last_used_step && *matched <= *last_used_step) return std::nullopt;
    return matched;
}

std::string provisioning_uri(std::string_view issuer, std::string_view account,
                             std::string_view secret_base32) {
    // Issuer and account are encoded separately, so the ':' between them stays literal. The base32
    // secret is inserted unencoded.
    std::string label = percent::encode(issuer) + ":" + percent::encode(account);
    return "otpauth://totp/" + label + "?secret=" + std::string(secret_base32) +
           "&issuer=" + percent::encode(issuer);
}

}  // namespace velmora::auth::totp
