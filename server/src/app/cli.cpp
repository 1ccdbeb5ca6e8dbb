#include "app/cli.hpp"

namespace velmora::app {

std::string usage() {
    return R"(velmora-server: the Velmora backend (REST, auth, storage, realtime, functions, web version)

usage: velmora-server [COMMAND] [OPTIONS]

commands:
  serve        run the server (the default)
  migrate      apply pending database migrations and exit
  keys         print the server URL and the publishable key as NAME=value lines

options:
  --data-dir DIR       data directory (VELMORA_DATA_DIR)
  --listen HOST:PORT   listen address (VELMORA_LISTEN)
  --config FILE        read settings (NAME=value lines) from FILE
  --demo               serve: load the demo data (db/seed) once
  --secrets            keys: also print the service key and the JWT secret
  -h, --help           show this help
  --version            print the version

Settings come from VELMORA_* environment variables and the config file; see README.md.
Without VELMORA_DATABASE_URL the server runs its own PostgreSQL under the data directory.
)";
}

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    bool command_seen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> Result<std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
                return Error{"usage", arg + " needs a value"};
            return args[++i];
        };
        auto no_value = [&]() -> Result<void> {
            if (inline_value) return Error{"usage", arg + " takes no value"};
            return {};
        };
        if (arg == "-h" || arg == "--help") {
            cl.command = Command::help;
            return cl;
        }
        if (arg == "--version") {
            cl.command = Command::version;
            return cl;
        }
        if (arg == "--data-dir" || arg == "--listen" || arg == "--config") {
            auto v = value();
            if (!v) return v.error();
            if (arg == "--config") cl.config_file = *v;
            else cl.overrides.emplace_back(arg == "--data-dir" ? "VELMORA_DATA_DIR" : "VELMORA_LISTEN", *v);
        } else if (arg == "--demo" || arg == "--secrets") {
            if (auto ok = no_value(); !ok) return ok.error();
            (arg == "--demo" ? cl.demo : cl.secrets) = true;
        } else if (!arg.starts_with("-") && !command_seen) {
            command_seen = true;
            if (arg == "serve") cl.command = Command::serve;
            else if (arg == "migrate") cl.command = Command::migrate;
            else if (arg == "keys") cl.command = Command::keys;
            else if (arg == "help") cl.command = Command::help;
            else return Error{"usage", "unknown command '" + arg + "' (serve, migrate, keys)"};
        } else {
            return Error{"usage", "unknown option '" + arg + "'"};
        }
    }
    if (cl.demo && cl.command != Command::serve) return Error{"usage", "--demo belongs to serve"};
    if (cl.secrets && cl.command != Command::keys) return Error{"usage", "--secrets belongs to keys"};
    return cl;
}

}  // namespace velmora::app
