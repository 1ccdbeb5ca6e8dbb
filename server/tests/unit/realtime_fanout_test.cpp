// Change capture and fan-out against a real database: the trigger's notice carries keys
// and filter columns only, and each subscriber receives a change only when its own role
// and claims may select the row.
#include <gtest/gtest.h>
#include <poll.h>

#include "live_test_cluster.hpp"
#include "realtime/change_hub.hpp"

namespace velmora::realtime {
namespace {

using nlohmann::json;

// Fixed user ids. The stub token check in socket() turns a token straight into the sub claim, so
// passing one of these as a token signs in as that user.
const char* kUserA = "00000000-0000-0000-0000-00000000000a";
const char* kUserB = "00000000-0000-0000-0000-00000000000b";
// Conversation ids used as values of the published filter column conversation_id.
const char* kConvA = "10000000-0000-0000-0000-00000000000a";
const char* kConvB = "10000000-0000-0000-0000-00000000000b";

class RealtimeFanout : public testing::LiveDbTest {
  protected:
    void SetUp() override {
        LiveDbTest::SetUp();
        if (HasFatalFailure()) return;
        // The tables, policies and publish_changes calls need the database owner, not the server's
        // login role.
        auto admin = this->admin();
        // One conversation per user; members read only their own conversation's notes.
        auto setup = admin->exec_script(R"sql(
            create table if not exists public.notes (
                id uuid primary key default gen_random_uuid(),
                conversation_id uuid not null,
                member uuid not null,
                body text not null);
            alter table public.notes enable row level security;
            drop policy if exists notes_members on public.notes;
            create policy notes_members on public.notes for select using (member = auth.uid());
            grant select on public.notes to authenticated;
            select velmora.publish_changes('public.notes', array['conversation_id']);
            delete from public.notes;
            create table if not exists public.scores (id bigserial primary key, n numeric);
            alter table public.scores enable row level security;
            drop policy if exists scores_read on public.scores;
            create policy scores_read on public.scores for select using (true);
            grant select on public.scores to authenticated;
            select velmora.publish_changes('public.scores', array['n']);
        )sql");
        ASSERT_TRUE(setup.ok()) << setup.error().message;
        // listener_ is a separate session that only LISTENs on velmora_changes, so change() can
        // read the trigger's notices from it. db_ is the session the catalogue loads from and the
        // hub uses in dispatch.
        listener_ = connect();
        ASSERT_TRUE(listener_->exec("listen velmora_changes").ok());
        db_ = connect();
        // The loader captures this, so db_ must stay alive for as long as catalog_ may load. The
        // members are declared in that order.
        catalog_ = std::make_unique<TableCatalog>([this] { return load_published_tables(*db_); });
        hub_ = std::make_unique<ChangeHub>("", *catalog_);
    }

