/*
 * Picks the backend address from three sources in a fixed order: a non-blank environment value,
 * then the first configuration file with a non-empty backend_url line, then the built-in value.
 * backend_sources gathers these sources from the process environment, and resolve_backend walks
 * them in order. checked strips trailing slashes and validates the address through
 * backend_origins. A value that is set but unusable, or a file that exists but cannot be opened,
 * ends the search with an error instead of falling through to the next source.
 */
#include "lib/backend_setting.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/page_policy.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "backend_url";

// Strips spaces, tabs and carriage returns from both ends; an input of only such characters gives
// an empty string. Example: " x \r" becomes "x".
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// `key = value` lines; `#` starts a comment line. Other keys are left for other settings.
Result<std::optional<std::string>> read_config_value(const fs::path& file) {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, is not an error: it yields no
    // value, so the caller goes on to the next source.
    if (!fs::exists(file, ec)) return std::optional<std::string>{};
    std::ifstream in(file);
    if (!in) return fail(file.string() + ": cannot be read");
    std::string line;
    std::optional<std::string> value;
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        // The key is compared after trimming. When the key appears on several lines, the last one
        // wins because value is overwritten each time.
        if (trim(std::string_view(text).substr(0, eq)) == kKey)
            value = trim(std::string_view(text).substr(eq + 1));
    }
    return value;
}

Result<BackendSetting> checked(std::string url, std::string source) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (auto origins = backend_origins(url); !origins)
        return fail("the backend address from " + source + " is not usable: " + origins.error());
    return BackendSetting{std::move(url), std::move(source)};
}

}  // namespace

Result<BackendSetting> resolve_backend(const BackendSources& sources) {
    // A whitespace-only environment value counts as unset and falls through to the configuration
    // files.
    if (sources.environment && !trim(*sources.environment).empty())
        return checked(trim(*sources.environment), "the environment variable VELMORA_BACKEND_URL");
    for (const auto& file : sources.config_files) {
        auto value = read_config_value(file);
        if (!value) return fail(value.error());
        // An empty backend_url value counts as unset, so the next file is tried. File values are
        // already trimmed by read_config_value.
        if (*value && !(*value)->empty()) return checked(**value, file.string());
    }
    return checked(sources.built_in, "the program's built-in setting");
}

BackendSources backend_sources(std::string built_in) {
    BackendSources sources;
    if (const char* env = std::getenv("VELMORA_BACKEND_URL")) sources.environment = env;
    const fs::path relative = fs::path("velmora") / "desktop.conf";
    // The user's file comes first: $XDG_CONFIG_HOME when it is non-empty, otherwise $HOME/.config.
    // When neither variable is set there is no user file.
    if (const char* config_home = std::getenv("XDG_CONFIG_HOME"); config_home && *config_home)
        sources.config_files.push_back(fs::path(config_home) / relative);
    else if (const char* home = std::getenv("HOME"); home && *home)
        sources.config_files.push_back(fs::path(home) / ".config" / relative);
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // An unset or empty XDG_CONFIG_DIRS falls back to /etc/xdg. Empty entries, as in "a::b", are
    // skipped, and the list order is kept as the priority order.
    std::stringstream list((dirs && *dirs) ? dirs : "/etc/xdg");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) sources.config_files.push_back(fs::path(dir) / relative);
    sources.built_in = std::move(built_in);
    return sources;
}

}  // namespace velmora::desktop
