#pragma once
// The server's commands, from settings to a running (or migrated) system.
#include "app/cli.hpp"

namespace velmora::app {

// Runs the command; returns the process exit status. Messages go to stderr (start-up errors)
// or the log.
int run(const CommandLine& command_line);

}  // namespace velmora::app
