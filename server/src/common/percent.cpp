/*
 * Percent-encodes text so that only unreserved characters stay literal, and decodes escapes in two
 * modes: strictly, failing on any '%' not followed by two hexadecimal digits, or leniently,
 * copying such a '%' as written. Both decoders can read '+' as a space, and both share one helper
 * that recognizes an escape at a given position.
 */
#include "common/percent.hpp"

namespace velmora::percent {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte an escape at text[i] stands for, or -1 when text[i..i+2] is not "%XX".
int escaped_byte(std::string_view text, std::size_t i) {
    // Two characters must follow the '%': in "a%4" with i = 1, i + 2 is 3, not below the size 3,
    // so the result is -1.
    if (i + 2 >= text.size()) return -1;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    // Digits of either case are accepted: "%2f" and "%2F" both give 47.
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: byte 0x20 becomes "%20" and '/' becomes "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

Result<std::string> decode(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const int byte = escaped_byte(text, i);
            if (byte < 0)
                return Error{"percent_escape",
                             "a \"%\" must be followed by two hexadecimal digits"};
            out += static_cast<char>(byte);
            // Skips the two hex digits just consumed; the loop's own increment then moves past
            // them.
            i += 2;
        } else {
            // Only a literal '+' becomes a space; a '+' produced by decoding "%2B" stays a '+'.
            out += plus == Plus::space && c == '+' ? ' ' : c;
        }
    }
    return out;
}

std::string decode_lenient(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (const int byte = escaped_byte(text, i); byte >= 0) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        // Also reached for a '%' that starts no valid escape, which is copied unchanged: "50%"
        // stays "50%".
        out += plus == Plus::space && c == '+' ? ' ' : c;
    }
    return out;
}

}  // namespace velmora::percent
