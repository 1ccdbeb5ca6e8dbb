/*
 * Picks the type an upload is stored under from its declared type, its first bytes and the
 * bucket's allowed list. normalize_mime cleans the declared type. sniff_content_type matches the
 * first bytes against a fixed signature table. decide_content_type combines the two. With no list,
 * the sniffed type wins, except a bare ZIP declared as an office document. With a list, a specific
 * declared type and the type taken from the content must both be on it, and unrecognised content
 * is refused.
 */
#include "storage/content_type.hpp"

#include <algorithm>
#include <array>

namespace velmora::storage {
namespace {

struct Signature {
    std::size_t offset;
    std::string_view bytes;
    const char* mime;
};

using namespace std::string_view_literals;
// Checked in order and the first match wins. The length test before substr keeps a short head from
// matching a longer signature.
constexpr std::array kSignatures{
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "PK\x05\x06"sv, "application/zip"},  // empty archive
};

// Office documents are ZIP archives; the archive signature is what can be checked.
constexpr std::array kZipBased{
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document"sv,
    "application/vnd.openxmlformats-officedocument.presentationml.presentation"sv,
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"sv,
};

bool contains(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool is_zip_based(std::string_view mime) {
    return std::find(kZipBased.begin(), kZipBased.end(), mime) != kZipBased.end();
}

bool is_unspecific(std::string_view mime) {
    return mime.empty() || mime == "application/octet-stream";
}

Error refuse(std::string message) {
    return Error{"invalid_mime_type", std::move(message)};
}

}  // namespace

std::optional<std::string> sniff_content_type(std::string_view head) {
    for (const auto& s : kSignatures) {
        if (head.size() >= s.offset + s.bytes.size() &&
            head.substr(s.offset, s.bytes.size()) == s.bytes)
            return s.mime;
    }
    // WebP needs two checks with a four-byte gap between them, so it sits outside the table; 12
    // bytes covers both.
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

std::string normalize_mime(std::string_view declared) {
    auto semi = declared.find(';');
    // With no ';', find gives npos and substr(0, npos) keeps the whole string, so "Image/PNG"
    // still becomes "image/png".
    std::string_view base = declared.substr(0, semi);
    while (!base.empty() && (base.front() == ' ' || base.front() == '\t')) base.remove_prefix(1);
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.remove_suffix(1);
    std::string out(base);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

Result<std::string> decide_content_type(std::string_view declared_raw, std::string_view head,
                                        const std::optional<std::vector<std::string>>& allowed) {
    std::string declared = normalize_mime(declared_raw);
    auto sniffed = sniff_content_type(head);

    if (!allowed) {
        // Any type is accepted; serve with what the content shows, or as opaque bytes.
        if (sniffed && !(sniffed == "application/zip" && is_zip_based(declared))) return *sniffed;
        if (sniffed) return declared;
        // Unrecognised content keeps a specific declared type; an empty or octet-stream one
        // becomes application/octet-stream.
        return is_unspecific(declared) ? std::string("application/octet-stream") : declared;
    }

    // An unspecific declaration says nothing, so it is not held against the list; only a specific
    // one must itself be allowed.
    if (!is_unspecific(declared) && !contains(*allowed, declared))
        return refuse("mime type " + declared + " is not supported");
    // Even an allowed declared type such as text/plain is refused here, because the stored type
    // must come from recognised content.
    if (!sniffed) return refuse("The file's content is not one of the types this bucket accepts");

    std::string actual = *sniffed;
    // An office document declared as such is a ZIP archive underneath.
    if (actual == "application/zip" && is_zip_based(declared)) actual = declared;
    if (!contains(*allowed, actual))
        return refuse("The file's content (" + actual +
                      ") is not one of the types this bucket accepts");
    return actual;
}

}  // namespace velmora::storage
