// The one entry point for JSON from outside: the nesting depth is measured by a linear scan
// (brackets inside strings and escapes do not count) before anything is parsed, and a text
// deeper than its limit is refused as "nested too deeply", distinct from "not valid JSON".
#include <gtest/gtest.h>

#include <string>

#include "common/json_input.hpp"

namespace velmora::json_input {
namespace {

std::string objects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s.append(depth, '}');
    return s;
}

std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonInputDepth, ScanCountsOnlyStructureOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {"", 0},
        {"1", 0},
        {"\"text\"", 0},
        {"[]", 1},
        {"{}", 1},
        {R"({"a":1})", 1},
        {"[[1],[2,[3]]]", 3},
        {R"({"a":[{"b":{}}]})", 4},
        {"[1][2]", 1},  // siblings do not add up
        // Brackets inside strings are text.
        {R"("[[[[{{{{")", 0},
        {R"(["]]]]", "[[[["])", 1},
        {R"({"{{{":"}}}"})", 1},
        // Escaped quotes do not end a string; an escaped backslash does not escape the quote.
        {R"(["\"[[[["])", 1},
        {R"(["\\", [[1]]])", 3},
        {R"(["\\\"[[", [1]])", 2},
        {R"({"k\"{":{"v":"\\"}})", 2},
        // Not JSON still gets a depth, never less than what a parse could build.
        {"[[[", 3},
        {"]]][[", 2},
        {"\"unterminated [[[", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nesting_depth(c.text), c.depth);
    }
}

TEST(JsonInputDepth, LimitsAreInclusiveForBothShapes) {
    struct Case {
        const char* shape;
        std::string (*make)(std::size_t);
    };
    for (const Case& c : {Case{"objects", objects}, Case{"arrays", arrays}}) {
        for (std::size_t limit : {std::size_t{1}, kFrameDepth, kBodyDepth, kNoticeDepth}) {
            SCOPED_TRACE(std::string(c.shape) + " limit " + std::to_string(limit));
            const std::string at = c.make(limit), over = c.make(limit + 1);
            EXPECT_EQ(nesting_depth(at), limit);
            EXPECT_TRUE(within_depth(at, limit));
            EXPECT_FALSE(within_depth(over, limit));

            auto ok = parse(at, limit);
            ASSERT_TRUE(ok.ok()) << ok.error().message;
            auto refused = parse(over, limit);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().code, kTooDeep);
            EXPECT_TRUE(too_deep(refused.error()));
            EXPECT_NE(refused.error().message.find("nested too deeply"), std::string::npos);
        }
    }
}

TEST(JsonInputDepth, DeepTextIsRefusedWithoutBuildingIt) {
    // 100,000 levels: the scan stops at the limit, and nothing is built or copied.
    for (const std::string& deep : {objects(100'000), arrays(100'000)}) {
        EXPECT_EQ(nesting_depth(deep, kFrameDepth), kFrameDepth + 1);
        EXPECT_EQ(nesting_depth(deep), 100'000u);
        auto r = parse(deep, kBodyDepth);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, kTooDeep);
    }
    // Brackets in a long string are not nesting.
    const std::string in_string = "[\"" + std::string(100'000, '[') + "\"]";
    auto r = parse(in_string, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].get<std::string>().size(), 100'000u);
}

TEST(JsonInputDepth, NotJsonIsTellApartFromTooDeep) {
    for (const char* bad : {"", "nope", "{", "[1,]", R"({"a":})", "[\"\\x\"]"}) {
        SCOPED_TRACE(bad);
        auto r = parse(bad, kBodyDepth);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, kNotJson);
        EXPECT_FALSE(too_deep(r.error()));
    }
    // Too deep wins even when the text would not parse either: nothing is parsed.
    auto r = parse(std::string(300, '['), kBodyDepth);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, kTooDeep);
}

}  // namespace
}  // namespace velmora::json_input
