#pragma once
// The small interface between the portable host (lib/) and a window-system layer
// (gtk/ on Linux; a WebView2 layer on Windows would implement the same). Everything here
// is called on the event loop's thread unless a comment says otherwise.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/window_state.hpp"

namespace velmora::desktop::platform {

// A finished asynchronous operation: nullopt on success, else the component's error text.
using Done = std::function<void(std::optional<std::string> error)>;

class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(const std::string& title, const std::string& body, Done done) = 0;
};

class Opener {
  public:
    virtual ~Opener() = default;
    // Opens an absolute URL with the system's default program for it. The URL is passed as
    // an argument, never through a shell.
    virtual void open(const std::string& url, Done done) = 0;
};

struct Prompt {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string cancel_label;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows an information dialog parented to the main window when it exists; `answer`
    // gets true when the confirming button was pressed.
    virtual void ask(const Prompt& prompt, std::function<void(bool confirmed)> answer) = 0;
};

// What the web view asks of the portable host.
struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct WebViewHandlers {
    std::function<SchemeResponse(std::string_view path)> serve;
    // True: load it in the window. False: refused (the handler does any opening itself).
    std::function<bool(std::string_view target)> allow_navigation;
    // A page command: `page_url` is the web view's current page, `message_json` what the
    // page posted ({"cmd": ..., "args": ...}). Exactly one of resolve/reject is called.
    std::function<void(std::string page_url, std::string message_json,
                       std::function<void()> resolve, std::function<void(std::string)> reject)>
        command;
    std::function<void()> load_finished;
};

struct WindowSettings {
    std::string label;
    std::string title;
    double width = 0;
    double height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string start_url;
    std::string icon;  // image file bytes (ICO or PNG); empty: the window system's default
    // Handed to the page with the bridge (window.__VELMORA__.backendUrl): the server the
    // page's client talks to, chosen when the program starts.
    std::string backend_url;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    virtual WindowState state() const = 0;  // the tracked properties, physical pixels
    virtual void apply(const WindowState& state) = 0;
    virtual std::vector<Rect> monitor_work_areas() const = 0;  // physical pixels
    virtual void close() = 0;
};

struct Paths {
    std::string config_dir;  // per-user configuration folder of the application
    std::string log_dir;     // per-user log folder
    std::string data_dir;    // web view storage
    std::string executable;  // the running program's file
};

// The window system: event loop, window creation and the components behind the interfaces.
class Shell {
  public:
    virtual ~Shell() = default;
    virtual Paths paths() const = 0;
    virtual Result<Window*> create_window(const WindowSettings& settings,
                                          WebViewHandlers handlers) = 0;
    virtual Window* find_window(std::string_view label) = 0;
    virtual Notifier& notifier() = 0;
    virtual Opener& opener() = 0;
    virtual Dialogs& dialogs() = 0;
    // Any thread: run `fn` on the event loop.
    virtual void post(std::function<void()> fn) = 0;
    virtual void after(unsigned milliseconds, std::function<void()> fn) = 0;
    // Runs until the last window is closed; `on_close` runs before the window goes.
    virtual int run(std::function<void()> on_close) = 0;
    virtual void quit() = 0;
};

// One running copy per user. `acquire` either makes this copy the primary one (and calls
// `on_second_start` on the event loop whenever another copy starts) or hands this start to
// the primary copy and reports that this copy should exit.
class SingleInstance {
  public:
    virtual ~SingleInstance() = default;
    enum class Outcome { Primary, HandedToPrimary };
    virtual Result<Outcome> acquire(
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second_start,
        const std::vector<std::string>& args) = 0;
    // Gives the lock up (before a restart starts the next copy).
    virtual void release() = 0;
};

class ProcessControl {
  public:
    virtual ~ProcessControl() = default;
    // Starts a new copy of `executable` with `args`; the caller then ends this copy.
    virtual Result<void> spawn(const std::string& executable,
                               const std::vector<std::string>& args) = 0;
};

}  // namespace velmora::desktop::platform
