/*
 * Declares the GTK shell, its options and the factories for the other platform services. GtkShell
 * is built only through create, owns the notifier, opener, dialogs and at most one MainWindow, and
 * returns references to services it owns. MainWindow is only declared here; its definition sits in
 * gtk_shell.cpp.
 */
#pragma once
// The Linux window-system layer: GTK 3 + WebKitGTK 4.1. Every GTK, GLib and WebKit call
// of the host lives in this folder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/services.hpp"

namespace velmora::desktop::gtk {

struct ShellOptions {
    std::string app_id;
    bool allow_automation = false;  // test builds: WebKitWebDriver may drive the window
    // When set, the page's console messages are written to stdout.
    bool console_to_stdout = false;
};

class GtkShell final : public platform::Shell {
  public:
    // Fails when there is no display to open.
    static Result<std::unique_ptr<GtkShell>> create(int& argc, char**& argv, ShellOptions options);
    ~GtkShell() override;

    platform::Paths paths() const override { return paths_; }
    Result<platform::Window*> create_window(const platform::WindowSettings& settings,
                                            platform::WebViewHandlers handlers) override;
    platform::Window* find_window(std::string_view label) override;
    platform::Notifier& notifier() override { return *notifier_; }
    platform::Opener& opener() override { return *opener_; }
    platform::Dialogs& dialogs() override { return *dialogs_; }
    void post(std::function<void()> fn) override;
    void after(unsigned milliseconds, std::function<void()> fn) override;
    int run(std::function<void()> on_close) override;
    void quit() override;

    // Null before create_window and after the window is destroyed; the dialogs use it as their
    // parent.
    GtkWindow* main_gtk_window() const;

    class MainWindow;

  private:
    // Private so every instance passes through create, which first checks that GTK could start.
    explicit GtkShell(ShellOptions options);

    ShellOptions options_;
    platform::Paths paths_;
    std::unique_ptr<platform::Notifier> notifier_;
    std::unique_ptr<platform::Opener> opener_;
    std::unique_ptr<platform::Dialogs> dialogs_;
    std::unique_ptr<MainWindow> window_;
    // Set by run and called from the window's delete-event and from SIGTERM/SIGINT.
    std::function<void()> on_close_;
    // True only while gtk_main runs inside run.
    bool running_ = false;
};

std::unique_ptr<platform::Notifier> make_dbus_notifier(std::string app_name);
std::unique_ptr<platform::Opener> make_gio_opener();
std::unique_ptr<platform::Dialogs> make_gtk_dialogs(std::function<GtkWindow*()> parent);
std::unique_ptr<platform::SingleInstance> make_single_instance(const std::string& app_id);
std::unique_ptr<platform::ProcessControl> make_process_control();

}  // namespace velmora::desktop::gtk
