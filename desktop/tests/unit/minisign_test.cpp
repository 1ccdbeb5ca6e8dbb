#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/update/minisign.hpp"

#include "minisign_fixture.hpp"

using namespace velmora::desktop;

namespace {

std::string base64(const std::string& text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Keys and signatures made with the minisign tool (`minisign -G -W`, `minisign -S [-l]`).
class Minisign : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        auto k = parse_minisign_public_key(minisign_fixture("test.pub"));
        ASSERT_TRUE(k.ok()) << k.error();
        key = *k;
    }
    MinisignPublicKey key;
    std::string data = minisign_fixture("release.bin");
};

}  // namespace

TEST_F(Minisign, AcceptsGoodPrehashedAndLegacySignatures) {
    auto prehashed = verify_minisign(key, minisign_fixture("release.bin.minisig"), data);
    ASSERT_TRUE(prehashed.ok()) << prehashed.error();
    EXPECT_EQ(*prehashed, "file:release.bin");
    auto legacy = verify_minisign(key, minisign_fixture("release.bin.legacy.minisig"), data);
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    EXPECT_EQ(*legacy, "file:release.bin legacy");
    // The manifest may carry the signature file Base64-encoded on one line.
    EXPECT_TRUE(verify_minisign(key, base64(minisign_fixture("release.bin.minisig")), data).ok());
}

TEST_F(Minisign, KeyTextFormsAllParse) {
    std::string pub = minisign_fixture("test.pub");
    std::string key_line = pub.substr(pub.find('\n') + 1);
    for (const std::string& text : {pub, base64(pub), key_line}) {
        auto k = parse_minisign_public_key(text);
        ASSERT_TRUE(k.ok()) << text;
        EXPECT_EQ(k->key, key.key);
    }
    for (const char* bad : {"", "untrusted comment: x\nnot base64!", "RWQ="})
        EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
}

TEST_F(Minisign, RefusesTamperedFilesWrongKeysAndAlteredComments) {
    std::string tampered = data;
    tampered[3] ^= 1;
    EXPECT_EQ(verify_minisign(key, minisign_fixture("release.bin.minisig"), tampered).error(),
              "the signature does not match the file");
    EXPECT_FALSE(
        verify_minisign(key, minisign_fixture("release.bin.legacy.minisig"), tampered).ok());
    EXPECT_FALSE(verify_minisign(key, minisign_fixture("release.bin.minisig"), data + "\n").ok());

    auto other = parse_minisign_public_key(minisign_fixture("other.pub"));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(verify_minisign(*other, minisign_fixture("release.bin.minisig"), data).error(),
              "the signature was made with another key");

    std::string sig = minisign_fixture("release.bin.minisig");
    std::string altered = sig;
    altered.replace(altered.find("file:release.bin"), 16, "file:release.exe");
    EXPECT_EQ(verify_minisign(key, altered, data).error(),
              "the signature's trusted comment was altered");

    for (const std::string& garbage :
         {std::string(), std::string("{}"), sig.substr(0, sig.size() / 2)})
        EXPECT_FALSE(verify_minisign(key, garbage, data).ok());
}
