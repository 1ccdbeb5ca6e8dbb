/*
 * Reads and writes remembered window placements as a JSON object keyed by window label, and
 * repairs a placement that would land off every monitor. Loading reads the whole file, parses it
 * without exceptions, then checks each record field by field through typed helpers, so one bad
 * record fails the whole load with a message naming the window and the field. Saving serialises
 * the same ten fields into a ".tmp" sibling and renames it over the target. fit_onto_monitors does
 * not touch the file and works on one placement against the monitors' work areas.
 */
#include "lib/window_state.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace velmora::desktop {
namespace {

// JSON integers arrive as either unsigned or signed 64-bit values, so each branch checks T's
// limits in its own signedness before narrowing. For T = std::int32_t, 3000000000 takes the
// unsigned branch and fails the max check, while -5 takes the signed branch and passes.
template <typename T>
Result<T> integer_field(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer())
        return fail(std::string("field `") + key + "` is missing or not an integer");
    // Non-negative numbers are stored unsigned, so only the upper bound can fail here. Comparing
    // in std::uint64_t avoids mixing signed and unsigned operands.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail(std::string("field `") + key + "` is out of range");
        return static_cast<T>(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail(std::string("field `") + key + "` is out of range");
    return static_cast<T>(v);
}

// Only a JSON true or false passes; 0, 1 and "true" are rejected rather than converted.
Result<bool> bool_field(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_boolean())
        return fail(std::string("field `") + key + "` is missing or not a boolean");
    return it->get<bool>();
}

// All ten fields are required. The first missing or mistyped one aborts the record with that
// field's message, so WindowState's member defaults never fill gaps while parsing.
Result<WindowState> parse_record(const nlohmann::json& record) {
    if (!record.is_object()) return fail("a window record is not an object");
    WindowState s;
// `#name` turns the member name into the JSON key, so key and member cannot drift apart. The
// `return` inside the block leaves parse_record, not just the block.
#define VELMORA_FIELD(name, getter)     \
    {                                   \
        auto v = getter(record, #name); \
        if (!v) return fail(v.error()); \
        s.name = *v;                    \
    }
    VELMORA_FIELD(width, integer_field<std::uint32_t>)
    VELMORA_FIELD(height, integer_field<std::uint32_t>)
    VELMORA_FIELD(x, integer_field<std::int32_t>)
    VELMORA_FIELD(y, integer_field<std::int32_t>)
    VELMORA_FIELD(prev_x, integer_field<std::int32_t>)
    VELMORA_FIELD(prev_y, integer_field<std::int32_t>)
    VELMORA_FIELD(maximized, bool_field)
    VELMORA_FIELD(visible, bool_field)
    VELMORA_FIELD(decorated, bool_field)
    VELMORA_FIELD(fullscreen, bool_field)
#undef VELMORA_FIELD
    return s;
}

}  // namespace

Result<WindowStates> parse_window_states(std::string_view json) {
    // With allow_exceptions false, malformed text yields a discarded value instead of throwing,
    // and the next line turns that into an error.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded()) return fail("the window-state file is not JSON");
    if (!doc.is_object()) return fail("the window-state file is not a JSON object");
    WindowStates states;
    // Any bad record fails the whole document, so the caller never gets a partial map.
    for (auto& [label, record] : doc.items()) {
        auto parsed = parse_record(record);
        if (!parsed) return fail("window `" + label + "`: " + parsed.error());
        states[label] = *parsed;
    }
    return states;
}

// Keys match those parse_record reads, so parsing the output gives back equal states. dump() with
// no indent writes compact text, and labels come out sorted because WindowStates is a std::map.
std::string serialize_window_states(const WindowStates& states) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [label, s] : states) {
        doc[label] = {{"width", s.width},
                      {"height", s.height},
                      {"x", s.x},
                      {"y", s.y},
                      {"prev_x", s.prev_x},
                      {"prev_y", s.prev_y},
                      {"maximized", s.maximized},
                      {"visible", s.visible},
                      {"decorated", s.decorated},
                      {"fullscreen", s.fullscreen}};
    }
    return doc.dump();
}

Result<WindowStates> load_window_states(const std::filesystem::path& file) {
    // Binary mode hands the bytes to the parser unchanged. A missing or unreadable file fails
    // here, before any parsing.
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = parse_window_states(buffer.str());
    if (!parsed) return fail(file.string() + ": " + parsed.error());
    return parsed;
}

Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << serialize_window_states(states);
        out.flush();
        if (!out) return fail("cannot write " + tmp.string());
    }
    // On failure the temporary file is removed before the error is returned.
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return fail("cannot replace " + file.string());
    }
    return {};
}

WindowState fit_onto_monitors(WindowState state, std::span<const Rect> work_areas) {
    // With no work areas there is nothing to test against, so the placement is returned unchanged.
    if (work_areas.empty()) return state;
    // The title bar strip must be reachable: at least 40×20 pixels of the window's top edge
    // inside one monitor.
    constexpr std::int64_t kGrip = 40, kBar = 20;
    // Intersects a strip kBar pixels tall along the window's top edge with one monitor, using
    // 64-bit arithmetic so x + width cannot overflow. For a window at x=1900 with width 800 on a
    // monitor at x=0 with width 1920, left is 1900 and right is 1920; the overlap of 20 is below
    // kGrip, so the window is not reachable there.
    auto visible_on = [&](const Rect& m) {
        std::int64_t left = std::max<std::int64_t>(state.x, m.x);
        std::int64_t right = std::min<std::int64_t>(std::int64_t(state.x) + state.width,
                                                    std::int64_t(m.x) + m.width);
        std::int64_t top = std::max<std::int64_t>(state.y, m.y);
        std::int64_t bottom =
            std::min<std::int64_t>(std::int64_t(state.y) + kBar, std::int64_t(m.y) + m.height);
        return right - left >= kGrip && bottom - top >= kBar;
    };
    if (std::any_of(work_areas.begin(), work_areas.end(), visible_on)) return state;
    // Only width, height, x and y change; prev_x, prev_y and the flags are kept. Worked example:
    // an 800×600 window on a 1920×1080 monitor at 0,0 moves to x=560, y=240.
    const Rect& m = work_areas.front();
    state.width = std::min<std::uint32_t>(state.width, static_cast<std::uint32_t>(m.width));
    state.height = std::min<std::uint32_t>(state.height, static_cast<std::uint32_t>(m.height));
    state.x = m.x + (m.width - static_cast<std::int32_t>(state.width)) / 2;
    state.y = m.y + (m.height - static_cast<std::int32_t>(state.height)) / 2;
    return state;
}

}  // namespace velmora::desktop
