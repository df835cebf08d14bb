// The gateway watcher against a loopback server standing in for the
// gateway's address: which answers count as up, when it starts the gateway,
// the pause after a start, the ready report only on the step to "up", a
// missing runtime, another user's listener on the address, and a stop that
// cuts a long pause short; a gateway that says it listens, one held by its
// process and seen to end.

#include "chat/gateway_watcher.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "gateway/gateway_failure_reason.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/foreign_listener.h"
#include "support/temp_dir.h"

namespace lumbra::chat {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class GatewayWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "plugin");
        // HEAD requests are served by the GET handler.
        server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            ++checks;
            response.status = status.load();
        });
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server.listen_after_bind(); });
        ASSERT_TRUE(WaitFor([this] { return server.is_running(); }));
    }
    void TearDown() override {
        watcher.reset();
        server.stop();
        thread.join();
    }

    WatcherActions Actions(bool start_succeeds = false) {
        WatcherActions actions;
        actions.url = "http://127.0.0.1:" + std::to_string(port);
        actions.plugin_folder = dir / "plugin";
        actions.start_gateway = [this, start_succeeds](const std::function<bool()>&) {
            ++starts;
            return start_succeeds ? config::GatewayStart::Running : config::GatewayStart::Failed;
        };
        actions.gateway_ready = [this](bool first) {
            ++ready;
            first_reports += first ? 1 : 0;
        };
        actions.runtime_missing = [this] { ++missing; };
        actions.interval = 20ms;
        // Every failed check starts the gateway again, unless a test asks
        // for the back-off.
        actions.restart = {0ms, 0ms, 1000000, 1h};
        return actions;
    }
    void Watch(WatcherActions actions) {
        watcher = std::make_unique<GatewayWatcher>(std::move(actions));
        watcher->Start();
    }

    test::TempDir dir;
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::atomic<int> status{200};
    std::atomic<int> checks{0};
    std::atomic<int> starts{0};
    std::atomic<int> ready{0};
    std::atomic<int> first_reports{0};
    std::atomic<int> missing{0};
    std::unique_ptr<GatewayWatcher> watcher;
};

TEST_F(GatewayWatcherTest, OnlyStatus200CountsAsUp) {
    struct Case {
        int status;
        bool up;
    };
    const Case cases[] = {{200, true}, {401, false}, {404, false}, {503, false}, {204, false}};
    for (const Case& c : cases) {
        status = c.status;
        starts = 0;
        ready = 0;
        checks = 0;
        Watch(Actions());
        ASSERT_TRUE(WaitFor([&] { return checks >= 5; })) << c.status;
        EXPECT_EQ(watcher->gateway_up(), c.up) << c.status;
        if (c.up) {
            EXPECT_EQ(ready, 1) << "reported once, not per check";
            EXPECT_EQ(starts, 0);
        } else {
            EXPECT_EQ(ready, 0) << c.status;
            // Every failed check starts the gateway again.
            EXPECT_GE(starts, 4) << c.status;
        }
        EXPECT_TRUE(watcher->Stop());
    }
}

