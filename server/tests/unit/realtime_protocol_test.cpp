// The realtime wire protocol: frame codec, subscription filters and one socket's
// channel state machine (joins, replies, tokens, leaves, limits).
#include <gtest/gtest.h>

#include "realtime/client_session.hpp"

namespace velmora::realtime {
namespace {

using nlohmann::json;

TEST(RealtimeFrames, DecodesBothVersionsAndRefusesMalformedFrames) {
    // A vsn 2 frame is the array [join_ref, ref, topic, event, payload].
    auto v2 = decode_frame(R"(["6","7","realtime:a","phx_join",{"x":1}])", Vsn::v2);
    ASSERT_TRUE(v2.ok());
    EXPECT_EQ(v2->join_ref, "6");
    EXPECT_EQ(v2->ref, "7");
    EXPECT_EQ(v2->topic, "realtime:a");
    EXPECT_EQ(v2->payload["x"], 1);
    // A vsn 1 frame is an object with named fields. This one has no join_ref, which decodes as
    // empty rather than failing.
    auto v1 =
        decode_frame(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"3"})", Vsn::v1);
    ASSERT_TRUE(v1.ok());
    EXPECT_FALSE(v1->join_ref);
    // reply_ok keeps join_ref, ref and topic, and answers with status ok and an empty response.
    EXPECT_EQ(encode_frame(reply_ok(*v2), Vsn::v2),
              R"(["6","7","realtime:a","phx_reply",{"response":{},"status":"ok"}])");
    // For vsn 1 the reply is matched by ref alone.
    EXPECT_EQ(json::parse(encode_frame(reply_ok(*v1), Vsn::v1))["ref"], "3");

    // Each entry breaks one rule. Empty text, non-JSON, the wrong container, too few elements, an
    // empty topic, an array payload, an object join_ref and a numeric topic are all refused.
    for (const char* bad :
         {"", "nope", "{}", "[]", R"([null,null,"t","e"])", R"([null,null,"","e",{}])",
          R"([null,null,"t","e",[]])", R"([{},null,"t","e",{}])", R"([null,null,5,"e",{}])"})
        EXPECT_FALSE(decode_frame(bad, Vsn::v2).ok()) << bad;
    // One byte over kMaxFrameBytes is refused even though a string of spaces has no nesting.
    EXPECT_FALSE(decode_frame(std::string(kMaxFrameBytes + 1, ' '), Vsn::v2).ok());
    EXPECT_EQ(parse_vsn("2.0.0"), Vsn::v2);
    // An unknown version gives an empty result rather than a fallback.
    EXPECT_FALSE(parse_vsn("3.0.0"));
}

// A frame nested 100,000 levels deep (about 600 KB, under the size limit) is refused as
// such before any value is built; copying its members used to overflow the stack.
std::string deep_objects(std::size_t depth) {
    // Opens depth objects, each under key "a", puts 1 at the bottom, then closes them all. Depth 2
    // gives {"a":{"a":1}}.
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s.append(depth, '}');
    return s;
}
std::string deep_arrays(std::size_t depth) {
    // Depth 3 gives [[[]]]: only brackets, the smallest text for its depth.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(RealtimeFrames, RefusesFramesNestedTooDeeplyWithoutCrashing) {
    const std::string objects = deep_objects(100'000), arrays = deep_arrays(100'000);
    // Keeps the text under the size limit, so only the depth check can refuse these frames.
    ASSERT_LT(objects.size(), kMaxFrameBytes);
    // The deep value sits in each place a frame can hold one: the payload, nested inside the
    // payload, and the ref fields.
    const std::string frames[][2] = {
        // vsn 2: payload, ref
        {"[null,null,\"realtime:a\",\"phx_join\"," + objects + "]", "v2 object payload"},
        {"[null,null,\"realtime:a\",\"phx_join\",{\"p\":" + arrays + "}]", "v2 array payload"},
        {"[null," + arrays + ",\"realtime:a\",\"phx_join\",{}]", "v2 array ref"},
        {"[null," + objects + ",\"realtime:a\",\"phx_join\",{}]", "v2 object ref"},
    };
    for (const auto& [text, what] : frames) {
        // Names the failing frame in the output without printing its 600 KB.
        SCOPED_TRACE(what);
        auto f = decode_frame(text, Vsn::v2);
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(f.error().message, "frame nested too deeply");
    }
    const std::string v1[][2] = {
        {R"({"topic":"t","event":"e","payload":)" + objects + "}", "v1 object payload"},
        {R"({"topic":"t","event":"e","payload":{"p":)" + arrays + "}}", "v1 array payload"},
        {R"({"topic":"t","event":"e","payload":{},"ref":)" + arrays + "}", "v1 ref"},
        {R"({"topic":"t","event":"e","payload":{},"join_ref":)" + objects + "}", "v1 join_ref"},
    };
    for (const auto& [text, what] : v1) {
        SCOPED_TRACE(what);
        auto f = decode_frame(text, Vsn::v1);
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(f.error().message, "frame nested too deeply");
    }
    // Not JSON stays a different answer.
    EXPECT_EQ(decode_frame("[null,", Vsn::v2).error().message, "frame is not JSON");
}

TEST(RealtimeFrames, DepthLimitCountsTheWholeFrame) {
    // The v2 array is one level, the payload object one more: 62 levels inside it fit.
    auto frame_with = [](std::size_t inner) {
        return "[null,null,\"t\",\"e\",{\"p\":" + deep_arrays(inner) + "}]";
    };
    // kMaxFrameDepth - 2 inner arrays, plus the outer array and the payload object, come to
    // exactly kMaxFrameDepth levels and are accepted. One more inner array goes over.
    auto at = decode_frame(frame_with(kMaxFrameDepth - 2), Vsn::v2);
    ASSERT_TRUE(at.ok()) << at.error().message;
    EXPECT_TRUE(at->payload["p"].is_array());
    auto over = decode_frame(frame_with(kMaxFrameDepth - 1), Vsn::v2);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "frame nested too deeply");
}

