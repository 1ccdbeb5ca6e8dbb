/*
 * Validates bucket ids and object names or prefixes before they become paths. A name is checked
 * for length, strict UTF-8, no control characters or backslashes, no absolute form, and no empty,
 * "." or ".." segments. The same checks are then repeated on up to three rounds of
 * percent-decoding. A prefix may be empty or end in '/'; a name may do neither.
 */
#include "storage/object_name.hpp"

#include <cctype>

#include "common/percent.hpp"

namespace velmora::storage {
namespace {

constexpr std::size_t kMaxNameBytes = 1024;

Error bad_name(std::string why) {
    return Error{"InvalidKey", "Invalid object name: " + why};
}

// A strict UTF-8 decoder: the lead byte decides how many continuation bytes (1 to 3) follow and
// the smallest code point they may encode.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0, min = 0;
        if ((c >> 5) == 0x6)
            extra = 1, cp = c & 0x1f, min = 0x80;
        else if ((c >> 4) == 0xe)
            extra = 2, cp = c & 0x0f, min = 0x800;
        else if ((c >> 3) == 0x1e)
            extra = 3, cp = c & 0x07, min = 0x10000;
        else
            return false;
        // Refuses a sequence cut off at the end: a lone "\xc3" has i = 0 and extra = 1, and 1 >= 1
        // fails it.
        if (i + extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms (0xc0 0xae is a disguised '.'), surrogates and out-of-range code points.
        if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
        i += extra + 1;
    }
    return true;
}

// Rules for a decoded name; a prefix may end in "/".
Result<void> check_segments(std::string_view name, bool is_prefix) {
    if (name.size() > kMaxNameBytes) return bad_name("longer than 1024 bytes");
    if (!valid_utf8(name)) return bad_name("not valid UTF-8");
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0) return bad_name("contains a NUL byte");
        if (c < 0x20 || c == 0x7f) return bad_name("contains a control character");
        if (c == '\\') return bad_name("contains a backslash");
    }
    if (name.empty()) return {};
    if (name.front() == '/') return bad_name("must not start with '/'");
    // Also refuses a drive-letter form such as "C:x".
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return bad_name("must not be an absolute path");
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        bool last = end == std::string_view::npos;
        std::string_view seg = name.substr(start, last ? std::string_view::npos : end - start);
        // An empty segment is allowed only as the last segment of a prefix, which is what a
        // trailing '/' makes. "a//b" is refused, while the prefix "a/" passes.
        if (seg.empty() && !(last && is_prefix)) return bad_name("has an empty path segment");
        if (seg == "." || seg == "..") return bad_name("has a '.' or '..' segment");
        if (last) return {};
        start = end + 1;
    }
}

Result<std::string> validate(std::string_view name, bool is_prefix) {
    if (!is_prefix && name.empty()) return bad_name("empty");
    if (!is_prefix && name.back() == '/') return bad_name("must not end with '/'");
    if (auto r = check_segments(name, is_prefix); !r) return r.error();
    // A name that still holds escapes was encoded twice; whatever it decodes to must
    // obey the same rules, or a later decoding step (a proxy, an S3 gateway) could
    // turn "%2e%2e" into "..".
    std::string current(name);
    // Decodes at most three times and stops once decoding fails or changes nothing. "%252e%252e"
    // becomes "%2e%2e" and then "..", which is refused in the second round.
    for (int depth = 0; depth < 3 && current.find('%') != std::string::npos; ++depth) {
        auto decoded = percent::decode(current);
        if (!decoded) break;  // a lone '%' is an ordinary character
        if (*decoded == current) break;
        if (auto r = check_segments(*decoded, is_prefix); !r)
            return bad_name("holds an encoded form of a forbidden name");
        current = std::move(decoded.value());
    }
    // The name is returned as given, not decoded.
    return std::string(name);
}

}  // namespace

// Accepts 1 to 63 lowercase letters, digits, '-' and '_', not starting with '-' or '_'. No id can
// hold a dot or '/'.
bool is_valid_bucket_id(std::string_view id) {
    if (id.empty() || id.size() > 63) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return id.front() != '-' && id.front() != '_';
}

Result<std::string> validate_object_name(std::string_view name) {
    return validate(name, false);
}

Result<std::string> validate_prefix(std::string_view prefix) {
    return validate(prefix, true);
}

}  // namespace velmora::storage
