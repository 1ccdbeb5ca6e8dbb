// Machine translation: the process pool's time limit and bound, Apertium's command line and
// the pairs it covers, and which provider the settings choose.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/settings.hpp"
#include "translate/process_pool.hpp"
#include "translate/providers.hpp"
#include "translate/translator.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each test has its own directory, named by process id, to hold scripts and pid files; TearDown
// removes it.
class Translate : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // as the server does
        // The process id in the name keeps two test runs on one machine from sharing a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-translate-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A program of the test's own, run directly (the pool never uses a shell).
    std::string script(const std::string& name, const std::string& body) {
        auto path = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // owner_all replaces the permissions with read, write and execute for the owner, enough
        // for the pool to exec the script by path.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    std::filesystem::path dir_;
};

// Reads the process's /proc stat line; an empty read means no such process.
bool process_gone(pid_t pid) {
    // Gone, or a zombie nobody has reaped yet: either way it runs no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    if (content.empty()) return true;
    // The command name in parentheses may itself contain ')', so the last one is used; the state
    // letter follows after one space. For "1234 (sleep) Z", close is 11 and substr(13, 1) is "Z".
    auto close = content.rfind(')');
    return close != std::string::npos && content.substr(close + 2, 1) == "Z";
}

// Only the environment layer is set, so every other setting comes from config::load's defaults.
Result<config::Settings> settings_of(config::Pairs env) {
    config::Layers layers;
    layers.environment = std::move(env);
    return config::load(layers);
}

}  // namespace

// Pool of two places with a 5000 ms limit. The test checks a large echo through cat, failure
// reporting for a nonzero exit, and refusal of relative or missing programs.
TEST_F(Translate, PoolPassesTextThroughAndFailsFailingPrograms) {
    translate::ProcessPool pool(2, 5000ms);
    // Larger than a pipe's buffer: writing and reading must go on together.
    std::string big;
    // Lines are appended until the text reaches 300 * 1024 = 307200 bytes; the non-ASCII
    // characters check that bytes pass through unchanged.
    for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + " ¿ñ?\n";
    auto echoed = pool.run({"/bin/cat"}, big);
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ(*echoed, big);

    auto failed = pool.run({"/bin/false"}, "text");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("exit status 1"), std::string::npos)
        << failed.error().message;
    // A bare name is refused instead of being looked up on a search path.
    EXPECT_FALSE(pool.run({"cat"}, "x")) << "a program is named by its absolute path";
    EXPECT_FALSE(pool.run({"/nonexistent/translator"}, "x"));
    // After all the calls have returned, including the failures, no place in the pool is still
    // counted as held.
    EXPECT_EQ(pool.running(), 0);
}

// A program that hangs is stopped at the limit with everything it started, and the place it
// held is free again.
TEST_F(Translate, PoolKillsAHangingProgramAndItsHelpersAtTheLimit) {
    // The script starts a background sleep, records its pid in this file, then waits on it. The
    // pool must end both the script and the sleep.
    const auto pid_file = (dir_ / "helper.pid").string();
    const auto hang = script("hang", "sleep 30 &\necho $! > " + pid_file + "\nwait");
    translate::ProcessPool pool(1, 400ms);
    const auto start = Clock::now();
    auto r = pool.run({hang}, "Hello");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    // The error names the limit, and the elapsed time lies between 400 ms and 3 s: stopped at the
    // limit, not after the 30 s sleep.
    EXPECT_NE(r.error().message.find("took longer than 400 ms"), std::string::npos)
        << r.error().message;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    pid_t helper = 0;
    std::ifstream(pid_file) >> helper;
    ASSERT_GT(helper, 0);
    // Polls up to 100 times at 10 ms, a full second, since the helper may take a moment to die
    // after the kill.
    for (int i = 0; i < 100 && !process_gone(helper); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(helper)) << "the helper the program started was left running";
    // With only one place, this run succeeds only if the killed run released it.
    auto next = pool.run({"/bin/cat"}, "again");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, "again");
}

