#pragma once
// Which velmora-server the installed program talks to. A district running its own server
// points the same program at it without rebuilding: the first of these that is set wins.
//   1. the environment variable VELMORA_BACKEND_URL;
//   2. a `backend_url = …` line in the user's configuration file, then in the system's
//      (velmora/desktop.conf under $XDG_CONFIG_HOME, then under each of $XDG_CONFIG_DIRS);
//   3. the value the program was built with.
// The page policy is built from the chosen address and the page receives it through the
// bridge, so the two can never disagree.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace velmora::desktop {

struct BackendSources {
    std::optional<std::string> environment;           // VELMORA_BACKEND_URL, when set
    std::vector<std::filesystem::path> config_files;  // most specific first
    std::string built_in;
};

struct BackendSetting {
    std::string url;     // without a trailing slash
    std::string source;  // where it came from, for the log and for error messages
};

// A value that is set but unusable (not an http(s) address, plain http off the loopback, a
// file that cannot be read) is an error naming where it came from: the program must not
// quietly talk to another server than the one its operator chose.
Result<BackendSetting> resolve_backend(const BackendSources& sources);

// The sources of this process: its environment and the XDG configuration folders.
BackendSources backend_sources(std::string built_in);

}  // namespace velmora::desktop
