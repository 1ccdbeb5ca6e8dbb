#pragma once
// Phoenix channel frames. vsn 2.0.0 (the client's default) sends JSON arrays
// [join_ref, ref, topic, event, payload]; vsn 1.0.0 sends objects with the same fields.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_input.hpp"
#include "common/result.hpp"

namespace velmora::realtime {

enum class Vsn { v1, v2 };

// From the `vsn` query parameter; unknown versions are refused at the upgrade.
std::optional<Vsn> parse_vsn(std::string_view text);

struct Frame {
    std::optional<std::string> join_ref;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    nlohmann::json payload = nlohmann::json::object();
};

inline constexpr std::size_t kMaxFrameBytes = 1 << 20;
// Deepest nesting of a frame (the v2 array or v1 object counts as one level).
inline constexpr std::size_t kMaxFrameDepth = json_input::kFrameDepth;

// Errors (code "bad_frame") name what is wrong, e.g. "frame is not JSON" or "frame nested too
// deeply" (more than kMaxFrameDepth levels, refused before any value is built).
Result<Frame> decode_frame(std::string_view text, Vsn vsn);
std::string encode_frame(const Frame& frame, Vsn vsn);

// Replies to `to` (same join_ref, ref and topic).
Frame reply_ok(const Frame& to, nlohmann::json response = nlohmann::json::object());
Frame reply_error(const Frame& to, std::string reason);

}  // namespace velmora::realtime
