/*
 * Parses absolute URLs into a Url whose href() rebuilds a normalised string. parse_url strips
 * whitespace and reads the scheme, then takes the fragment and query off the end, and then splits
 * the rest into authority (userinfo, host, port) and path. Hosts go through parse_host: a
 * bracketed IPv6 address, an opaque host for non-special schemes, or, for special schemes,
 * percent-decoding, per-label punycode, a forbidden-character check and IPv4 parsing when the last
 * label is numeric. Paths go through normalise_path, which resolves dot segments. A special scheme
 * also makes '\' act as a slash, requires a host (except file) and drops default ports.
 */
#include "lib/url.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace velmora::desktop {
namespace {

constexpr std::string_view kErrRelative = "relative URL without a base";
constexpr std::string_view kErrEmptyHost = "empty host";
constexpr std::string_view kErrDomainChar = "invalid domain character";
constexpr std::string_view kErrPort = "invalid port number";
constexpr std::string_view kErrIpv4 = "invalid IPv4 address";
constexpr std::string_view kErrIpv6 = "invalid IPv6 address";
constexpr std::string_view kErrIdna = "invalid international domain name";

// parse_url omits a port equal to this one, so href() leaves it out; file and unknown schemes have
// no default, so any explicit port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes treat '\' as a slash, always take an authority, and have their paths normalised.
bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Every set encodes bytes below 0x20 and above 0x7E. Path adds to Query and Userinfo adds to Path,
// SpecialQuery is Query plus '\'', and Fragment is a separate list.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::C0) return false;
    if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::Query) return query;
    if (set == EncodeSet::SpecialQuery) return query || c == '\'';
    bool path = query || c == '?' || c == '`' || c == '{' || c == '}' || c == '^';
    if (set == EncodeSet::Path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '|';
}

// Encodes byte by byte with uppercase hex, so a space becomes "%20" and a two-byte UTF-8 character
// becomes two %XX triples.
std::string percent_encode(std::string_view in, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            // High nibble first, then low nibble.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only '%' followed by two hex digits is decoded; any other '%' is copied as is, so "a%41%zz"
// becomes "aA%zz".
std::string percent_decode(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// --- IPv4 ---------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s, bool& ok) {
    // Reads one IPv4 part: "0x"/"0X" means hex, a leading '0' followed by more digits means octal,
    // anything else decimal. Sets ok to false on empty input or a digit outside the radix, e.g.
    // "08". A bare "0x" yields 0.
    ok = true;
    if (s.empty()) {
        ok = false;
        return std::nullopt;
    }
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d = hex_value(c);
        if (d < 0 || d >= radix) {
            ok = false;
            return std::nullopt;
        }
        // value never exceeds 0xFFFFFFFF*256 (about 2^40) before this step, so multiplying by 16
        // at most cannot overflow a uint64.
        value = value * radix + d;
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate, still too big
    }
    return value;
}

// Always returns at least one part and keeps empty pieces: "a..b" gives {"a","","b"} and "" gives
// {""}.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? s.npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

// Decides whether a host is IPv4. One trailing dot is ignored; the host counts if its last label
// is all decimal digits or a valid hex/octal part such as "0x1f". "example.com" does not count,
// and neither does an empty host.
bool ends_in_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    bool ok = false;
    parse_ipv4_number(last, ok);
    return ok;
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(std::string(kErrIpv4));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        bool ok = false;
        auto n = parse_ipv4_number(part, ok);
        if (!ok) return fail(std::string(kErrIpv4));
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail(std::string(kErrIpv4));
    // With n parts the last must be below 2^(8*(5-n)): 256 for four parts, 2^32 for a single part.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail(std::string(kErrIpv4));
    std::uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned((ipv4 >> 24) & 255),
                  unsigned((ipv4 >> 16) & 255), unsigned((ipv4 >> 8) & 255), unsigned(ipv4 & 255));
    return std::string(buf);
}