TEST(RealtimeFilters, MatchTheNoticeValues) {
    struct Case {
        const char* filter;
        json value;
        bool match;
    };
    // The cases cover several rules. Numbers compare as numbers. A quoted member of an in list may
    // hold a comma. is.null matches only a JSON null. A null value never equals a string.
    const Case cases[] = {
        {"conversation_id=eq.c1", "c1", true},
        {"conversation_id=eq.c1", "c2", false},
        {"conversation_id=eq.c1", nullptr, false},
        {"org_id=neq.o1", "o2", true},
        {"n=gt.9", 10, true},  // numeric, not text, order
        {"n=lt.9", 10, false},
        {"n=gte.10", 10, true},
        {"n=lte.2.5", 2.5, true},
        {"kind=in.(a,\"b,c\",d)", "b,c", true},
        {"kind=in.(a,b)", "c", false},
        {"urgent=eq.true", true, true},
        {"urgent=is.true", true, true},
        {"deleted_at=is.null", nullptr, true},
        {"deleted_at=is.null", "2024-01-01", false},
    };
    for (const auto& c : cases) {
        auto f = parse_row_filter(c.filter);
        ASSERT_TRUE(f.ok()) << c.filter << ": " << f.error().message;
        EXPECT_EQ(f->matches(c.value), c.match) << c.filter << " on " << c.value.dump();
    }
    // Each of these is missing a part or uses an unsupported form: an empty text, no operator, no
    // value, no column, a like operator, an in list without parentheses, an empty list, is with a
    // word other than a literal, or an unclosed quote.
    for (const char* bad : {"", "col", "col=eq", "=eq.1", "col=like.a%", "col=in.a,b", "col=in.()",
                            "col=is.maybe", "col=in.(\"open"})
        EXPECT_FALSE(parse_row_filter(bad).ok()) << bad;
}

// Only conversation_id and org_id may be filtered on, which is why a filter on body is refused
// below.
TableInfo messages_table() {
    TableInfo t;
    t.schema = "public";
    t.table = "messages";
    t.key_columns = {"id"};
    t.key_types = {"uuid"};
    t.filter_columns = {"conversation_id", "org_id"};
    return t;
}

