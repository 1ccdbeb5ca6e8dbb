/*
 * Takes change notices from a database listener and fans each one out to live sockets. Sockets
 * join through add, and each change to a socket's channels calls reindex through its observer.
 * reindex files the socket under keys for its tables and eq-filter values, so candidates finds
 * only sockets that might match. dispatch checks each candidate's bindings and groups subscribers
 * by identity. It then re-reads the row once per group in one call and queues a shared payload on
 * each socket, running the wake-ups last.
 */
#include "realtime/change_hub.hpp"

#include "common/json_input.hpp"
#include "db/error_class.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <unordered_map>

namespace velmora::realtime {
namespace {

// Whole seconds since the Unix epoch, the unit Subscriber::effective compares expiry against.
std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One channel's share of a change: where to queue it, and the pieces that wrap the shared payload.
struct Target {
    std::shared_ptr<LiveSocket> socket;
    std::shared_ptr<const std::string> head;  // the channel's frame start
    // Views a string literal returned by change_frame_tail, so it stays valid for as long as the
    // Target does.
    std::string_view tail;
    // Such as [12,34], built in dispatch from the bindings' id_text.
    std::string ids;  // JSON array of the matching bindings' ids
};

// Subscribers that share a role and claims, found by a hash of them.
struct Group {
    db::Identity identity;
    std::vector<Target> targets;
};

// Spliced by hand so the re-read row, already JSON text, is not parsed again. A delete sends the
// row as old_record, an update sends it as record plus the key columns as old_record, and an
// insert sends record only.
std::string change_data(const ChangeNotice& n, const TableInfo& table, const std::string& row) {
    std::string data = "{\"schema\":" + nlohmann::json(n.schema).dump() +
                       ",\"table\":" + nlohmann::json(n.table).dump() +
                       ",\"commit_timestamp\":" + nlohmann::json(n.at).dump() + ",\"type\":\"" +
                       change_type_name(n.type) + "\",\"columns\":" + table.columns.dump();
    if (n.type == ChangeType::remove) {
        data += ",\"old_record\":" + row;
    } else {
        data += ",\"record\":" + row;
        if (n.type == ChangeType::update) data += ",\"old_record\":" + n.key.dump();
    }
    data += ",\"errors\":null}";
    return data;
}

// The backoff delays are taken in milliseconds from the policy.
db::ListenerOptions listener_options(std::string conninfo, ReconnectPolicy reconnect) {
    db::ListenerOptions o;
    o.conninfo = std::move(conninfo);
    o.channels = {"velmora_changes"};
    o.name = "velmora realtime listener";  // as operators find it in pg_stat_activity
    o.first_delay = std::chrono::milliseconds(reconnect.first_delay_ms);
    o.max_delay = std::chrono::milliseconds(reconnect.max_delay_ms);
    return o;
}

}  // namespace

ChangeHub::ChangeHub(std::string conninfo, TableCatalog& catalog, ReconnectPolicy reconnect)
    : catalog_(catalog),
      listener_(listener_options(std::move(conninfo), reconnect),
                {.on_notify =
                     [this](const db::Notification& note, db::Connection& conn) {
                         // A notice that does not parse is logged and never reaches dispatch.
                         auto notice = parse_change_notice(note.payload);
                         if (!notice) return spdlog::warn("realtime: {}", notice.error().message);
                         dispatch(*notice, conn);
                     },
                 // Tables may have been published while nobody listened.
                 .on_listening = [this](db::Connection&, bool) { (void)catalog_.reload(); },
                 .on_lost = [this] { report_lost_changes(); }}) {}

// The notice needs string schema and table, a known type and a key. nlohmann's at and get throw on
// a missing member or a wrong type, and the catch turns that into an Error. filters defaults to an
// empty object and at to an empty string.
Result<ChangeNotice> parse_change_notice(std::string_view payload) {
    // Notices carry row values that users wrote: bounded like any JSON from outside.
    auto parsed = json_input::parse(payload, json_input::kNoticeDepth);
    if (!parsed) return Error{"notice", "change notice: " + parsed.error().message};
    nlohmann::json& j = *parsed;
    if (!j.is_object()) return Error{"notice", "change notice is not a JSON object"};
    ChangeNotice n;
    try {
        n.schema = j.at("schema").get<std::string>();
        n.table = j.at("table").get<std::string>();
        auto type = j.at("type").get<std::string>();
        if (type == "INSERT")
            n.type = ChangeType::insert;
        else if (type == "UPDATE")
            n.type = ChangeType::update;
        else if (type == "DELETE")
            n.type = ChangeType::remove;
        else
            return Error{"notice", "unknown change type " + type};
        n.key = std::move(j.at("key"));  // moved, not copied: a copy recurses per level
        n.filters = nlohmann::json::object();
        if (auto f = j.find("filters"); f != j.end()) n.filters = std::move(*f);
        n.at = j.value("at", "");
    } catch (const nlohmann::json::exception& e) {
        return Error{"notice", std::string("malformed change notice: ") + e.what()};
    }
    return n;
}

// The session lock is released before the observer runs, because the hub's reindex calls visit,
// which takes this same non-recursive mutex. Once the outbox refuses a reply, false is returned
// and the later replies are dropped.
bool LiveSocket::on_text(std::string_view text) {
    std::vector<std::string> replies;
    {
        std::lock_guard lock(mutex_);
        replies = session_.on_text(text);
    }
    if (changed_) changed_(*this);
    for (auto& r : replies)
        if (!outbox_.push(std::move(r))) return false;
    return true;
}

// Same lock order as on_text, but push results are ignored here.
void LiveSocket::fail_change_channels(const std::string& reason) {
    std::vector<std::string> frames;
    {
        std::lock_guard lock(mutex_);
        frames = session_.fail_change_channels(reason);
    }
    if (changed_) changed_(*this);
    for (auto& f : frames) (void)outbox_.push(std::move(f));
}

namespace {

// Index keys: a table, or a table and an eq filter's column and value. Numbers are keyed
// by their value, as the filter compares them ("1.0" equals 1).
std::string table_key(const std::string& schema, const std::string& table) {
    // Has three parts where a value key has four, so the two kinds of key stay distinct.
    return schema + '\x1f' + table + '\x1f' + '*';
}

std::string value_key(const std::string& schema, const std::string& table,
                      const std::string& column, const std::string& text,
                      std::optional<double> number) {
    std::string value = text;
    if (number) {
        char buf[64];
        // to_chars writes the shortest form that reads back equal. So 1.0 becomes "1" and the key
        // ends in #1, as it does for -0.0 turned into 0 giving #0.
        double d = *number == 0 ? 0.0 : *number;  // -0 equals 0
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        value = "#" + std::string(buf, ec == std::errc() ? end : buf);
    }
    return schema + '\x1f' + table + '\x1f' + column + '\x1f' + value;
}

}  // namespace

// The observer is set before the socket enters the map. The socket stays out of index_ until its
// first reindex.
void ChangeHub::add(const std::shared_ptr<LiveSocket>& socket) {
    socket->set_observer([this](LiveSocket& s) { reindex(s); });
    std::lock_guard lock(mutex_);
    sockets_[socket.get()] = socket;
}

// Each key the socket was filed under loses it, and a key left with no sockets is erased, so
// index_ never holds empty sets.
void ChangeHub::remove(const LiveSocket* socket) {
    std::lock_guard lock(mutex_);
    sockets_.erase(socket);
    if (auto it = keys_of_.find(socket); it != keys_of_.end()) {
        for (const auto& k : it->second)
            if (auto i = index_.find(k);
                i != index_.end() && i->second.erase(socket) && i->second.empty())
                index_.erase(i);
        keys_of_.erase(it);
    }
}

// An eq filter gives a value key from its first value, and any other binding gives the table key.
// The socket's lock is taken here while the hub's lock is held.
void ChangeHub::reindex(LiveSocket& socket) {
    // Under the hub's lock, so that two updates of one socket cannot land out of order.
    std::lock_guard lock(mutex_);
    // A socket already removed is not re-indexed, so a late observer call cannot put its pointer
    // back into index_.
    if (!sockets_.count(&socket)) return;
    std::vector<std::string> keys;
    socket.visit([&](const ClientSession& session) {
        for (const auto& [topic, ch] : session.channels())
            for (const auto& b : ch.bindings) {
                const auto& t = *b.table;
                if (b.filter && b.filter->op == RowFilter::Op::eq)
                    keys.push_back(value_key(t.schema, t.table, b.filter->column,
                                             b.filter->values.front(), b.filter->numbers.front()));
                else
                    keys.push_back(table_key(t.schema, t.table));
            }
    });
    // Deduplicated so that bindings sharing a key add one entry each to keys_of_ and index_.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The entry is created on first use. The old keys leave index_ before the new ones go in, so a
    // key kept across calls is simply reinserted.
    auto& old = keys_of_[&socket];
    for (const auto& k : old)
        if (auto i = index_.find(k);
            i != index_.end() && i->second.erase(&socket) && i->second.empty())
            index_.erase(i);
    for (const auto& k : keys) index_[k].insert(&socket);
    old = std::move(keys);
}

std::size_t ChangeHub::sockets() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
}

