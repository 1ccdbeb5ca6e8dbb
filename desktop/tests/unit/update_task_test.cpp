#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/logging.hpp"
#include "lib/update/update_task.hpp"

#include "minisign_fixture.hpp"

using namespace velmora::desktop;

namespace {

const std::string kEndpoint = "https://updates.example/downloads/latest.json";
const std::string kRelease = "https://updates.example/velmora-0.2.0";

std::string manifest(const std::string& version, const std::string& signature) {
    nlohmann::json doc = {
        {"version", version},
        {"notes", ""},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", kRelease}, {"signature", signature}}}}}};
    return doc.dump();
}

class FakeHost : public UpdateHost {
  public:
    Result<std::string> download(const std::string& url) override {
        downloads.push_back(url);
        auto it = responses.find(url);
        if (it == responses.end()) return fail("Could not connect to server (" + url + ")");
        return it->second;
    }
    void show_main_window() override { events.push_back("show"); }
    bool ask(const platform::Prompt& prompt) override {
        events.push_back("ask");
        asked = prompt;
        return answer;
    }
    Result<void> install(const std::string& image) override {
        events.push_back("install");
        installed = image;
        return install_result;
    }
    void restart() override { events.push_back("restart"); }

    std::map<std::string, std::string> responses;
    std::vector<std::string> downloads;
    std::vector<std::string> events;
    std::optional<platform::Prompt> asked;
    std::optional<std::string> installed;
    bool answer = false;
    Result<void> install_result{};
};

class UpdateTask : public testing::Test {
  protected:
    void SetUp() override {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>(kLogTarget, sink);
        logger->set_level(spdlog::level::info);
        use_logger(logger);
    }
    void TearDown() override { use_logger(nullptr); }

    void run() { run_update_task(settings, host); }

    std::ostringstream log;
    UpdaterSettings settings{kEndpoint, minisign_fixture("test.pub"), "0.1.11", ""};
    FakeHost host;
    std::string payload = minisign_fixture("release.bin");
    std::string signature = minisign_fixture("release.bin.minisig");
};

}  // namespace

TEST_F(UpdateTask, SameVersionLogsNoUpdateAndAsksNothing) {
    host.responses[kEndpoint] = manifest("0.1.11", signature);
    run();
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(log.str(), "info checking for updates\ninfo no update available\n");
}

TEST_F(UpdateTask, NewerReleaseShowsTheWindowThenAsksWithTheReleaseTexts) {
    host.responses[kEndpoint] = manifest("0.2.0", signature);
    run();
    EXPECT_EQ(host.events, (std::vector<std::string>{"show", "ask"}));
    ASSERT_TRUE(host.asked);
    EXPECT_EQ(host.asked->title, "Update available");
    EXPECT_EQ(
        host.asked->message,
        "Velmora 0.2.0 is available (you have 0.1.11). Install it now? Velmora will restart.");
    EXPECT_EQ(host.asked->confirm_label, "Update now");
    EXPECT_EQ(host.asked->cancel_label, "Later");
    EXPECT_EQ(host.downloads, std::vector<std::string>{kEndpoint}) << "Later downloads nothing";
    EXPECT_NE(log.str().find("info update 0.2.0 available\n"), std::string::npos);
    EXPECT_NE(log.str().find("info update prompt answered: later\n"), std::string::npos);
}

TEST_F(UpdateTask, UpdateNowVerifiesInstallsAndRestarts) {
    host.responses[kEndpoint] = manifest("0.2.0", signature);
    host.responses[kRelease] = payload;
    host.answer = true;
    run();
    EXPECT_EQ(host.events, (std::vector<std::string>{"show", "ask", "install", "restart"}));
    EXPECT_EQ(host.installed, payload);
    EXPECT_NE(log.str().find("update prompt answered: update now"), std::string::npos);
}

TEST_F(UpdateTask, TamperedOrForeignReleasesAreNeverInstalled) {
    std::string tampered = payload;
    tampered[0] ^= 0x20;
    struct Case {
        std::string body;
        std::string signature;
    } cases[] = {
        {tampered, signature},                                            // the file was changed
        {payload, minisign_fixture("release.bin.legacy.minisig") + "x"},  // not a signature file
        {"another file", signature},  // a signature for another file
    };
    for (const auto& c : cases) {
        host = FakeHost{};
        host.answer = true;
        host.responses[kEndpoint] = manifest("0.2.0", c.signature);
        host.responses[kRelease] = c.body;
        log.str("");
        run();
        EXPECT_EQ(host.events, (std::vector<std::string>{"show", "ask"}));
        EXPECT_NE(log.str().find("warning update install failed: "), std::string::npos)
            << log.str();
    }
}

TEST_F(UpdateTask, FailuresAreWarningsAndTheProgramCarriesOn) {
    struct Case {
        std::optional<std::string> manifest_body;  // nullopt: unreachable
        std::string expected;
    } cases[] = {
        {std::nullopt, "warning update check failed: Could not connect to server"},
        {"<html>not json</html>", "warning update check failed: the release manifest is not JSON"},
        {manifest("soon", signature), "warning update check failed: release manifest:"},
    };
    for (const auto& c : cases) {
        host = FakeHost{};
        if (c.manifest_body) host.responses[kEndpoint] = *c.manifest_body;
        log.str("");
        run();
        EXPECT_TRUE(host.events.empty());
        EXPECT_NE(log.str().find(c.expected), std::string::npos) << log.str();
    }

    host = FakeHost{};
    host.answer = true;
    host.responses[kEndpoint] = manifest("0.2.0", signature);
    log.str("");
    run();  // the download itself fails (network dropped)
    EXPECT_EQ(host.events, (std::vector<std::string>{"show", "ask"}));
    EXPECT_NE(log.str().find("warning update install failed: Could not connect"),
              std::string::npos);

    host = FakeHost{};
    host.answer = true;
    host.responses[kEndpoint] = manifest("0.2.0", signature);
    host.responses[kRelease] = payload;
    host.install_result = fail("cannot replace /opt/velmora: Permission denied");
    log.str("");
    run();
    EXPECT_EQ(host.events, (std::vector<std::string>{"show", "ask", "install"})) << "no restart";
    EXPECT_NE(log.str().find("warning update install failed: cannot replace"), std::string::npos);
}

TEST_F(UpdateTask, MissingKeyOrBadEndpointMeansUpdaterUnavailable) {
    for (auto broken : {UpdaterSettings{kEndpoint, "", "0.1.11", ""},
                        UpdaterSettings{"http://updates.example/latest.json",
                                        minisign_fixture("test.pub"), "0.1.11", ""}}) {
        settings = broken;
        log.str("");
        run();
        EXPECT_NE(log.str().find("warning updater unavailable: "), std::string::npos) << log.str();
    }
    EXPECT_TRUE(host.downloads.empty());
}