    // Makes a socket whose token check is a stub: an empty token gives a default Subscriber, and
    // any other token becomes an authenticated identity with that token as sub. max_frames bounds
    // the socket's outbox; AFullQueueClosesThatSocketOnly uses 2 to force an overflow.
    std::shared_ptr<LiveSocket> socket(std::size_t max_frames = 1024) {
        auto s = std::make_shared<LiveSocket>(
            ClientSession(
                Vsn::v2, *catalog_,
                [](std::string_view token) -> Result<Subscriber> {
                    if (token.empty()) return Subscriber{};
                    std::string uid(token);
                    return Subscriber{
                        {"authenticated", json{{"role", "authenticated"}, {"sub", uid}}.dump()}, 0};
                }),
            max_frames);
        // Registering with the hub is what lets dispatch reach this socket at all.
        hub_->add(s);
        return s;
    }
    // Joins "realtime:notes:<conversation>" with one binding filtered to that conversation. A null
    // token sends no access_token, so the stub treats it as signed out. The join reply must be the
    // first frame out.
    static void subscribe(LiveSocket& s, const std::string& conversation, const char* token,
                          const char* event = "*") {
        json changes = json::array({{{"event", event},
                                     {"schema", "public"},
                                     {"table", "notes"},
                                     {"filter", "conversation_id=eq." + conversation}}});
        json payload = {{"config", {{"postgres_changes", changes}}}};
        if (token) payload["access_token"] = token;
        ASSERT_TRUE(s.on_text(
            json::array({"1", "1", "realtime:notes:" + conversation, "phx_join", payload}).dump()));
        auto reply = json::parse(*s.outbox().pop());
        ASSERT_EQ(reply[4]["status"], "ok") << reply.dump();
        // Drops every frame after the join reply so that later drains see only changes.
        while (s.outbox().pop()) {
        }
    }
    // Runs `sql` as the table owner and dispatches the notices it caused.
    std::vector<ChangeNotice> change(const std::string& sql) {
        EXPECT_TRUE(admin()->exec_script(sql).ok());
        std::vector<ChangeNotice> notices;
        // Waits up to two seconds at a time for the listener's socket. It stops after the first
        // batch of notifications, so notices from one statement are expected to arrive together.
        pollfd fd{PQsocket(listener_->raw()), POLLIN, 0};
        while (::poll(&fd, 1, 2000) > 0) {
            PQconsumeInput(listener_->raw());
            bool any = false;
            while (PGnotify* n = PQnotifies(listener_->raw())) {
                // extra is the notify payload text written by the trigger. Each one must parse, or
                // the failure shows the raw text.
                auto parsed = parse_change_notice(n->extra);
                EXPECT_TRUE(parsed.ok()) << n->extra;
                if (parsed) notices.push_back(*parsed);
                // Each notification returned by PQnotifies is freed with PQfreemem once it has
                // been parsed.
                PQfreemem(n);
                any = true;
            }
            if (any) break;
        }
        // Dispatches only after all notices are collected, reading rows through db_ rather than
        // the owner's session. Subscribers are therefore judged by their own role and claims, not
        // by the owner's rights.
        for (const auto& n : notices) hub_->dispatch(n, *db_);
        return notices;
    }
    static std::vector<json> drain(LiveSocket& s) {
        std::vector<json> out;
        while (auto f = s.outbox().pop()) out.push_back(json::parse(*f));
        return out;
    }

    std::unique_ptr<db::Connection> listener_, db_;
    std::unique_ptr<TableCatalog> catalog_;
    std::unique_ptr<ChangeHub> hub_;
};

TEST_F(RealtimeFanout, NoticeCarriesKeysAndFilterColumnsButNeverTheRow) {
    auto notices =
        change(std::string("insert into public.notes (conversation_id, member, body) values ('") +
               kConvA + "', '" + kUserA + "', 'private words')");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].table, "notes");
    // The filters hold only the column published for this table, conversation_id, with the
    // inserted value.
    EXPECT_EQ(notices[0].filters, json({{"conversation_id", kConvA}}));
    EXPECT_TRUE(notices[0].key.contains("id"));
    // The key holds exactly one column, id. Body and member are absent, so the notice never
    // carries the row's contents.
    EXPECT_EQ(notices[0].key.size(), 1u);
    EXPECT_FALSE(notices[0].at.empty());
}