class RealtimeSession : public ::testing::Test {
  protected:
    // The catalogue counts its loads in loads_. The limits {3, 2} show up below as a fourth
    // channel being refused and three postgres_changes entries being too many.
    RealtimeSession()
        : catalog_([this]() -> Result<std::vector<TableInfo>> {
              ++loads_;
              return std::vector<TableInfo>{messages_table()};
          }),
          session_(
              Vsn::v2, catalog_,
              [](std::string_view token) -> Result<Subscriber> {
                  // Stub token check. Empty or "publishable-key" gives a default Subscriber, which
                  // the tests see as role anon. "user:<id>" gives authenticated with sub <id>.
                  // Anything else fails with PGRST301.
                  if (token.empty() || token == "publishable-key") return Subscriber{};
                  if (token.rfind("user:", 0) == 0)
                      return Subscriber{{"authenticated", json{{"sub", token.substr(5)}}.dump()},
                                        0};
                  return Error{"PGRST301", "Invalid token"};
              },
              SessionLimits{3, 2}) {}

    // Collects every frame the session answers to one input, parsed for indexing.
    std::vector<json> send(const json& frame) {
        std::vector<json> out;
        for (const auto& f : session_.on_text(frame.dump())) out.push_back(json::parse(f));
        return out;
    }
    // Builds a vsn 2 phx_join with join_ref and ref both "1". The broadcast config rides along, so
    // joins that also carry it are covered.
    static json join(const std::string& topic, json changes, const char* token = nullptr) {
        json payload = {
            {"config",
             {{"broadcast", {{"self", false}}}, {"postgres_changes", std::move(changes)}}}};
        if (token) payload["access_token"] = token;
        return json::array({"1", "1", topic, "phx_join", payload});
    }
    static std::string status(const json& reply) { return reply[4]["status"]; }
    // Yields an empty string when the reply has no reason.
    static std::string reason(const json& reply) {
        return reply[4]["response"].value("reason", "");
    }

    int loads_ = 0;
    TableCatalog catalog_;
    ClientSession session_;
};

TEST_F(RealtimeSession, JoinEchoesBindingsInOrderWithIds) {
    auto out = send(join("realtime:messages:c1",
                         {{{"event", "*"},
                           {"schema", "public"},
                           {"table", "messages"},
                           {"filter", "conversation_id=eq.c1"}},
                          {{"event", "INSERT"}, {"schema", "public"}, {"table", "messages"}}},
                         "user:u1"));
    // The join answers with its reply and then a system message.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], "1");
    EXPECT_EQ(out[0][3], "phx_reply");
    ASSERT_EQ(status(out[0]), "ok");
    auto echoed = out[0][4]["response"]["postgres_changes"];
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_EQ(echoed[0]["filter"], "conversation_id=eq.c1");
    EXPECT_EQ(echoed[1]["event"], "INSERT");
    EXPECT_FALSE(echoed[1].contains("filter"));
    EXPECT_TRUE(echoed[0]["id"].is_number());
    EXPECT_NE(echoed[0]["id"], echoed[1]["id"]);
    EXPECT_EQ(out[1][3], "system");

    const auto& ch = session_.channels().at("realtime:messages:c1");
    EXPECT_EQ(ch.subscriber.identity.role, "authenticated");
    // The ids in the reply must equal the ids the channel stores, because changes are later sent
    // with the stored ones.
    EXPECT_EQ(ch.bindings[0].id, echoed[0]["id"])
        << "the ids sent with changes must equal the echoed ones";
}

TEST_F(RealtimeSession, RefusedJoinsSayWhy) {
    struct Case {
        json changes;
        const char* token;
        const char* reason_part;
    };
    const Case cases[] = {
        {{{{"event", "*"}, {"schema", "public"}, {"table", "secrets"}}},
         nullptr,
         "public.secrets does not exist"},
        {{{{"event", "*"}, {"schema", "public"}, {"table", "messages"}, {"filter", "body=eq.x"}}},
         nullptr,
         "cannot be filtered by 'body'"},
        {{{{"event", "*"},
           {"schema", "public"},
           {"table", "messages"},
           {"filter", "org_id=like.x"}}},
         nullptr,
         "not supported"},
        {{{{"event", "TRUNCATE"}, {"schema", "public"}, {"table", "messages"}}},
         nullptr,
         "event must be"},
        {{{{"event", "*"}, {"table", "messages"}}}, nullptr, "schema is required"},
        {{{{"event", "*"}, {"schema", "public"}}}, nullptr, "a table is required"},
        {json::array({json::object(), json::object(), json::object()}), nullptr,
         "too many postgres_changes"},
        {json::array(), "forged.jwt.token", "Invalid token"},
    };
    // Each refused join yields exactly one error reply, and no channel is kept after any of them.
    for (const auto& c : cases) {
        auto out = send(join("realtime:x", c.changes, c.token));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(status(out[0]), "error");
        EXPECT_NE(reason(out[0]).find(c.reason_part), std::string::npos) << reason(out[0]);
    }
    EXPECT_TRUE(session_.channels().empty());
    // Eight joins cause at most two loads: the first load and at most one reload, rather than one
    // load per join.
    EXPECT_LE(loads_, 2) << "each unknown table reloads the catalogue";
}

