#pragma once
// Small crypto and encoding helpers shared by the account modules. All randomness comes from
// libsodium's CSPRNG; comparisons of secrets are constant-time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::auth {

using Bytes = std::vector<std::uint8_t>;

// Must run once before any other function here (idempotent, thread-safe).
void init_crypto();

Bytes random_bytes(std::size_t n);
// An opaque token of `bytes` random bytes, base64url without padding.
std::string random_token(std::size_t bytes = 24);

std::string base32_encode(const Bytes& data);  // RFC 4648 alphabet, no padding
std::optional<Bytes> base32_decode(std::string_view text);

std::string sha256_raw(std::string_view data);
std::string sha256_hex(std::string_view data);

bool constant_time_equal(std::string_view a, std::string_view b);

// Keyed BLAKE2b (32 bytes) for deriving sub-keys and values from the server secret.
std::string keyed_hash(std::string_view key, std::string_view message);

// Authenticated encryption of small secrets kept in the database (TOTP seeds).
std::string seal(std::string_view key32, std::string_view plaintext);
std::optional<std::string> unseal(std::string_view key32, std::string_view sealed);

}  // namespace velmora::auth
