#pragma once
// The host's configuration: fixed identity and window settings, the page policy built from
// the embedded assets, and the build settings (backend URL, update endpoint and key).
#include <string>

#include "lib/asset_table.hpp"
#include "lib/backend_setting.hpp"
#include "lib/result.hpp"
#include "lib/update/update_task.hpp"
#include "platform/services.hpp"

namespace velmora::desktop {

struct Identity {
    std::string product_name = "Velmora";
    std::string version;
    std::string app_id = "com.velmora.desktop";
};

// Values chosen when the program is built (see desktop/CMakeLists.txt).
struct BuildSettings {
    std::string version;
    std::string backend_url;
    std::string update_endpoint;
    std::string update_public_key;
    std::string update_ca_file;
    bool development_build = false;
    std::string development_url;  // the development server, used instead of the table
    // Test builds only: lets the end-to-end tests point the updater at a local server.
    bool test_hooks = false;
};

const BuildSettings& build_settings();

struct Capability {
    std::string identifier = "velmora-desktop";
    std::string description = "Velmora desktop app";
    std::string window = "main";
    std::vector<std::string> commands = {"notify", "open_external"};
};

struct AppConfig {
    Identity identity;
    std::string backend_url;     // the server the page talks to (lib/backend_setting.hpp)
    std::string backend_source;  // where that address was set
    platform::WindowSettings window;
    Capability capability;
    const AssetTable* assets = nullptr;
    std::string nonce;  // fixed for the process: injected scripts are fixed when added
    std::string page_policy;
    UpdaterSettings updater;
    bool development_build = false;
};

// `backend` is the server chosen at start (resolve_backend); the page policy allows it and
// the page is told it through the bridge.
Result<AppConfig> build_app_config(const BuildSettings& settings, const AssetTable& assets,
                                   const BackendSetting& backend);

}  // namespace velmora::desktop