std::vector<std::shared_ptr<LiveSocket>> ChangeHub::snapshot() const {
    std::vector<std::shared_ptr<LiveSocket>> out;
    std::lock_guard lock(mutex_);
    out.reserve(sockets_.size());
    for (const auto& [raw, w] : sockets_)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

// Example: a notice on public.posts with filters {"class_id": 7} looks up the table key and the
// value key ending in class_id and #7. A socket found under both is returned once.
std::vector<std::shared_ptr<LiveSocket>> ChangeHub::candidates(const ChangeNotice& n) const {
    std::vector<std::string> keys{table_key(n.schema, n.table)};
    for (auto it = n.filters.begin(); it != n.filters.end(); ++it) {
        auto v = FilterValue::of(it.value());
        if (v.text) keys.push_back(value_key(n.schema, n.table, it.key(), *v.text, v.number));
    }
    std::unordered_set<const LiveSocket*> seen;
    std::vector<std::shared_ptr<LiveSocket>> out;
    std::lock_guard lock(mutex_);
    for (const auto& k : keys) {
        auto i = index_.find(k);
        if (i == index_.end()) continue;
        for (const LiveSocket* raw : i->second) {
            if (!seen.insert(raw).second) continue;
            if (auto s = sockets_.at(raw).lock()) out.push_back(std::move(s));
        }
    }
    return out;
}

void ChangeHub::dispatch(const ChangeNotice& n, db::Connection& db) {
    auto table = catalog_.find(n.schema, n.table);
    // A notice for a table the catalog does not know is dropped.
    if (!table) return;
    // Subscribers with the same role and claims see the same row: one re-read per group.
    std::unordered_map<std::size_t, std::vector<Group>> by_hash;
    // Filled only after every bucket is built, since push_back into a bucket can move the Groups
    // it holds.
    std::vector<Group*> groups;
    const auto now = now_unix();
    // The notice's filter values, converted once for every subscriber's filter.
    std::vector<std::pair<const std::string*, FilterValue>> values;
    for (auto it = n.filters.begin(); it != n.filters.end(); ++it)
        values.emplace_back(&it.key(), FilterValue::of(it.value()));
    auto value_of = [&](const std::string& column) -> const FilterValue* {
        for (const auto& [name, v] : values)
            if (*name == column) return &v;
        return nullptr;
    };
    // The index only narrows the sockets, so every binding is still checked here.
    for (const auto& s : candidates(n)) {
        s->visit([&](const ClientSession& session) {
            for (const auto& [topic, ch] : session.channels()) {
                std::string ids;
                for (const auto& b : ch.bindings) {
                    // Compared by name as well as by pointer, so a binding that holds a TableInfo
                    // from before a catalog reload still matches.
                    if (b.table.get() != table.get() &&
                        (b.table->schema != n.schema || b.table->table != n.table))
                        continue;
                    if (!b.wants(n.type)) continue;
                    if (b.filter) {
                        const FilterValue* v = value_of(b.filter->column);
                        // A filter on a column the notice does not carry never matches.
                        if (!v || !b.filter->matches(*v)) continue;
                    }
                    ids += ids.empty() ? '[' : ',';
                    ids += b.id_text;
                }
                if (ids.empty()) continue;
                ids += ']';
                // A subscriber past its expiry is grouped as the anonymous identity.
                const db::Identity& who = ch.subscriber.effective(now);
                // The hash only picks a bucket. find_if compares whole identities, so a collision
                // just puts two groups in one bucket.
                auto& bucket = by_hash[std::hash<std::string_view>{}(who.claims_json) ^
                                       std::hash<std::string_view>{}(who.role)];
                auto g = std::find_if(bucket.begin(), bucket.end(),
                                      [&](const Group& g) { return g.identity == who; });
                if (g == bucket.end()) {
                    bucket.push_back(Group{who, {}});
                    g = std::prev(bucket.end());
                }
                g->targets.push_back(
                    Target{s, ch.change_head, change_frame_tail(session.vsn()), std::move(ids)});
            }
        });
    }
    for (auto& [hash, bucket] : by_hash)
        for (auto& g : bucket) groups.push_back(&g);
    if (groups.empty()) return;

    std::vector<db::Identity> identities;
    identities.reserve(groups.size());
    for (const auto* g : groups) identities.push_back(g->identity);
    // rows[i] is read as the answer for identities[i], and so for groups[i].
    auto rows = reread_as(db, *table, n.type, n.key, identities);

    std::vector<std::function<void()>> wakes;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto& row = rows[i];
        if (!row) {
            // A subscriber whose sign-in session has ended gets nothing more; not a fault.
            if (db::classify(row.error()) == db::ErrorClass::session_ended) continue;
            spdlog::warn("realtime: re-reading {}.{} as {} failed: {}", n.schema, n.table,
                         groups[i]->identity.role, row.error().message);
            continue;
        }
        // An empty result means row rules hide the row from this identity, so no frame is sent.
        if (!*row) continue;  // this group may not see the row
        const std::string data = change_data(n, *table, **row);
        // Channels with the same matching bindings get the same payload: build it once.
        std::unordered_map<std::string, std::shared_ptr<const std::string>> payloads;
        for (auto& t : groups[i]->targets) {
            // Example: two channels whose matching bindings are [5] share one
            // {"ids":[5],"data":...} string, and a channel with [5,9] gets its own.
            auto& payload = payloads[t.ids];
            if (!payload)
                payload = std::make_shared<const std::string>("{\"ids\":" + t.ids +
                                                              ",\"data\":" + data + "}");
            // A full queue closes that socket (its waker does); the others carry on.
            auto pushed =
                t.socket->outbox().push_quietly(OutMessage{{}, std::move(t.head), payload, t.tail});
            // Wakes run only after the change is queued for every group.
            if (pushed.wake) wakes.push_back(std::move(pushed.wake));
        }
    }
    if (wakes.empty()) return;
    // A runner, when set, gets the whole batch in one call.
    if (wake_runner_) return wake_runner_(std::move(wakes));
    for (auto& wake : wakes) wake();
}

// Runs on the listener's on_lost. A snapshot is used because fail_change_channels calls reindex,
// which takes the hub's lock.
void ChangeHub::report_lost_changes() {
    for (const auto& s : snapshot())
        s->fail_change_channels(
            "the server lost its database connection; changes may have been missed");
}

}  // namespace velmora::realtime
