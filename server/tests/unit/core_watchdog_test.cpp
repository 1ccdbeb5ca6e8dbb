// The embedded database's watchdog: a dead postmaster is started again, failed attempts are
// retried a few times and then given up, and stopping the watchdog never waits for an interval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pg_embedded/watchdog.hpp"

namespace velmora::pg_embedded {
namespace {

using namespace std::chrono_literals;

// Polls pred every 2ms until it holds or the deadline passes. It then tests once more, so a result
// reached right at the deadline still counts.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 5s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

// Fills the three watchdog hooks: a liveness check, a restart that fails fail_next times before
// setting alive, and a give-up callback that records its message and counts calls.
struct FakeCluster {
    std::atomic<bool> alive{true};
    std::atomic<int> attempts{0};
    std::atomic<int> fail_next{0};  // restarts that fail before one succeeds
    std::atomic<int> gave_up{0};
    std::string why;

    Watchdog::Hooks hooks() {
        return {
            [this] { return alive.load(); },
            [this]() -> Result<void> {
                ++attempts;
                if (fail_next > 0) {
                    --fail_next;
                    // This error text is what GivesUpAfterFailedRestartsInARow expects to see
                    // carried into the give-up message.
                    return Error{"embedded", "pre-existing shared memory block is still in use"};
                }
                alive = true;
                return {};
            },
            [this](const std::string& message) {
                why = message;
                ++gave_up;
            }};
    }
};

TEST(CoreWatchdog, StartsADeadPostmasterAgain) {
    FakeCluster db;
    // While alive stays true, the watchdog must not attempt any restart.
    Watchdog dog(db.hooks(), {.interval = 5ms});
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(db.attempts, 0) << "a running postmaster is left alone";

    // Each round kills the postmaster, and restarts() must then equal the round number. So it
    // counts successful restarts, one per death.
    for (int round = 1; round <= 3; ++round) {
        db.alive = false;
        ASSERT_TRUE(eventually([&] { return db.alive.load(); })) << "round " << round;
        EXPECT_TRUE(eventually([&] { return dog.restarts() == round; }));
    }
    EXPECT_EQ(db.gave_up, 0);
}

TEST(CoreWatchdog, RetriesFailedRestartsThenSucceeds) {
    FakeCluster db;
    db.fail_next = 3;
    // Three failures followed by one success make four attempts, which stays under the limit of
    // five failed restarts.
    Watchdog dog(db.hooks(), {.interval = 2ms, .max_failed_restarts = 5, .max_wait = 20ms});
    db.alive = false;
    ASSERT_TRUE(eventually([&] { return db.alive.load(); }));
    EXPECT_EQ(db.attempts, 4);
    EXPECT_EQ(db.gave_up, 0);
    EXPECT_TRUE(eventually([&] { return dog.restarts() == 1; }));
}

TEST(CoreWatchdog, GivesUpAfterFailedRestartsInARow) {
    FakeCluster db;
    db.fail_next = 1000;
    Watchdog dog(db.hooks(), {.interval = 2ms, .max_failed_restarts = 5, .max_wait = 20ms});
    db.alive = false;
    // fail_next never runs out, so five failed attempts reach max_failed_restarts and give_up
    // fires. The extra 50ms shows no further attempts or callbacks follow.
    ASSERT_TRUE(eventually([&] { return db.gave_up.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(db.gave_up, 1) << "gives up once, then stays quiet";
    EXPECT_EQ(db.attempts, 5);
    EXPECT_NE(db.why.find("could not be restarted"), std::string::npos) << db.why;
    EXPECT_NE(db.why.find("shared memory"), std::string::npos)
        << "the last attempt's reason: " << db.why;
}

TEST(CoreWatchdog, StopsWithoutWaitingForTheInterval) {
    FakeCluster db;
    auto started = std::chrono::steady_clock::now();
    {
        // With an hour-long interval, destroying the watchdog must cut its wait short, or the
        // two-second bound fails.
        Watchdog dog(db.hooks(), {.interval = 1h});
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace velmora::pg_embedded
