#pragma once
// Verification of minisign signatures (Ed25519): the legacy form that signs the file itself
// and the prehashed form that signs its BLAKE2b-512 digest, plus the signed trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace velmora::desktop {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// Accepts the two-line public-key file, that text Base64-encoded as one line, or the key
// line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// `signature` is the .minisig file's text, or that text Base64-encoded as one line.
// On success returns the trusted comment.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::string_view data);

}  // namespace velmora::desktop