TEST_F(RealtimeSession, ADeepFrameGetsAnErrorAndTheSocketStaysUsable) {
    for (const std::string& payload :
         {deep_objects(100'000), "{\"p\":" + deep_arrays(100'000) + "}"}) {
        // The frame is refused before any ref is read, so the error goes to topic phoenix with
        // null refs. The session keeps its state, and a heartbeat right after still gets ok.
        auto out = session_.on_text("[null,\"1\",\"realtime:a\",\"phx_join\"," + payload + "]");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(json::parse(out[0]), json::array({nullptr,
                                                    nullptr,
                                                    "phoenix",
                                                    "phx_error",
                                                    {{"reason", "frame nested too deeply"}}}));
    }
    auto hb = send(json::array({nullptr, "9", "phoenix", "heartbeat", json::object()}));
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_EQ(status(hb[0]), "ok");
}

TEST_F(RealtimeSession, HeartbeatTokensLeaveAndLimits) {
    auto hb = send(json::array({nullptr, "9", "phoenix", "heartbeat", json::object()}));
    ASSERT_EQ(hb.size(), 1u);
    // A heartbeat gets a reply on topic phoenix that echoes its ref with status ok.
    EXPECT_EQ(hb[0], json::array({nullptr,
                                  "9",
                                  "phoenix",
                                  "phx_reply",
                                  {{"status", "ok"}, {"response", json::object()}}}));

    // A join without a token runs as anon.
    ASSERT_EQ(status(send(join("realtime:a", json::array()))[0]), "ok");
    EXPECT_EQ(session_.channels().at("realtime:a").subscriber.identity.role, "anon");

    // The token update replaces the claims on the existing channel without a rejoin.
    auto tok =
        send(json::array({"1", "2", "realtime:a", "access_token", {{"access_token", "user:u2"}}}));
    EXPECT_EQ(status(tok[0]), "ok");
    EXPECT_EQ(session_.channels().at("realtime:a").subscriber.identity.claims_json,
              R"({"sub":"u2"})");

    // A refused token never leaves the old claims in place.
    auto bad =
        send(json::array({"1", "3", "realtime:a", "access_token", {{"access_token", "x.y.z"}}}));
    EXPECT_EQ(status(bad[0]), "error");
    EXPECT_EQ(session_.channels().at("realtime:a").subscriber.identity.role, "anon");

    // Sign-out pushes the publishable key: anon again.
    send(json::array({"1", "4", "realtime:a", "access_token", {{"access_token", "user:u2"}}}));
    send(json::array(
        {"1", "5", "realtime:a", "access_token", {{"access_token", "publishable-key"}}}));
    EXPECT_EQ(session_.channels().at("realtime:a").subscriber.identity.role, "anon");

    auto leave = send(json::array({"1", "6", "realtime:a", "phx_leave", json::object()}));
    // A leave answers with a reply and then phx_close. The close carries join ref "1", not the
    // leave's ref "6".
    ASSERT_EQ(leave.size(), 2u);
    EXPECT_EQ(status(leave[0]), "ok");
    EXPECT_EQ(leave[1][3], "phx_close");
    EXPECT_EQ(leave[1][1], "1") << "the close carries the join ref";
    EXPECT_TRUE(session_.channels().empty());
    // After the leave the topic is unknown, so messages to it are refused as unmatched.
    EXPECT_EQ(
        reason(send(json::array({"1", "7", "realtime:a", "access_token", json::object()}))[0]),
        "unmatched topic");

    // Fills the three-channel limit.
    for (const char* t : {"realtime:1", "realtime:2", "realtime:3"})
        ASSERT_EQ(status(send(join(t, json::array()))[0]), "ok");
    auto flood = send(join("realtime:4", json::array()));
    EXPECT_NE(reason(flood[0]).find("too many channels"), std::string::npos);
    // Joining a topic already held replaces it rather than counting as a fourth channel.
    EXPECT_EQ(status(send(join("realtime:3", json::array()))[0]), "ok")
        << "a rejoin is not a new channel";

    // Config as a string, postgres_changes as an object, and an event as a number must each get an
    // answer rather than silence.
    for (const char* odd :
         {R"(["1","8","realtime:z","phx_join",{"config":"x"}])",
          R"(["1","9","realtime:z","phx_join",{"config":{"postgres_changes":{"a":1}}}])",
          R"(["1","10","realtime:z","phx_join",{"config":{"postgres_changes":[{"event":1}]}}])"}) {
        auto out = session_.on_text(odd);
        ASSERT_FALSE(out.empty()) << odd;
    }
    // Text that is not a whole frame gets a phx_error frame.
    auto junk = session_.on_text("[1,2");
    ASSERT_EQ(junk.size(), 1u);
    EXPECT_NE(junk[0].find("phx_error"), std::string::npos);
}

