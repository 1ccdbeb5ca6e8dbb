/*
 * Checks the HS256 token verifier with a fixed clock, kNow, which is passed to every verify call
 * so that expiry results do not depend on the real time. A token signed with the shared secret is
 * accepted and its role, sub and raw claim JSON can be read. Tampered payloads, other keys, other
 * algorithms, a wrong audience, a role outside the API roles and malformed parts are refused with
 * PGRST301. Time failures (expired, or nbf still in the future) get PGRST303 instead. A last test
 * round-trips base64url over every length from 0 to 39.
 */
#include <gtest/gtest.h>

#include "common/base64url.hpp"
#include "security/jwt.hpp"

using namespace velmora::security;
using nlohmann::json;

namespace {

const std::string kSecret = "a-test-secret-that-is-long-enough-1234567890";
// Fixed "now"; user tokens expire an hour later, at kNow + 3600.
constexpr std::int64_t kNow = 1'800'000'000;

json user_claims() {
    return {{"sub", "5b3c7f0e-0000-4000-8000-000000000001"},
            {"role", "authenticated"},
            {"aud", "authenticated"},
            {"exp", kNow + 3600},
            {"email", "a@example.org"}};
}

// Keeps ".payload.signature" from a real token and puts a new header in front. The signature still
// covers the original header, so the new header is never signed.
std::string with_header(const std::string& header_json, const json& payload,
                        const std::string& secret) {
    auto token = sign_hs256(payload, secret);
    auto rest = token.substr(token.find('.'));
    return velmora::base64url::encode(header_json) + rest;
}

}  // namespace

TEST(CoreJwt, AcceptsAGoodTokenAndExposesItsClaims) {
    JwtVerifier verifier(kSecret);
    auto claims = verifier.verify(sign_hs256(user_claims(), kSecret), kNow);
    ASSERT_TRUE(claims) << claims.error().message;
    // verify returns a Result holding a pointer to the claims, hence the double dereference.
    EXPECT_EQ((*claims)->role, "authenticated");
    EXPECT_EQ((*claims)->sub, "5b3c7f0e-0000-4000-8000-000000000001");
    EXPECT_EQ(json::parse((*claims)->json)["email"], "a@example.org");
}

TEST(CoreJwt, RefusesBadTokens) {
    JwtVerifier verifier(kSecret);
    const auto good = sign_hs256(user_claims(), kSecret);
    auto tampered_payload = user_claims();
    tampered_payload["role"] = "service_role";
    // Keeps the original header and signature but swaps in a payload with role service_role, so
    // the signature no longer matches.
    const auto tampered = good.substr(0, good.find('.') + 1) +
                          velmora::base64url::encode(tampered_payload.dump()) +
                          good.substr(good.rfind('.'));
    auto expired_claims = user_claims();
    expired_claims["exp"] = kNow - 1;
    auto wrong_aud = user_claims();
    wrong_aud["aud"] = "someone-else";
    auto odd_role = user_claims();
    odd_role["role"] = "postgres";
    // An unsigned token: three parts, the last of them empty.
    auto none = velmora::base64url::encode(R"({"alg":"none","typ":"JWT"})") + "." +
                velmora::base64url::encode(user_claims().dump()) + ".";

    struct Case {
        const char* what;
        std::string token;
        const char* code;
    };
    // Only the expired token gets PGRST303; every structural, key, algorithm, audience or role
    // failure gets PGRST301. "padded base64" adds "==" to the header part, which base64url must
    // refuse.
    const Case cases[] = {
        {"tampered payload", tampered, "PGRST301"},
        {"other key", sign_hs256(user_claims(), kSecret + "x"), "PGRST301"},
        {"alg none", none, "PGRST301"},
        {"alg HS512 header", with_header(R"({"alg":"HS512","typ":"JWT"})", user_claims(), kSecret),
         "PGRST301"},
        {"expired", sign_hs256(expired_claims, kSecret), "PGRST303"},
        {"wrong audience", sign_hs256(wrong_aud, kSecret), "PGRST301"},
        {"role outside the API roles", sign_hs256(odd_role, kSecret), "PGRST301"},
        {"two parts", "abc.def", "PGRST301"},
        {"padded base64", good.substr(0, good.find('.')) + "==" + good.substr(good.find('.')),
         "PGRST301"},
        {"payload not json",
         velmora::base64url::encode(R"({"alg":"HS256"})") + "." +
             velmora::base64url::encode("nope") + ".sig",
         "PGRST301"},
    };
    for (const auto& c : cases) {
        auto r = verifier.verify(c.token, kNow);
        // ASSERT stops at the first token that is wrongly accepted, before error() is read on a
        // success.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().message;
    }
}

TEST(CoreJwt, TimeAndSubjectClaims) {
    JwtVerifier verifier(kSecret);
    const json anon = {{"role", "anon"}, {"exp", kNow + 3600}};
    struct Case {
        const char* what;
        json changes;      // merged into the user's claims; null values remove the claim
        const char* code;  // nullptr: accepted
        json base;
    };
    // An nbf equal to kNow is accepted. Removing exp is refused for both user and anon tokens. An
    // anon token needs no sub.
    const Case cases[] = {
        {"no exp: a token that never expires", {{"exp", nullptr}}, "PGRST301", user_claims()},
        {"nbf in the future", {{"nbf", kNow + 60}}, "PGRST303", user_claims()},
        {"nbf now", {{"nbf", kNow}}, nullptr, user_claims()},
        {"nbf in the past", {{"nbf", kNow - 60}}, nullptr, user_claims()},
        {"nbf not a number", {{"nbf", "soon"}}, "PGRST301", user_claims()},
        {"sub not a uuid", {{"sub", "alice"}}, "PGRST301", user_claims()},
        {"sub a uuid with junk after it",
         {{"sub", "5b3c7f0e-0000-4000-8000-000000000001'"}},
         "PGRST301",
         user_claims()},
        {"sub a number", {{"sub", 42}}, "PGRST301", user_claims()},
        {"sub empty", {{"sub", ""}}, "PGRST301", user_claims()},
        {"anon without sub", json::object(), nullptr, anon},
        {"anon without exp", {{"exp", nullptr}}, "PGRST301", anon},
    };
    for (const auto& c : cases) {
        json claims = c.base;
        // merge_patch deletes a key whose patch value is null, so {"exp": null} removes exp.
        claims.merge_patch(c.changes);
        auto r = verifier.verify(sign_hs256(claims, kSecret), kNow);
        if (!c.code) {
            EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().message);
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().message;
        }
    }
}

// The cache does not skip the expiry check. At kNow + 10 the token is still valid; at kNow + 3600,
// equal to its exp, it is refused, so a token is no longer valid at its exp time.
TEST(CoreJwt, CachedTokenStillExpires) {
    JwtVerifier verifier(kSecret);
    auto token = sign_hs256(user_claims(), kSecret);
    ASSERT_TRUE(verifier.verify(token, kNow));
    ASSERT_TRUE(verifier.verify(token, kNow + 10));  // from the cache
    auto later = verifier.verify(token, kNow + 3600);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().code, "PGRST303");
}

TEST(CoreJwt, Base64UrlRoundTripsEveryLength) {
    std::string bytes;
    // Lengths 0 to 39 cover every remainder mod 3, and so every padding case that base64url leaves
    // out.
    for (int n = 0; n < 40; ++n) {
        auto decoded = velmora::base64url::decode(velmora::base64url::encode(bytes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
        // Appended after the check, so the empty string is tested first; n * 37 + 200 cast to char
        // reaches byte values above 127.
        bytes.push_back(static_cast<char>(n * 37 + 200));
    }
}