// --- IPv6 ---------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
    // Pieces are filled left to right. compress records the piece index where "::" appeared, and
    // the pieces after it are moved to the end afterwards.
    std::array<std::uint16_t, 8> pieces{};
    int index = 0;
    int compress = -1;
    size_t p = 0;
    auto bad = [] { return fail(std::string(kErrIpv6)); };
    // A leading ':' is accepted only as "::".
    if (p < in.size() && in[p] == ':') {
        if (in.size() < 2 || in[1] != ':') return bad();
        p += 2;
        compress = ++index;
    }
    while (p < in.size()) {
        if (index == 8) return bad();
        if (in[p] == ':') {
            if (compress != -1) return bad();
            ++p;
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Reads at most four hex digits per piece; a fifth digit stays unread and then fails the
        // ':' check below.
        while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0 || index > 6) return bad();
            p -= length;
            auto v4 = parse_ipv4(in.substr(p));
            if (!v4) return bad();
            // Dotted tail: strict decimal only.
            auto parts = split(in.substr(p), '.');
            // parse_ipv4 alone would also take "1.2" or hex parts; the tail must be four plain
            // decimal parts without leading zeros.
            if (parts.size() != 4) return bad();
            for (auto part : parts) {
                if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit) ||
                    (part.size() > 1 && part[0] == '0'))
                    return bad();
            }
            unsigned a = 0, b = 0, c = 0, d = 0;
            std::sscanf(v4->c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            pieces[index++] = static_cast<std::uint16_t>(a << 8 | b);
            pieces[index++] = static_cast<std::uint16_t>(c << 8 | d);
            p = in.size();
            break;
        }
        if (p < in.size()) {
            if (in[p] != ':') return bad();
            ++p;
            // A single trailing ':' after a piece is rejected.
            if (p == in.size()) return bad();
        } else if (length == 0) {
            return bad();
        }
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces written after "::" to the end of the array, back to front, leaving
        // zeros in the gap. For "1::2", pieces are [1,0,2,...] with compress 2 and index 3, so one
        // swap puts 2 into slot 7.
        int swaps = index - compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[index], pieces[compress + swaps - 1]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        // Without "::" all eight pieces must be given.
        return bad();
    }
    // Serialise: compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // At the start, "::" is written; elsewhere the previous piece already added a ':', so
            // one more ':' completes the "::".
            out += (i == 0) ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char buf[8];
        // Lowercase hex without leading zeros, e.g. 0x0db8 prints as "db8".
        std::snprintf(buf, sizeof buf, "%x", pieces[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- Domains ------------------------------------------------------------------------------

std::vector<char32_t> decode_utf8(std::string_view s, bool& ok) {
    std::vector<char32_t> out;
    ok = true;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length from 1 to 4; any other lead byte, or a sequence
        // cut off by the end of the label, clears ok.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            ok = false;
            return out;
        }
        // 0x7F >> len keeps the payload bits of the lead byte: 5 bits for len 2, 4 for len 3, 3
        // for len 4.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                return out;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// RFC 3492 encoder for one label that holds non-ASCII code points.
std::optional<std::string> punycode(const std::vector<char32_t>& input) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    // Bias adaptation: delta is divided by damp after the first code point and halved after later
    // ones, scaled by the number of points handled, then reduced in steps of base - tmin to pick
    // the new bias.
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    // The label's ASCII code points are copied first, lowercased, and the '-' delimiter follows
    // only if there were any.
    for (char32_t c : input)
        if (c < 0x80) out += lower(static_cast<char>(c));
    std::uint32_t b = static_cast<std::uint32_t>(out.size()), h = b;
    if (b > 0) out += '-';
    std::uint32_t n = 128, delta = 0, bias = 72;
    // Each round finds the smallest code point m not below n and advances delta by (m-n)*(h+1). It
    // then walks the label and emits delta as base-36 digits for each occurrence of m, with
    // thresholds set by bias.
    while (h < input.size()) {
        std::uint32_t m = 0x10FFFF + 1;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        // An overflowing delta returns nullopt, which domain_to_ascii reports as an invalid
        // international domain name.
        if ((m - n) > (0xFFFFFFFFu - delta) / (h + 1)) return std::nullopt;
        delta += (m - n) * (h + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0) return std::nullopt;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                    if (q < t) break;
                    out += digit(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                out += digit(q);
                bias = adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    // For example, "bücher" encodes as "xn--bcher-kva".
    return "xn--" + out;
}

// Splits the domain on '.' and keeps empty labels, so "a..b" stays as it is. ASCII labels are only
// lowercased; other labels are decoded from UTF-8, their ASCII code points lowercased, and then
// punycoded. No other mapping is applied.
Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    bool first = true;
    for (auto label : split(domain, '.')) {
        if (!first) out += '.';
        first = false;
        bool ascii = std::all_of(label.begin(), label.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            for (char c : label) out += lower(c);
            continue;
        }
        bool ok = false;
        auto cps = decode_utf8(label, ok);
        if (!ok) return fail(std::string(kErrIdna));
        for (auto& cp : cps)
            if (cp < 0x80) cp = static_cast<char32_t>(lower(static_cast<char>(cp)));
        auto encoded = punycode(cps);
        if (!encoded) return fail(std::string(kErrIdna));
        out += *encoded;
    }
    return out;
}

bool forbidden_host_char(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains also forbid C0 controls, '%' and DEL. The check runs after percent-decoding, so "%2F" in
// a special host is caught as '/'.
bool forbidden_domain_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return forbidden_host_char(c) || u < 0x20 || u == '%' || u == 0x7F;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return fail(std::string(kErrIpv6));
        // The brackets are stripped here, and parse_ipv6 adds them back when it serialises the
        // address.
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_char(c)) return fail(std::string(kErrDomainChar));
        // An opaque host for non-special schemes: only controls and non-ASCII bytes are escaped,
        // and there is no IDNA or IPv4 handling.
        return percent_encode(input, EncodeSet::C0);
    }
    std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ascii->empty()) return fail(std::string(kErrEmptyHost));
    for (char c : *ascii)
        if (forbidden_domain_char(c)) return fail(std::string(kErrDomainChar));
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
// Four- and six-character forms are compared lowercased, so ".%2E" and "%2E%2e" also count as
// "..".
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4 || s.size() == 6) {
        std::string l;
        for (char c : s) l += lower(c);
        return l == ".%2e" || l == "%2e." || l == "%2e%2e";
    }
    return false;
}