TEST_F(RealtimeFanout, EachSubscriberGetsOnlyRowsItMaySelect) {
    // Each of the four sockets separates one cause. a reads its own conversation. b reads another.
    // snoop asks for A's conversation with B's token. anon has no sub at all.
    auto a = socket(), b = socket(), snoop = socket(), anon = socket();
    subscribe(*a, kConvA, kUserA);
    subscribe(*b, kConvB, kUserB);
    // The notes policy is member = auth.uid(). B's token therefore cannot select A's row even
    // though the filter matches it.
    subscribe(*snoop, kConvA, kUserB);  // B asks for A's conversation
    subscribe(*anon, kConvA, nullptr);

    // One statement inserts into both conversations, so a single change() call produces both
    // notices.
    change(std::string("insert into public.notes (conversation_id, member, body) values ('") +
           kConvA + "', '" + kUserA + "', 'for A'), ('" + kConvB + "', '" + kUserB + "', 'for B')");

    auto got_a = drain(*a);
    ASSERT_EQ(got_a.size(), 1u);
    const auto& msg = got_a[0];
    // Changes are pushed with a null join ref.
    EXPECT_EQ(msg[0], nullptr);
    EXPECT_EQ(msg[2], std::string("realtime:notes:") + kConvA);
    EXPECT_EQ(msg[3], "postgres_changes");
    const auto& data = msg[4]["data"];
    EXPECT_EQ(data["type"], "INSERT");
    EXPECT_EQ(data["schema"], "public");
    EXPECT_EQ(data["table"], "notes");
    EXPECT_EQ(data["record"]["body"], "for A");
    EXPECT_EQ(data["errors"], nullptr);
    // One id, that of the single binding this change matched.
    EXPECT_EQ(msg[4]["ids"].size(), 1u);
    bool has_body_column = false;
    for (const auto& c : data["columns"])
        has_body_column |= (c["name"] == "body" && c["type"] == "text");
    EXPECT_TRUE(has_body_column);

    auto got_b = drain(*b);
    ASSERT_EQ(got_b.size(), 1u);
    EXPECT_EQ(got_b[0][4]["data"]["record"]["body"], "for B");
    EXPECT_TRUE(drain(*snoop).empty())
        << "a filter on someone else's conversation leaks their rows";
    EXPECT_TRUE(drain(*anon).empty());
}

TEST_F(RealtimeFanout, AccessTokenUpdateChangesWhatArrives) {
    auto s = socket();
    // Subscribes without a token. The policy needs auth.uid() to equal member, so the first insert
    // is hidden.
    subscribe(*s, kConvA, nullptr);
    change(std::string("insert into public.notes (conversation_id, member, body) values ('") +
           kConvA + "', '" + kUserA + "', 'before sign-in')");
    EXPECT_TRUE(drain(*s).empty());

    // Sends access_token with kUserA on the joined topic. The subscription stays the same, but
    // from then on rows are checked with the new claims.
    ASSERT_TRUE(s->on_text(json::array({"1",
                                        "2",
                                        std::string("realtime:notes:") + kConvA,
                                        "access_token",
                                        {{"access_token", kUserA}}})
                               .dump()));
    // Drops the reply to the token update.
    drain(*s);
    change(std::string("insert into public.notes (conversation_id, member, body) values ('") +
           kConvA + "', '" + kUserA + "', 'after sign-in')");
    auto got = drain(*s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][4]["data"]["record"]["body"], "after sign-in");
}

TEST_F(RealtimeFanout, UpdatesAndDeletesCarryOnlyTheKeyAsOldRecord) {
    auto s = socket();
    subscribe(*s, kConvA, kUserA);
    auto inserted =
        change(std::string("insert into public.notes (id, conversation_id, member, body) values "
                           "('20000000-0000-0000-0000-000000000001', '") +
               kConvA + "', '" + kUserA + "', 'v1')");
    // Drops the insert so that the two frames that follow are the update and the delete.
    drain(*s);
    change("update public.notes set body = 'v2' where id = '20000000-0000-0000-0000-000000000001'");
    change("delete from public.notes where id = '20000000-0000-0000-0000-000000000001'");
    auto got = drain(*s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][4]["data"]["type"], "UPDATE");
    EXPECT_EQ(got[0][4]["data"]["record"]["body"], "v2");
    // old_record holds only the key, not the previous body, because the notice carries only keys.
    EXPECT_EQ(got[0][4]["data"]["old_record"],
              json({{"id", "20000000-0000-0000-0000-000000000001"}}));
    EXPECT_EQ(got[1][4]["data"]["type"], "DELETE");
    EXPECT_EQ(got[1][4]["data"]["old_record"],
              json({{"id", "20000000-0000-0000-0000-000000000001"}}));
    EXPECT_FALSE(got[1][4]["data"].contains("record"));
}

