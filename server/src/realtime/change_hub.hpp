#pragma once
// Fans row changes out to subscribed sockets. Each server instance LISTENs for the
// notices of published tables; for a notice it picks the bindings whose table, event
// and filter match, groups their subscribers by identity, re-reads the row once per
// identity under that identity's role and claims (so row rules decide; all identities in
// one round trip), and queues the change on each socket that may see it. A change's body
// is built once per identity and set of binding ids and shared by every socket it goes to.
//
// When the LISTEN connection is lost, notices sent meanwhile are gone: every channel that
// listens for changes gets a phx_error (the client rejoins), and joins are refused until
// the connection is back, so a client only sees SUBSCRIBED when changes flow again.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/listener.hpp"
#include "realtime/client_session.hpp"
#include "realtime/outbox.hpp"

namespace velmora::realtime {

struct ChangeNotice {
    std::string schema, table;
    ChangeType type = ChangeType::insert;
    nlohmann::json key;      // primary key columns
    nlohmann::json filters;  // published filter columns
    std::string at;          // commit_timestamp
};

Result<ChangeNotice> parse_change_notice(std::string_view payload);

// A socket as the hub sees it: protocol state behind a lock, and its outbox.
class LiveSocket {
  public:
    explicit LiveSocket(ClientSession session, std::size_t max_frames = 1024)
        : session_(std::move(session)), outbox_(max_frames) {}

    // Handles a frame from the client and queues the replies; false if the queue overflowed.
    bool on_text(std::string_view text);
    // Called after a frame or a lost feed may have changed the channels (the hub's index).
    void set_observer(std::function<void(LiveSocket&)> changed) { changed_ = std::move(changed); }
    // Errors out the channels that listen for changes (see ChangeHub).
    void fail_change_channels(const std::string& reason);

    template <typename F>
    void visit(F&& f) const {
        std::lock_guard lock(mutex_);
        f(session_);
    }
    Outbox& outbox() { return outbox_; }
    Vsn visit_vsn() const {
        std::lock_guard lock(mutex_);
        return session_.vsn();
    }

  private:
    mutable std::mutex mutex_;
    ClientSession session_;
    Outbox outbox_;
    std::function<void(LiveSocket&)> changed_;  // set before the socket is shared
};

struct ReconnectPolicy {
    int first_delay_ms = 100;
    int max_delay_ms = 5000;
};

class ChangeHub {
  public:
    ChangeHub(std::string conninfo, TableCatalog& catalog, ReconnectPolicy reconnect = {});
    ~ChangeHub() { stop(); }
    ChangeHub(const ChangeHub&) = delete;
    ChangeHub& operator=(const ChangeHub&) = delete;

    void add(const std::shared_ptr<LiveSocket>& socket);
    void remove(const LiveSocket* socket);
    std::size_t sockets() const;

    // Runs the wake-ups of the sockets that one change was queued on; by default one by one.
    // The network layer can hand them to its threads in a few tasks instead of one each.
    using WakeRunner = std::function<void(std::vector<std::function<void()>>)>;
    void set_wake_runner(WakeRunner run) { wake_runner_ = std::move(run); }

    // LISTEN on its own connection and thread until stop(), reconnecting with backoff.
    void start() { listener_.start(); }
    void stop() { listener_.stop(); }
    // True while notices are being received.
    bool listening() const { return listener_.listening(); }

    // One notice, with `db` for the re-reads. Public for tests and benchmarks.
    void dispatch(const ChangeNotice& notice, db::Connection& db);
    // Tells every channel that listens for changes that some may have been missed.
    void report_lost_changes();

  private:
    std::vector<std::shared_ptr<LiveSocket>> snapshot() const;
    // The sockets that may want `notice`: those with an eq filter on one of its values, and
    // those whose bindings on its table are not indexed (no filter, other operators).
    std::vector<std::shared_ptr<LiveSocket>> candidates(const ChangeNotice& notice) const;
    void reindex(LiveSocket& socket);

    TableCatalog& catalog_;
    mutable std::mutex mutex_;
    std::unordered_map<const LiveSocket*, std::weak_ptr<LiveSocket>> sockets_;
    std::unordered_map<std::string, std::unordered_set<const LiveSocket*>> index_;
    std::unordered_map<const LiveSocket*, std::vector<std::string>> keys_of_;
    WakeRunner wake_runner_;
    db::Listener listener_;  // last: its thread stops before the rest goes
};

}  // namespace velmora::realtime
