#pragma once
// The window placement remembered between runs in ".window-state.json": a JSON object that
// maps a window label to its record.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "lib/result.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = false;  // written for the record, never applied
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

Result<WindowStates> parse_window_states(std::string_view json);
std::string serialize_window_states(const WindowStates& states);

Result<WindowStates> load_window_states(const std::filesystem::path& file);
// Replaces the file atomically (written beside it, then renamed), creating the folder.
Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states);

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A restored placement whose title bar would land on no connected monitor (for example
// one that has since been unplugged) is moved to the centre of the first monitor, and a size
// larger than that monitor is cut down to it.
WindowState fit_onto_monitors(WindowState state, std::span<const Rect> work_areas);

}  // namespace velmora::desktop