// While the user's pause holds, a gateway that does not answer stays down;
// the window hears of the pause once, and of its end once, after which the
// gateway is started at once.
TEST_F(GatewayWatcherTest, APausedGatewayIsNotStartedUntilResumed) {
    status = 503;
    std::atomic<bool> paused{true};
    std::mutex mutex;
    std::vector<bool> told;
    WatcherActions actions = Actions();
    actions.paused = [&paused] { return paused.load(); };
    actions.pause_changed = [&](bool now) {
        std::lock_guard lock(mutex);
        told.push_back(now);
    };
    // A long back-off would hide a resume that waits for it.
    actions.restart = {1h, 1h, 1000000, 1h};
    Watch(std::move(actions));
    ASSERT_TRUE(WaitFor([&] { return checks >= 10; }));
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(watcher->gateway_paused());
    paused = false;
    ASSERT_TRUE(WaitFor([&] { return starts >= 1; }));
    EXPECT_FALSE(watcher->gateway_paused());
    // Paused again while up: the answering gateway is watched, not started.
    status = 200;
    ASSERT_TRUE(WaitFor([&] { return ready == 1; }));
    paused = true;
    ASSERT_TRUE(WaitFor([&] { return watcher->gateway_paused(); }));
    status = 503;
    ASSERT_TRUE(WaitFor([&] { return !watcher->gateway_up(); }));
    const int starts_when_down = starts;
    const int settled = checks;
    ASSERT_TRUE(WaitFor([&] { return checks >= settled + 10; }));
    EXPECT_EQ(starts, starts_when_down);
    EXPECT_TRUE(watcher->Stop());
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(GatewayWatcherTest, EachReturnIsReportedOnce) {
    Watch(Actions());
    ASSERT_TRUE(WaitFor([&] { return ready == 1; }));
    for (int round = 2; round <= 4; ++round) {
        status = 503;
        ASSERT_TRUE(WaitFor([&] { return !watcher->gateway_up(); }));
        const int before = checks;
        ASSERT_TRUE(WaitFor([&] { return checks >= before + 3; }));
        EXPECT_EQ(ready, round - 1);
        status = 200;
        ASSERT_TRUE(WaitFor([&] { return ready == round; }));
        const int settled = checks;
        ASSERT_TRUE(WaitFor([&] { return checks >= settled + 3; }));
        EXPECT_EQ(ready, round);
    }
    EXPECT_EQ(first_reports, 1) << "only the first answer is marked first";
}

TEST_F(GatewayWatcherTest, NothingAnsweringStartsTheGatewayAndASuccessfulStartPauses) {
    server.stop();
    thread.join();
    thread = std::thread([] {});
    WatcherActions actions = Actions(true);
    actions.pause_after_start = 300ms;
    Watch(std::move(actions));
    ASSERT_TRUE(WaitFor([&] { return starts >= 3; }));
    const auto began = std::chrono::steady_clock::now();
    const int now = starts;
    ASSERT_TRUE(WaitFor([&] { return starts >= now + 2; }));
    // Two more starts need two pauses of 300 ms and their checks.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
    EXPECT_EQ(ready, 0);
}

TEST_F(GatewayWatcherTest, AnotherUsersListenerIsNotAskedNorStartedOverAndIsReportedOnce) {
    if (!test::ForeignListener::Possible()) {
        GTEST_SKIP() << "only root may listen as another user";
    }
    auto foreign = std::make_unique<test::ForeignListener>("127.0.0.1", 0);
    ASSERT_NE(foreign->port(), 0);
    std::vector<std::string> told;
    std::mutex told_mutex;
    WatcherActions actions = Actions();
    actions.url = "http://127.0.0.1:" + std::to_string(foreign->port());
    actions.port_taken = [&](const std::string& message) {
        std::lock_guard lock(told_mutex);
        told.push_back(message);
    };
    Watch(std::move(actions));
    const auto told_count = [&] {
        std::lock_guard lock(told_mutex);
        return told.size();
    };
    ASSERT_TRUE(WaitFor([&] { return told_count() == 1; }));
    // Many rounds later: still told once, never asked, nothing started.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(told_count(), 1u);
    EXPECT_FALSE(watcher->gateway_up());
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(foreign->Received(), "");
    // Once it is gone, the port counts as free: the gateway is started.
    foreign->Stop();
    EXPECT_TRUE(WaitFor([&] { return starts >= 1; }));
    EXPECT_EQ(told_count(), 1u);
}

TEST_F(GatewayWatcherTest, AGatewayThatEndsAtOnceIsStartedWithGrowingPausesThenLeftWithItsReason) {
    status = 503;
    const std::string log = config::GatewayLogFile(dir / "plugin");
    std::vector<std::chrono::steady_clock::time_point> started;
    std::mutex mutex;
    std::vector<GatewayFailure> failures;
    WatcherActions actions = Actions();
    // A real child that writes its complaint to the gateway's log and fails.
    actions.start_gateway = [&](const std::function<bool()>&) {
        {
            std::lock_guard lock(mutex);
            started.push_back(std::chrono::steady_clock::now());
        }
        ++starts;
        const auto child = platform::StartProcess(
            "/bin/sh",
            {"-c", "printf 'starting\\nkestrune: port 18789 is in use\\n' >\"$1\"; exit 1", "sh",
             log});
        const std::optional<int> code = child ? platform::WaitProcess(*child, 5000) : std::nullopt;
        return code == 0 ? config::GatewayStart::Running : config::GatewayStart::Failed;
    };
    actions.failure_reason = [this] {
        return config::GatewayFailureReason(dir / "plugin", "http://127.0.0.1:1",
                                            std::filesystem::file_time_type::min());
    };
    actions.gave_up = [&](GatewayFailure failure) {
        std::lock_guard lock(mutex);
        failures.push_back(std::move(failure));
    };
    actions.restart = {40ms, 1s, 4, 1min};
    Watch(std::move(actions));
    const auto told = [&] {
        std::lock_guard lock(mutex);
        return failures.size();
    };
    ASSERT_TRUE(WaitFor([&] { return told() == 1; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(started.size(), 4u);
        // Each pause at least doubles the one before: 40, 80, 160 ms.
        for (std::size_t i = 1; i < started.size(); ++i) {
            EXPECT_GE(started[i] - started[i - 1], 40ms * (1 << (i - 1))) << i;
        }
        EXPECT_EQ(failures[0].reason, "starting\nkestrune: port 18789 is in use");
    }
    // Left stopped: many checks later, no further start and no second report.
    const int settled = checks;
    ASSERT_TRUE(WaitFor([&] { return checks >= settled + 5; }));
    EXPECT_EQ(starts, 4);
    EXPECT_EQ(told(), 1u);
    // "Try again" starts it afresh, with the short pause first.
    GatewayFailure first;
    {
        std::lock_guard lock(mutex);
        first = failures[0];
    }
    first.try_again();
    ASSERT_TRUE(WaitFor([&] { return told() == 2; }));
    EXPECT_EQ(starts, 8);
    // A gateway that comes back is used again, and forgives the failures.
    status = 200;
    ASSERT_TRUE(WaitFor([&] { return ready == 1; }));
    watcher.reset();
    first.try_again();  // harmless once the watcher is gone
}

TEST_F(GatewayWatcherTest, AGatewayThatComesBackIsUsedAgainAndItsFailuresAreForgotten) {
    status = 503;
    std::atomic<int> gave_up{0};
    WatcherActions actions = Actions();
    // The second start brings the gateway up.
    actions.start_gateway = [this](const std::function<bool()>&) {
        if (++starts == 2) {
            status = 200;
        }
        return config::GatewayStart::Failed;
    };
    actions.gave_up = [&](GatewayFailure) { ++gave_up; };
    actions.restart = {1ms, 5ms, 3, 1min};
    Watch(std::move(actions));
    ASSERT_TRUE(WaitFor([&] { return ready == 1; }));
    EXPECT_EQ(starts, 2);
    status = 503;
    // The two starts before the answer no longer count: three more are made
    // before the watcher gives up.
    ASSERT_TRUE(WaitFor([&] { return gave_up == 1; }));
    EXPECT_EQ(starts, 5);
    EXPECT_TRUE(watcher->Stop());
}

TEST_F(GatewayWatcherTest, AMissingRuntimeIsReportedOnceAndEndsTheWatcher) {
    std::filesystem::remove(dir / "plugin");
    Watch(Actions());
    ASSERT_TRUE(WaitFor([&] { return !watcher->running(); }));
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(starts, 0);
}

TEST_F(GatewayWatcherTest, StopCutsALongPauseShort) {
    status = 503;
    WatcherActions actions = Actions(true);
    actions.pause_after_start = 60s;
    Watch(std::move(actions));
    ASSERT_TRUE(WaitFor([&] { return starts == 1; }));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(watcher->Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_FALSE(watcher->running());
}

TEST_F(GatewayWatcherTest, AWatcherThatDoesNotEndIsLeftAfterTheBound) {
    status = 503;
    // Shared with the watcher, which outlives the test once it is left.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const auto starting = std::make_shared<std::atomic<bool>>(false);
    WatcherActions actions = Actions();
    actions.start_gateway = [release, starting](const std::function<bool()>&) {
        // A start that takes its time and does not listen to the stop.
        *starting = true;
        while (!*release) {
            std::this_thread::sleep_for(5ms);
        }
        return config::GatewayStart::Failed;
    };
    Watch(std::move(actions));
    // Stopped only once it is inside the start, which it cannot leave early.
    ASSERT_TRUE(WaitFor([&] { return starting->load(); }));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(watcher->Stop(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    *release = true;
}

TEST_F(GatewayWatcherTest, AGatewayThatSaysItListensIsAskedAtOnceWithoutThePause) {
    status = 503;
    WatcherActions actions = Actions();
    actions.pause_after_start = 1h;
    actions.interval = 1h;  // only the check right after the start can see it
    actions.start_gateway = [this](const std::function<bool()>&) {
        ++starts;
        status = 200;
        return config::GatewayStart::Ready;
    };
    Watch(std::move(actions));
    ASSERT_TRUE(WaitFor([&] { return ready == 1; }));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(watcher->Stop());
}

TEST_F(GatewayWatcherTest, AHeldGatewayIsNotPolledAndItsEndIsSeenAtOnce) {
    // A real process stands for the gateway; the watcher holds it.
    const auto child = platform::StartProcess("/bin/sh", {"-c", "exec sleep 60"});
    ASSERT_TRUE(child);
    WatcherActions actions = Actions();
    actions.held_interval = 1h;
    actions.hold_gateway = [pid = *child] { return platform::PinProcess(pid); };
    Watch(std::move(actions));
    ASSERT_TRUE(WaitFor([&] { return ready == 1; }));
    // Held: no further checks, however long.
    const int held_checks = checks;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(checks, held_checks);
    // Its end is seen long before the next check was due, and the gateway
    // that does not answer any more is started.
    status = 503;
    ASSERT_TRUE(platform::TerminateProcess(*child));
    EXPECT_TRUE(platform::WaitProcess(*child, 5000).has_value());
    ASSERT_TRUE(WaitFor([&] { return starts >= 1; }, 5s));
    EXPECT_FALSE(watcher->gateway_up());
    // Stopping is not held up by a wait on a gateway.
    status = 200;
    const auto again = platform::StartProcess("/bin/sh", {"-c", "exec sleep 60"});
    ASSERT_TRUE(again);
    EXPECT_TRUE(watcher->Stop());
    platform::TerminateProcess(*again);
    platform::WaitProcess(*again, 5000);
}

}  // namespace
}  // namespace lumbra::chat
