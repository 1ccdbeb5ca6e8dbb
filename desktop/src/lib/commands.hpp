#pragma once
// The page's commands `notify` and `open_external`.
#include <functional>
#include <string>

#include "platform/services.hpp"

namespace velmora::desktop {

inline constexpr std::size_t kNotifyTitleLimit = 80;
inline constexpr std::size_t kNotifyBodyLimit = 200;

class CommandHandler {
  public:
    CommandHandler(platform::Notifier& notifier, platform::Opener& opener, bool development_build)
        : notifier_(notifier), opener_(opener), development_build_(development_build) {}

    // `message_json` is what the page posted through the bridge: {"cmd": name, "args": {...}}.
    void handle(const std::string& page_url, const std::string& message_json,
                std::function<void()> resolve, std::function<void(std::string)> reject);

  private:
    platform::Notifier& notifier_;
    platform::Opener& opener_;
    bool development_build_;
};

}  // namespace velmora::desktop
