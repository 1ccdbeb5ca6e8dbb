#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"

using namespace velmora::desktop;

namespace {

class RecordingNotifier : public platform::Notifier {
  public:
    void show(const std::string& title, const std::string& body, platform::Done done) override {
        shown.emplace_back(title, body);
        done(failure);
    }
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> failure;
};

class RecordingOpener : public platform::Opener {
  public:
    void open(const std::string& url, platform::Done done) override {
        opened.push_back(url);
        done(failure);
    }
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

struct Outcome {
    bool resolved = false;
    std::optional<std::string> rejected;
};

class Commands : public testing::Test {
  protected:
    Outcome call(const std::string& cmd, const nlohmann::json& args,
                 const std::string& page = "velmora://localhost/index.html") {
        return raw(page, nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
    }
    Outcome raw(const std::string& page, const std::string& message) {
        Outcome out;
        handler.handle(
            page, message, [&] { out.resolved = true; }, [&](std::string e) { out.rejected = e; });
        EXPECT_NE(out.resolved, out.rejected.has_value()) << "exactly one answer";
        return out;
    }

    RecordingNotifier notifier;
    RecordingOpener opener;
    CommandHandler handler{notifier, opener, false};
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST_F(Commands, OpenExternalOpensOnlyHttpsAndMailto) {
    struct Case {
        const char* url;
        const char* opened;  // nullptr: nothing opened
        const char* error;   // nullptr: resolved
    } cases[] = {
        {"HTTPS://Example.COM/Path?q=1", "https://example.com/Path?q=1", nullptr},
        {"mailto:team@example.org", "mailto:team@example.org", nullptr},
        {"http://example.org/", nullptr, "blocked"},
        {"http://localhost:8081/", nullptr, "blocked"},
        {"ftp://example.org/f", nullptr, "blocked"},
        {"file:///etc/passwd", nullptr, "blocked"},
        {"tel:+15551234", nullptr, "blocked"},
        {"javascript:alert(1)", nullptr, "blocked"},
        {"not a url", nullptr, "relative URL without a base"},
        {"https://exa mple.com/", nullptr, "invalid domain character"},
    };
    for (const auto& c : cases) {
        opener.opened.clear();
        Outcome out = call("open_external", {{"url", c.url}});
        if (c.error) {
            EXPECT_EQ(out.rejected, c.error) << c.url;
            EXPECT_TRUE(opener.opened.empty()) << c.url;
        } else {
            EXPECT_TRUE(out.resolved) << c.url;
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.opened});
        }
    }
}

TEST_F(Commands, OpenerFailureRejectsWithItsText) {
    opener.failure = "Operation not supported";
    EXPECT_EQ(call("open_external", {{"url", "https://example.org"}}).rejected,
              "Operation not supported");
}

TEST_F(Commands, NotifyCutsTitleAndBodyByCodePoints) {
    EXPECT_TRUE(call("notify", {{"title", repeat("t", 100)}, {"body", repeat("b", 250)}}).resolved);
    EXPECT_TRUE(call("notify", {{"title", repeat("😀", 81)}, {"body", "x"}}).resolved);
    ASSERT_EQ(notifier.shown.size(), 2u);
    EXPECT_EQ(notifier.shown[0].first, repeat("t", 80));
    EXPECT_EQ(notifier.shown[0].second, repeat("b", 200));
    EXPECT_EQ(notifier.shown[1].first, repeat("😀", 80));
}

TEST_F(Commands, NotifyFailureRejectsWithTheServiceText) {
    notifier.failure =
        "The name org.freedesktop.Notifications was not provided by any .service files";
    EXPECT_EQ(call("notify", {{"title", "a"}, {"body", "b"}}).rejected, notifier.failure);
}

TEST_F(Commands, BadArgumentsAreRejectedAndNothingHappens) {
    const nlohmann::json bad_args[] = {
        nlohmann::json::object(), {{"title", 5}, {"body", "b"}},
        {{"title", "a"}},         {{"title", "a"}, {"body", nullptr}},
        nlohmann::json::array(),
    };
    for (const auto& args : bad_args) {
        auto out = call("notify", args);
        ASSERT_TRUE(out.rejected) << args;
        EXPECT_NE(out.rejected->find("invalid args"), std::string::npos) << *out.rejected;
    }
    EXPECT_TRUE(call("open_external", {{"url", 42}}).rejected);
    EXPECT_TRUE(call("open_external", nlohmann::json::object()).rejected);
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(Commands, MalformedMessagesAndUnknownCommandsAreRejected) {
    for (const char* message : {"", "null", "[]", "{\"cmd\": 3}", "{not json", "\"notify\""})
        EXPECT_TRUE(raw("velmora://localhost/", message).rejected) << message;
    EXPECT_EQ(call("read_file", {{"path", "/etc/passwd"}}).rejected, "command read_file not found");
}

TEST_F(Commands, PagesOutsideTheApplicationAreRefused) {
    for (const char* page : {"https://example.org/", "http://localhost:8081/", "about:blank", ""}) {
        auto out = call("open_external", {{"url", "https://example.org"}}, page);
        ASSERT_TRUE(out.rejected) << page;
        EXPECT_NE(out.rejected->find("command refused"), std::string::npos);
    }
    EXPECT_TRUE(opener.opened.empty());

    CommandHandler development{notifier, opener, true};
    bool resolved = false;
    development.handle(
        "http://localhost:8081/students",
        R"({"cmd":"open_external","args":{"url":"https://example.org"}})", [&] { resolved = true; },
        [](std::string) {});
    EXPECT_TRUE(resolved) << "the development server is trusted in a development build";
}
