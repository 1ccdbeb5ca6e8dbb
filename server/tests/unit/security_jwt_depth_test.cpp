// Token parts are JSON from outside: the header is read before the signature is checked,
// so both parts go through the depth-checked entry point (common/json_input).
#include <gtest/gtest.h>

#include <string>

#include "common/base64url.hpp"
#include "security/jwt.hpp"

using namespace velmora::security;
using nlohmann::json;

namespace {

const std::string kSecret = "a-test-secret-that-is-long-enough-1234567890";
constexpr std::int64_t kNow = 1'800'000'000;

// Returns depth opening brackets followed by as many closing ones. For example, arrays(3) is
// "[[[]]]", a valid JSON value nested three levels deep.
std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JwtDepth, AHeaderNestedTooDeeplyIsRefusedBeforeTheSignature) {
    JwtVerifier verifier(kSecret);
    const json claims = {{"role", "anon"}, {"exp", kNow + 60}};
    const auto good = sign_hs256(claims, kSecret);
    // rest begins at the first dot, so it holds ".payload.signature" of a genuine token. The tests
    // splice a forged header in front of it.
    const auto rest = good.substr(good.find('.'));
    // At both 300 and 100000 levels the error is the nesting one, not a signature mismatch. This
    // shows the depth check happens while the header is parsed, before any signature work.
    for (std::size_t depth : {std::size_t{300}, std::size_t{100'000}}) {
        SCOPED_TRACE(depth);
        auto r = verifier.verify(
            velmora::base64url::encode(R"({"alg":"HS256","x":)" + arrays(depth) + "}") + rest,
            kNow);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "PGRST301");
        EXPECT_EQ(r.error().message, "JWT header is nested too deeply");
    }
    // Within the limit, the header is read and the signature decides.
    auto shallow = verifier.verify(
        velmora::base64url::encode(R"({"alg":"HS256","x":)" + arrays(10) + "}") + rest, kNow);
    // Ten levels parse fine. The header bytes differ from the ones that were signed, so
    // verification fails on the signature instead.
    ASSERT_FALSE(shallow);
    EXPECT_EQ(shallow.error().message, "JWT signature does not match");
}

TEST(JwtDepth, ASignedPayloadNestedTooDeeplyIsRefused) {
    JwtVerifier verifier(kSecret);
    json deep = json::array();
    // The loop wraps the empty array 300 times, giving 301 levels, which is refused. The 200-level
    // payload below passes, so the limit lies between the two.
    for (int i = 0; i < 300; ++i) deep = json::array({std::move(deep)});
    const json claims = {{"role", "anon"}, {"exp", kNow + 60}, {"x", std::move(deep)}};
    auto r = verifier.verify(sign_hs256(claims, kSecret), kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "JWT payload is nested too deeply");

    const json fine = {{"role", "anon"}, {"exp", kNow + 60}, {"x", json::parse(arrays(200))}};
    EXPECT_TRUE(verifier.verify(sign_hs256(fine, kSecret), kNow));
}

}  // namespace
