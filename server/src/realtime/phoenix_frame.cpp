/*
 * Turns Phoenix frame text into a Frame and back for either protocol version. decode_frame checks
 * size, then nesting depth while parsing, then the shape the version requires, then each field's
 * type, and returns a bad_frame error at the first failure; encode_frame writes the five fields
 * back, and reply_ok and reply_error build phx_reply frames that echo the request's refs and
 * topic.
 */
#include "realtime/phoenix_frame.hpp"

#include "common/json_input.hpp"

namespace velmora::realtime {
namespace {

Error bad(std::string why) {
    return Error{"bad_frame", std::move(why)};
}

// Refs are strings from the client's counter; accept numbers too, echo them as strings.
Result<std::optional<std::string>> ref_of(const nlohmann::json& v) {
    // A null or absent ref becomes no ref, an integer such as 7 becomes "7", and floats, booleans,
    // arrays and objects are refused.
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
    if (v.is_number_integer())
        return std::optional<std::string>{std::to_string(v.get<long long>())};
    return bad("ref must be a string or null");
}

}  // namespace

std::optional<Vsn> parse_vsn(std::string_view text) {
    // A missing vsn parameter gives v1, the same as "1.0.0".
    if (text.empty() || text == "1.0.0") return Vsn::v1;
    if (text == "2.0.0") return Vsn::v2;
    return std::nullopt;
}

Result<Frame> decode_frame(std::string_view text, Vsn vsn) {
    // Size is checked before any parsing, so an oversized frame costs no JSON work.
    if (text.size() > kMaxFrameBytes) return bad("frame too large");
    // Depth first: nothing is built from a frame nested deeper than the limit.
    auto parsed = json_input::parse(text, kMaxFrameDepth);
    if (!parsed)
        return bad(json_input::too_deep(parsed.error()) ? "frame nested too deeply"
                                                        : "frame is not JSON");
    nlohmann::json& j = *parsed;
    // Members are moved out, never copied: a copy recurses once per level of nesting.
    nlohmann::json join_ref, ref, topic, event, payload = nlohmann::json::object();
    if (vsn == Vsn::v2) {
        if (!j.is_array() || j.size() != 5)
            return bad("frame must be [join_ref, ref, topic, event, payload]");
        // Positional: in ["1","2","room:a","phx_join",{}] join_ref is "1", ref "2" and topic
        // "room:a".
        join_ref = std::move(j[0]);
        ref = std::move(j[1]);
        topic = std::move(j[2]);
        event = std::move(j[3]);
        payload = std::move(j[4]);
    } else {
        if (!j.is_object()) return bad("frame must be a JSON object");
        // A missing key leaves its value null, so missing refs pass as absent while a missing
        // topic or event fails below; a missing payload keeps the empty object, and other keys are
        // ignored.
        auto take = [&j](const char* key, nlohmann::json& into) {
            if (auto it = j.find(key); it != j.end()) into = std::move(*it);
        };
        take("join_ref", join_ref);
        take("ref", ref);
        take("topic", topic);
        take("event", event);
        take("payload", payload);
    }
    // Empty strings count as missing for topic and event.
    if (!topic.is_string() || topic.get_ref<const std::string&>().empty())
        return bad("topic must be a string");
    if (!event.is_string() || event.get_ref<const std::string&>().empty())
        return bad("event must be a string");
    if (!payload.is_object()) return bad("payload must be an object");
    auto jr = ref_of(join_ref);
    if (!jr) return jr.error();
    auto r = ref_of(ref);
    if (!r) return r.error();
    return Frame{std::move(*jr), std::move(*r), std::move(topic.get_ref<std::string&>()),
                 std::move(event.get_ref<std::string&>()), std::move(payload)};
}

std::string encode_frame(const Frame& f, Vsn vsn) {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::json(*v) : nlohmann::json();
    };
    if (vsn == Vsn::v2)
        return nlohmann::json::array({opt(f.join_ref), opt(f.ref), f.topic, f.event, f.payload})
            .dump();
    // v1 always writes ref, null when absent, but writes join_ref only when the frame has one.
    nlohmann::json o = {
        {"topic", f.topic}, {"event", f.event}, {"payload", f.payload}, {"ref", opt(f.ref)}};
    if (f.join_ref) o["join_ref"] = *f.join_ref;
    return o.dump();
}

Frame reply_ok(const Frame& to, nlohmann::json response) {
    // The payload becomes {"status":"ok","response":...}, with the refs and topic copied from the
    // request.
    return Frame{to.join_ref,
                 to.ref,
                 to.topic,
                 "phx_reply",
                 {{"status", "ok"}, {"response", std::move(response)}}};
}

Frame reply_error(const Frame& to, std::string reason) {
    return Frame{to.join_ref,
                 to.ref,
                 to.topic,
                 "phx_reply",
                 {{"status", "error"}, {"response", {{"reason", std::move(reason)}}}}};
}

}  // namespace velmora::realtime
