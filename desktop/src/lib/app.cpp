/*
 * Runs the desktop program. It first claims the single-instance lock and returns early when
 * another copy takes over the start. It then builds the configuration on a large-stack thread and
 * constructs Host, whose setup installs the logger, creates and places the main window, arms a
 * reveal timer and starts the update task on its own thread. TaskHost is that thread's bridge:
 * anything touching the window system is posted to the event loop, and waits poll Host's shared
 * `stopping_` flag. The raw `host` pointer lets the second-start handler reach Host only while it
 * exists.
 */
#include "lib/app.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/asset_server.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/logging.hpp"
#include "lib/navigation.hpp"
#include "lib/update/executable_installer.hpp"
#include "lib/update/http_client.hpp"
#include "lib/update/update_task.hpp"
#include "lib/window_state.hpp"

namespace velmora::desktop {
namespace {

// The window is shown after this delay even if the page never reports that loading finished.
constexpr unsigned kRevealAfterMs = 3000;
// 8 × 1024 × 1024 = 8,388,608 bytes.
constexpr std::size_t kConfigThreadStack = 8u * 1024 * 1024;
constexpr const char* kMainWindow = "main";

// Test builds write one line per observable start-up event to $VELMORA_TEST_EVENTS, so the
// end-to-end tests can see what the window system does not show (reveal cause, second start).
void observe(const std::string& event) {
    // Outside test builds, or when the variable is unset or empty, nothing is written. The file is
    // reopened in append mode for every event.
    if (!build_settings().test_hooks) return;
    const char* file = std::getenv("VELMORA_TEST_EVENTS");
    if (!file || !*file) return;
    std::ofstream(file, std::ios::app) << event << std::endl;
}

// Stays empty only if the thread ends without assigning a result.
struct ConfigJob {
    std::optional<Result<AppConfig>> result;
};

// The configuration (with the asset table and the policy) is built on its own thread with a
// large stack; the caller waits for it.
Result<AppConfig> build_config_on_own_thread(bool& thread_failed) {
    // The job lives on this stack frame; the thread can write to it because the caller joins
    // before returning.
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* raw) -> void* {
            auto* job = static_cast<ConfigJob*>(raw);
            // Failures inside the thread, thrown or returned, become an error result for the
            // caller instead of leaving the thread as an exception.
            try {
                auto backend = resolve_backend(backend_sources(build_settings().backend_url));
                if (!backend)
                    job->result = fail(backend.error());
                else
                    job->result = build_app_config(build_settings(), embedded_assets(), *backend);
            } catch (const std::exception& e) {
                job->result = fail(e.what());
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Lets `run` print this message as it stands, rather than as a configuration failure.
        thread_failed = true;
        return fail("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    if (!job.result) return fail("the configuration thread ended without a result");
    return std::move(*job.result);
}

class Host;

// The update task's view of the host. It lives on the task's thread; everything that
// touches the window system is handed to the event loop.
class TaskHost final : public UpdateHost {
  public:
    TaskHost(Host& host, const UpdaterSettings& settings) : host_(host), settings_(settings) {}

    Result<std::string> download(const std::string& url) override;
    void show_main_window() override;
    bool ask(const platform::Prompt& prompt) override;
    Result<void> install(const std::string& image) override;
    void restart() override;

  private:
    Host& host_;
    const UpdaterSettings& settings_;
};

class Host {
  public:
    Host(Platform platform, AppConfig config, std::vector<std::string> args)
        : platform_(platform),
          config_(std::move(config)),
          args_(std::move(args)),
          assets_(*config_.assets, config_.page_policy),
          commands_(platform.shell.notifier(), platform.shell.opener(), config_.development_build),
          state_file_(std::filesystem::path(platform.shell.paths().config_dir) /
                      std::string(kWindowStateFile)) {}

    ~Host() {
        // Set before the join so that a download in progress and a pending `ask` can see shutdown
        // and return, which lets the join finish.
        stopping_ = true;
        if (update_thread_.joinable()) update_thread_.join();
    }

    Result<void> setup() {
        auto logger = install_logger(platform_.shell.paths().log_dir);
        if (!logger) return logger;
        log_info("backend {} (set by {})", config_.backend_url, config_.backend_source);
        auto window = create_main_window();
        if (!window) return fail(window.error());
        // Whichever comes first, this timer or load_finished, reveals the window; a later call
        // only shows it again.
        platform_.shell.after(kRevealAfterMs, [this] { reveal("timer"); });
        // Started last, so a failed logger or window leaves no thread to join. TaskHost lives on
        // the thread's own stack.
        update_thread_ = std::thread([this] {
            TaskHost task(*this, config_.updater);
            run_update_task(config_.updater, task);
        });
        return {};
    }

    int run_loop() {
        return platform_.shell.run([this] { save_window_state(); });
    }

    void on_second_start() {
        observe("second-start");
        if (auto* w = platform_.shell.find_window(kMainWindow)) {
            w->unminimize();
            w->show();
            w->focus();
        }
    }

    platform::Shell& shell() { return platform_.shell; }
    std::atomic<bool>& stopping() { return stopping_; }

    // On the event loop: the update is installed; hand over to the new program.
    void restart() {
        // The window's size and place are saved first, because the program quits right after a
        // successful spawn.
        save_window_state();
        // The lock goes first, so that the next copy becomes the primary one instead of
        // handing its start to this copy, which is about to end.
        platform_.instance.release();
        auto spawned = platform_.process.spawn(platform_.shell.paths().executable, args_);
        // If the spawn fails, the warning is logged and the program keeps running.
        if (!spawned) {
            log_warn("update install failed: cannot restart: {}", spawned.error());
            return;
        }
        observe("restarting");
        platform_.shell.quit();
    }

  private:
    Result<platform::Window*> create_main_window() {
        platform::WebViewHandlers handlers;
        handlers.serve = [this](std::string_view path) { return assets_.serve(path); };
        handlers.allow_navigation = [this](std::string_view target) {
            switch (decide_navigation(target)) {
                case NavigationDecision::Allow:
                    return true;
                case NavigationDecision::OpenOutsideAndDeny:
                    // Opens the parsed, normalized form of the target outside the program; whether
                    // the open succeeds is ignored.
                    platform_.shell.opener().open(parse_url(target)->href(), [](auto) {});
                    return false;
                case NavigationDecision::Deny:
                    return false;
            }
            // Reached by no listed decision; it gives the function a return on every path.
            return false;
        };
        handlers.command = [this](std::string page_url, std::string message, auto resolve,
                                  auto reject) {
            commands_.handle(page_url, message, std::move(resolve), std::move(reject));
        };
        handlers.load_finished = [this] { reveal("load-finished"); };

        auto window = platform_.shell.create_window(config_.window, std::move(handlers));
        if (!window) return window;
        restore_window_state(**window);
        return window;
    }

    void restore_window_state(platform::Window& window) {
        // A missing file is an ordinary first start, so no warning is logged.
        if (!std::filesystem::exists(state_file_)) return;
        auto states = load_window_states(state_file_);
        if (!states) {
            log_warn("window state not restored, starting centred: {}", states.error());
            return;
        }
        // All loaded entries are kept, so that saving the main window's entry later rewrites the
        // file without dropping the others.
        saved_states_ = *states;
        auto it = saved_states_.find(kMainWindow);
        if (it == saved_states_.end()) return;
        auto monitors = window.monitor_work_areas();
        // The saved placement is fitted onto the monitors' current work areas before it is
        // applied.
        window.apply(fit_onto_monitors(it->second, monitors));
        observe("window-state-restored");
    }

    void save_window_state() {
        auto* window = platform_.shell.find_window(kMainWindow);
        if (!window) return;
        saved_states_[kMainWindow] = window->state();
        auto saved = save_window_states(state_file_, saved_states_);
        if (!saved) log_warn("window state not saved: {}", saved.error());
    }

    void reveal(const char* cause) {
        auto* window = platform_.shell.find_window(kMainWindow);
        if (!window) return;
        // Only the first cause is recorded. For example, a load finishing at 1200 ms logs
        // "revealed:load-finished", and the 3000 ms timer then only calls show again.
        if (!revealed_) observe(std::string("revealed:") + cause);
        revealed_ = true;
        window->show();
    }

    Platform platform_;
    AppConfig config_;
    std::vector<std::string> args_;
    AssetServer assets_;
    CommandHandler commands_;
    std::filesystem::path state_file_;
    WindowStates saved_states_;
    bool revealed_ = false;
    std::atomic<bool> stopping_{false};
    std::thread update_thread_;
};

Result<std::string> TaskHost::download(const std::string& url) {
    return https_get(url, {settings_.ca_file, 300, 512u * 1024 * 1024, &host_.stopping()});
}

void TaskHost::show_main_window() {
    // Runs later on the event loop; the shell is captured by reference and outlives the update
    // thread, which Host's destructor joins.
    host_.shell().post([&shell = host_.shell()] {
        if (auto* w = shell.find_window(kMainWindow)) w->show();
    });
}

bool TaskHost::ask(const platform::Prompt& prompt) {
    // Shared ownership keeps the promise alive if this call returns early on shutdown while the
    // dialog's callback is still pending.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    host_.shell().post([&shell = host_.shell(), prompt, answer] {
        shell.dialogs().ask(prompt, [answer](bool confirmed) { answer->set_value(confirmed); });
    });
    // Polls every 200 ms; if shutdown starts first, the question counts as declined.
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (host_.stopping()) return false;
    }
    return future.get();
}

Result<void> TaskHost::install(const std::string& image) {
    observe("installing");
    return replace_executable(host_.shell().paths().executable, image);
}

void TaskHost::restart() {
    // The update thread only posts; Host::restart runs on the event loop.
    host_.shell().post([&host = host_] { host.restart(); });
}

}  // namespace

