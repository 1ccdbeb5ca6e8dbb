#pragma once
// Six-digit codes sent by e-mail: typed in place of a sign-in link, or given back as the nonce
// that confirms a password change. A million possible values is little, so a code is bound to
// one user and one purpose, stored only as a keyed hash, used once, short-lived, and given up
// after a few wrong tries.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::auth {

constexpr int kMaxCodeAttempts = 5;

// Uniformly random "000000".."999999" from the CSPRNG.
std::string new_six_digit_code();

// Hex digest of the code for one user and purpose under the server's code key.
std::string code_digest(std::string_view key, std::string_view user_id, std::string_view purpose,
                        std::string_view code);

// Only digits, exactly six of them (spaces a person may type between groups are dropped first).
bool looks_like_code(std::string_view typed);
std::string normalise_code(std::string_view typed);

// A stored code as the database row has it.
struct StoredCode {
    std::string digest;
    std::int64_t expires_at = 0;  // unix seconds
    bool used = false;
    int failed_attempts = 0;
};

enum class CodeCheck {
    accepted,
    mismatch,  // wrong code: count the try
    expired,
    used,
    locked,  // too many wrong tries: a new code has to be requested
};

CodeCheck check_code(const StoredCode& stored, std::string_view presented_digest, std::int64_t now);

}  // namespace velmora::auth
