#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/window_state.hpp"

using namespace velmora::desktop;

namespace {

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/velmora-window-state-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(WindowStateFile, RoundTripsEveryFieldAndKeepsOtherWindows) {
    TempDir dir;
    auto file = dir.path() / "com.velmora.desktop" / ".window-state.json";
    WindowStates states;
    states["main"] = {1600, 1000, -1200, 40, 10, 20, true, false, false, true};
    states["other"] = {500, 700, 1, 2, 3, 4, false, true, true, false};
    ASSERT_TRUE(save_window_states(file, states).ok());
    auto loaded = load_window_states(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, states);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(WindowStateFile, ReadsTheRecordFieldsByName) {
    auto parsed = parse_window_states(
        R"({"main":{"width":1240,"height":820,"x":100,"y":50,"prev_x":90,"prev_y":40,
                    "maximized":false,"visible":false,"decorated":true,"fullscreen":false}})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    WindowState expected{1240, 820, 100, 50, 90, 40, false, false, true, false};
    EXPECT_EQ(parsed->at("main"), expected);
}

TEST(WindowStateFile, CorruptOrMissingFilesAreErrorsNotCrashes) {
    TempDir dir;
    EXPECT_FALSE(load_window_states(dir.path() / "missing.json").ok());
    const char* corrupt[] = {
        "",
        "{",
        "not json",
        "[]",
        "{\"main\": 5}",
        R"({"main":{"width":1240}})",
        R"({"main":{"width":-5,"height":820,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":false,"decorated":true,"fullscreen":false}})",
        R"({"main":{"width":1240,"height":820,"x":3000000000,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":false,"decorated":true,"fullscreen":false}})",
        R"({"main":{"width":1240,"height":820,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":"yes","visible":false,"decorated":true,"fullscreen":false}})",
    };
    for (const char* text : corrupt) {
        auto file = dir.path() / "state.json";
        write(file, text);
        EXPECT_FALSE(load_window_states(file).ok()) << text;
    }
}

TEST(WindowStateFile, CorruptFileIsReplacedWholeOnSave) {
    TempDir dir;
    auto file = dir.path() / ".window-state.json";
    write(file, "{{{{ garbage");
    ASSERT_FALSE(load_window_states(file).ok());
    WindowStates fresh{{"main", WindowState{1240, 820, 10, 10, 10, 10, false, true, true, false}}};
    ASSERT_TRUE(save_window_states(file, fresh).ok());
    EXPECT_EQ(*load_window_states(file), fresh);
}

TEST(WindowPlacement, MovesAWindowFromAMissingMonitorOntoAVisibleOne) {
    const Rect laptop{0, 0, 1920, 1080};
    const Rect left_monitor{-2560, 0, 2560, 1440};
    struct Case {
        WindowState saved;
        std::vector<Rect> monitors;
        WindowState expected;
    } cases[] = {
        // On a connected monitor: kept.
        {{1240, 820, 100, 100}, {laptop}, {1240, 820, 100, 100}},
        {{1240, 820, -2000, 200}, {laptop, left_monitor}, {1240, 820, -2000, 200}},
        // The left monitor is gone: centred on the remaining one.
        {{1240, 820, -2000, 200}, {laptop}, {1240, 820, 340, 130}},
        // Title bar above the screen: unreachable, centred.
        {{1240, 820, 100, -500}, {laptop}, {1240, 820, 340, 130}},
        // Larger than what is left: cut to the monitor.
        {{4000, 2000, 5000, 0}, {laptop}, {1920, 1080, 0, 0}},
        // Only a sliver (less than the grip) visible at the right edge: centred.
        {{1240, 820, 1900, 100}, {laptop}, {1240, 820, 340, 130}},
        // No monitor information at all: left as it was.
        {{1240, 820, -9000, 0}, {}, {1240, 820, -9000, 0}},
    };
    for (const auto& c : cases) {
        WindowState got = fit_onto_monitors(c.saved, c.monitors);
        EXPECT_EQ(got.x, c.expected.x) << c.saved.x << "," << c.saved.y;
        EXPECT_EQ(got.y, c.expected.y) << c.saved.x << "," << c.saved.y;
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}
