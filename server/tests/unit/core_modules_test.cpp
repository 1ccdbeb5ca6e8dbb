// Start-up of the service modules: a module that cannot start, whether it says so or throws,
// stops start-up with one message naming it and the cause, and what started before it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modules.hpp"
#include "http/context.hpp"
#include "http/router.hpp"

namespace velmora::app {
namespace {

// A log shared by the module functions and Handle; it is cleared before each test and before each
// case.
std::vector<std::string> events;

// Logs "<name> stopped" when destroyed, so a module's shutdown is visible once start_modules drops
// its handle.
struct Handle {
    explicit Handle(std::string n) : name(std::move(n)) {}
    std::string name;
    ~Handle() { events.push_back(name + " stopped"); }
};

Result<std::shared_ptr<void>> starts(http::Router&, const http::Services&) {
    events.push_back("mail started");
    // Converting shared_ptr<Handle> to shared_ptr<void> keeps Handle's deleter, so ~Handle still
    // runs through the type-erased pointer.
    return std::shared_ptr<void>(std::make_shared<Handle>("mail"));
}
Result<std::shared_ptr<void>> refuses(http::Router&, const http::Services&) {
    return Error{"config", "VELMORA_STORAGE_DIR: not a directory"};
}
Result<std::shared_ptr<void>> throws(http::Router&, const http::Services&) {
    // Throws instead of returning an Error; start_modules must turn the exception into the same
    // "cannot start" message.
    throw std::runtime_error("cannot create a wake-up pipe");
}
Result<std::shared_ptr<void>> never(http::Router&, const http::Services&) {
    events.push_back("late started");
    // An empty handle: a module that starts but holds nothing still counts as started.
    return std::shared_ptr<void>();
}

class ModuleStart : public ::testing::Test {
  protected:
    void SetUp() override { events.clear(); }
    // jwt_ is built from keys_.jwt_secret, so keys_ must be declared, and therefore initialised,
    // before jwt_.
    config::Settings settings_ = *config::load({});
    db::Pool pool_{"", 1};
    security::Keys keys_{std::string(32, 'k'), "", "", ""};
    security::JwtVerifier jwt_{keys_.jwt_secret};
    http::Services services_{settings_, pool_, keys_, jwt_};
    http::Router router_;
};

TEST_F(ModuleStart, AModuleThatCannotStartStopsStartUpWithItsNameAndCause) {
    struct Case {
        Module failing;
        std::string message;
    } cases[] = {
        {{"storage", refuses},
         "the storage module cannot start: VELMORA_STORAGE_DIR: not a directory"},
        {{"realtime", throws}, "the realtime module cannot start: cannot create a wake-up pipe"},
    };
    for (const auto& c : cases) {
        events.clear();
        // mail starts, the failing module stops start-up, and late must never run.
        const Module list[] = {{"mail", starts}, c.failing, {"late", never}};
        auto started = start_modules(router_, services_, list);
        ASSERT_FALSE(started.ok()) << c.message;
        EXPECT_EQ(started.error().message, c.message);
        // Only mail ran, and its handle was destroyed when start-up failed, which logged "mail
        // stopped".
        EXPECT_EQ(events, (std::vector<std::string>{"mail started", "mail stopped"}))
            << "the modules started before it stop; none after it starts";
    }
}

TEST_F(ModuleStart, AllModulesStartInOrderAndAuthQueuesItsJobBeforeTheWorkers) {
    const Module list[] = {{"mail", starts}, {"late", never}};
    auto started = start_modules(router_, services_, list);
    ASSERT_TRUE(started.ok()) << started.error().message;
    // One handle per module, the empty one from late included.
    EXPECT_EQ(started->size(), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"mail started", "late started"}));

    std::vector<std::string_view> names;
    // The real module list; the jobs module starts workers, so every module that registers job
    // handlers must come before it.
    for (const auto& m : modules()) names.push_back(m.name);
    auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n); };
    ASSERT_NE(at("auth"), names.end());
    ASSERT_NE(at("jobs"), names.end());
    EXPECT_LT(at("auth"), at("jobs")) << "the purge job's handler must exist when workers start";
    ASSERT_NE(at("admin"), names.end());
    EXPECT_LT(at("admin"), at("jobs")) << "the invitation mail and retention handlers too";
    ASSERT_NE(at("conversations"), names.end());
    EXPECT_LT(at("conversations"), at("jobs")) << "so must the delivery jobs' handlers";
}

}  // namespace
}  // namespace velmora::app
