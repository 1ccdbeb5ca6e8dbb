#pragma once
// The command line of velmora-server.
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "config/settings.hpp"

namespace velmora::app {

enum class Command { serve, migrate, keys, backup, restore, help, version };

struct CommandLine {
    Command command = Command::serve;
    bool demo = false;     // serve: seed the demo data
    bool secrets = false;  // keys: also print the secret values; backup: also save secrets.env
    std::string file;      // backup, restore: the backup file
    std::optional<std::string> config_file;
    config::Pairs overrides;  // settings given as flags (--data-dir, --listen)
};

Result<CommandLine> parse_command_line(const std::vector<std::string>& args);
std::string usage();

}  // namespace velmora::app
