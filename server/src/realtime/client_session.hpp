#pragma once
// One realtime socket's protocol state: its joined channels, each with the identity
// (role and claims) its access token gave and its postgres_changes bindings. Pure
// protocol: frames in, frames out; the network and the change fan-out live elsewhere.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/identity.hpp"
#include "realtime/phoenix_frame.hpp"
#include "realtime/row_filter.hpp"
#include "realtime/row_reader.hpp"
#include "realtime/table_catalog.hpp"

namespace velmora::realtime {

struct Subscriber {
    db::Identity identity;        // anon when no (or a non-JWT) token was given
    std::int64_t expires_at = 0;  // the token's exp; 0 = none

    // After its token expires a subscriber is treated as anon until it sends a new one.
    const db::Identity& effective(std::int64_t now) const;
};

// token -> subscriber; errors for tokens that look like JWTs but fail verification.
using TokenResolver = std::function<Result<Subscriber>(std::string_view token)>;

struct Binding {
    // Echoed in the join reply and in `ids` of each change. Derived from the binding's shape
    // (event, schema, table, filter), so every socket with the same subscription receives
    // byte-identical changes, which are then built once.
    nlohmann::json id;
    std::string id_text;  // `id` as JSON text, for building changes
    std::string shape;    // event, schema, table and filter as one text
    std::string event;    // "*", "INSERT", "UPDATE" or "DELETE"
    std::shared_ptr<const TableInfo> table;
    std::optional<RowFilter> filter;

    bool wants(ChangeType type) const;
};

struct Channel {
    std::string topic;
    std::optional<std::string> join_ref;
    Subscriber subscriber;
    std::vector<Binding> bindings;
    // The start of every change frame on this channel, up to its payload (see change_frame_head).
    std::shared_ptr<const std::string> change_head;
};

// A change frame is change_frame_head + payload + change_frame_tail.
std::string change_frame_head(const std::string& topic, Vsn vsn);
std::string_view change_frame_tail(Vsn vsn);

struct SessionLimits {
    std::size_t max_channels = 100;
    std::size_t max_bindings_per_channel = 20;
};

class ClientSession {
  public:
    ClientSession(Vsn vsn, TableCatalog& catalog, TokenResolver resolve, SessionLimits limits = {});

    // Handles one text frame and returns the encoded frames to send back.
    std::vector<std::string> on_text(std::string_view text);

    // While this answers false (the server lost its database listener), joins that ask for
    // changes are refused, so that a client only sees SUBSCRIBED once changes flow again.
    void set_feed_check(std::function<bool()> feed_live) { feed_live_ = std::move(feed_live); }

    const std::map<std::string, Channel>& channels() const { return channels_; }

    // Ends every channel that listens for changes with a phx_error on its topic (the client
    // reports CHANNEL_ERROR and rejoins); returns those frames.
    std::vector<std::string> fail_change_channels(const std::string& reason);
    Vsn vsn() const { return vsn_; }

  private:
    std::vector<Frame> handle(const Frame& f);
    std::vector<Frame> join(const Frame& f);
    Result<std::vector<Binding>> parse_bindings(const nlohmann::json& config);

    Vsn vsn_;
    TableCatalog& catalog_;
    TokenResolver resolve_;
    SessionLimits limits_;
    std::map<std::string, Channel> channels_;
    std::function<bool()> feed_live_;
};

}  // namespace velmora::realtime
