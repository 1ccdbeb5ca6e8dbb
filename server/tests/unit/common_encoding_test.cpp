// The shared URL, token and SQL-name encoders: what each input becomes, and which inputs are
// refused rather than guessed at.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64url.hpp"
#include "common/percent.hpp"
#include "common/sql_quote.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;

TEST(CommonEncoding, PercentDecode) {
    struct Case {
        std::string in;
        percent::Plus plus;
        std::optional<std::string> strict;  // nullopt: refused
        std::string lenient;
    };
    const auto lit = percent::Plus::literal;
    const auto space = percent::Plus::space;
    const Case cases[] = {
        {"", lit, "", ""},
        {"plain", lit, "plain", "plain"},
        {"a%20b", lit, "a b", "a b"},
        {"a+b", lit, "a+b", "a+b"},
        {"a+b", space, "a b", "a b"},
        {"%2B", space, "+", "+"},  // an encoded plus is a plus, in a query too
        {"%4a%4A", lit, "JJ", "JJ"},
        {"%2e%2E/x", lit, "../x", "../x"},
        {"%C3%A9", lit, "\xC3\xA9", "\xC3\xA9"},
        {"a%00b", lit, "a\0b"s, "a\0b"s},
        {"100%", lit, std::nullopt, "100%"},
        {"%4", lit, std::nullopt, "%4"},
        {"x%4", lit, std::nullopt, "x%4"},
        {"%zz", lit, std::nullopt, "%zz"},
        {"%g0", lit, std::nullopt, "%g0"},
        {"%%41", lit, std::nullopt, "%A"},
        {"%+1+", space, std::nullopt, "% 1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + (c.plus == space ? " (plus is space)" : ""));
        auto strict = percent::decode(c.in, c.plus);
        if (c.strict) {
            ASSERT_TRUE(strict) << strict.error().message;
            EXPECT_EQ(*strict, *c.strict);
        } else {
            EXPECT_FALSE(strict);
        }
        EXPECT_EQ(percent::decode_lenient(c.in, c.plus), c.lenient);
    }
}

TEST(CommonEncoding, PercentEncode) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c", "a%20b%2Bc"},
        {"https://x.org/p?a=1&b=2#f", "https%3A%2F%2Fx.org%2Fp%3Fa%3D1%26b%3D2%23f"},
        {"ann@x.org", "ann%40x.org"},
        {"100%", "100%25"},
        {"\xC3\xA9\x00\xFF"s, "%C3%A9%00%FF"},
    };
    for (const auto& [text, encoded] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(percent::encode(text), encoded);
        auto decoded = percent::decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, text);
    }
}

TEST(CommonEncoding, Base64Url) {
    struct Case {
        std::string bytes, text;
    };
    // RFC 4648 vectors in the URL alphabet without padding, and the two URL-only characters.
    const Case both_ways[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8"},
        {"\0\0\0"s, "AAAA"},
    };
    for (const auto& c : both_ways) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64url::encode(c.bytes), c.text);
        EXPECT_EQ(base64url::decode(c.text), c.bytes);
    }

    const char* refused[] = {
        "Zg==",      // padding
        "Zm9v+",     // standard alphabet
        "Zm9v/w",    // standard alphabet
        "Z",         // no byte needs a single character
        "Zm9vY",     // same, after whole groups
        "Zh",        // "f" with its unused bits set
        "Zm9",       // "fo" with its unused bits set
        "Zm 9v",     // whitespace
        "Zm9v\n",    // a trailing newline
        "Zm9v.Zm9v"  // two parts of a token are two decodings
    };
    for (const char* text : refused) EXPECT_EQ(base64url::decode(text), std::nullopt) << text;

    std::string bytes;
    for (int n = 0; n < 300; ++n) {
        ASSERT_EQ(base64url::decode(base64url::encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<char>(n * 37 + 11));
    }
}

TEST(CommonEncoding, QuoteIdent) {
    const std::pair<std::string, std::string> cases[] = {
        {"todos", R"("todos")"},   {"Mixed Case", R"("Mixed Case")"},
        {"select", R"("select")"}, {"", R"("")"},
        {R"(a"b)", R"("a""b")"},   {R"(x"; drop table t; --)", R"("x""; drop table t; --")"},
        {R"("")", R"("""""")"},
    };
    for (const auto& [name, quoted] : cases) EXPECT_EQ(sql::quote_ident(name), quoted) << name;
}

TEST(CommonEncoding, QuoteLiteral) {
    // A backslash is an ordinary character, not an escape.
    const std::pair<std::string, std::string> cases[] = {
        {"public", "'public'"}, {"", "''"},
        {"it's", "'it''s'"},    {R"(a\'b)", R"('a\''b')"},
        {R"(x"y)", R"('x"y')"}, {"'; drop table t; --", "'''; drop table t; --'"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(sql::quote_literal(text), quoted) << text;
}

}  // namespace
}  // namespace velmora
