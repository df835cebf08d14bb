// The start-up configuration fetch against servers that never finish an
// answer: the fetch as a whole is bounded in time, and a stop request ends
// it within about a second.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/server_config_fetch.h"
#include "config_test_support.h"
#include "support/stalling_server.h"

namespace lumbra::test {
namespace {

using Clock = std::chrono::steady_clock;
using config::FetchControl;
using config::NetworkLostNotice;
using std::chrono::milliseconds;

// The fixture shares one CModelConfig and the list of message keys that Notice() records, so each
// test can check both what a fetch stored and what it told the user.
class ServerConfigLimitsTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        context.language_code = 0;
        context.version_number = 1210;
        // Settings are loaded before any fetch. Both tests then expect the loaded flag to stay
        // false after a fetch that timed out or was stopped.
        store.LoadSettings(context);
    }

    NetworkLostNotice Notice() {
        // The notice reports that a main window exists, with handle 1. Instead of showing
        // anything, it appends each message key to shown. It captures this, so the fixture has to
        // outlive every fetch and worker that gets a copy.
        return NetworkLostNotice{.main_window_exists = [] { return true; },
                                 .main_window = [] { return ui::WindowHandle{1}; },
                                 .show = [this](std::string_view key, ui::WindowHandle,
                                                int) { shown.push_back(std::string(key)); }};
    }

    bool Loaded() {
        // The flag is read under the store's lock, because in the second test a worker thread is
        // using the same store.
        return store.Locked([](config::ModelStore& s) { return s.loaded; });
    }

    config::CModelConfig store;
    std::vector<std::string> shown;
};

TEST_F(ServerConfigLimitsTest, FetchEndsWithinItsTimeLimitWhateverTheServerDoes) {
    // Each stalling mode is tried in turn. The trace names the mode, and shown is cleared between
    // modes so the expectations hold for each one on its own.
    for (const auto mode : {StallingServer::Mode::Silent, StallingServer::Mode::Trickling}) {
        SCOPED_TRACE(mode == StallingServer::Mode::Silent ? "silent" : "trickling");
        const StallingServer server(mode);
        context.deployment.config_page = server.Url("/api/config");
        shown.clear();

        const auto start = Clock::now();
        // The fetch gets a 2000 ms time limit and must give up and return false instead of waiting
        // on the server.
        EXPECT_FALSE(FetchServerConfig(context, store, Notice(),
                                       FetchControl{.time_limit = milliseconds(2000)}));
        const auto took = Clock::now() - start;

        EXPECT_LT(took, std::chrono::seconds(8));  // the limit and some slack; unbounded before
        // At least one connection shows that the fetch really reached the stalling server and did
        // not fail on its address.
        EXPECT_GE(server.connections(), 1);
        // Exactly one ErrNetworkLost is expected. A timed-out fetch tells the user once and loads
        // nothing.
        EXPECT_EQ(shown, std::vector<std::string>{"ErrNetworkLost"});
        EXPECT_FALSE(Loaded());
    }
}

TEST_F(ServerConfigLimitsTest, StoppingTheWorkerEndsTheFetchAtOnceAndShowsNothing) {
    for (const auto mode : {StallingServer::Mode::Silent, StallingServer::Mode::Trickling}) {
        SCOPED_TRACE(mode == StallingServer::Mode::Silent ? "silent" : "trickling");
        const StallingServer server(mode);
        context.deployment.config_page = server.Url("/api/config");
        shown.clear();
        config::StartupConfigWorker worker;
        // Start is given no FetchControl here, so only Stop can end the fetch quickly.
        ASSERT_TRUE(worker.Start(context, store, Notice()));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // This polls every 10 ms, for up to 10 s, until the worker's fetch has connected. Stop is
        // then called while the fetch is blocked on the server.
        while (server.connections() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_GE(server.connections(), 1);

        const auto start = Clock::now();
        // Stop is allowed 5000 ms, but the next check wants it finished within 3 s. A stopped
        // fetch shows no notice and loads nothing.
        EXPECT_TRUE(worker.Stop(milliseconds(5000)));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        EXPECT_FALSE(worker.Running());
        EXPECT_TRUE(shown.empty());
        EXPECT_FALSE(Loaded());
        // A stopped worker stays stopped.
        EXPECT_FALSE(worker.Start(context, store, Notice()));
    }
}

}  // namespace
}  // namespace lumbra::test