int run(Platform platform, const std::vector<std::string>& args) {
    // The second-start handler needs the host, which exists only once the configuration is
    // built; a start that arrives before then finds no window, which is a no-op.
    Host* host = nullptr;
    auto lock = platform.instance.acquire(
        [&host](std::vector<std::string>, std::string) {
            if (host) host->on_second_start();
        },
        args);
    // Without the lock the program starts anyway, with no single-instance handling.
    if (!lock) {
        std::fprintf(stderr, "Velmora: single-instance lock unavailable, continuing: %s\n",
                     lock.error().c_str());
    } else if (*lock == platform::SingleInstance::Outcome::HandedToPrimary) {
        // Another copy took over this start, so this one ends successfully.
        return 0;
    }

    bool thread_failed = false;
    auto config = build_config_on_own_thread(thread_failed);
    if (!config) {
        if (thread_failed)
            std::fprintf(stderr, "%s\n", config.error().c_str());
        else
            std::fprintf(stderr, "generated context failed during creation: %s\n",
                         config.error().c_str());
        return 1;
    }

    Host app(platform, std::move(*config), args);
    host = &app;
    auto setup = app.setup();
    if (!setup) {
        std::fprintf(stderr, "error while running Velmora: %s\n", setup.error().c_str());
        // Cleared before `app` is destroyed, so a late second start finds no host rather than a
        // destroyed one.
        host = nullptr;
        return 1;
    }
    int status = app.run_loop();
    host = nullptr;
    // Frees the lock and socket once the loop ends, before Host and its update thread are torn
    // down.
    platform.instance.release();
    return status;
}

}  // namespace velmora::desktop
