/*
 * Checks minisign signatures with libsodium. The public key and the signature text both pass
 * through unwrap, which accepts a one-line Base64 wrapping, and then lines_of, which splits them
 * into non-empty lines. A key line decodes to 42 bytes: two algorithm bytes, an 8-byte key id and
 * a 32-byte Ed25519 key. verify_minisign checks the file signature first, then a second global
 * signature over that signature plus the trusted comment, and returns the comment only when both
 * hold. Each public entry calls init_sodium first, which initialises the library once per process.
 */
#include "lib/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace velmora::desktop {
namespace {

// Splits on '\n', drops one trailing '\r' from each line and skips empty lines, so CRLF text and
// blank lines do not shift line positions; "a\r\n\r\nb" gives {"a","b"}. The views point into
// text, which must outlive the result.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The `<=` lets a text with no final newline still yield its last piece; the loop ends through
    // the break once no newline is left.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (end == text.npos) break;
        start = end + 1;
    }
    return lines;
}

bool base64_decode(std::string_view in, std::vector<unsigned char>& out) {
    // The encoded length always exceeds the decoded length, so a buffer of in.size() bytes is
    // large enough; spaces and tabs in the input are skipped.
    out.assign(in.size(), 0);
    size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), in.data(), in.size(), " \t", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Shrinks the buffer to the byte count libsodium reports.
    out.resize(len);
    return true;
}

// A one-line Base64 wrapping of a minisign text file is unwrapped; a plain text is kept.
std::string unwrap(std::string_view text) {
    auto lines = lines_of(text);
    // Only a single line that is not already minisign text is tried as Base64, and the decoded
    // text is kept only if it starts with the untrusted-comment header; anything else, such as a
    // bare key line, is returned unchanged.
    if (lines.size() == 1 && !lines[0].starts_with("untrusted comment:")) {
        std::vector<unsigned char> decoded;
        if (base64_decode(lines[0], decoded)) {
            std::string s(decoded.begin(), decoded.end());
            if (s.starts_with("untrusted comment:")) return s;
        }
    }
    return std::string(text);
}

bool init_sodium() {
    // A function-local static, so sodium_init runs once even across threads, and its result,
    // failure included, is cached.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    if (!init_sodium()) return fail("libsodium failed to initialise");
    std::string plain = unwrap(text);
    auto lines = lines_of(plain);
    if (lines.empty()) return fail("the update public key is empty");
    // The key is the last line, so the two-line file and the bare key line both work; a comment
    // line, if present, is ignored.
    std::string_view key_line = lines.back();
    std::vector<unsigned char> raw;
    // 42 bytes = 2 algorithm bytes ("Ed") + 8-byte key id + 32-byte public key.
    if (!base64_decode(key_line, raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
        return fail("the update public key is not a minisign Ed25519 public key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::string_view data) {
    if (!init_sodium()) return fail("libsodium failed to initialise");
    std::string plain = unwrap(signature);
    auto lines = lines_of(plain);
    // A minisign signature has exactly four lines: untrusted comment, signature, trusted comment,
    // global signature.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: "))
        return fail("the signature is not in minisign format");
    std::vector<unsigned char> sig;
    // 74 bytes = 2 algorithm bytes + 8-byte key id + 64-byte Ed25519 signature.
    if (!base64_decode(lines[1], sig) || sig.size() != 74)
        return fail("the signature is not in minisign format");
    const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    const bool legacy = sig[0] == 'E' && sig[1] == 'd';
    if (!prehashed && !legacy) return fail("the signature uses an unknown algorithm");
    // A key-id mismatch is rejected before any signature check runs.
    if (std::memcmp(sig.data() + 2, key.key_id.data(), 8) != 0)
        return fail("the signature was made with another key");

    const unsigned char* ed_sig = sig.data() + 10;
    int verified;
    if (prehashed) {
        // crypto_generichash is BLAKE2b; with crypto_generichash_BYTES_MAX the digest is 64 bytes,
        // and that digest, not the file, is what the prehashed form signs.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        verified = crypto_sign_verify_detached(ed_sig, digest, sizeof digest, key.key.data());
    } else {
        verified =
            crypto_sign_verify_detached(ed_sig, reinterpret_cast<const unsigned char*>(data.data()),
                                        data.size(), key.key.data());
    }
    if (verified != 0) return fail("the signature does not match the file");

    // The comment without its prefix; lines_of has already removed any '\r'.
    std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
    std::vector<unsigned char> global;
    if (!base64_decode(lines[3], global) || global.size() != crypto_sign_BYTES)
        return fail("the signature's trusted comment is not signed");
    // The global signature covers the 64 file-signature bytes followed by the comment bytes. This
    // ties the comment to this one signature, so it cannot be moved onto another signature.
    std::vector<unsigned char> signed_part(ed_sig, ed_sig + crypto_sign_BYTES);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global.data(), signed_part.data(), signed_part.size(),
                                    key.key.data()) != 0)
        return fail("the signature's trusted comment was altered");
    return std::string(comment);
}

}  // namespace velmora::desktop
