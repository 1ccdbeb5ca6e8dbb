/*
 * Parses the argument list into a CommandLine in one pass, then checks that the flags fit the
 * chosen command. An option takes its value either as --name=value or as the next argument. The
 * first bare word is the command, and for backup and restore the next bare word is the file. Help
 * and version end parsing at once.
 */
#include "app/cli.hpp"

namespace velmora::app {

// Printed by the help command and by -h or --help.
std::string usage() {
    return R"(velmora-server: the Velmora backend (REST, auth, storage, realtime, functions, web version)

usage: velmora-server [COMMAND] [OPTIONS]

commands:
  serve         run the server (the default)
  migrate       apply pending database migrations and exit
  keys          print the server URL and the publishable key as NAME=value lines
  backup FILE   save the database and the stored files in FILE (a tar file), also while
                the server runs
  restore FILE  fill an empty data directory from a backup, then start the server on it

options:
  --data-dir DIR       data directory (VELMORA_DATA_DIR)
  --listen HOST:PORT   listen address (VELMORA_LISTEN)
  --config FILE        read settings (NAME=value lines) from FILE
  --demo               serve: load the demo data (db/seed) once
  --secrets            keys: also print the service key and the JWT secret;
                       backup: also save the keys (secrets.env): guard the file like them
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
        // Uses the inline value if there is one, or else consumes the next argument and advances
        // i. A next argument that begins with -- counts as a missing value, so --data-dir --demo
        // is an error.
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
        // Returns at once, so whatever follows -h or --version, even an invalid option, is never
        // looked at.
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
            // --config is kept apart because it names a file to read. --data-dir and --listen
            // become setting overrides in the order they are given.
            if (arg == "--config")
                cl.config_file = *v;
            else
                cl.overrides.emplace_back(
                    arg == "--data-dir" ? "VELMORA_DATA_DIR" : "VELMORA_LISTEN", *v);
        } else if (arg == "--demo" || arg == "--secrets") {
            if (auto ok = no_value(); !ok) return ok.error();
            (arg == "--demo" ? cl.demo : cl.secrets) = true;
        } else if (!arg.starts_with("-") && !command_seen) {
            command_seen = true;
            if (arg == "serve")
                cl.command = Command::serve;
            else if (arg == "migrate")
                cl.command = Command::migrate;
            else if (arg == "keys")
                cl.command = Command::keys;
            else if (arg == "backup")
                cl.command = Command::backup;
            else if (arg == "restore")
                cl.command = Command::restore;
            else if (arg == "help")
                cl.command = Command::help;
            else
                return Error{"usage", "unknown command '" + arg +
                                          "' (serve, migrate, keys, backup, restore)"};
        } else if ((arg == "-" || !arg.starts_with("-")) && cl.file.empty() &&
                   (cl.command == Command::backup || cl.command == Command::restore)) {
            if (arg == "-")
                return Error{"usage", "the backup must be a file, not standard input or output"};
            cl.file = arg;
        } else {
            return Error{"usage", "unknown option '" + arg + "'"};
        }
    }
    // These checks run after the loop because the command may follow the flag, so --demo serve is
    // accepted.
    if (cl.demo && cl.command != Command::serve) return Error{"usage", "--demo belongs to serve"};
    if (cl.secrets && cl.command != Command::keys && cl.command != Command::backup)
        return Error{"usage", "--secrets belongs to keys and backup"};
    // backup and restore without a file fail here with a message naming the command.
    if ((cl.command == Command::backup || cl.command == Command::restore) && cl.file.empty())
        return Error{"usage", std::string(cl.command == Command::backup ? "backup" : "restore") +
                                  " needs a FILE"};
    return cl;
}

}  // namespace velmora::app