TEST_F(RealtimeSession, BindingIdsFollowTheSubscriptionNotTheSocket) {
    const json changes = {{{"event", "*"},
                           {"schema", "public"},
                           {"table", "messages"},
                           {"filter", "conversation_id=eq.c1"}}};
    // Binding ids are derived from the subscription. The same table and filter on another socket,
    // with another topic and token, get the same id, while a different filter gets another.
    auto first = send(join("realtime:messages:c1", changes, "user:u1"));
    // Shares catalog_, so both sessions see the same table definitions.
    ClientSession other(Vsn::v2, catalog_,
                        [](std::string_view) -> Result<Subscriber> { return Subscriber{}; });
    auto second = json::parse(other.on_text(join("realtime:elsewhere", changes).dump())[0]);
    const auto id = first[0][4]["response"]["postgres_changes"][0]["id"];
    EXPECT_TRUE(id.is_number_integer());
    EXPECT_GT(id.get<std::int64_t>(), 0) << "the client ignores an id of 0";
    EXPECT_EQ(second[4]["response"]["postgres_changes"][0]["id"], id)
        << "the same subscription on another socket gets the same id, so changes are shared";

    auto changed = changes;
    changed[0]["filter"] = "conversation_id=eq.c2";
    auto third = send(join("realtime:messages:c2", changed, "user:u1"));
    EXPECT_NE(third[0][4]["response"]["postgres_changes"][0]["id"], id);
}

TEST_F(RealtimeSession, ALostFeedErrorsItsChannelsAndHoldsJoinsUntilItIsBack) {
    bool feed_live = true;
    // The session asks this check before taking a join with changes. feed_live is flipped below to
    // stand for the feed being lost and restored.
    session_.set_feed_check([&] { return feed_live; });
    const json changes = {{{"event", "*"}, {"schema", "public"}, {"table", "messages"}}};
    ASSERT_EQ(status(send(join("realtime:feed", changes, "user:u1"))[0]), "ok");
    // A join with an empty payload has no postgres_changes, so it does not depend on the feed.
    ASSERT_EQ(
        status(send(json::array({"7", "7", "realtime:plain", "phx_join", json::object()}))[0]),
        "ok");

    feed_live = false;
    // Returns error frames only for channels with change bindings and drops those channels. The
    // plain channel stays.
    auto errors = session_.fail_change_channels("lost");
    ASSERT_EQ(errors.size(), 1u) << "only channels that listen for changes missed anything";
    auto err = json::parse(errors[0]);
    EXPECT_EQ(err, json::array({"1", "1", "realtime:feed", "phx_error", {{"reason", "lost"}}}))
        << "the refs must be the join's or the client drops the error";
    EXPECT_FALSE(session_.channels().count("realtime:feed"));
    EXPECT_TRUE(session_.channels().count("realtime:plain"));

    // While the feed is down, joins with changes are refused with a reason that mentions
    // reconnecting.
    auto refused = send(join("realtime:feed", changes, "user:u1"));
    EXPECT_EQ(status(refused[0]), "error");
    EXPECT_NE(reason(refused[0]).find("reconnecting"), std::string::npos) << reason(refused[0]);
    EXPECT_EQ(status(send(join("realtime:nothing", json::array()))[0]), "ok")
        << "a channel without changes does not need the feed";

    feed_live = true;
    // Once the check reports the feed live again, the same join succeeds.
    EXPECT_EQ(status(send(join("realtime:feed", changes, "user:u1"))[0]), "ok");
}

}  // namespace
}  // namespace velmora::realtime
