// Starts the next copy of the program after an update. The argument vector is passed as
// is; nothing goes through a shell.
#include <memory>

#include "gtk/gtk_shell.hpp"

namespace velmora::desktop::gtk {
namespace {

class SpawnProcessControl final : public platform::ProcessControl {
  public:
    Result<void> spawn(const std::string& executable,
                       const std::vector<std::string>& args) override {
        if (executable.empty()) return fail("the program's own path is unknown");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(executable.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                           nullptr, &error)) {
            std::string text = error ? error->message : "cannot start the program";
            if (error) g_error_free(error);
            return fail(text);
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::ProcessControl> make_process_control() {
    return std::make_unique<SpawnProcessControl>();
}

}  // namespace velmora::desktop::gtk
