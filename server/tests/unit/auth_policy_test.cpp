// Passwords, redirects, rate limits and refresh-token reuse.
#include <gtest/gtest.h>

#include "auth/auth_config.hpp"
#include "auth/password_hasher.hpp"
#include "auth/password_policy.hpp"
#include "auth/rate_limiter.hpp"
#include "auth/redirect_policy.hpp"
#include "auth/refresh_rotation.hpp"

using namespace velmora::auth;

TEST(AuthPasswordRule, ReportsEveryFailingRuleInOrder) {
    struct Case {
        std::string password;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"", {"Use at least 12 characters", "Include a letter", "Include a number"}},
        {"abcdefghijkl", {"Include a number"}},
        {"123456789012", {"Include a letter"}},
        {"abcdefghijk1", {}},
        {"short1a", {"Use at least 12 characters"}},
        // Six emoji are twelve UTF-16 units, as the page counts them.
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "a1",
         {}},
        {std::string(1024, 'a') + "1", {"Use at most 1024 characters"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& p : check_password(c.password)) got.push_back(p.message);
        EXPECT_EQ(got, c.messages) << c.password.substr(0, 20);
    }
}

TEST(AuthPasswordHasher, StoresArgon2idThatVerifiesOnlyTheSamePassword) {
    PasswordHasher hasher(1, 4);
    auto hash = hasher.hash("correct horse 42");
    ASSERT_TRUE(hash) << hash.error().message;
    EXPECT_EQ(hash->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << *hash;
    EXPECT_TRUE(*hasher.verify(*hash, "correct horse 42"));
    EXPECT_FALSE(*hasher.verify(*hash, "correct horse 43"));
    EXPECT_FALSE(*hasher.verify("not a hash", "correct horse 42"));
    EXPECT_FALSE(*hasher.verify_dummy("correct horse 42"));
}

TEST(AuthRedirects, AllowsOnlyKnownOriginsAndPatterns) {
    const RedirectPolicy policy("https://velmora.example", {"https://app.velmora.example"},
                                {"http://localhost:*/**", "https://*.preview.velmora.example/**"});
    const std::pair<const char*, bool> cases[] = {
        {"https://velmora.example/", true},
        {"https://app.velmora.example/reset-password", true},
        {"HTTPS://APP.velmora.example:443/x?y=1", true},
        {"http://localhost:5173/reset-password", true},
        {"https://pr-7.preview.velmora.example/", true},
        {"https://evil.example/", false},
        {"https://app.velmora.example.evil.example/", false},
        {"https://app.velmora.example@evil.example/", false},
        {"https://evil.example?.preview.velmora.example/", false},
        {"https://evil.example/.preview.velmora.example/", false},
        {"http://app.velmora.example/", false},
        {"https://app.velmora.example:8443/", false},
        {"javascript:alert(1)", false},
        {"//evil.example/", false},
        {"https:\\\\evil.example", false},
        {"/relative", false},
    };
    for (auto [url, allowed] : cases) EXPECT_EQ(policy.allows(url), allowed) << url;
    EXPECT_EQ(policy.resolve("https://evil.example/"), "https://velmora.example");
    EXPECT_EQ(policy.resolve(""), "https://velmora.example");
}

TEST(AuthRateLimiter, RefillsOverTimeAndKeepsKeysApart) {
    RateLimiter limiter({.burst = 2, .per_minute = 6});
    const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(limiter.try_take("1.2.3.4", t0));
    EXPECT_TRUE(limiter.try_take("1.2.3.4", t0));
    EXPECT_FALSE(limiter.try_take("1.2.3.4", t0));
    EXPECT_TRUE(limiter.try_take("5.6.7.8", t0)) << "another key has its own bucket";
    EXPECT_FALSE(limiter.try_take("1.2.3.4", t0 + std::chrono::seconds(9)));
    EXPECT_TRUE(limiter.try_take("1.2.3.4", t0 + std::chrono::seconds(10)));
    EXPECT_FALSE(limiter.try_take("1.2.3.4", t0 + std::chrono::seconds(10)));
    // A long pause refills only up to the burst.
    const auto later = t0 + std::chrono::hours(2);
    EXPECT_TRUE(limiter.try_take("1.2.3.4", later));
    EXPECT_TRUE(limiter.try_take("1.2.3.4", later));
    EXPECT_FALSE(limiter.try_take("1.2.3.4", later));
}

TEST(AuthRefreshTokens, ReuseIsForgivenOnlyBriefly) {
    const std::int64_t now = 1700000000;
    EXPECT_EQ(decide_refresh(std::nullopt, now), RefreshDecision::rotate);
    EXPECT_EQ(decide_refresh(now - 3, now), RefreshDecision::return_current);
    EXPECT_EQ(decide_refresh(now - 10, now), RefreshDecision::return_current);
    EXPECT_EQ(decide_refresh(now - 11, now), RefreshDecision::revoke_session);

    const std::string a = successor_token("key", "token", "nonce");
    EXPECT_EQ(a, successor_token("key", "token", "nonce"));
    EXPECT_NE(a, successor_token("key", "token", "nonce2"));
    EXPECT_NE(a, successor_token("other key", "token", "nonce"));
    EXPECT_GE(a.size(), 22u) << "at least 128 bits";
}

TEST(AuthSettings, ParsesRateLimitsAndSmtpAddresses) {
    auto limit = parse_limit("30/5");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->burst, 30);
    EXPECT_EQ(limit->per_minute, 6);
    for (const char* bad : {"", "30", "30/", "/5", "0/5", "30/0", "x/5", "-1/5"})
        EXPECT_FALSE(parse_limit(bad)) << bad;

    auto smtp = parse_smtp_url("smtp://mailer%40x.org:p%3Ass@mail.x.org:2525");
    ASSERT_TRUE(smtp) << smtp.error().message;
    EXPECT_EQ(smtp->host, "mail.x.org");
    EXPECT_EQ(smtp->port, 2525);
    EXPECT_EQ(smtp->user, "mailer@x.org");
    EXPECT_EQ(smtp->password, "p:ss");
    EXPECT_FALSE(smtp->implicit_tls);
    auto tls = parse_smtp_url("smtps://mail.x.org");
    ASSERT_TRUE(tls);
    EXPECT_TRUE(tls->implicit_tls);
    EXPECT_EQ(tls->port, 465);
    for (const char* bad : {"http://mail.x.org", "smtp://", "smtp://host:99999", "smtp://host:x"})
        EXPECT_FALSE(parse_smtp_url(bad)) << bad;
}
