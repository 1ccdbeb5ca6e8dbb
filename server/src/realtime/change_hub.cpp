#include "realtime/change_hub.hpp"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace velmora::realtime {
namespace {

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Target {
    std::shared_ptr<LiveSocket> socket;
    std::string topic;
    nlohmann::json ids;
};

std::string sql_literal(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// SQL that re-reads one row by its key; names and types come from the catalogue.
std::string reread_sql(const TableInfo& t) {
    std::string sql = "select to_jsonb(r)::text from " + pg::quote_ident(t.schema) + "." +
                      pg::quote_ident(t.table) + " r where ";
    for (std::size_t i = 0; i < t.key_columns.size(); ++i) {
        if (i) sql += " and ";
        sql += "r." + pg::quote_ident(t.key_columns[i]) + " = ($1::jsonb ->> " +
               sql_literal(t.key_columns[i]) + ")::" + t.key_types[i];
    }
    return sql;
}

// The row as `who` may see it: its JSON, or nullopt when the row rules hide it (or it is gone).
Result<std::optional<std::string>> reread(pg::Session& db, const TableInfo& t,
                                          const ChangeNotice& n, const pg::Identity& who) {
    if (auto b = db.begin_as(who); !b) return b.error();
    pg::Transaction tx(db);
    std::optional<std::string> out;
    if (n.type == ChangeType::remove) {
        // The row is gone, so only the key is sent, and only to roles that may read the table.
        auto r = db.exec("select has_table_privilege(current_user, $1, 'select')",
                         {pg::quote_ident(t.schema) + "." + pg::quote_ident(t.table)});
        if (!r) return r.error();
        if (r->text(0, 0) == "t") out = n.key.dump();
    } else {
        auto r = db.exec(reread_sql(t), {n.key.dump()});
        if (!r) return r.error();
        if (!r->empty()) out = r->text(0, 0);
    }
    if (auto c = tx.commit(); !c) return c.error();
    return out;
}

std::string frame_text(const std::string& topic, const std::string& payload, Vsn vsn) {
    if (vsn == Vsn::v2)
        return "[null,null," + nlohmann::json(topic).dump() + ",\"postgres_changes\"," + payload +
               "]";
    return "{\"topic\":" + nlohmann::json(topic).dump() +
           ",\"event\":\"postgres_changes\",\"payload\":" + payload + ",\"ref\":null}";
}

}  // namespace

Result<ChangeNotice> parse_change_notice(std::string_view payload) {
    auto j = nlohmann::json::parse(payload, nullptr, false);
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
        n.key = j.at("key");
        n.filters = j.value("filters", nlohmann::json::object());
        n.at = j.value("at", "");
    } catch (const nlohmann::json::exception& e) {
        return Error{"notice", std::string("malformed change notice: ") + e.what()};
    }
    return n;
}

bool LiveSocket::on_text(std::string_view text) {
    std::vector<std::string> replies;
    {
        std::lock_guard lock(mutex_);
        replies = session_.on_text(text);
    }
    for (auto& r : replies)
        if (!outbox_.push(std::move(r))) return false;
    return true;
}

void ChangeHub::add(const std::shared_ptr<LiveSocket>& socket) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
}

void ChangeHub::remove(const LiveSocket* socket) {
    std::lock_guard lock(mutex_);
    std::erase_if(sockets_, [socket](const std::weak_ptr<LiveSocket>& w) {
        auto s = w.lock();
        return !s || s.get() == socket;
    });
}

std::size_t ChangeHub::sockets() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
}

