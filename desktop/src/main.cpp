// The desktop host's entry on Linux: the GTK/WebKitGTK layer and the portable run operation.
#include <cstdio>
#include <string>
#include <vector>

#include "gtk/gtk_shell.hpp"
#include "lib/app.hpp"
#include "lib/config.hpp"

int main(int argc, char** argv) {
    using namespace velmora::desktop;
    std::vector<std::string> args(argv + 1, argv + argc);
    const BuildSettings& settings = build_settings();
    gtk::ShellOptions options{"com.velmora.desktop", false, false};
    if (settings.test_hooks) {
        // WebKitWebDriver starts the program with the inspector address in the environment.
        options.allow_automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
        options.console_to_stdout = g_getenv("VELMORA_TEST_CONSOLE") != nullptr;
    }
    auto shell = gtk::GtkShell::create(argc, argv, options);
    if (!shell) {
        std::fprintf(stderr, "error while running Velmora: %s\n", shell.error().c_str());
        return 1;
    }
    auto instance = gtk::make_single_instance(options.app_id);
    auto process = gtk::make_process_control();
    return run(Platform{**shell, *instance, *process}, args);
}
