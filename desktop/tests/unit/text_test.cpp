#include <gtest/gtest.h>

#include "lib/text.hpp"

using velmora::desktop::truncate_code_points;

namespace {
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
}  // namespace

TEST(TruncateCodePoints, CountsCodePointsAndNeverSplitsOne) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {repeat("a", 100), 80, repeat("a", 80)},
        {repeat("a", 250), 200, repeat("a", 200)},
        {repeat("a", 80), 80, repeat("a", 80)},
        {"", 80, ""},
        {repeat("😀", 80), 80, repeat("😀", 80)},  // 4-byte sequences kept whole
        {repeat("😀", 81), 80, repeat("😀", 80)},
        {repeat("é", 5) + "x", 5, repeat("é", 5)},  // 2-byte
        {"ab" + repeat("中", 3), 3, "ab中"},        // 3-byte
        {"\xF0\x9F\x98", 2, "\xF0\x9F"},            // a cut-off sequence: bytes count alone
        {"a\xFF"
         "b",
         2, "a\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_code_points(c.input, c.limit), c.expected) << c.input;
}
