/*
 * Makes, hashes and checks the six-digit codes. new_six_digit_code draws a code; code_digest turns
 * a code into the keyed hex digest that is stored, and recomputes it from what the user types;
 * check_code weighs a stored row against a presented digest. Typed input is first cleaned by
 * normalise_code and screened by looks_like_code.
 */
#include "auth/one_time_code.hpp"

#include <sodium.h>

#include <cstdio>

#include "auth/crypto.hpp"

namespace velmora::auth {

std::string new_six_digit_code() {
    init_crypto();
    char out[8];
    // randombytes_uniform(1000000) gives 0..999999 without modulo bias, and %06u zero-pads, so
    // 4217 becomes "004217"; out's 8 bytes hold the six digits plus the terminator.
    std::snprintf(out, sizeof out, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    return out;
}

std::string code_digest(std::string_view key, std::string_view user_id, std::string_view purpose,
                        std::string_view code) {
    std::string message;
    message.reserve(user_id.size() + purpose.size() + code.size() + 2);
    // Fields joined as user\npurpose\ncode, so one digest belongs to exactly one user and one
    // purpose.
    message.append(user_id).append(1, '\n').append(purpose).append(1, '\n').append(code);
    const std::string raw = keyed_hash(key, message);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(raw.size() * 2);
    for (unsigned char c : raw) {
        hex += kHex[c >> 4];
        // Two lowercase hex characters per byte: 0xa3 becomes "a3".
        hex += kHex[c & 0x0f];
    }
    return hex;
}

std::string normalise_code(std::string_view typed) {
    std::string out;
    for (char c : typed)
        if (c != ' ' && c != '-') out += c;
    return out;
}

bool looks_like_code(std::string_view typed) {
    const std::string code = normalise_code(typed);
    if (code.size() != 6) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return true;
}

CodeCheck check_code(const StoredCode& stored, std::string_view presented_digest,
                     std::int64_t now) {
    // The order decides the reported state: a used code reads as used even when expired, and after
    // kMaxCodeAttempts failures even the right code is refused as locked.
    if (stored.used) return CodeCheck::used;
    if (now >= stored.expires_at) return CodeCheck::expired;
    if (stored.failed_attempts >= kMaxCodeAttempts) return CodeCheck::locked;
    return constant_time_equal(stored.digest, presented_digest) ? CodeCheck::accepted
                                                                : CodeCheck::mismatch;
}

}  // namespace velmora::auth