TEST_F(RealtimeFanout, AFullQueueClosesThatSocketOnly) {
    // slow may hold 2 frames and fast the default 1024. Three rows in one statement give three
    // changes to both sockets.
    auto slow = socket(2), fast = socket();
    subscribe(*slow, kConvA, kUserA);
    subscribe(*fast, kConvA, kUserA);
    change(std::string("insert into public.notes (conversation_id, member, body) values ('") +
           kConvA + "', '" + kUserA + "', 'one'), ('" + kConvA + "', '" + kUserA + "', 'two'), ('" +
           kConvA + "', '" + kUserA + "', 'three')");
    EXPECT_TRUE(slow->outbox().overflowed());
    // Once overflowed, the outbox refuses further pushes instead of taking them.
    EXPECT_FALSE(slow->outbox().push("more")) << "an overflowed socket takes nothing more";
    EXPECT_FALSE(fast->outbox().overflowed());
    // The overflow on slow does not stop delivery to fast, which still gets all three changes.
    EXPECT_EQ(drain(*fast).size(), 3u);
}

TEST_F(RealtimeFanout, EveryFilterThatMatchesIsReachedWhateverItsForm) {
    struct Case {
        const char* filter;  // nullptr: no filter
        bool gets_it;
    };
    // The change has n = 1: the sockets are found through an index, which must agree with the
    // filters themselves (numbers by value, operators other than eq, no filter at all).
    const Case cases[] = {
        {"n=eq.1", true},     {"n=eq.1.0", true}, {"n=eq.2", false},    {"n=gt.0", true},
        {"n=in.(2,1)", true}, {"n=neq.1", false}, {"n=is.null", false}, {nullptr, true},
    };
    std::vector<std::shared_ptr<LiveSocket>> sockets;
    for (const auto& c : cases) {
        auto s = socket();
        // Binds to INSERT on scores, whose only published filter column is n. The scores policy
        // lets every reader select.
        json binding = {{"event", "INSERT"}, {"schema", "public"}, {"table", "scores"}};
        if (c.filter) binding["filter"] = c.filter;
        ASSERT_TRUE(s->on_text(
            json::array({"1",
                         "1",
                         "realtime:scores",
                         "phx_join",
                         {{"config", {{"postgres_changes", {binding}}}}, {"access_token", kUserA}}})
                .dump()));
        // Every filter form is accepted at join, including those that will not match, so a refusal
        // here means parsing failed rather than matching.
        ASSERT_EQ(json::parse(*s->outbox().pop())[4]["status"], "ok") << (c.filter ? c.filter : "");
        drain(*s);
        sockets.push_back(s);
    }
    // A single row with n = 1 is checked against every case at once. The sockets' order matches
    // cases, so index i pairs each socket with its expected count.
    change("insert into public.scores (n) values (1)");
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        auto got = drain(*sockets[i]);
        EXPECT_EQ(got.size(), cases[i].gets_it ? 1u : 0u)
            << (cases[i].filter ? cases[i].filter : "no filter");
    }

    // Leaving takes a socket out of the index: nothing reaches a channel that is gone.
    ASSERT_TRUE(sockets[0]->on_text(
        json::array({"1", "2", "realtime:scores", "phx_leave", json::object()}).dump()));
    // Drops the leave reply and the close frame, so the next drain sees only changes.
    drain(*sockets[0]);
    change("insert into public.scores (n) values (1)");
    EXPECT_TRUE(drain(*sockets[0]).empty());
    // Socket 1 (n=eq.1.0) still gets the change, so leaving removed only the socket that left.
    EXPECT_EQ(drain(*sockets[1]).size(), 1u);
}

}  // namespace
}  // namespace velmora::realtime
