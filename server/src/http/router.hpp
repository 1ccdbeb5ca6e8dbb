#pragma once
// Routing of requests to module handlers.
//
// A module registers (method, path prefix) → handler at start-up, e.g.
//   router.add("POST", "/auth/v1/token", handle_token);
//   router.add("*", "/rest/v1", handle_rest);                 // any method
//   router.add("GET", "/storage/v1/object/public", serve, {.require_apikey = false});
// A prefix matches itself and anything below it ("/auth/v1/user" also matches
// "/auth/v1/user/…" but not "/auth/v1/users"); the longest matching prefix wins, and a GET
// route also answers HEAD. Handlers run on the worker pool, never on the network threads, so
// they may block on the database or the CPU. Before a handler runs, the server has answered
// CORS preflights, checked the apikey and verified the bearer JWT (see http::Caller), and it
// adds the CORS headers to whatever the handler returns.
//
// WebSocket upgrades: router.add_upgrade("/realtime/v1/websocket", on_upgrade) hands the
// connection over after the same apikey/JWT checks (apikey may come as the `apikey` query
// parameter, as browsers cannot set headers on WebSockets). `on_upgrade(http::Upgrade&&)`
// (http/upgrade.hpp) runs on a network thread and must not block: move the socket into a
// boost::beast::websocket::stream<boost::beast::tcp_stream>, call async_accept(upgrade.request)
// and carry on asynchronously on the socket's executor.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"
#include "http/message.hpp"

namespace velmora::http {

struct Upgrade;  // http/upgrade.hpp

using Handler = std::function<Response(const Request&, RequestContext&)>;
using UpgradeHandler = std::function<void(Upgrade&&)>;

struct RouteOptions {
    bool require_apikey = true;      // 401 without the publishable or service key
    bool reject_invalid_jwt = true;  // 401 when the bearer is a JWT that fails to verify
    std::optional<std::size_t> max_body_bytes = std::nullopt;  // default: VELMORA_MAX_BODY_BYTES
    // Runs on the worker pool once the head of a request with a body is read, before the
    // body is: a response returned here is sent instead and the body is never read (a 413
    // against a limit that only a lookup knows, such as a storage bucket's own).
    std::function<std::optional<Response>(const Request& head)> before_body = nullptr;
};

class Router {
  public:
    struct Route {
        std::string method;  // "*" = any
        std::string prefix;
        Handler handler;
        RouteOptions options;
    };
    struct UpgradeRoute {
        std::string path;
        UpgradeHandler handler;
        RouteOptions options;
    };

    void add(std::string method, std::string prefix, Handler handler, RouteOptions options = {});
    void add_upgrade(std::string path, UpgradeHandler handler, RouteOptions options = {});
    // Answers what no route matches (the web version); without it such requests get 404.
    void set_fallback(Handler handler, RouteOptions options = {.require_apikey = false});

    const Route* find(std::string_view method, std::string_view path) const;
    const UpgradeRoute* find_upgrade(std::string_view path) const;
    const Route* fallback() const { return fallback_ ? &*fallback_ : nullptr; }

  private:
    std::vector<Route> routes_;
    std::vector<UpgradeRoute> upgrades_;
    std::optional<Route> fallback_;
};

bool prefix_matches(std::string_view prefix, std::string_view path);

}  // namespace velmora::http
