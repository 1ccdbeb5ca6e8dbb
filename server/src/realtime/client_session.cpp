/*
 * Holds one socket's realtime protocol state. Frames from the client are decoded, handled by topic
 * and event, and the replies encoded in the socket's protocol version. A join resolves the access
 * token and checks each requested postgres_changes entry against the table catalog. It then stores
 * a Channel with its bindings, its subscriber and a prebuilt change-frame head, which the change
 * hub later reads. Binding ids come from each binding's shape, so they match across sockets.
 */
#include "realtime/client_session.hpp"

#include <algorithm>

namespace velmora::realtime {
namespace {

// A positive 31-bit number (the client treats 0 as "no id"), stable across sockets and
// server instances: FNV-1a over the binding's shape.
std::int64_t shape_id(const std::string& event, const std::string& schema, const std::string& table,
                      const std::string& filter, std::uint32_t salt) {
    // The salt enters the starting value, so a higher salt gives a different id for the same
    // shape.
    std::uint32_t h = 2166136261u ^ salt;
    for (const std::string* part : {&event, &schema, &table, &filter}) {
        for (unsigned char c : *part) h = (h ^ c) * 16777619u;
        h = (h ^ 0xFFu) * 16777619u;  // separator: ("ab","c") differs from ("a","bc")
    }
    // Kept to 31 bits, and a zero result becomes 1.
    h &= 0x7FFFFFFFu;
    return h ? h : 1;
}

std::string upper(std::string s) {
    // Each char is passed as unsigned char, since std::toupper is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

Error join_error(std::string why) {
    return Error{"join", std::move(why)};
}

}  // namespace

// An expires_at of 0 means no expiry. From that second on, a default identity replaces the
// signed-in one.
const db::Identity& Subscriber::effective(std::int64_t now) const {
    static const db::Identity anon{};
    if (expires_at != 0 && expires_at <= now) return anon;
    return identity;
}

// The frame up to its payload, which change_frame_tail closes. Example for topic realtime:room on
// v2: [null,null,"realtime:room","postgres_changes", then the payload, then ].
std::string change_frame_head(const std::string& topic, Vsn vsn) {
    std::string quoted = nlohmann::json(topic).dump();
    if (vsn == Vsn::v2) return "[null,null," + quoted + ",\"postgres_changes\",";
    return "{\"topic\":" + quoted + ",\"event\":\"postgres_changes\",\"ref\":null,\"payload\":";
}

std::string_view change_frame_tail(Vsn vsn) {
    return vsn == Vsn::v2 ? "]" : "}";
}

// The binding's event is stored upper-case, and * matches every change type.
bool Binding::wants(ChangeType type) const {
    return event == "*" || event == change_type_name(type);
}

ClientSession::ClientSession(Vsn vsn, TableCatalog& catalog, TokenResolver resolve,
                             SessionLimits limits)
    : vsn_(vsn), catalog_(catalog), resolve_(std::move(resolve)), limits_(limits) {}

// Returns encoded frames for the caller to queue. A frame that fails to decode yields a single
// error frame.
std::vector<std::string> ClientSession::on_text(std::string_view text) {
    std::vector<std::string> out;
    auto frame = decode_frame(text, vsn_);
    if (!frame) {
        // Nothing to reply to; say so on the socket-level topic and keep the socket.
        Frame err{std::nullopt,
                  std::nullopt,
                  "phoenix",
                  "phx_error",
                  {{"reason", frame.error().message}}};
        out.push_back(encode_frame(err, vsn_));
        return out;
    }
    try {
        for (const auto& f : handle(*frame)) out.push_back(encode_frame(f, vsn_));
    } catch (const nlohmann::json::exception& e) {
        // A payload of an unexpected shape is the client's mistake; answer it, keep serving.
        out.push_back(
            encode_frame(reply_error(*frame, std::string("malformed payload: ") + e.what()), vsn_));
    }
    return out;
}

// Only channels with bindings are errored and erased, so the client must join them again. Channels
// without change bindings stay.
std::vector<std::string> ClientSession::fail_change_channels(const std::string& reason) {
    std::vector<std::string> out;
    for (auto it = channels_.begin(); it != channels_.end();) {
        if (it->second.bindings.empty()) {
            ++it;
            continue;
        }
        // The ref is the join's, or the client drops the error as meant for an older join.
        const auto& ref = it->second.join_ref;
        out.push_back(
            encode_frame(Frame{ref, ref, it->first, "phx_error", {{"reason", reason}}}, vsn_));
        it = channels_.erase(it);
    }
    return out;
}

// Joins are handled before the topic lookup, so a join may name a new topic; every other event
// needs a joined topic.
std::vector<Frame> ClientSession::handle(const Frame& f) {
    if (f.topic == "phoenix") {
        if (f.event == "heartbeat") return {reply_ok(f)};
        return {reply_error(f, "unknown event on the phoenix topic")};
    }
    if (f.event == "phx_join") return join(f);

    auto it = channels_.find(f.topic);
    if (it == channels_.end()) return {reply_error(f, "unmatched topic")};
    Channel& ch = it->second;
    if (f.event == "phx_leave") {
        // phx_close carries the join's ref, read from ch before the erase.
        Frame close{ch.join_ref, ch.join_ref, f.topic, "phx_close", nlohmann::json::object()};
        channels_.erase(it);
        return {reply_ok(f), close};
    }
    if (f.event == "access_token") {
        auto token = f.payload.value("access_token", nlohmann::json());
        // A missing or non-string token is resolved as an empty string.
        auto who = resolve_(token.is_string() ? token.get<std::string>() : std::string());
        if (!who) {
            // Never keep the old claims after a refused token: the channel drops to anon.
            ch.subscriber = Subscriber{};
            return {reply_error(f, who.error().message)};
        }
        ch.subscriber = *who;
        return {reply_ok(f)};
    }
    // Broadcast and presence are not served; say so rather than staying silent.
    return {reply_error(f, "event '" + f.event + "' is not supported")};
}

// A config that is not an object, or a null postgres_changes, gives no bindings and no error. A
// missing postgres_changes counts as an empty list.
Result<std::vector<Binding>> ClientSession::parse_bindings(const nlohmann::json& config) {
    std::vector<Binding> out;
    if (!config.is_object()) return out;
    auto changes = config.value("postgres_changes", nlohmann::json::array());
    if (changes.is_null()) return out;
    if (!changes.is_array()) return join_error("postgres_changes must be a list");
    if (changes.size() > limits_.max_bindings_per_channel)
        return join_error("too many postgres_changes in one channel (at most " +
                          std::to_string(limits_.max_bindings_per_channel) + ")");
    for (const auto& c : changes) {
        if (!c.is_object()) return join_error("each postgres_changes entry must be an object");
        auto str = [&](const char* key) -> std::optional<std::string> {
            auto v = c.value(key, nlohmann::json());
            if (v.is_string()) return v.get<std::string>();
            return std::nullopt;
        };
        Binding b;
        // Upper-cased first, so insert and Insert are accepted.
        b.event = upper(str("event").value_or(""));
        if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE")
            return join_error("event must be *, INSERT, UPDATE or DELETE");
        auto schema = str("schema");
        if (!schema || schema->empty()) return join_error("schema is required");
        auto table = str("table");
        if (!table || table->empty() || *table == "*")
            return join_error("a table is required: subscribe to one published table per entry");
        b.table = catalog_.find(*schema, *table);
        if (!b.table)
            return join_error("Unable to subscribe to changes: " + *schema + "." + *table +
                              " does not exist or does not publish its changes");
        // An empty filter string means no filter.
        if (auto filter = str("filter"); filter && !filter->empty()) {
            auto parsed = parse_row_filter(*filter);
            if (!parsed) return join_error(parsed.error().message);
            if (!b.table->filterable(parsed->column))
                return join_error("invalid filter: " + *schema + "." + *table +
                                  " cannot be filtered by '" + parsed->column + "'");
            b.filter = std::move(*parsed);
        }
        const std::string filter_text = b.filter ? str("filter").value_or("") : "";
        // Newline-separated so the fields cannot run together; the id loop compares this.
        b.shape = b.event + '\n' + *schema + '\n' + *table + '\n' + filter_text;
        // Two different shapes in one channel must never share an id, or a change for one
        // would reach the other's callback too.
        for (std::uint32_t salt = 0;; ++salt) {
            // The same shape twice keeps the same id. Only a clash with a different shape moves on
            // to the next salt.
            b.id = shape_id(b.event, *schema, *table, filter_text, salt);
            if (std::none_of(out.begin(), out.end(),
                             [&](const Binding& o) { return o.id == b.id && o.shape != b.shape; }))
                break;
        }
        // Kept as text so dispatch can splice it into its ids array.
        b.id_text = b.id.dump();
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<Frame> ClientSession::join(const Frame& f) {
    // Joining a topic already held replaces that channel and does not count against max_channels.
    bool rejoin = channels_.count(f.topic) > 0;
    if (!rejoin && channels_.size() >= limits_.max_channels)
        return {reply_error(f, "too many channels on one connection (at most " +
                                   std::to_string(limits_.max_channels) + ")")};
    auto token = f.payload.value("access_token", nlohmann::json());
    auto who = resolve_(token.is_string() ? token.get<std::string>() : std::string());
    if (!who) return {reply_error(f, who.error().message)};
    auto bindings = parse_bindings(f.payload.value("config", nlohmann::json::object()));
    if (!bindings) return {reply_error(f, bindings.error().message)};
    // Checked only when there are bindings and feed_live_ is set, so a channel without changes can
    // join while the feed is down.
    if (!bindings->empty() && feed_live_ && !feed_live_())
        return {reply_error(f, "the change feed is reconnecting to the database; try again")};

    nlohmann::json echoed = nlohmann::json::array();
    const auto config = f.payload.value("config", nlohmann::json::object());
    const auto requested = config.is_object()
                               ? config.value("postgres_changes", nlohmann::json::array())
                               : nlohmann::json::array();
    for (std::size_t i = 0; i < bindings->size(); ++i) {
        // requested[i] lines up with bindings[i], since parse_bindings makes one binding per entry
        // in order or fails the join.
        nlohmann::json e = requested[i];  // the client compares event/schema/table/filter as sent
        e["id"] = (*bindings)[i].id;
        echoed.push_back(std::move(e));
    }
    // The head is built once here and shared with every Target that dispatch makes for this
    // channel.
    channels_[f.topic] =
        Channel{f.topic, f.join_ref, std::move(*who), std::move(*bindings),
                std::make_shared<const std::string>(change_frame_head(f.topic, vsn_))};
    nlohmann::json response = nlohmann::json::object();
    if (!echoed.empty()) response["postgres_changes"] = echoed;
    std::vector<Frame> out{reply_ok(f, response)};
    // The system message names the channel without its realtime: prefix, so realtime:room gives
    // room.
    if (!echoed.empty())
        out.push_back(
            Frame{std::nullopt,
                  std::nullopt,
                  f.topic,
                  "system",
                  {{"extension", "postgres_changes"},
                   {"status", "ok"},
                   {"message", "Subscribed to PostgreSQL"},
                   {"channel", f.topic.rfind("realtime:", 0) == 0 ? f.topic.substr(9) : f.topic}}});
    return out;
}

}  // namespace velmora::realtime
