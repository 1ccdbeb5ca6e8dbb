#pragma once
// The one way JSON from outside the server (request bodies, WebSocket frames, token parts,
// the database's change notices) becomes a value tree.
//
// The parser itself does not recurse, but copying, comparing, dumping and converting a
// value do, one stack frame per level: a 600 KB text nested 100,000 levels deep is enough to
// overflow a thread's stack once anything copies it. So the nesting depth is checked first,
// by a linear scan that builds nothing, and only text within the limit is parsed.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmora::json_input {

// Limits per source. A scalar has depth 0, `[]` and `{"a":1}` depth 1, `[[1]]` depth 2.
inline constexpr std::size_t kFrameDepth = 64;     // realtime WebSocket frames (whole frame)
inline constexpr std::size_t kBodyDepth = 256;     // HTTP request bodies, JWT header/payload
inline constexpr std::size_t kNoticeDepth = 1024;  // change notices: wrap user row values

// Error codes of parse().
inline constexpr std::string_view kTooDeep = "json_too_deep";
inline constexpr std::string_view kNotJson = "json_invalid";

// The deepest nesting of arrays and objects in `text`, counting only brackets outside
// string literals (a backslash escapes the next character inside one). Stops scanning as
// soon as the depth exceeds `stop_above` and returns that depth. Never fails: text that is
// not JSON gets a number too, which is at least the depth any parse of it could build.
std::size_t nesting_depth(std::string_view text,
                          std::size_t stop_above = static_cast<std::size_t>(-1));

inline bool within_depth(std::string_view text, std::size_t max_depth) {
    return nesting_depth(text, max_depth) <= max_depth;
}

// Parses `text` if it nests at most `max_depth` levels. Errors: code kTooDeep ("nested too
// deeply", checked before anything is parsed) or kNotJson ("not valid JSON").
Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth);

inline bool too_deep(const Error& e) {
    return e.code == kTooDeep;
}

}  // namespace velmora::json_input
