/*
 * Measures bracket nesting in one pass that tracks whether it is inside a string literal, and
 * parses the JSON only once that depth is within the caller's limit, giving a coded error for each
 * of the two failures.
 */
#include "common/json_input.hpp"

#include <string>

namespace velmora::json_input {

std::size_t nesting_depth(std::string_view text, std::size_t stop_above) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character, whatever it is, cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // Returning early bounds the work on deeply nested input: with a limit of 64,
                    // a text of 100,000 opening brackets stops at the 65th.
                    if (deepest > stop_above) return deepest;
                }
                break;
            case ']':
            case '}':
                // Surplus closing brackets never take the count below zero, so `]]` followed by
                // `[` still reports depth 1.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
    if (!within_depth(text, max_depth))
        return Error{std::string(kTooDeep),
                     "JSON nested too deeply (more than " + std::to_string(max_depth) + " levels)"};
    // The final argument false makes nlohmann::json return a discarded value instead of throwing
    // on invalid text.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error{std::string(kNotJson), "not valid JSON"};
    return j;
}

}  // namespace velmora::json_input
