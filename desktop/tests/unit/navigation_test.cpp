#include <gtest/gtest.h>

#include "lib/navigation.hpp"

using namespace velmora::desktop;

struct NavCase {
    const char* target;
    bool internal;
    NavigationDecision decision;
};

class Navigation : public testing::TestWithParam<NavCase> {};

TEST_P(Navigation, ClassifiesAndDecides) {
    const NavCase& c = GetParam();
    auto url = parse_url(c.target);
    ASSERT_TRUE(url.ok()) << c.target;
    EXPECT_EQ(is_internal_url(*url), c.internal) << c.target;
    EXPECT_EQ(decide_navigation(c.target), c.decision) << c.target;
}

constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Outside = NavigationDecision::OpenOutsideAndDeny;
constexpr auto Deny = NavigationDecision::Deny;

INSTANTIATE_TEST_SUITE_P(Table, Navigation,
                         testing::Values(NavCase{"velmora://localhost/students", true, Allow},
                                         NavCase{"ipc://localhost/x", true, Allow},
                                         NavCase{"about:blank", true, Allow},
                                         NavCase{"data:text/html,hi", true, Allow},
                                         NavCase{"blob:velmora://localhost/1234", true, Allow},
                                         NavCase{"asset://localhost/x.png", true, Allow},
                                         NavCase{"http://localhost:8081/", true, Allow},
                                         NavCase{"https://127.0.0.1:54321/rest/v1", true, Allow},
                                         NavCase{"http://ipc.localhost/cmd", true, Allow},
                                         NavCase{"http://velmora.localhost/", true, Allow},
                                         NavCase{"HTTPS://Example.COM/Path", false, Outside},
                                         NavCase{"mailto:team@example.org", false, Outside},
                                         NavCase{"http://example.org/", false, Deny},
                                         NavCase{"http://localhost.example.org/", false, Deny},
                                         NavCase{"ftp://example.org/file", false, Deny},
                                         NavCase{"file:///etc/passwd", false, Deny},
                                         NavCase{"tel:+15551234", false, Deny},
                                         NavCase{"javascript:alert(1)", false, Deny}));

TEST(Navigation, UnparsableTargetsAreRefused) {
    EXPECT_EQ(decide_navigation("not a url"), Deny);
    EXPECT_EQ(decide_navigation("https://exa mple.com"), Deny);
}

TEST(CommandOrigin, OnlyTheApplicationsOwnPagesMayCallCommands) {
    struct Case {
        const char* page;
        bool development;
        bool trusted;
    } cases[] = {
        {"velmora://localhost/index.html", false, true},
        {"velmora://localhost/students/12", false, true},
        {"velmora://evil/index.html", false, false},
        {"http://localhost:8081/", false, false},
        {"http://localhost:8081/", true, true},
        {"http://127.0.0.1:8081/x", true, true},
        {"http://localhost:9999/", true, false},
        {"https://example.org/", true, false},
        {"about:blank", false, false},
        {"data:text/html,<script>", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_trusted_command_origin(c.page, c.development), c.trusted)
            << c.page << " development=" << c.development;
}
