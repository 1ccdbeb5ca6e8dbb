// One-time codes, PKCE and the encodings under them.
#include <gtest/gtest.h>

#include <set>

#include "auth/crypto.hpp"
#include "auth/one_time_code.hpp"
#include "auth/pkce.hpp"
#include "auth/totp.hpp"

using namespace velmora::auth;

namespace {
Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
}  // namespace

TEST(AuthTotp, MatchesRfc6238Vectors) {
    // RFC 6238 appendix B (SHA-1), last six digits of the eight-digit values.
    const Bytes secret = bytes_of("12345678901234567890");
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (auto [time, code] : cases)
        EXPECT_EQ(totp::code_for_step(secret, totp::step_at(time)), code) << time;
}

TEST(AuthTotp, AcceptsOneStepEitherSideAndRefusesReplay) {
    const Bytes secret = bytes_of("12345678901234567890");
    const std::int64_t now = 1700000000;
    const std::int64_t step = totp::step_at(now);
    for (std::int64_t delta : {-1, 0, 1})
        EXPECT_EQ(
            totp::verify(secret, totp::code_for_step(secret, step + delta), now, std::nullopt),
            step + delta);
    for (std::int64_t delta : {-2, 2})
        EXPECT_FALSE(
            totp::verify(secret, totp::code_for_step(secret, step + delta), now, std::nullopt));

    const std::string code = totp::code_for_step(secret, step);
    EXPECT_FALSE(totp::verify(secret, code, now, step)) << "a used step must not work again";
    EXPECT_FALSE(totp::verify(secret, totp::code_for_step(secret, step - 1), now, step))
        << "an older step must not work after a newer one";
    for (const char* bad : {"", "12345", "1234567", "12a456", " 12345"})
        EXPECT_FALSE(totp::verify(secret, bad, now, std::nullopt)) << bad;
}

TEST(AuthTotp, ProvisioningUriEscapesLabel) {
    EXPECT_EQ(totp::provisioning_uri("Velmora", "a b@x.org", "JBSWY3DP"),
              "otpauth://totp/Velmora:a%20b%40x.org?secret=JBSWY3DP&issuer=Velmora");
}

TEST(AuthEncoding, Base32FollowsRfc4648) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foobar", "MZXW6YTBOI"}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base32_encode(bytes_of(plain)), encoded);
        EXPECT_EQ(base32_decode(encoded), bytes_of(plain));
    }
    EXPECT_EQ(base32_decode("mzxw 6ytb oi"), bytes_of("foobar")) << "typed keys are forgiving";
    EXPECT_FALSE(base32_decode("MZX1"));
}

TEST(AuthEncoding, SealedSecretsOpenOnlyWithTheirKeyAndIntact) {
    const std::string key(32, 'k'), other(32, 'o');
    const std::string sealed = seal(key, "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(unseal(key, sealed), "JBSWY3DPEHPK3PXP");
    EXPECT_FALSE(unseal(other, sealed));
    std::string tampered = sealed;
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(unseal(key, tampered));
    EXPECT_NE(seal(key, "x"), seal(key, "x")) << "every seal uses a fresh nonce";
}

TEST(AuthPkce, VerifiesS256AndPlain) {
    // RFC 7636 appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    EXPECT_TRUE(pkce::matches(pkce::Method::s256, challenge, verifier));
    EXPECT_FALSE(pkce::matches(pkce::Method::s256, challenge, verifier + "x"));
    EXPECT_FALSE(pkce::matches(pkce::Method::plain, challenge, verifier));
    EXPECT_TRUE(pkce::matches(pkce::Method::plain, verifier, verifier));
    EXPECT_FALSE(pkce::matches(pkce::Method::plain, "short", "short"))
        << "too short to be a verifier";

    EXPECT_EQ(pkce::parse_method("s256"), pkce::Method::s256);
    EXPECT_EQ(pkce::parse_method("S256"), pkce::Method::s256);
    EXPECT_EQ(pkce::parse_method("PLAIN"), pkce::Method::plain);
    EXPECT_FALSE(pkce::parse_method("sha1"));
}

TEST(AuthEmailCode, IsUsableOnceBeforeExpiryAndUntilTooManyWrongTries) {
    const std::string key(32, 'k');
    const std::string right = code_digest(key, "user-1", "reauthentication", "123456");
    const std::string wrong = code_digest(key, "user-1", "reauthentication", "654321");
    const std::int64_t now = 1'700'000'000;
    struct Case {
        const char* name;
        StoredCode stored;
        const std::string& presented;
        CodeCheck expected;
    };
    const Case cases[] = {
        {"fresh, right code", {right, now + 60, false, 0}, right, CodeCheck::accepted},
        {"fresh, wrong code", {right, now + 60, false, 0}, wrong, CodeCheck::mismatch},
        {"last allowed try",
         {right, now + 60, false, kMaxCodeAttempts - 1},
         right,
         CodeCheck::accepted},
        {"after too many wrong tries",
         {right, now + 60, false, kMaxCodeAttempts},
         right,
         CodeCheck::locked},
        {"already used", {right, now + 60, true, 0}, right, CodeCheck::used},
        {"expired this second", {right, now, false, 0}, right, CodeCheck::expired},
        {"used and expired", {right, now - 1, true, 0}, right, CodeCheck::used},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_code(c.stored, c.presented, now), c.expected) << c.name;
}

TEST(AuthEmailCode, DigestIsBoundToUserPurposeAndKey) {
    const std::string key(32, 'k');
    const std::string base = code_digest(key, "user-1", "magiclink", "123456");
    EXPECT_EQ(base, code_digest(key, "user-1", "magiclink", "123456"));
    EXPECT_NE(base, code_digest(key, "user-2", "magiclink", "123456"));
    EXPECT_NE(base, code_digest(key, "user-1", "reauthentication", "123456"));
    EXPECT_NE(base, code_digest(std::string(32, 'j'), "user-1", "magiclink", "123456"));
    EXPECT_EQ(base.find("123456"), std::string::npos);
}

TEST(AuthEmailCode, NewCodesAreSixDigitsAndTypedCodesAreForgiving) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string code = new_six_digit_code();
        EXPECT_TRUE(looks_like_code(code)) << code;
        seen.insert(code);
    }
    EXPECT_GT(seen.size(), 190u) << "codes must not repeat like a counter";
    for (const char* ok : {"123456", "123 456", "123-456", "000000"})
        EXPECT_TRUE(looks_like_code(ok)) << ok;
    for (const char* bad : {"", "12345", "1234567", "12345a", "１２３４５６"})
        EXPECT_FALSE(looks_like_code(bad)) << bad;
    EXPECT_EQ(normalise_code("123 456"), "123456");
}