// Six callers share two places. A watcher samples running() each millisecond, so the peak must be
// exactly 2, and three rounds of 0.2 s take at least 600 ms.
TEST_F(Translate, PoolRunsAtMostItsSizeAtOnceAndWaitingCountsAgainstTheLimit) {
    translate::ProcessPool pool(2, 5000ms);
    std::atomic<int> most{0};
    std::atomic<bool> done{false};
    // Only this thread writes most, so the load-then-store pair cannot lose a larger value to
    // another writer.
    std::thread watcher([&] {
        while (!done) {
            most = std::max(most.load(), pool.running());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&] {
            if (pool.run({"/bin/sleep", "0.2"}, "")) ++ok;
        });
    for (auto& t : callers) t.join();
    const auto took = Clock::now() - start;
    done = true;
    watcher.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(most.load(), 2);
    EXPECT_GE(took, 600ms) << "six runs of 0.2 s, two at a time";

    // One place, held by a program that hangs until its limit: a call that waits for it has
    // only what is left of its own limit, too little for a run that alone would fit.
    translate::ProcessPool narrow(1, 400ms);
    // The holder's five-second sleep is killed near 400 ms. Asking at 250 ms leaves this call
    // about 150 ms of waiting and roughly 250 ms to run, under the 300 ms the sleep needs.
    std::thread holder([&] { (void)narrow.run({"/bin/sleep", "5"}, ""); });
    std::this_thread::sleep_for(250ms);
    const auto asked = Clock::now();
    auto waited = narrow.run({"/bin/sleep", "0.3"}, "");
    const auto waited_for = Clock::now() - asked;
    holder.join();
    // The waiting call fails, and well within a second, since its limit counted from when it
    // asked.
    EXPECT_FALSE(waited);
    EXPECT_LT(waited_for, 1s);
    EXPECT_TRUE(narrow.run({"/bin/sleep", "0.3"}, "")) << "alone it fits in the limit";
}

// The fake script prints each argument followed by | and then echoes its input, so the expected
// string is the command line followed by the text, unchanged.
TEST_F(Translate, ApertiumGetsTheModeOfThePairAndPlainTextFlags) {
    auto fake = script("apertium", "printf '%s|' \"$@\"\ncat");
    translate::ApertiumTranslator apertium(fake,
                                           std::make_shared<translate::ProcessPool>(1, 5000ms));
    // en-US maps to the same eng-spa mode as en, so only the language part of the code picks the
    // mode.
    struct Case {
        const char *from, *to, *expected;
    } cases[] = {
        {"en", "es", "-u|-f|txt|eng-spa|<b>Hi</b> & bye"},
        {"es", "en", "-u|-f|txt|spa-eng|<b>Hi</b> & bye"},
        {"en-US", "es", "-u|-f|txt|eng-spa|<b>Hi</b> & bye"},
    };
    // translate returns a result holding an optional text: the outer check is success, the inner
    // one is that a translation exists.
    for (const auto& c : cases) {
        auto r = apertium.translate("<b>Hi</b> & bye", c.from, c.to);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_TRUE(*r) << c.from << "→" << c.to;
        EXPECT_EQ(**r, c.expected);
    }
    // Pairs it does not cover answer "no translation" without starting anything.
    translate::ApertiumTranslator missing("/nonexistent/apertium",
                                          std::make_shared<translate::ProcessPool>(1, 5000ms));
    // The program path does not exist, and running it would fail as in the first test, so success
    // with no text shows nothing was started. Pairs include an uncovered target, an uncovered
    // source and the same language twice.
    for (auto [from, to] :
         {std::pair{"en", "fr"}, std::pair{"zh-Hant", "en"}, std::pair{"es", "es"}}) {
        auto r = missing.translate("Hello", from, to);
        ASSERT_TRUE(r) << from << "→" << to << ": " << r.error().message;
        EXPECT_FALSE(*r) << from << "→" << to;
    }
    // The no-op provider succeeds with no text here, as for an uncovered pair.
    translate::NoTranslator none;
    auto r = none.translate("Hello", "en", "es");
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST_F(Translate, SettingsChooseTheProvider) {
    const auto fake = script("apertium", "cat");
    // Each case's chosen text is matched only as a prefix of describe(). A set endpoint URL wins
    // over a working Apertium command unless the provider is named explicitly; "off" and a missing
    // command both yield no translation.
    struct Case {
        config::Pairs env;
        std::string chosen;  // the start of describe()
    } cases[] = {
        {{{"VELMORA_APERTIUM_COMMAND", fake}}, "Apertium"},
        {{{"VELMORA_APERTIUM_COMMAND", "/nonexistent/apertium"}}, "no translation"},
        {{{"VELMORA_APERTIUM_COMMAND", fake}, {"VELMORA_TRANSLATE_URL", "http://127.0.0.1:9/"}},
         "LibreTranslate"},
        {{{"VELMORA_TRANSLATE_PROVIDER", "apertium"},
          {"VELMORA_APERTIUM_COMMAND", fake},
          {"VELMORA_TRANSLATE_URL", "http://127.0.0.1:9/"}},
         "Apertium"},
        {{{"VELMORA_TRANSLATE_PROVIDER", "off"}, {"VELMORA_APERTIUM_COMMAND", fake}},
         "no translation"},
    };
    for (const auto& c : cases) {
        auto s = settings_of(c.env);
        ASSERT_TRUE(s) << s.error().message;
        auto loaded = translate::load_settings(*s);
        ASSERT_TRUE(loaded) << loaded.error().message;
        auto chosen = translate::make_translator(*loaded)->describe();
        EXPECT_EQ(chosen.rfind(c.chosen, 0), 0u) << chosen;
    }

    // The key is part of the settings but must not appear in describe().
    auto with_key = settings_of({{"VELMORA_TRANSLATE_URL", "https://translate.example/"},
                                 {"VELMORA_TRANSLATE_KEY", "secret-key-123"}});
    ASSERT_TRUE(with_key);
    auto endpoint = translate::make_translator(*translate::load_settings(*with_key));
    EXPECT_EQ(endpoint->describe().find("secret-key-123"), std::string::npos);

    auto defaults = settings_of({});
    ASSERT_TRUE(defaults);
    auto d = translate::load_settings(*defaults);
    ASSERT_TRUE(d);
    // Defaults when the environment sets nothing: the command path, two workers and a 10000 ms
    // limit.
    EXPECT_EQ(d->apertium_command, "/usr/bin/apertium");
    EXPECT_EQ(d->apertium_workers, 2);
    EXPECT_EQ(d->time_limit, 10000ms);

    // These load as settings but fail in translate::load_settings: an unknown provider,
    // libretranslate with no URL, and a URL with an ftp scheme.
    for (config::Pairs bad : {config::Pairs{{"VELMORA_TRANSLATE_PROVIDER", "google"}},
                              config::Pairs{{"VELMORA_TRANSLATE_PROVIDER", "libretranslate"}},
                              config::Pairs{{"VELMORA_TRANSLATE_URL", "ftp://x"}}}) {
        auto s = settings_of(bad);
        ASSERT_TRUE(s);
        EXPECT_FALSE(translate::load_settings(*s))
            << bad.front().first << "=" << bad.front().second;
    }
    // A worker count of zero already fails in config::load, before any translator settings are
    // read.
    EXPECT_FALSE(settings_of({{"VELMORA_TRANSLATE_WORKERS", "0"}}));
}

// zh-Hant is sent as zt, while zh and hmn pass through unchanged.
TEST(TranslateEndpoint, LanguageCodesOfTheEndpoint) {
    EXPECT_EQ(translate::LibreTranslateTranslator::code_for("zh-Hant"), "zt");
    EXPECT_EQ(translate::LibreTranslateTranslator::code_for("zh"), "zh");
    EXPECT_EQ(translate::LibreTranslateTranslator::code_for("hmn"), "hmn");
}
