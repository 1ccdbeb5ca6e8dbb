#pragma once
// LISTEN on a dedicated connection, on its own thread. Notifications arrive through the
// callback (on the listener's thread: hand long work elsewhere). After a lost connection the
// listener reconnects with back-off and calls on_reconnect, since notifications sent while it
// was away are gone (e.g. reload whatever the notifications would have refreshed).
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::db {

class Listener {
  public:
    using OnNotify = std::function<void(const std::string& channel, const std::string& payload)>;

    Listener(std::string conninfo, std::vector<std::string> channels, OnNotify on_notify,
             std::function<void()> on_reconnect = {});
    ~Listener();  // stops and joins
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

  private:
    void run();
    std::string conninfo_;
    std::vector<std::string> channels_;
    OnNotify on_notify_;
    std::function<void()> on_reconnect_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmora::db
