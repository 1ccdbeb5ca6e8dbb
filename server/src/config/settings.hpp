#pragma once
// Server settings: built-in defaults, then an optional config file, then VELMORA_* environment
// variables, then command-line flags (each layer overrides the one before). Every name is
// declared in the table of settings.cpp; an unknown or malformed one stops start-up with a
// message naming it. Modules read their own settings with Settings::get(name).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace velmora::config {

enum class Kind { text, secret, path, url, database_url, listen, integer, boolean, log_level };

struct SettingSpec {
    std::string_view name;
    Kind kind;
    std::string_view default_value;  // "" = unset; may reference {source} (the source tree)
    std::string_view meaning;
    std::int64_t min = 0, max = 0;  // for Kind::integer
};

// Every setting the server knows, in the order of the README's table.
const std::vector<SettingSpec>& setting_specs();

// Names used by the scripts and tests next to the server; accepted and ignored.
bool is_tooling_variable(std::string_view name);

struct Settings {
    std::filesystem::path data_dir;
    std::string database_url;  // empty: run the embedded cluster under data_dir
    std::string listen_host;
    std::uint16_t listen_port = 0;
    std::string site_url;               // public base URL of this server, no trailing slash
    bool site_url_from_listen = false;  // no VELMORA_SITE_URL: made from the listen address
    std::filesystem::path web_dir, migrations_dir, seed_dir, pg_bin_dir;
    std::filesystem::path legal_dir;  // empty: the service's pages are the plain defaults
    std::string operator_name, operator_contact;
    std::string jwt_secret, publishable_key, service_key;  // empty: generated ones are used
    std::int64_t jwt_expiry_seconds = 3600;
    int db_pool_size = 0, worker_threads = 0, io_threads = 1;
    std::size_t max_body_bytes = 0, max_header_bytes = 0;
    int request_timeout_seconds = 0;
    std::string log_level;

    // Raw text of every setting after layering (defaults included); nullptr when unset.
    const std::string* get(std::string_view name) const;
    bool flag(std::string_view name) const;  // boolean settings; false when unset

    // The port the server actually holds (the system's pick for port 0). A site URL made from
    // the listen address follows it; one set with VELMORA_SITE_URL is left as it was.
    void use_bound_port(std::uint16_t port);

    std::map<std::string, std::string, std::less<>> values;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Layers {
    std::optional<std::string> config_text;  // contents of --config FILE
    std::string config_name;                 // shown in messages
    Pairs environment;                       // all variables; non-VELMORA_ ones are ignored
    Pairs overrides;                         // from command-line flags, by setting name
};

Result<Settings> load(const Layers& layers);

Pairs process_environment();
Result<std::string> read_config_file(const std::filesystem::path& file);

}  // namespace velmora::config