// Splits on '/' (and on '\' for special schemes), resolves dot segments, percent-encodes the other
// segments with the Path set, and rejoins them with '/'. ".." at the root stays at the root. A
// trailing "." or ".." leaves an empty last segment, so "/a/b/.." gives "/a/".
std::string normalise_path(std::string_view raw, bool special) {
    std::vector<std::string> segments;
    std::string current;
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == '/' || (special && raw[i] == '\\')) {
            parts.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    // parts[0] is the text before the first slash, which is empty for "/a/b".
    for (size_t i = 1; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        if (is_double_dot(parts[i])) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(parts[i])) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(parts[i], EncodeSet::Path));
        }
    }
    std::string out;
    for (auto& s : segments) out += "/" + s;
    // An empty input yields no segments and becomes "/".
    return out.empty() ? "/" : out;
}

}  // namespace

bool Url::is_special() const {
    return special_scheme(scheme);
}

// A missing host serialises as empty; the port appears only when one was kept.
std::string Url::host_with_port() const {
    std::string out = host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_with_port();
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    // Without a base, a URL must start with a letter-led scheme; "/path" is rejected.
    if (input.empty() || !is_alpha(input[0])) return fail(std::string(kErrRelative));
    size_t colon = 0;
    while (colon < input.size() &&
           (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
            input[colon] == '-' || input[colon] == '.'))
        ++colon;
    if (colon == input.size() || input[colon] != ':') return fail(std::string(kErrRelative));

    Url url;
    for (size_t i = 0; i < colon; ++i) url.scheme += lower(input[i]);
    std::string_view rest = std::string_view(input).substr(colon + 1);
    const bool special = url.is_special();

    // Fragment and query come off the end first; they never contain the authority.
    if (auto hash = rest.find('#'); hash != rest.npos) {
        // The fragment is the text after the first '#'; it is removed before the query search, so
        // a '?' inside it stays in the fragment.
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != rest.npos) {
        // The query is the text after the first '?' in what remains; special schemes also encode
        // '\''.
        url.query = percent_encode(rest.substr(q + 1),
                                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, q);
    }

    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    if (special && url.scheme != "file") {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (!has_authority) {
        // With no authority, a path starting with a slash is normalised; any other path is kept
        // opaque with only controls and non-ASCII escaped.
        if (!rest.empty() && is_slash(rest.front()))
            url.path = normalise_path(rest, special);
        else
            url.path = percent_encode(rest, EncodeSet::C0);  // opaque: mailto:, data:, about:
        return url;
    }

    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    std::string_view path = rest.substr(end);

    if (auto at = authority.rfind('@'); at != authority.npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // The first ':' separates username from password, so later colons belong to the password
        // and become "%3A".
        auto sep = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, sep), EncodeSet::Userinfo);
        if (sep != userinfo.npos)
            url.password = percent_encode(userinfo.substr(sep + 1), EncodeSet::Userinfo);
        if (authority.empty()) return fail(std::string(kErrEmptyHost));
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // Only a colon after the last ']' starts a port, so the colons inside a bracketed IPv6 host
    // are not taken for one.
    size_t close_bracket = authority.rfind(']');
    size_t port_colon = authority.rfind(':');
    if (port_colon != authority.npos &&
        (close_bracket == authority.npos || port_colon > close_bracket)) {
        host_text = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
        has_port = true;
    }

    if (host_text.empty()) {
        if (special && url.scheme != "file") return fail(std::string(kErrEmptyHost));
        url.host = "";
    } else {
        auto host = parse_host(host_text, special);
        if (!host) return fail(host.error());
        url.host = *host;
        if (url.scheme == "file" && url.host == "localhost") url.host = "";
    }

    // A colon with nothing after it ("host:") leaves no port.
    if (has_port && !port_text.empty()) {
        if (!std::all_of(port_text.begin(), port_text.end(), is_digit))
            return fail(std::string(kErrPort));
        // Leading zeros are stripped before the length check, so "00080" is port 80 and "000" is
        // 0. More than five significant digits fail before stoul runs.
        size_t nonzero = port_text.find_first_not_of('0');
        std::string_view digits = nonzero == port_text.npos ? "0" : port_text.substr(nonzero);
        if (digits.size() > 5) return fail(std::string(kErrPort));
        unsigned long value = std::stoul(std::string(digits));
        if (value > 65535) return fail(std::string(kErrPort));
        // A nullopt default compares unequal, so schemes without a default keep any port. For
        // https, 443 is dropped and 8443 is kept.
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }

    // Special URLs always get at least "/" as their path; a non-special URL with an authority but
    // no path keeps an empty path.
    if (special)
        url.path = normalise_path(path.empty() ? "/" : path, true);
    else
        url.path = path.empty() ? "" : normalise_path(path, false);
    return url;
}

}  // namespace velmora::desktop
