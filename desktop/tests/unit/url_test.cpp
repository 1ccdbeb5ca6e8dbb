#include <gtest/gtest.h>

#include "lib/url.hpp"

using velmora::desktop::parse_url;

struct UrlCase {
    const char* input;
    const char* href;  // nullptr: parsing fails with `error`
    const char* error;
};

class UrlParse : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, NormalisesOrFailsWithTheParserText) {
    const UrlCase& c = GetParam();
    auto url = parse_url(c.input);
    if (c.href) {
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href);
    } else {
        ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    testing::Values(
        UrlCase{"HTTPS://Example.COM/Path?q=1", "https://example.com/Path?q=1", nullptr},
        UrlCase{"  https://example.com  ", "https://example.com/", nullptr},
        UrlCase{"https://exa\tmple.com/a\nb", "https://example.com/ab", nullptr},
        UrlCase{"https:example.com", "https://example.com/", nullptr},
        UrlCase{"https:\\\\example.com\\a\\b", "https://example.com/a/b", nullptr},
        UrlCase{"https://example.com:443/", "https://example.com/", nullptr},
        UrlCase{"http://localhost:8081/x", "http://localhost:8081/x", nullptr},
        UrlCase{"https://example.com/a/./b/../c", "https://example.com/a/c", nullptr},
        UrlCase{"https://example.com/a/%2e%2E/b", "https://example.com/b", nullptr},
        UrlCase{"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f",
                nullptr},
        UrlCase{"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/", nullptr},
        UrlCase{"http://0x7f.1/", "http://127.0.0.1/", nullptr},
        UrlCase{"http://2130706433/", "http://127.0.0.1/", nullptr},
        UrlCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", nullptr},
        UrlCase{"https://bücher.example/", "https://xn--bcher-kva.example/", nullptr},
        UrlCase{"mailto:Team@Example.org?subject=Hi there",
                "mailto:Team@Example.org?subject=Hi%20there", nullptr},
        UrlCase{"data:text/plain,hello", "data:text/plain,hello", nullptr},
        UrlCase{"about:blank", "about:blank", nullptr},
        UrlCase{"velmora://localhost/index.html", "velmora://localhost/index.html", nullptr},
        UrlCase{"not a url", nullptr, "relative URL without a base"},
        UrlCase{"/relative/path", nullptr, "relative URL without a base"},
        UrlCase{"", nullptr, "relative URL without a base"},
        UrlCase{"1http://x", nullptr, "relative URL without a base"},
        UrlCase{"https://", nullptr, "empty host"},
        UrlCase{"https://user@/", nullptr, "empty host"},
        UrlCase{"https://exa mple.com/", nullptr, "invalid domain character"},
        UrlCase{"https://example.com:99999/", nullptr, "invalid port number"},
        UrlCase{"https://example.com:8o/", nullptr, "invalid port number"},
        UrlCase{"http://256.256.256.256/", nullptr, "invalid IPv4 address"},
        UrlCase{"http://[1:2:3/", nullptr, "invalid IPv6 address"}));

TEST(UrlParse, ExposesSchemeHostAndPortForDecisions) {
    auto url = parse_url("HTTP://LocalHost:8081/students?x=1#top");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->port, 8081);
    EXPECT_EQ(url->host_with_port(), "localhost:8081");
    EXPECT_EQ(url->path, "/students");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
}