void ChangeHub::dispatch(const ChangeNotice& n, pg::Session& db) {
    auto table = catalog_.find(n.schema, n.table);
    if (!table) return;
    std::vector<std::shared_ptr<LiveSocket>> sockets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : sockets_)
            if (auto s = w.lock()) sockets.push_back(std::move(s));
    }
    // Subscribers with the same role and claims see the same row: one re-read per group.
    std::map<std::pair<std::string, std::string>, std::vector<Target>> groups;
    std::map<const LiveSocket*, Vsn> vsns;
    const auto now = now_unix();
    for (const auto& s : sockets) {
        s->visit([&](const ClientSession& session) {
            vsns[s.get()] = session.vsn();
            for (const auto& [topic, ch] : session.channels()) {
                nlohmann::json ids = nlohmann::json::array();
                for (const auto& b : ch.bindings) {
                    if (b.table->schema != n.schema || b.table->table != n.table ||
                        !b.wants(n.type))
                        continue;
                    if (b.filter) {
                        auto v = n.filters.find(b.filter->column);
                        if (v == n.filters.end() || !b.filter->matches(*v)) continue;
                    }
                    ids.push_back(b.id);
                }
                if (ids.empty()) continue;
                auto who = ch.subscriber.effective(now);
                groups[{who.role, who.claims_json}].push_back(Target{s, topic, std::move(ids)});
            }
        });
    }
    for (auto& [who, targets] : groups) {
        auto row = reread(db, *table, n, pg::Identity{who.first, who.second});
        if (!row) {
            spdlog::warn("realtime: re-reading {}.{} failed: {}", n.schema, n.table,
                         row.error().message);
            continue;
        }
        if (!*row) continue;  // this group may not see the row
        std::string data = "{\"schema\":" + nlohmann::json(n.schema).dump() +
                           ",\"table\":" + nlohmann::json(n.table).dump() +
                           ",\"commit_timestamp\":" + nlohmann::json(n.at).dump() + ",\"type\":\"" +
                           change_type_name(n.type) + "\",\"columns\":" + table->columns.dump();
        if (n.type == ChangeType::remove) {
            data += ",\"old_record\":" + **row;
        } else {
            data += ",\"record\":" + **row;
            if (n.type == ChangeType::update) data += ",\"old_record\":" + n.key.dump();
        }
        data += ",\"errors\":null}";
        for (auto& t : targets) {
            std::string payload = "{\"ids\":" + t.ids.dump() + ",\"data\":" + data + "}";
            // A full queue closes that socket (its waker does); the others carry on.
            (void)t.socket->outbox().push(frame_text(t.topic, payload, vsns[t.socket.get()]));
        }
    }
}

void ChangeHub::start() {
    if (thread_.joinable()) return;
    if (::pipe(wake_pipe_) != 0) throw std::runtime_error("realtime: cannot create wake pipe");
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void ChangeHub::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    char byte = 1;
    (void)!::write(wake_pipe_[1], &byte, 1);
    thread_.join();
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void ChangeHub::run() {
    while (!stopping_) {
        auto db = pg::Session::connect(conninfo_);
        if (!db) {
            spdlog::error("realtime: {}", db.error().message);
        } else if (auto l = db->exec("listen velmora_changes"); !l) {
            spdlog::error("realtime: {}", l.error().message);
        } else {
            (void)catalog_.reload();  // tables may have been published while we were away
            while (!stopping_ && db->healthy()) {
                if (!PQconsumeInput(db->raw())) break;
                // Collect first: re-reads on this connection would interleave with the notices.
                std::vector<std::string> payloads;
                while (PGnotify* note = PQnotifies(db->raw())) {
                    payloads.emplace_back(note->extra);
                    PQfreemem(note);
                }
                for (const auto& p : payloads) {
                    auto notice = parse_change_notice(p);
                    if (!notice) {
                        spdlog::warn("realtime: {}", notice.error().message);
                        continue;
                    }
                    dispatch(*notice, *db);
                }
                // Notices that arrived during the re-reads are already buffered by libpq.
                if (!payloads.empty()) continue;
                pollfd fds[2] = {{PQsocket(db->raw()), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
                ::poll(fds, 2, 1000);
            }
        }
        if (!stopping_) {
            pollfd wake{wake_pipe_[0], POLLIN, 0};
            ::poll(&wake, 1, 1000);
        }
    }
}

}  // namespace velmora::realtime
