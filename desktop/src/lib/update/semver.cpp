/*
 * Parses semantic versions into SemVer and ranks them. parse_semver first splits off the build
 * metadata at '+', validates it and discards it. It then splits pre-release identifiers after the
 * first '-' and requires exactly three dot-separated numbers in the remaining core. compare_semver
 * compares major, minor and patch numerically, then the pre-release lists identifier by
 * identifier.
 */
#include "lib/update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::desktop {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rejects empty text and leading zeros ("01"); from_chars reports out-of-range above 2^64-1, so
// "18446744073709551616" also fails.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

// Identifiers are non-empty runs of ASCII letters, digits and hyphens.
bool valid_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const std::string original(text);
    auto bad = [&] { return fail("`" + original + "` is not a semantic version"); };
    // Each dot-separated build piece must be a non-empty identifier, so "1.0.0+" and "1.0.0+a..b"
    // fail; nothing from the build part is kept.
    if (auto plus = text.find('+'); plus != text.npos) {
        std::string_view build = text.substr(plus + 1);
        text = text.substr(0, plus);
        size_t start = 0;
        while (true) {
            size_t dot = build.find('.', start);
            // When dot is npos, dot - start is huge and substr clamps it to the end of the text.
            if (!valid_identifier(build.substr(start, dot - start))) return bad();
            if (dot == build.npos) break;
            start = dot + 1;
        }
    }
    SemVer v;
    std::string_view core = text;
    // Only the first '-' splits; later hyphens stay inside identifiers, so "1.0.0-rc-1" gives the
    // single identifier "rc-1".
    if (auto dash = text.find('-'); dash != text.npos) {
        core = text.substr(0, dash);
        std::string_view pre = text.substr(dash + 1);
        size_t start = 0;
        while (true) {
            size_t dot = pre.find('.', start);
            std::string_view id = pre.substr(start, dot == pre.npos ? pre.npos : dot - start);
            // Numeric identifiers may not have leading zeros: "01" is rejected, while "0" and "0a"
            // are accepted.
            if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
                return bad();
            v.pre_release.emplace_back(id);
            if (dot == pre.npos) break;
            start = dot + 1;
        }
    }
    size_t d1 = core.find('.');
    size_t d2 = d1 == core.npos ? core.npos : core.find('.', d1 + 1);
    if (d1 == core.npos || d2 == core.npos) return bad();
    if (!parse_number(core.substr(0, d1), v.major) ||
        !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(core.substr(d2 + 1), v.patch))
        return bad();
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A release outranks any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
    for (size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        const auto &x = a.pre_release[i], &y = b.pre_release[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Leading zeros are excluded, so a longer numeric identifier is the larger number.
            // Comparing length and then bytes ranks "10" above "9" without converting, even beyond
            // the uint64 range.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher: "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    return cmp(a.pre_release.size(), b.pre_release.size());
}

}  // namespace velmora::desktop
