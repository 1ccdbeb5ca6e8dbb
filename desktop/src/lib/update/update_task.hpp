#pragma once
// The once-per-start update check: fetch the manifest, offer a newer release, and on
// consent download, verify, install and restart. Runs on its own thread; every failure is
// logged and leaves the running program alone.
#include <string>

#include "lib/result.hpp"
#include "platform/services.hpp"

namespace velmora::desktop {

struct UpdaterSettings {
    std::string endpoint;    // https://…/downloads/latest.json
    std::string public_key;  // minisign public key text
    std::string current_version;
    std::string ca_file;  // extra trust anchors for the endpoint (empty: system store)
};

// What the task asks of the rest of the host. Called from the task's thread.
class UpdateHost {
  public:
    virtual ~UpdateHost() = default;
    virtual Result<std::string> download(const std::string& url) = 0;
    virtual void show_main_window() = 0;                   // handed to the event loop, not awaited
    virtual bool ask(const platform::Prompt& prompt) = 0;  // blocks this thread, not the loop
    virtual Result<void> install(const std::string& image) = 0;
    virtual void restart() = 0;
};

platform::Prompt update_prompt(const std::string& new_version, const std::string& current_version);

void run_update_task(const UpdaterSettings& settings, UpdateHost& host);

}  // namespace velmora::desktop
