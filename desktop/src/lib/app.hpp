#pragma once
// The host's run operation: the start-up sequence, the setup step, the reveal rules, the
// second-start handler, window placement, and the update task's hand-offs to the event loop.
#include <string>
#include <vector>

#include "platform/services.hpp"

namespace velmora::desktop {

struct Platform {
    platform::Shell& shell;
    platform::SingleInstance& instance;
    platform::ProcessControl& process;
};

// Returns the process's exit status.
int run(Platform platform, const std::vector<std::string>& args);

}  // namespace velmora::desktop
